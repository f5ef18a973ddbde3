#include "update/restore.h"

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "inventory/probes.h"
#include "inventory/versions.h"
#include "link/boot.h"
#include "link/exchange.h"
#include "link/shell_protocol.h"
#include "platform/checked_number.h"
#include "platform/clock.h"
#include "platform/serial.h"
#include "platform/ui.h"
#include "platform/uir.h"
#include "shell/catalogue.h"
#include "shell/log.h"
#include "shell/run_context.h"
#include "update/run_record.h"
#include "update/steps.h"

namespace rl {

namespace {

constexpr std::string_view kPleaseWait = "\r\nplease wait some seconds\r\n";

int Command(RunContext& run, std::string_view command, double timeout, int maxLen = 100) {
  const Result result = OnLine(
      run, [&] { return EnvoiCommande(run, command, {.timeout = timeout, .maxLength = maxLen}); });
  return result.code;
}

// A command whose answer is only recorded: the listings and copies of the adjustment file restore
// are judged by the link checks that follow them.
std::string RawExchange(RunContext& run, std::string_view command) {
  LineGuard line = HoldLine(run.line);
  ComWrt(run.line.portCom.load(), command);
  Write_Log(run, std::string(command) + "\n");
  std::string answer;
  ComRd(run.line.portCom.load(), answer, 2000);
  Write_Log(run, " " + answer + "\n");
  return answer;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string WithoutLineEnd(std::string_view command) {
  return std::string(command.substr(0, command.find_first_of("\r\n")));
}

// The end a failed command leads to, with the command as the run's failure.
EndPath Failed(RunContext& run, EndPath path, std::string_view command) {
  RecordFailure(run, MsgWith(RecCommandeEchouee, {WithoutLineEnd(command)}));
  return path;
}

// The same for a shell that stopped answering after `command`.
EndPath Unanswered(RunContext& run, EndPath path, std::string_view command) {
  RecordFailure(run, MsgWith(RecPasDeReponse, {WithoutLineEnd(command)}));
  return path;
}

void MeasurementMemory(RunContext& run) {
  const Result answer =
      OnLine(run, [&] { return EnvoiCommande(run, "df /mem\r", {.timeout = 1}); });
  int size = 0;
  if (ParseDfSize(answer.text, size)) {
    run.Memmem = size;
    Write_LogLine(run, MsgWith(RecMemoire, {std::to_string(size)}));
  } else {
    Write_LogLine(run, MsgWith(RecMemoireIllisible, {std::to_string(run.Memmem.load())}));
  }
  if (run.Memmem.load() > kMinMeasurementMemory)
    SetPiece(run, Piece::kMeasurementMemory, PieceState::kChecked);
  if (run.Memmem.load() <= kMinMeasurementMemory) {
    MessagePopup(Msg(Erreur), Msg(MessageErreurMEMSD));
    Write_LogLine(run, Msg(Erreur) + " : " + Msg(MessageErreurMEMSD));
    RecordWarning(run, Msg(MessageErreurMEMSD));
  }
}

void RemoveSettings(RunContext& run) {
  Command(run, "rm /etc/.setup\r", 1);
  Command(run, "rm /etc/.bsetup\r", 1);
}

int RebootTwice(RunContext& run) {
  const auto reboot = [&] { return InStep(run, kStepReboot4, [&] { return Reboot4T(run); }); };
  if (reboot() < 0 && reboot() < 0) {
    RecordFailure(run, Msg(RecQuatreTouches));
    return -1;
  }
  return 0;
}

// Re-creates "/etc" on its partition, ready to receive the adjustment file.
EndPath ConfigurationPartition(RunContext& run) {
  constexpr std::string_view kUmountEtc = "umount /etc\r";
  constexpr std::string_view kMountEtc = "mount -t ufs /dev/hd/hdb /etc\r";
  constexpr std::string_view kMountMnt = "mount -t ufs /dev/hd/hdc /mnt\r";
  constexpr std::string_view kMkfsEtc = "mkfs -t ufs -n 120 -b 1000 -d /dev/hd/hdb\r";
  constexpr std::string_view kRemoveAdjust = "rm /etc/.adjust\r";
  if (Command(run, kUmountEtc, 4) < 0)
    return Failed(run, EndPath::kImpossiblePanelHidden, kUmountEtc);
  if (Command(run, kMountEtc, 4) == kExchangeMountError)
    return Failed(run, EndPath::kImpossibleEndLine, kMountEtc);
  // Re-creating "/etc" destroys the adjustment file it holds; the only other copy is the one in
  // "/mnt". Without it "/etc" is left alone, so that the instrument keeps its adjustment.
  if (Command(run, kMountMnt, 4, 300) == kExchangeMountError)
    return Failed(run, EndPath::kImpossibleEndLine, kMountMnt);
  constexpr std::string_view kListMnt = "ls -al /mnt\r";
  if (RawExchange(run, kListMnt).find(".adjust") == std::string::npos) {
    // A listing that never came is a line that stopped answering, not an empty /mnt.
    if (LinkCheck(run) < 0) return Unanswered(run, EndPath::kImpossiblePanelHidden, kListMnt);
    LogFailure(run, Msg(RecMntSansAjust));
    return EndPath::kImpossiblePanelHidden;
  }
  SetPiece(run, Piece::kAdjustmentCopy, PieceState::kChecked);
  if (Command(run, kUmountEtc, 4, 300) < 0)
    return Failed(run, EndPath::kImpossiblePanelHidden, kUmountEtc);
  // From here on "/etc" may be empty until the adjustment file has been copied back.
  SetPiece(run, Piece::kConfiguration, PieceState::kEraseAsked);
  SetPiece(run, Piece::kAdjustment, PieceState::kEraseAsked);
  Write_LogLine(run, Msg(RecRecreeEtc));
  if (Command(run, kMkfsEtc, 4, 300) < 0)
    return Failed(run, EndPath::kImpossiblePanelHidden, kMkfsEtc);
  SetPiece(run, Piece::kConfiguration, PieceState::kErased);
  SetPiece(run, Piece::kAdjustment, PieceState::kErased);
  Delay(1);
  if (Command(run, kMountEtc, 4, 300) < 0)
    return Failed(run, EndPath::kImpossiblePanelHidden, kMountEtc);
  SetPiece(run, Piece::kConfiguration, PieceState::kWritten);
  Delay(1);
  if (Command(run, kMountMnt, 4, 300) == kExchangeMountError)
    return Failed(run, EndPath::kImpossibleEndLine, kMountMnt);
  FlushPort(run);
  const int removed = Command(run, kRemoveAdjust, 4, 300);
  FlushPort(run);
  if (LinkCheck(run, removed) < 0)
    return Unanswered(run, EndPath::kImpossiblePanelHidden, kRemoveAdjust);
  return EndPath::kSuccess;
}

EndPath AdjustmentFile(RunContext& run) {
  constexpr std::string_view kCopy = "cp /mnt/.adjust /etc\r";
  constexpr std::string_view kList = "ls -al\r";
  RawExchange(run, "cd /mnt\r");
  RawExchange(run, kList);
  if (LinkCheck(run) < 0) return Unanswered(run, EndPath::kImpossiblePanelHidden, kList);

  FlushPort(run);
  SetPiece(run, Piece::kAdjustment, PieceState::kBeingWritten);
  const int copied = Command(run, kCopy, 4, 300);
  FlushPort(run);
  RawExchange(run, "rm /etc/.oldadj\r");
  RawExchange(run, "cd /etc\r");
  FlushPort(run);
  RawExchange(run, kList);
  FlushPort(run);
  if (LinkCheck(run, copied) < 0) {
    SetPiece(run, Piece::kAdjustment, PieceState::kFailed);
    return Unanswered(run, EndPath::kImpossiblePanelHidden, kCopy);
  }

  RawExchange(run, "cp /etc/.adjust /etc/.oldadj\r");
  FlushPort(run);
  RawExchange(run, "cd /etc\r");
  FlushPort(run);
  const std::string listing = RawExchange(run, kList);
  FlushPort(run);
  if (LinkCheck(run) < 0) {
    SetPiece(run, Piece::kAdjustment, PieceState::kFailed);
    return Unanswered(run, EndPath::kImpossiblePanelHidden, kList);
  }

  // A copy that the shell refused still brings the prompt back: only the listing of the new
  // "/etc" tells whether the instrument has its adjustment file again.
  if (listing.find(".adjust") == std::string::npos ||
      listing.find(".oldadj") == std::string::npos) {
    SetPiece(run, Piece::kAdjustment, PieceState::kFailed);
    LogFailure(run, Msg(RecListeEtc));
    return EndPath::kImpossiblePanelHidden;
  }
  SetPiece(run, Piece::kAdjustment, PieceState::kChecked);
  SetPiece(run, Piece::kConfiguration, PieceState::kChecked);
  Write_LogLine(run, Msg(RecAjustRestaure));
  return EndPath::kSuccess;
}

// The inventory's readers, run once more. They also set the programming flags and the version
// variables, which the settings file and the versions read before the update hold: both are put
// back as they were.
InstrumentVersions ReadVersionsAgain(RunContext& run) {
  std::atomic<int>* const kept[] = {
      &run.versBootV,  &run.versBootR, &run.versBootB, &run.versAppliV,  &run.versAppliR,
      &run.versAppliB, &run.versDataV, &run.versDataR, &run.versDataB,   &run.versM16CV,
      &run.versM16CR,  &run.versM16CB, &run.ProgBoot,  &run.ProgSans555, &run.ProgAppli,
      &run.ProgData,   &run.ProgM16C};
  std::vector<int> values;
  for (const std::atomic<int>* var : kept) values.push_back(var->load());
  const auto read = [&run](Result (*reader)(RunContext&), std::atomic<int>& v, std::atomic<int>& r,
                           std::atomic<int>& b) {
    const VersionWatch watch(v, r, b);
    OnLine(run, [&] { return reader(run); });
    return watch.Taken();
  };
  InstrumentVersions after;
  after.bootloader = read(Lect_Num_Bootloader, run.versBootV, run.versBootR, run.versBootB);
  after.application = read(Lect_Num_Appli, run.versAppliV, run.versAppliR, run.versAppliB);
  after.data = read(Lect_Num_Data, run.versDataV, run.versDataR, run.versDataB);
  after.coprocessor = read(Lect_Num_idm16C, run.versM16CV, run.versM16CR, run.versM16CB);
  for (std::size_t i = 0; i < values.size(); ++i) *kept[i] = values[i];
  SetWaitCursor(0);
  return after;
}

void Warn(RunContext& run, const std::string& text) {
  Write_LogLine(run, text);
  RecordWarning(run, text);
}

// A written piece must report the version its image's name carries; then it is checked.
void ExpectImageVersion(RunContext& run, Piece piece, const MessageTable& name,
                        const std::optional<VersionTriplet>& after, std::string_view image) {
  if (!after) {
    Warn(run, MsgWith(RecVersionIllisible, {Msg(name)}));
    return;
  }
  const std::optional<VersionTriplet> expected = VersionInImageName(image);
  if (expected && *after != *expected) {
    Warn(run, MsgWith(RecVersionDiffere, {Msg(name), after->Text(), expected->Text(), image}));
    return;
  }
  SetPiece(run, piece, PieceState::kChecked);
}

// Reads the four versions again and compares them with what this run wrote: a piece that does
// not report what was written into it is a warning of the run, never a silent success.
void CheckVersionsAfter(RunContext& run) {
  Write_LogLine(run, Msg(RecVersionsApres));
  const InstrumentVersions after = ReadVersionsAgain(run);
  RecordVersionsAfter(run, after);
  const RunRecord record = CurrentRunRecord(run);
  const auto written = [&](std::string_view name) {
    for (const RecordedImage& image : record.images)
      if (image.name == name) return image.written;
    return false;
  };
  if (written(kImageBootloader)) {
    ExpectImageVersion(run, Piece::kBootloader, RecBootloader, after.bootloader, kImageBootloader);
  } else if (const auto& before = record.versions_before.bootloader) {
    // Not rewritten: it must still be the bootloader the run found.
    if (!after.bootloader)
      Warn(run, MsgWith(RecVersionIllisible, {Msg(RecBootloader)}));
    else if (*after.bootloader != *before)
      Warn(run, MsgWith(RecVersionChangee,
                        {Msg(RecBootloader), after.bootloader->Text(), before->Text()}));
  }
  if (written(kImageApplication))
    ExpectImageVersion(run, Piece::kApplication, RecApplication, after.application,
                       kImageApplication);
  // The data image's name carries no version: a version read back is its check.
  if (written(kImageData))
    ExpectImageVersion(run, Piece::kData, RecDonnees, after.data, kImageData);
  if (written(kImageCoprocessor))
    ExpectImageVersion(run, Piece::kCoprocessor, RecCoprocesseur, after.coprocessor,
                       kImageCoprocessor);
}

}  // namespace

bool ParseDfSize(std::string_view answer, int& size) {
  std::size_t i = answer.find('\n');
  if (i == std::string_view::npos) return false;
  const std::size_t n = answer.size();
  ++i;
  while (i < n && !IsDigit(answer[i])) ++i;
  if (i == n) return false;
  while (i < n && IsDigit(answer[i])) ++i;
  for (int tab = 0; tab < 2; ++tab) {
    if (i == n || answer[i] != '\t') return false;
    ++i;
  }
  if (i == n || !IsDigit(answer[i])) return false;
  const std::size_t start = i;
  while (i < n && IsDigit(answer[i])) ++i;
  return ParseInteger(answer.substr(start, i - start), &size) == NumberFault::kNone;
}

EndPath RestoreInstrument(RunContext& run) {
  ShowWaitPanel(run);
  Command(run, "shutdown -r\r", 1);
  Trace(run, kRestartDots);
  Delay(10);
  FlushPort(run);
  Trace(run, kPleaseWait);
  Trace(run, std::string("\n") + kSeparatorDots + "\n");

  Write_Log(run, "rm /etc/.no_mdbfsd\r\n");
  Command(run, "rm /etc/.no_mdbfsd\r", 1);
  run.flag_mdbfs = 0;
  Delay(1);
  OnLine(run, [&] { return ModeBoot(run, BootProbe::kCarriageReturn); });

  OnLine(run, [&] { return SetComTime(run.line.portCom.load(), kStandingTimeout); });
  Command(run, "umount /mem\r", 2);
  SetPiece(run, Piece::kMeasurementMemory, PieceState::kEraseAsked);
  Command(run, "mkfs -t ufsx -n 13000 -b 32768 -s 256 -d /dev/hd/sd0\r", 2);
  Command(run, "mount -t ufsx /dev/hd/sd0 /mem\r", 2);
  if (LinkCheck(run) < 0) return Unanswered(run, EndPath::kAbort, "mount -t ufsx /dev/hd/sd0 /mem");
  // The shell answered the three commands: the memory is re-created (its size is read next).
  SetPiece(run, Piece::kMeasurementMemory, PieceState::kWritten);

  MeasurementMemory(run);

  FlushPort(run);
  run.firstpass = 0;
  SetWaitCursor(1);
  SetPiece(run, Piece::kSettings, PieceState::kEraseAsked);
  RemoveSettings(run);
  if (LinkCheck(run) < 0) return Unanswered(run, EndPath::kAbort, "rm /etc/.bsetup");
  SetPiece(run, Piece::kSettings, PieceState::kErased);

  Trace(run, kPleaseWait);
  const Result loader = OnLine(run, [&] {
    return EnvoiCommande(run, "m16lsh -r -f\r", {.timeout = 10, .mode = ExchangeMode::kLoader});
  });
  FlushPort(run);
  Delay(5);
  run.firstpass = 1;
  if (loader.code < 0) return Failed(run, EndPath::kImpossibleEndLine, "m16lsh -r -f");

  if (const EndPath path = ConfigurationPartition(run); path != EndPath::kSuccess) return path;
  if (const EndPath path = AdjustmentFile(run); path != EndPath::kSuccess) return path;

  Command(run, "umount /mnt\r", 3, 300);
  SetWaitCursor(0);
  if (RebootTwice(run) < 0) return EndPath::kAbort;

  ShowWaitPanel(run);
  FlushPort(run);
  run.firstpass = 0;
  SetWaitCursor(1);
  RemoveSettings(run);
  SetWaitCursor(0);

  run.firstpass = 1;
  Delay(0.5);
  if (LinkCheck(run, Command(run, "rm /etc/.prod\r", 1)) < 0) {
    RecordMarkerRemoval(run, false);
    return Unanswered(run, EndPath::kAbort, "rm /etc/.prod");
  }
  RecordMarkerRemoval(run, true);

  run.firstpass = 0;
  SetWaitCursor(1);
  Command(run, "shutdown -r\r", 1);
  Trace(run, kRestartDots);
  SetWaitCursor(0);
  run.flag_transfert = 0;
  Delay(5);
  if (RebootTwice(run) < 0) return EndPath::kAbort;

  Trace(run, "\n" + Msg(fin_procedure) + "\n");
  Trace(run, "\nplease wait some seconds\n");
  ShowWaitPanel(run);
  SetWaitCursor(1);
  if (LinkCheck(run, OnLine(run, [&] { return Lect_way(run, "setup"); }).code) < 0) {
    RecordFailure(run, Msg(RecReglages));
    return EndPath::kAbort;
  }
  // The instrument wrote its default settings back into "/etc", and its clock was set.
  SetPiece(run, Piece::kSettings, PieceState::kChecked);
  SetPiece(run, Piece::kClock, PieceState::kWritten);

  // The shell still answers: what the instrument now reports is read before its last restart.
  CheckVersionsAfter(run);

  run.firstpass = 0;
  SetWaitCursor(1);
  Command(run, "shutdown -r\r", 1);
  Trace(run, kRestartDots);
  SetWaitCursor(0);
  Delay(5);
  return EndPath::kSuccess;
}

}  // namespace rl

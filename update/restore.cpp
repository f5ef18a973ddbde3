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

int Command(std::string_view command, double timeout, int maxLen = 100) {
  RunContext& run = CurrentRun();
  return OnLine(
      [&] { return EnvoiCommande(run, command, {.timeout = timeout, .maxLength = maxLen}); });
}

// A command whose answer is only recorded: the listings and copies of the adjustment file restore
// are judged by the link checks that follow them.
std::string RawExchange(std::string_view command) {
  RunContext& run = CurrentRun();
  LineGuard line = HoldLine(run.line);
  ComWrt(run.line.portCom.load(), command);
  Write_Log(std::string(command) + "\n");
  std::string answer;
  ComRd(run.line.portCom.load(), answer, 2000);
  Write_Log(" " + answer + "\n");
  return answer;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string WithoutLineEnd(std::string_view command) {
  return std::string(command.substr(0, command.find_first_of("\r\n")));
}

// The end a failed command leads to, with the command as the run's failure.
EndPath Failed(EndPath path, std::string_view command) {
  RecordFailure(MsgWith(RecCommandeEchouee, {WithoutLineEnd(command)}));
  return path;
}

// The same for a shell that stopped answering after `command`.
EndPath Unanswered(EndPath path, std::string_view command) {
  RecordFailure(MsgWith(RecPasDeReponse, {WithoutLineEnd(command)}));
  return path;
}

void MeasurementMemory() {
  RunContext& run = CurrentRun();
  std::string df = "df /mem\r";
  OnLine([&] { return EnvoiCommande(run, df, {.timeout = 1}, &df); });
  int size = 0;
  if (ParseDfSize(run.line.reponse.str(), size)) {
    run.Memmem = size;
    Write_LogLine(MsgWith(RecMemoire, {std::to_string(size)}));
  } else {
    Write_LogLine(MsgWith(RecMemoireIllisible, {std::to_string(run.Memmem.load())}));
  }
  if (run.Memmem.load() > kMinMeasurementMemory)
    SetPiece(Piece::kMeasurementMemory, PieceState::kChecked);
  if (run.Memmem.load() <= kMinMeasurementMemory) {
    MessagePopup(Msg(Erreur), Msg(MessageErreurMEMSD));
    Write_LogLine(Msg(Erreur) + " : " + Msg(MessageErreurMEMSD));
    RecordWarning(Msg(MessageErreurMEMSD));
  }
}

void RemoveSettings() {
  Command("rm /etc/.setup\r", 1);
  Command("rm /etc/.bsetup\r", 1);
}

int RebootTwice() {
  RunContext& run = CurrentRun();
  const auto reboot = [&] { return InStep(kStepReboot4, [&] { return Reboot4T(run); }); };
  if (reboot() < 0 && reboot() < 0) {
    RecordFailure(Msg(RecQuatreTouches));
    return -1;
  }
  return 0;
}

// Re-creates "/etc" on its partition, ready to receive the adjustment file.
EndPath ConfigurationPartition() {
  constexpr std::string_view kUmountEtc = "umount /etc\r";
  constexpr std::string_view kMountEtc = "mount -t ufs /dev/hd/hdb /etc\r";
  constexpr std::string_view kMountMnt = "mount -t ufs /dev/hd/hdc /mnt\r";
  constexpr std::string_view kMkfsEtc = "mkfs -t ufs -n 120 -b 1000 -d /dev/hd/hdb\r";
  constexpr std::string_view kRemoveAdjust = "rm /etc/.adjust\r";
  if (Command(kUmountEtc, 4) < 0) return Failed(EndPath::kImpossiblePanelHidden, kUmountEtc);
  if (Command(kMountEtc, 4) == kExchangeMountError)
    return Failed(EndPath::kImpossibleEndLine, kMountEtc);
  // Re-creating "/etc" destroys the adjustment file it holds; the only other copy is the one in
  // "/mnt". Without it "/etc" is left alone, so that the instrument keeps its adjustment.
  if (Command(kMountMnt, 4, 300) == kExchangeMountError)
    return Failed(EndPath::kImpossibleEndLine, kMountMnt);
  constexpr std::string_view kListMnt = "ls -al /mnt\r";
  if (RawExchange(kListMnt).find(".adjust") == std::string::npos) {
    // A listing that never came is a line that stopped answering, not an empty /mnt.
    if (LinkCheck() < 0) return Unanswered(EndPath::kImpossiblePanelHidden, kListMnt);
    LogFailure(Msg(RecMntSansAjust));
    return EndPath::kImpossiblePanelHidden;
  }
  SetPiece(Piece::kAdjustmentCopy, PieceState::kChecked);
  if (Command(kUmountEtc, 4, 300) < 0) return Failed(EndPath::kImpossiblePanelHidden, kUmountEtc);
  // From here on "/etc" may be empty until the adjustment file has been copied back.
  SetPiece(Piece::kConfiguration, PieceState::kEraseAsked);
  SetPiece(Piece::kAdjustment, PieceState::kEraseAsked);
  Write_LogLine(Msg(RecRecreeEtc));
  if (Command(kMkfsEtc, 4, 300) < 0) return Failed(EndPath::kImpossiblePanelHidden, kMkfsEtc);
  SetPiece(Piece::kConfiguration, PieceState::kErased);
  SetPiece(Piece::kAdjustment, PieceState::kErased);
  Delay(1);
  if (Command(kMountEtc, 4, 300) < 0) return Failed(EndPath::kImpossiblePanelHidden, kMountEtc);
  SetPiece(Piece::kConfiguration, PieceState::kWritten);
  Delay(1);
  if (Command(kMountMnt, 4, 300) == kExchangeMountError)
    return Failed(EndPath::kImpossibleEndLine, kMountMnt);
  FlushPort();
  const int removed = Command(kRemoveAdjust, 4, 300);
  FlushPort();
  if (LinkCheck(removed) < 0) return Unanswered(EndPath::kImpossiblePanelHidden, kRemoveAdjust);
  return EndPath::kSuccess;
}

EndPath AdjustmentFile() {
  constexpr std::string_view kCopy = "cp /mnt/.adjust /etc\r";
  constexpr std::string_view kList = "ls -al\r";
  RawExchange("cd /mnt\r");
  RawExchange(kList);
  if (LinkCheck() < 0) return Unanswered(EndPath::kImpossiblePanelHidden, kList);

  FlushPort();
  SetPiece(Piece::kAdjustment, PieceState::kBeingWritten);
  const int copied = Command(kCopy, 4, 300);
  FlushPort();
  RawExchange("rm /etc/.oldadj\r");
  RawExchange("cd /etc\r");
  FlushPort();
  RawExchange(kList);
  FlushPort();
  if (LinkCheck(copied) < 0) {
    SetPiece(Piece::kAdjustment, PieceState::kFailed);
    return Unanswered(EndPath::kImpossiblePanelHidden, kCopy);
  }

  RawExchange("cp /etc/.adjust /etc/.oldadj\r");
  FlushPort();
  RawExchange("cd /etc\r");
  FlushPort();
  const std::string listing = RawExchange(kList);
  FlushPort();
  if (LinkCheck() < 0) {
    SetPiece(Piece::kAdjustment, PieceState::kFailed);
    return Unanswered(EndPath::kImpossiblePanelHidden, kList);
  }

  // A copy that the shell refused still brings the prompt back: only the listing of the new
  // "/etc" tells whether the instrument has its adjustment file again.
  if (listing.find(".adjust") == std::string::npos ||
      listing.find(".oldadj") == std::string::npos) {
    SetPiece(Piece::kAdjustment, PieceState::kFailed);
    LogFailure(Msg(RecListeEtc));
    return EndPath::kImpossiblePanelHidden;
  }
  SetPiece(Piece::kAdjustment, PieceState::kChecked);
  SetPiece(Piece::kConfiguration, PieceState::kChecked);
  Write_LogLine(Msg(RecAjustRestaure));
  return EndPath::kSuccess;
}

// The inventory's readers, run once more. They also set the programming flags and the version
// variables, which the settings file and the versions read before the update hold: both are put
// back as they were.
InstrumentVersions ReadVersionsAgain() {
  RunContext& run = CurrentRun();
  std::atomic<int>* const kept[] = {
      &run.versBootV,  &run.versBootR, &run.versBootB, &run.versAppliV,  &run.versAppliR,
      &run.versAppliB, &run.versDataV, &run.versDataR, &run.versDataB,   &run.versM16CV,
      &run.versM16CR,  &run.versM16CB, &run.ProgBoot,  &run.ProgSans555, &run.ProgAppli,
      &run.ProgData,   &run.ProgM16C};
  std::vector<int> values;
  for (const std::atomic<int>* var : kept) values.push_back(var->load());
  const auto read = [&run](int (*reader)(RunContext&), std::atomic<int>& v, std::atomic<int>& r,
                           std::atomic<int>& b) {
    const VersionWatch watch(v, r, b);
    OnLine([&] { return reader(run); });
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

void Warn(const std::string& text) {
  Write_LogLine(text);
  RecordWarning(text);
}

// A written piece must report the version its image's name carries; then it is checked.
void ExpectImageVersion(Piece piece, const MessageTable& name,
                        const std::optional<VersionTriplet>& after, std::string_view image) {
  if (!after) {
    Warn(MsgWith(RecVersionIllisible, {Msg(name)}));
    return;
  }
  const std::optional<VersionTriplet> expected = VersionInImageName(image);
  if (expected && *after != *expected) {
    Warn(MsgWith(RecVersionDiffere, {Msg(name), after->Text(), expected->Text(), image}));
    return;
  }
  SetPiece(piece, PieceState::kChecked);
}

// Reads the four versions again and compares them with what this run wrote: a piece that does
// not report what was written into it is a warning of the run, never a silent success.
void CheckVersionsAfter() {
  Write_LogLine(Msg(RecVersionsApres));
  const InstrumentVersions after = ReadVersionsAgain();
  RecordVersionsAfter(after);
  const RunRecord record = CurrentRunRecord();
  const auto written = [&](std::string_view name) {
    for (const RecordedImage& image : record.images)
      if (image.name == name) return image.written;
    return false;
  };
  if (written(kImageBootloader)) {
    ExpectImageVersion(Piece::kBootloader, RecBootloader, after.bootloader, kImageBootloader);
  } else if (const auto& before = record.versions_before.bootloader) {
    // Not rewritten: it must still be the bootloader the run found.
    if (!after.bootloader)
      Warn(MsgWith(RecVersionIllisible, {Msg(RecBootloader)}));
    else if (*after.bootloader != *before)
      Warn(MsgWith(RecVersionChangee,
                   {Msg(RecBootloader), after.bootloader->Text(), before->Text()}));
  }
  if (written(kImageApplication))
    ExpectImageVersion(Piece::kApplication, RecApplication, after.application, kImageApplication);
  // The data image's name carries no version: a version read back is its check.
  if (written(kImageData)) ExpectImageVersion(Piece::kData, RecDonnees, after.data, kImageData);
  if (written(kImageCoprocessor))
    ExpectImageVersion(Piece::kCoprocessor, RecCoprocesseur, after.coprocessor, kImageCoprocessor);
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

EndPath RestoreInstrument() {
  RunContext& run = CurrentRun();
  ShowWaitPanel();
  Command("shutdown -r\r", 1);
  Trace(kRestartDots);
  Delay(10);
  FlushPort();
  Trace(kPleaseWait);
  Trace(std::string("\n") + kSeparatorDots + "\n");

  Write_Log("rm /etc/.no_mdbfsd\r\n");
  Command("rm /etc/.no_mdbfsd\r", 1);
  run.flag_mdbfs = 0;
  Delay(1);
  OnLine([&] { return ModeBoot(run, BootProbe::kCarriageReturn); });

  OnLine([&] { return SetComTime(run.line.portCom.load(), kStandingTimeout); });
  Command("umount /mem\r", 2);
  SetPiece(Piece::kMeasurementMemory, PieceState::kEraseAsked);
  Command("mkfs -t ufsx -n 13000 -b 32768 -s 256 -d /dev/hd/sd0\r", 2);
  Command("mount -t ufsx /dev/hd/sd0 /mem\r", 2);
  if (LinkCheck() < 0) return Unanswered(EndPath::kAbort, "mount -t ufsx /dev/hd/sd0 /mem");
  // The shell answered the three commands: the memory is re-created (its size is read next).
  SetPiece(Piece::kMeasurementMemory, PieceState::kWritten);

  MeasurementMemory();

  FlushPort();
  run.firstpass = 0;
  SetWaitCursor(1);
  SetPiece(Piece::kSettings, PieceState::kEraseAsked);
  RemoveSettings();
  if (LinkCheck() < 0) return Unanswered(EndPath::kAbort, "rm /etc/.bsetup");
  SetPiece(Piece::kSettings, PieceState::kErased);

  Trace(kPleaseWait);
  const int loader = OnLine([&] {
    return EnvoiCommande(run, "m16lsh -r -f\r", {.timeout = 10, .mode = ExchangeMode::kLoader});
  });
  FlushPort();
  Delay(5);
  run.firstpass = 1;
  if (loader < 0) return Failed(EndPath::kImpossibleEndLine, "m16lsh -r -f");

  if (const EndPath path = ConfigurationPartition(); path != EndPath::kSuccess) return path;
  if (const EndPath path = AdjustmentFile(); path != EndPath::kSuccess) return path;

  Command("umount /mnt\r", 3, 300);
  SetWaitCursor(0);
  if (RebootTwice() < 0) return EndPath::kAbort;

  ShowWaitPanel();
  FlushPort();
  run.firstpass = 0;
  SetWaitCursor(1);
  RemoveSettings();
  SetWaitCursor(0);

  run.firstpass = 1;
  Delay(0.5);
  if (LinkCheck(Command("rm /etc/.prod\r", 1)) < 0) {
    RecordMarkerRemoval(false);
    return Unanswered(EndPath::kAbort, "rm /etc/.prod");
  }
  RecordMarkerRemoval(true);

  run.firstpass = 0;
  SetWaitCursor(1);
  Command("shutdown -r\r", 1);
  Trace(kRestartDots);
  SetWaitCursor(0);
  run.flag_transfert = 0;
  Delay(5);
  if (RebootTwice() < 0) return EndPath::kAbort;

  Trace("\n" + Msg(fin_procedure) + "\n");
  Trace("\nplease wait some seconds\n");
  ShowWaitPanel();
  SetWaitCursor(1);
  if (LinkCheck(OnLine([&] { return Lect_way(run, "setup"); })) < 0) {
    RecordFailure(Msg(RecReglages));
    return EndPath::kAbort;
  }
  // The instrument wrote its default settings back into "/etc", and its clock was set.
  SetPiece(Piece::kSettings, PieceState::kChecked);
  SetPiece(Piece::kClock, PieceState::kWritten);

  // The shell still answers: what the instrument now reports is read before its last restart.
  CheckVersionsAfter();

  run.firstpass = 0;
  SetWaitCursor(1);
  Command("shutdown -r\r", 1);
  Trace(kRestartDots);
  SetWaitCursor(0);
  Delay(5);
  return EndPath::kSuccess;
}

}  // namespace rl

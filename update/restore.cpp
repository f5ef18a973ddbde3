#include "update/restore.h"

#include <climits>
#include <string>

#include "inventory/probes.h"
#include "link/boot.h"
#include "link/exchange.h"
#include "platform/clock.h"
#include "platform/serial.h"
#include "platform/ui.h"
#include "platform/uir.h"
#include "shell/catalogue.h"
#include "shell/log.h"
#include "shell/state.h"

namespace rl {

namespace {

constexpr std::string_view kPleaseWait = "\r\nplease wait some seconds\r\n";

int Command(std::string_view command, double timeout, int maxLen = 100) {
  return OnLine([&] { return EnvoiCommande(command, timeout, maxLen, 0, 0, kModePrompt); });
}

// A command whose answer is only recorded: the listings and copies of the adjustment file restore
// are judged by the link checks that follow them.
std::string RawExchange(std::string_view command) {
  LineGuard line = HoldLine();
  ComWrt(portCom.load(), command);
  Write_Log(std::string(command) + "\n");
  std::string answer;
  ComRd(portCom.load(), answer, 2000);
  Write_Log(" " + answer + "\n");
  return answer;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

void MeasurementMemory() {
  std::string df = "df /mem\r";
  OnLine([&] { return EnvoiCommande(df, 1, 100, 0, 1, kModePrompt); });
  int size = 0;
  if (ParseDfSize(reponse.str(), size)) {
    Memmem = size;
    Write_Log("Measurement memory: " + std::to_string(size) + " KB\n");
  } else {
    Write_Log(
        "The size of the measurement memory could not be read from the answer to "
        "\"df /mem\"; the last known figure (" +
        std::to_string(Memmem.load()) + ") is kept.\n");
  }
  if (Memmem.load() <= kMinMeasurementMemory) {
    MessagePopup(Msg(Erreur), Msg(MessageErreurMEMSD));
    Write_Log(Msg(Erreur) + " : " + Msg(MessageErreurMEMSD) + "\n");
  }
}

void RemoveSettings() {
  Command("rm /etc/.setup\r", 1);
  Command("rm /etc/.bsetup\r", 1);
}

int RebootTwice() { return (Reboot4T() < 0 && Reboot4T() < 0) ? -1 : 0; }

// Re-creates "/etc" on its partition, ready to receive the adjustment file.
EndPath ConfigurationPartition() {
  if (Command("umount /etc\r", 4) < 0) return EndPath::kImpossiblePanelHidden;
  if (Command("mount -t ufs /dev/hd/hdb /etc\r", 4) == kExchangeMountError)
    return EndPath::kImpossibleEndLine;
  // Re-creating "/etc" destroys the adjustment file it holds; the only other copy is the one in
  // "/mnt". Without it "/etc" is left alone, so that the instrument keeps its adjustment.
  if (Command("mount -t ufs /dev/hd/hdc /mnt\r", 4, 300) == kExchangeMountError)
    return EndPath::kImpossibleEndLine;
  if (RawExchange("ls -al /mnt\r").find(".adjust") == std::string::npos) {
    Write_Log(
        "/mnt holds no adjustment file .adjust: /etc is not re-created, so that the instrument "
        "keeps the adjustment file it has in /etc.\n");
    return EndPath::kImpossiblePanelHidden;
  }
  if (Command("umount /etc\r", 4, 300) < 0) return EndPath::kImpossiblePanelHidden;
  // From here on "/etc" may be empty until the adjustment file has been copied back.
  SetEtcState(EtcState::kRecreating);
  Write_Log("Re-creating /etc; the adjustment file is restored from /mnt/.adjust.\n");
  if (Command("mkfs -t ufs -n 120 -b 1000 -d /dev/hd/hdb\r", 4, 300) < 0)
    return EndPath::kImpossiblePanelHidden;
  Delay(1);
  if (Command("mount -t ufs /dev/hd/hdb /etc\r", 4, 300) < 0)
    return EndPath::kImpossiblePanelHidden;
  Delay(1);
  if (Command("mount -t ufs /dev/hd/hdc /mnt\r", 4, 300) == kExchangeMountError)
    return EndPath::kImpossibleEndLine;
  FlushPort();
  const int removed = Command("rm /etc/.adjust\r", 4, 300);
  FlushPort();
  if (LinkCheck(removed) < 0) return EndPath::kImpossiblePanelHidden;
  return EndPath::kSuccess;
}

EndPath AdjustmentFile() {
  RawExchange("cd /mnt\r");
  RawExchange("ls -al\r");
  if (LinkCheck() < 0) return EndPath::kImpossiblePanelHidden;

  FlushPort();
  const int copied = Command("cp /mnt/.adjust /etc\r", 4, 300);
  FlushPort();
  RawExchange("rm /etc/.oldadj\r");
  RawExchange("cd /etc\r");
  FlushPort();
  RawExchange("ls -al\r");
  FlushPort();
  if (LinkCheck(copied) < 0) return EndPath::kImpossiblePanelHidden;

  RawExchange("cp /etc/.adjust /etc/.oldadj\r");
  FlushPort();
  RawExchange("cd /etc\r");
  FlushPort();
  const std::string listing = RawExchange("ls -al\r");
  FlushPort();
  if (LinkCheck() < 0) return EndPath::kImpossiblePanelHidden;

  // A copy that the shell refused still brings the prompt back: only the listing of the new
  // "/etc" tells whether the instrument has its adjustment file again.
  if (listing.find(".adjust") == std::string::npos ||
      listing.find(".oldadj") == std::string::npos) {
    Write_Log("The listing of /etc does not show .adjust and .oldadj after the copy.\n");
    return EndPath::kImpossiblePanelHidden;
  }
  SetEtcState(EtcState::kAdjustRestored);
  Write_Log("The adjustment file .adjust and its copy .oldadj are in /etc.\n");
  return EndPath::kSuccess;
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
  long long value = 0;
  for (; i < n && IsDigit(answer[i]); ++i) {
    value = value * 10 + (answer[i] - '0');
    if (value > INT_MAX) return false;
  }
  size = static_cast<int>(value);
  return true;
}

EndPath RestoreInstrument() {
  ShowWaitPanel();
  Command("shutdown -r\r", 1);
  Trace(kRestartDots);
  Delay(10);
  FlushPort();
  Trace(kPleaseWait);
  Trace("\n..........\n");

  Write_Log("rm /etc/.no_mdbfsd\r\n");
  Command("rm /etc/.no_mdbfsd\r", 1);
  flag_mdbfs = 0;
  Delay(1);
  OnLine([] { return ModeBoot(5); });

  OnLine([] { return SetComTime(portCom.load(), 3); });
  Command("umount /mem\r", 2);
  Command("mkfs -t ufsx -n 13000 -b 32768 -s 256 -d /dev/hd/sd0\r", 2);
  Command("mount -t ufsx /dev/hd/sd0 /mem\r", 2);
  if (LinkCheck() < 0) return EndPath::kAbort;

  MeasurementMemory();

  FlushPort();
  firstpass = 0;
  SetWaitCursor(1);
  RemoveSettings();
  if (LinkCheck() < 0) return EndPath::kAbort;

  Trace(kPleaseWait);
  const int loader =
      OnLine([] { return EnvoiCommande("m16lsh -r -f\r", 10, 100, 0, 0, kModeLoader); });
  FlushPort();
  Delay(5);
  firstpass = 1;
  if (loader < 0) return EndPath::kImpossibleEndLine;

  if (const EndPath path = ConfigurationPartition(); path != EndPath::kSuccess) return path;
  if (const EndPath path = AdjustmentFile(); path != EndPath::kSuccess) return path;

  Command("umount /mnt\r", 3, 300);
  SetWaitCursor(0);
  if (RebootTwice() < 0) return EndPath::kAbort;

  ShowWaitPanel();
  FlushPort();
  firstpass = 0;
  SetWaitCursor(1);
  RemoveSettings();
  SetWaitCursor(0);

  firstpass = 1;
  Delay(0.5);
  if (LinkCheck(Command("rm /etc/.prod\r", 1)) < 0) return EndPath::kAbort;

  firstpass = 0;
  SetWaitCursor(1);
  Command("shutdown -r\r", 1);
  Trace(kRestartDots);
  SetWaitCursor(0);
  flag_transfert = 0;
  Delay(5);
  if (RebootTwice() < 0) return EndPath::kAbort;

  Trace("\n" + Msg(fin_procedure) + "\n");
  Trace("\nplease wait some seconds\n");
  ShowWaitPanel();
  SetWaitCursor(1);
  if (LinkCheck(OnLine([] { return Lect_way("setup"); })) < 0) return EndPath::kAbort;

  firstpass = 0;
  SetWaitCursor(1);
  Command("shutdown -r\r", 1);
  Trace(kRestartDots);
  SetWaitCursor(0);
  Delay(5);
  return EndPath::kSuccess;
}

}  // namespace rl

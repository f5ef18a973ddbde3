#include "shell/startup.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/serial.h"
#include "platform/threadpool.h"
#include "platform/ui.h"
#include "platform/uir.h"
#include "shell/catalogue.h"
#include "shell/log.h"
#include "shell/run_context.h"
#include "shell/settings.h"

namespace rl {

namespace {

constexpr int kEnglish = 1;
constexpr double kAfterInstallerPause = 1.0;  // seconds
// The status line is cleared with blanks rather than emptied, so its height never changes.
constexpr int kStatusBlanks = 29;

void ReadSettingsAtStart(RunContext& run) {
  if (ReadSettingsFile(run, SettingsPath(run))) {
    // The selection saved in the file is only a record: each run decides afresh from what the
    // instrument holds.
    for (auto* flag : {&run.ProgData, &run.ProgAppli, &run.ProgM16C, &run.ProgR8C, &run.ProgBoot,
                       &run.ProgLoader1, &run.ProgStrap, &run.ProgLoader2})
      *flag = 0;
  } else {
    run.FirstInstall = 0;
    run.ProgData = 1;
    run.ProgAppli = 1;
    run.ProgM16C = 1;
    run.ProgR8C = 0;
    run.ProgBoot = 0;
    run.langue = kEnglish;
  }
  // A hand-edited or damaged file must not index the message tables outside the three languages.
  if (run.langue < 0 || run.langue > 2) run.langue = kEnglish;
}

void SelectLanguage(RunContext& run) {
  const int radio[] = {PANEL_LANG_FR, PANEL_LANG_EN, PANEL_LANG_DE};
  const int control = radio[run.langue.load()];
  SetCtrlVal(run.panel1, control, 1);
  LangueAppli(run.panel1, control, EVENT_COMMIT, nullptr, 0, 0);
}

void ApplyGroup(RunContext& run, const OperationGroup& group, int selected) {
  const int dimmed = selected == 0 ? 1 : 0;
  for (int control : {group.marker, group.erase, group.write, group.caption})
    SetCtrlAttribute(run.panel1, control, ATTR_DIMMED, dimmed);
}

void ApplyGroups(RunContext& run) {
  ApplyGroup(run, kGroupStep2, run.ProgStrap);
  ApplyGroup(run, kGroupStep3, run.ProgLoader2);
  ApplyGroup(run, kGroupStep1, run.ProgLoader1);
  ApplyGroup(run, kGroupData, run.ProgData);
  ApplyGroup(run, kGroupAppli, run.ProgAppli);
  ApplyGroup(run, kGroupM16C, run.ProgM16C);
  SetCtrlAttribute(run.panel1, PANEL_CLEANUP, ATTR_DIMMED, 0);
  SetCtrlAttribute(run.panel1, PANEL_UPGRADE, ATTR_DIMMED, 0);
}

void ReportMissingFile(RunContext& run, const std::string& path, bool logged) {
  MessagePopup(Msg(Erreur), Msg(MsgErreurOuvertureFichier));
  if (logged) Write_Log(run, Msg(MsgErreurOuvertureFichier) + " on " + path + "\n");
}

// A program folder without any "version" folder is a new one (an installed loader's first start
// in the user's folder): one message says where the release goes, in place of one per image, and
// the start stops as it does for missing images.
bool ReleaseFolderPresent(RunContext& run) {
  if (FolderExists(JoinPath(run.RepBuff.str(), kVersionFolder))) return true;
  const std::string text = MsgWith(VersionAbsente, {run.RepBuff.str()});
  MessagePopup(Msg(Erreur), text);
  Write_Log(run, Msg(Erreur) + " : " + text + "\n");
  return false;
}

FirmwareCheck g_firmwareCheck = nullptr;

// Every image is looked for, so that the operator learns of all the missing ones at once.
int CheckFirmwareImages(RunContext& run) {
  int error = 0;
  const std::string folder = JoinPath(run.RepBuff.str(), kVersionFolder);
  for (const FirmwareImage& image : kFirmwareImages) {
    const std::string path = JoinPath(folder, image.name);
    if (GetFileInfo(path) != 1) {
      ReportMissingFile(run, path, image.loggedWhenMissing);
      error = 1;
      continue;
    }
    if (image.name == kDataImageDelivered) {
      // The data partition is flashed from a fresh copy of the delivered image. A failed copy
      // would leave an older or partial image to be flashed, so it stops the start-up like a
      // missing file.
      const std::string copy = JoinPath(folder, kDataImageFlashed);
      if (CopyFile(path, copy) < 0) {
        MessagePopup(Msg(Erreur), Msg(MsgErreurOuvertureFichier));
        Write_Log(run, Msg(Erreur) + " : cannot copy " + path + " to " + copy + "\n");
        error = 1;
      }
    }
  }
  // Only images that are all there are looked into; the copy of the data image has just been
  // made and is checked with them.
  if (error == 0 && g_firmwareCheck != nullptr) error = g_firmwareCheck(run, true) != 0 ? 1 : 0;
  return error;
}

// The driver installer ends with 0xWWXXYYZZ: WW flags, XX the packages that could not be
// installed, YY those only copied to the driver store, ZZ those installed.
constexpr std::uint32_t kInstallerFailedFlag = 0x80000000u;
constexpr std::uint32_t kInstallerRestartFlag = 0x40000000u;
// Start-up error code when the installer ran but a driver package could not be installed.
constexpr int kDriverNotInstalled = -1;

// "DPInstx64.exe ended with 0x40000001: 1 installed, 0 copied only, 0 not installed, restart
// needed"
std::string InstallerOutcome(std::string_view installer, std::uint32_t code) {
  char line[160];
  std::snprintf(line, sizeof line,
                "%.*s ended with 0x%08X: %u installed, %u copied only, %u not installed%s%s\n",
                static_cast<int>(installer.size()), installer.data(), static_cast<unsigned>(code),
                static_cast<unsigned>(code & 0xFFu), static_cast<unsigned>((code >> 8) & 0xFFu),
                static_cast<unsigned>((code >> 16) & 0xFFu),
                (code & kInstallerFailedFlag) != 0 ? ", a package could not be installed" : "",
                (code & kInstallerRestartFlag) != 0 ? ", restart needed" : "");
  return line;
}

// The converter's driver package is installed from the "DriverUSB" folder by the installer that
// matches the system (a 32-bit loader on 64-bit Windows takes the 64-bit one). Once it has
// succeeded the first-install flag is cleared, and the exit saves it so: later starts leave the
// driver alone. A missing installer is no reason to refuse the start, since the converter may
// already have its driver (Windows installs it by itself on recent versions): the operator is told
// once where it was looked for, and the flag is cleared too (setting the settings file's first line
// back to 1 runs it at the next start). Where the kernel's own driver serves the converter there is
// nothing to install.
//
// Returns 0 when the start may go on, the installer's negative status when it failed.
int InstallUsbDriver(RunContext& run) {
  if (!UsesDriverPackage()) return 0;
  const std::string driverFolder = JoinPath(run.RepBuff.str(), kDriverFolder);
  const bool system64 = SystemIs64Bit();
  const std::string_view installer = system64 ? kInstaller64 : kInstaller32;
  std::vector<std::string> command{JoinPath(driverFolder, installer)};
  if (!system64) command.insert(command.end(), {"/LM", "/S"});

  if (GetFileInfo(command.front()) != 1) {
    const std::string text = MsgWith(PiloteIntrouvable, {command.front()});
    MessagePopup(Msg(MsgAttention), text);
    Write_Log(run, text + "\n");
    run.FirstInstall = 0;
    return 0;
  }

  SetDir(driverFolder);
  int major = 0, minor = 0;
  GetWinOSVersion(&major, &minor);
  // The command that runs, logged before it runs: an installer that never ends is still on record.
  std::string commandLine;
  for (const std::string& word : command) commandLine += (commandLine.empty() ? "" : " ") + word;
  Write_Log(run, commandLine + "\n");

  std::uint32_t code = 0;
  int status = RunProgram(command, &code);
  if (status == 0) {
    Write_Log(run, InstallerOutcome(installer, code));
    // A restart still to come, or packages that were already there, are no failure.
    if ((code & kInstallerFailedFlag) != 0) status = kDriverNotInstalled;
  }

  int error = 0;
  if (status < 0) {
    error = status;
    const std::string text = "\n" + Msg(Administrateur) + "\n";
    MessagePopup(Msg(Erreur), text);
    Write_Log(run, text + "\n");
    if (major >= 6) {
      char versionLine[64];
      std::snprintf(versionLine, sizeof versionLine, "MajV=%d MinV=%d\n", major, minor);
      Write_Log(run, versionLine);
    }
  } else {
    run.FirstInstall = 0;
  }
  Delay(kAfterInstallerPause);
  SetDir(run.RepBuff.str());
  return error;
}

void RunEventLoop(RunContext& run) {
  AttrValue interval;
  if (GetCtrlAttribute(run.panel1, PANEL_TIMER, ATTR_INTERVAL, &interval) == UIE_NO_ERROR) {
    if (const double* seconds = std::get_if<double>(&interval)) run.interv = *seconds;
  }
  TradPanel();
  run.bit_warnin = 1;
  SetCtrlVal(run.panel1, PANEL_STATUS, std::string(kStatusBlanks, ' '));
  SetWaitCursor(0);
  run.line.portCom = 0;
  run.flag_mdbfs = 1;
  RunUserInterface();
}

// The worker may still be talking to the operator interface (a pop-up, a control update): the
// interface keeps serving its events while we wait, or the two would wait for each other.
void AwaitWorker(RunContext& run) {
  if (run.current_pool != 1) return;
  for (;;) {
    int active = 0;
    if (CmtGetThreadPoolAttribute(run.pool_handle, ATTR_TP_NUM_ACTIVE_THREADS, &active) < 0) break;
    if (active == 0) break;
    ProcessDrawEvents();
  }
  CmtDiscardThreadPool(run.pool_handle);
  run.current_pool = 0;
}

void ExitSteps(RunContext& run) {
  WriteSettingsFile(run, SettingsPath(run));

  const int panel = run.panel1.exchange(0);
  DiscardPanel(panel);
  const int port = run.line.portCom.exchange(0);
  if (port != 0) CloseCom(port);

  AwaitWorker(run);
}

}  // namespace

void InstallFirmwareCheck(FirmwareCheck check) { g_firmwareCheck = check; }

std::string ProgramFilePath(const RunContext& run) {
  return JoinPath(run.RepBuff.str(), kProgramFileName);
}

int LoaderMain() { return LoaderMain(CurrentRun()); }

int LoaderMain(RunContext& run) {
  const int panel = LoadPanel(0, kUirFile, PANEL);
  if (panel < 0) return panel;
  run.panel1 = panel;

  DisplayPanel(run.panel1);
  run.line.portCom = 0;
  SetWaitCursor(1);
  ProcessDrawEvents();
  run.RepBuff = ProgramFolder();

  ReadSettingsAtStart(run);
  SelectLanguage(run);

  run.flag_Reboot4T = 0;
  int error = 0;
  run.flag_clean = 0;

  ApplyGroups(run);

  DefaultCtrl(run.panel1, PANEL_STATUS);
  run.bit_warnin = 1;

  run.heurecom = TimeStr();
  run.datecom = DateStr();
  run.Flag_chrono = 0;

  OpenLogs(run);

  error = ReleaseFolderPresent(run) ? CheckFirmwareImages(run) : 1;

  SetWaitCursor(1);

  if (run.FirstInstall != 0) {
    const int status = InstallUsbDriver(run);
    if (status != 0) error = status;
  }

  if (error == 0) RunEventLoop(run);

  ExitSteps(run);
  return error == 0 ? 0 : 1;
}

}  // namespace rl

// rl4093-demo: the real loader (start-up, windows, serial code, update) against a simulated R.L
// 4093, in a program folder of its own with generated firmware images, or with the images of a
// release folder (--images), so that a release can be rehearsed against the simulator before it
// meets an instrument. On Linux the instrument is served on a pseudo-terminal and reached through
// the POSIX serial code; on Windows it runs in the loader's process, behind the in-process serial
// backend (app/demo/simulated_line.h).
//
// With a display the windows open and the user plays the operator. Without one, or with --auto,
// a scripted operator runs a whole update (offscreen where the toolkit allows it), the trace and
// the gauge go to the terminal, a screenshot of the main window is saved at the end, and the exit
// status says whether the update succeeded. With --screenshots the scripted operator also saves a
// picture of each stage of the run: the windows and every pop-up and message box as it comes up.
// The window toolkit's part is behind app/demo/toolkit.h; a build without windows runs every demo
// scripted and headless.
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/demo/demo_ui.h"
#include "app/demo/firmware.h"
#include "app/demo/simulated_line.h"
#include "app/demo/toolkit.h"
#include "image/release.h"
#include "platform/clock.h"
#include "platform/document.h"
#include "platform/files.h"
#include "platform/ftdi.h"
#include "platform/ui.h"
#include "platform/ui_headless.h"
#include "platform/uir.h"
#include "shell/about.h"
#include "shell/catalogue.h"
#include "shell/run_context.h"
#include "shell/startup.h"
#include "sim/instrument.h"
#include "sim/state_file.h"
#include "update/bench.h"
#include "update/controller.h"
#include "update/run_record.h"
#include "update/window_reporter.h"

namespace {

namespace fs = std::filesystem;
namespace toolkit = rl::demo::toolkit;

// A whole update with the bootloader rewritten lasts about twenty minutes of instrument time;
// ten times faster keeps the demo within two to three minutes, and the loader's 3-s serial
// time-outs still last a comfortable 0.3 s.
constexpr double kDefaultTimeScale = 10.0;
constexpr double kMaxTimeScale = 200.0;
// How often the scripted operator looks whether the run has ended in failure.
constexpr double kWatchPeriod = 5.0;
constexpr const char* kScreenshotName = "rl4093-demo-main-window.png";

// A --fault as given: for instrument `instrument` (1-based), or for every one (0).
struct FaultOption {
  int instrument = 0;
  std::string fault;  // the fault as the simulator names it
  std::string given;
};

struct Options {
  bool scripted = false;
  bool headless = false;
  bool show = false;
  bool cleanup = false;
  bool allowUnsigned = false;
  std::string history;
  double timeScale = kDefaultTimeScale;
  int instruments = 1;
  std::vector<FaultOption> faults;
  std::string dir;
  std::string images;
  std::string screenshots;
  std::string state;
  int language = 1;
};

void Usage(std::FILE* out) {
  std::fprintf(out,
               "usage: rl4093-demo [--auto] [--headless] [--cleanup] [--time-scale X]\n"
               "                   [--instruments N] [--fault [K:]NAME]... [--dir FOLDER]\n"
               "                   [--images FOLDER] [--allow-unsigned]\n"
               "                   [--history SERVER]\n"
               "                   [--language fr|en|de] [--screenshots FOLDER] [--state FILE]\n");
  if (!toolkit::HasWindows()) {
    std::fprintf(out,
                 "  (this build has no windows: every run has the scripted operator, headless)\n"
                 "  --auto          scripted operator, trace on the terminal\n"
                 "  --headless      no windows\n");
  } else if (toolkit::CanHideWindows()) {
    std::fprintf(
        out,
        "  --auto          scripted operator, offscreen windows, trace on the terminal\n"
        "                  (the default without a display)\n"
        "  --headless      with --auto: no windows (no screenshot; the report is still made)\n"
        "  --show          with --auto: the windows appear on the display while the\n"
        "                  scripted operator works\n");
  } else {
    std::fprintf(
        out,
        "  --auto          scripted operator on the windows, trace on the terminal\n"
        "  --headless      with --auto: no windows (no screenshot)\n");
  }
  std::fprintf(out,
               "  --cleanup       with the scripted operator: a clean-up in place of the update\n"
               "  --time-scale X  the simulated instrument and the loader's pauses run X times\n"
               "                  faster than real time (default %.0f)\n"
               "  --instruments N N simulated instruments (1 to %d, default 1), each on a line of\n"
               "                  its own, all shown in one converter listing; instrument k has\n"
               "                  the serial number and USB serial number of its own\n"
               "  --fault NAME    make the simulated instruments misbehave (repeatable), e.g.\n"
               "                  old-bootloader-1, ok-split, nak=3, model-4092, m16-silent\n"
               "  --fault K:NAME  the same for instrument K alone (1 to N), e.g. 2:can=150\n"
               "  --dir FOLDER    the demo's program folder (default: demo-program beside this\n"
               "                  program; once installed, in the loader's folder of the user)\n"
               "  --images FOLDER the firmware images of FOLDER (and its SHA256SUMS) in place of\n"
               "                  generated ones, copied unchanged; images FOLDER lacks stay\n"
               "                  missing. CV1 is line 11 of FOLDER/RL4093-loader.ini when it\n"
               "                  has one, otherwise the sum of FOLDER's .mot image. The\n"
               "                  release's signature is checked as the loader checks it, with\n"
               "                  the installed loader's maker keys and the demo's own key\n"
               "  --allow-unsigned the settings file lets an unsigned release through, as in a\n"
               "                  maker's lab (the run then says everywhere that it was unsigned)\n"
               "  --history SERVER the settings file names a service centre's history server\n"
               "                  (a PostgreSQL connection, e.g. postgresql://host/db): each\n"
               "                  run's record is sent there too\n"
               "  --screenshots FOLDER\n"
               "                  with --auto: a PNG of each stage of the run in FOLDER\n"
               "                  (LANG-NN-STAGE.png), message boxes shown and answered\n"
               "  --state FILE    keep the simulated instrument in FILE: a run starts with the\n"
               "                  instrument the last one left there (partitions, files,\n"
               "                  versions, co-processor flash, clock) and leaves it there,\n"
               "                  e.g. a run with a fault, then one without. With N\n"
               "                  instruments, instrument 1 is kept in FILE and instrument k\n"
               "                  in FILE with -k before its extension (bench-2.state)\n",
               kDefaultTimeScale, rl::kBenchRows);
}

constexpr int kHelpShown = -1;

// "K:NAME" gives the fault NAME to instrument K alone. A fault's name begins with a letter and only
// its parameter may hold a ':' (a directory), so a run of digits and a ':' at the start of the
// text cannot be read as part of a fault. An instrument number of 0, or too long to hold, is -1
// (refused).
FaultOption SplitFault(const std::string& text) {
  FaultOption f;
  f.given = text;
  f.fault = text;
  const std::size_t colon = text.find(':');
  if (colon == 0 || colon == std::string::npos || text.find_first_not_of("0123456789") != colon)
    return f;
  f.fault = text.substr(colon + 1);
  const auto [end, ec] = std::from_chars(text.data(), text.data() + colon, f.instrument);
  if (ec != std::errc() || end != text.data() + colon || f.instrument < 1) f.instrument = -1;
  return f;
}

// What the options ask of the instruments, checked once every option is known: each fault's
// instrument among the N, and the files that keep them. Returns 0 or 2 after a usage message.
int CheckInstrumentOptions(const Options& o) {
  for (const FaultOption& f : o.faults) {
    if (f.instrument == 0 || (f.instrument >= 1 && f.instrument <= o.instruments)) continue;
    if (o.instruments == 1)
      std::fprintf(stderr,
                   "rl4093-demo: --fault %s: the demo simulates instrument 1 only "
                   "(--instruments N for more)\n",
                   f.given.c_str());
    else
      std::fprintf(stderr, "rl4093-demo: --fault %s: the demo simulates instruments 1 to %d\n",
                   f.given.c_str(), o.instruments);
    return 2;
  }
  for (int k = 2; k <= o.instruments && !o.state.empty(); ++k) {
    const std::string path = rl::demo::InstrumentStatePath(o.state, k);
    if (const std::string why = rl::sim::CheckStateFile(path); !why.empty()) {
      std::fprintf(stderr, "rl4093-demo: --state: instrument %d: %s\n", k, why.c_str());
      return 2;
    }
  }
  return 0;
}

// The instruments' configurations, each with its own numbers and its faults. Returns 0, or 2
// after saying which fault is refused.
int MakeInstruments(const Options& o, std::vector<rl::sim::InstrumentConfig>& configs) {
  configs.clear();
  for (int k = 1; k <= o.instruments; ++k) {
    rl::sim::InstrumentConfig config = rl::demo::NumberedInstrument({}, k);
    for (const FaultOption& f : o.faults) {
      if (f.instrument != 0 && f.instrument != k) continue;
      try {
        config.AddFault(f.fault);
      } catch (const std::invalid_argument& e) {
        if (f.instrument == 0)
          std::fprintf(stderr, "rl4093-demo: bad --fault: %s\n", e.what());
        else
          std::fprintf(stderr, "rl4093-demo: bad --fault for instrument %d: %s\n", k, e.what());
        return 2;
      }
    }
    configs.push_back(std::move(config));
  }
  return 0;
}

// Returns 0, kHelpShown, or 2 after a usage message.
int Parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    std::string v;
    if (a == "--auto") {
      o.scripted = true;
    } else if (a == "--headless") {
      o.headless = true;
    } else if (a == "--show") {
      o.show = true;
    } else if (a == "--cleanup") {
      o.cleanup = true;
    } else if (a == "--allow-unsigned") {
      o.allowUnsigned = true;
    } else if (a == "--history" && value(v)) {
      o.history = v;
    } else if (a == "--time-scale" && value(v)) {
      char* end = nullptr;
      o.timeScale = std::strtod(v.c_str(), &end);
      if (end == v.c_str() || *end != '\0' || !(o.timeScale > 0.0) || o.timeScale > kMaxTimeScale) {
        std::fprintf(stderr, "rl4093-demo: --time-scale wants a number above 0, at most %.0f\n",
                     kMaxTimeScale);
        return 2;
      }
    } else if (a == "--instruments" && value(v)) {
      const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), o.instruments);
      if (ec != std::errc() || end != v.data() + v.size() || o.instruments < 1 ||
          o.instruments > rl::kBenchRows) {
        std::fprintf(stderr, "rl4093-demo: --instruments wants a number from 1 to %d\n",
                     rl::kBenchRows);
        return 2;
      }
    } else if (a == "--fault" && value(v)) {
      o.faults.push_back(SplitFault(v));
    } else if (a == "--dir" && value(v)) {
      o.dir = v;
    } else if (a == "--images" && value(v)) {
      o.images = v;
    } else if (a == "--screenshots" && value(v)) {
      o.screenshots = v;
    } else if (a == "--state" && value(v)) {
      o.state = v;
      if (const std::string why = rl::sim::CheckStateFile(v); !why.empty() || v.empty()) {
        std::fprintf(stderr, "rl4093-demo: --state: %s\n",
                     v.empty() ? "expects a file name" : why.c_str());
        return 2;
      }
    } else if (a == "--language" && value(v)) {
      if (v == "fr")
        o.language = 0;
      else if (v == "en")
        o.language = 1;
      else if (v == "de")
        o.language = 2;
      else {
        std::fprintf(stderr, "rl4093-demo: --language is fr, en or de\n");
        return 2;
      }
    } else if (a == "--help" || a == "-h") {
      Usage(stdout);
      return kHelpShown;
    } else {
      std::fprintf(stderr, "rl4093-demo: unknown or incomplete option %s\n", a.c_str());
      Usage(stderr);
      return 2;
    }
  }
  return CheckInstrumentOptions(o);
}

// The demo's own folder beside the executable, so that nothing it writes lands elsewhere; an
// installed demo cannot write beside itself and uses the user's folder of the installed loader.
std::string ProgramFolder(const Options& o) {
  if (!o.dir.empty()) return fs::absolute(o.dir).string();
  const std::string base =
      rl::InstalledDataFolder().empty() ? rl::GetProjectDir() : rl::ProgramFolder();
  return rl::JoinPath(base, "demo-program");
}

// Puts the release's images in the program folder and says what the loader will meet there.
// Returns "" or the reason it failed.
std::string TakeRelease(const std::string& release, const std::string& folder, std::int32_t* cv1) {
  std::vector<std::string> missing;
  if (std::string failure = rl::demo::CopyImages(release, folder, &missing); !failure.empty())
    return failure;
  std::printf("rl4093-demo: firmware images from %s\n", release.c_str());
  for (const std::string& name : missing)
    std::printf("rl4093-demo: %s holds no %s; the loader will find it missing\n", release.c_str(),
                name.c_str());
  const rl::demo::ReleaseSum sum = rl::demo::ReleaseCv1(release);
  *cv1 = sum.cv1;
  switch (sum.from) {
    case rl::demo::ReleaseSum::From::kSettings:
      std::printf("rl4093-demo: CV1 %d from the release's settings file\n", sum.cv1);
      break;
    case rl::demo::ReleaseSum::From::kImage:
      std::printf("rl4093-demo: CV1 %d, the sum of the release's co-processor image\n", sum.cv1);
      break;
    case rl::demo::ReleaseSum::From::kNone:
      std::printf("rl4093-demo: CV1 0: no readable co-processor image, no settings file\n");
      break;
  }
  return "";
}

// The stages a run is pictured at, numbered in the order a run meets them.
const std::map<std::string, int>& StageNumbers() {
  static const std::map<std::string, int> numbers = {
      {"minimum-size", 0}, {"start", 1},     {"about", 2},      {"confirmation", 3},
      {"connection", 4},   {"warning", 5},    {"preparation", 6}, {"transfer", 7},
      {"four-key", 8},     {"ok-key", 9},     {"finishing", 10},  {"end", 11},
      {"abort", 12},       {"bench", 20},     {"bench-confirmation", 21},
      {"bench-update", 22}, {"bench-end", 23}};
  return numbers;
}

// FOLDER/LANG-NN-STAGE.png; a stage met again ("warning-2") keeps its base's number.
std::string PicturePath(const std::string& folder, int language, const std::string& stage) {
  static const char* const kLanguages[] = {"fr", "en", "de"};
  const std::string base = stage.substr(0, stage.find_last_of('-') != std::string::npos &&
                                                   std::isdigit(static_cast<unsigned char>(
                                                       stage.back()))
                                               ? stage.find_last_of('-')
                                               : stage.size());
  const auto it = StageNumbers().find(base);
  char number[8];
  std::snprintf(number, sizeof number, "%02d", it == StageNumbers().end() ? 99 : it->second);
  return rl::JoinPath(folder, std::string(kLanguages[language]) + "-" + number + "-" + stage +
                                  ".png");
}

// What the simulated instruments did, one line each: a refused release leaves all of it at 0.
void PrintCounts(const std::vector<rl::sim::Counters>& counts,
                 const std::vector<rl::sim::InstrumentConfig>& configs) {
  for (std::size_t i = 0; i < counts.size(); ++i) {
    const rl::sim::Counters& c = counts[i];
    const std::string which = counts.size() == 1
                                  ? std::string("the simulated instrument")
                                  : "simulated instrument " + std::to_string(i + 1) + " (serial " +
                                        std::to_string(configs[i].serialNumber) + ")";
    std::printf(
        "rl4093-demo: %s ran %d shell commands, %d partition erases, %d transfers, %d "
        "co-processor block erases\n",
        which.c_str(), c.commands, c.erases, c.transfers, c.m16Erases);
  }
}

// The windows and the toolkit's application go before main returns, never among the static
// destructors.
void ReleaseWindows(std::shared_ptr<void>& reportKeeper) {
  rl::InstallDocumentWriter(nullptr);
  rl::InstallUiBackend(std::make_shared<rl::HeadlessUi>());
  reportKeeper.reset();
}

}  // namespace

int main(int argc, char** argv) {
  rl::RunContext& run = rl::CurrentRun();
  Options o;
  if (const int parsed = Parse(argc, argv, o); parsed != 0)
    return parsed == kHelpShown ? 0 : parsed;
  const bool hasDisplay = toolkit::DisplayAvailable();
  if (!hasDisplay) o.scripted = true;
  if (!toolkit::HasWindows()) {
    if (!o.screenshots.empty()) {
      std::fprintf(stderr, "rl4093-demo: --screenshots: this build has no windows to picture\n");
      return 2;
    }
    o.headless = true;
  }
  if (!o.screenshots.empty() && (o.headless || !o.scripted)) {
    std::fprintf(stderr, "rl4093-demo: --screenshots needs the scripted operator with windows\n");
    return 2;
  }
  if (o.cleanup && !o.scripted) {
    std::fprintf(stderr, "rl4093-demo: --cleanup needs the scripted operator (--auto)\n");
    return 2;
  }
  if (o.headless && !o.scripted) {
    std::fprintf(stderr, "rl4093-demo: --headless needs the scripted operator (--auto)\n");
    return 2;
  }
  std::vector<rl::sim::InstrumentConfig> configs;
  if (const int made = MakeInstruments(o, configs); made != 0) return made;
  // Scripted runs show no window, even on a desktop, unless asked to (or the toolkit has no
  // windows off the screen).
  const bool offscreen =
      o.scripted && !o.headless && !(o.show && hasDisplay) && toolkit::CanHideWindows();
  toolkit::Prepare(offscreen);

  if (!o.images.empty()) {
    std::error_code ec;
    if (!fs::is_directory(o.images, ec)) {
      std::fprintf(stderr, "rl4093-demo: --images: %s is not a folder\n", o.images.c_str());
      return 2;
    }
    o.images = fs::absolute(o.images).string();
  }

  // ---- The program folder: images, settings, help ---------------------------------------------
  const std::string folder = ProgramFolder(o);
  // The demo's loader trusts the demo key and the installed loader's maker keys, found as the
  // installed loader finds them (before the demo's folder takes the program's place).
  std::string failure = rl::demo::InstallDemoKeys(folder, rl::DefaultKeysFolder());
  std::int32_t cv1 = 0;
  if (failure.empty() && o.images.empty()) {
    const rl::demo::ImageSet images = rl::demo::MakeImages();
    failure = rl::demo::WriteImages(folder, images);
    cv1 = images.coprocessorSum;
  } else if (failure.empty()) {
    failure = TakeRelease(o.images, folder, &cv1);
  }
  if (failure.empty())
    failure = rl::demo::WriteSettings(folder, o.language, cv1, o.allowUnsigned, o.history);
  if (!failure.empty()) {
    std::fprintf(stderr, "rl4093-demo: %s\n", failure.c_str());
    return 1;
  }
  // The installation notice in each language, under the names the Help button looks for: beside
  // the program, or with the installed program's shared files.
  const std::string notices =
      rl::InstalledDataFolder().empty() ? rl::GetProjectDir() : rl::InstalledDataFolder();
  for (int language = 0; language < 3; ++language) {
    const std::string& name = rl::FichierAide[language];
    const std::string help = rl::JoinPath(notices, name);
    if (rl::GetFileInfo(help)) rl::CopyFile(help, rl::JoinPath(folder, name));
  }
  rl::SetProjectDirOverride(folder);
  rl::SetLogFolderOverride(rl::JoinPath(folder, "Temp_Loader"));

  // ---- The simulated instruments --------------------------------------------------------------
  rl::InstallClock(std::make_shared<rl::ScaledClock>(o.timeScale));
  const std::unique_ptr<rl::demo::SimulatedLines> instruments =
      rl::demo::MakeSimulatedLines(configs, o.timeScale, o.state);
  std::string error;
  if (!instruments->Start(folder, error)) {
    std::fprintf(stderr, "rl4093-demo: cannot start the simulated instrument: %s\n", error.c_str());
    return 1;
  }

  // ---- The operator interface ------------------------------------------------------------------
  std::shared_ptr<rl::UiBackend> inner;
  std::shared_ptr<rl::HeadlessUi> headless;
  // Without windows the service report may still need the toolkit (Qt lays it out offscreen).
  std::shared_ptr<void> reportKeeper;
  if (o.headless) {
    headless = std::make_shared<rl::HeadlessUi>();
    inner = headless;
    reportKeeper = toolkit::PrepareReportWithoutWindows(argc, argv);
  } else {
    inner = toolkit::MakeWindowBackend(argc, argv);
  }
  std::shared_ptr<rl::DocumentWriter> writer = toolkit::MakeReportWriter();
  const bool hasWriter = writer != nullptr;
  rl::InstallDocumentWriter(std::move(writer));
  const std::string screenshot = rl::JoinPath(folder, kScreenshotName);
  bool screenshotSaved = false;
  rl::demo::DemoHands hands;
  hands.holdFourKeys = [&instruments](int port) { instruments->HoldFourKeys(port); };
  hands.holdOkKey = [&instruments](int port) { instruments->HoldOkKey(port); };
  if (headless) {
    // What is scheduled holds the hands: they must not hold the interface that keeps it.
    hands.later = [weak = std::weak_ptr<rl::HeadlessUi>(headless)](double s,
                                                                   std::function<void()> fn) {
      if (const std::shared_ptr<rl::HeadlessUi> ui = weak.lock()) ui->Schedule(s, std::move(fn));
    };
  } else {
    hands.later = toolkit::LaterOnWindowThread;
    if (o.scripted)
      hands.beforeMainWindowGoes = [&] { screenshotSaved = toolkit::SaveMainWindow(screenshot); };
  }
  std::string pictures;
  if (!o.screenshots.empty()) {
    pictures = fs::absolute(o.screenshots).string();
    std::error_code ec;
    fs::create_directories(pictures, ec);
    hands.picture = [pictures, language = o.language](const std::string& stage) {
      const std::string path = PicturePath(pictures, language, stage);
      // Pop-ups are pictured by themselves, the other stages as the operator sees the screen.
      const bool popup = stage.starts_with("connection") || stage.starts_with("four-key") ||
                         stage.starts_with("ok-key");
      bool saved = false;
      toolkit::OnWindowThreadAndWait([&] {
        saved = popup ? toolkit::SaveModal(path, stage.starts_with("four-key"))
                      : stage.starts_with("minimum-size") ? toolkit::SaveAtMinimumSize(path)
                                                          : toolkit::SaveScreen(path);
      });
      std::printf("\n[picture] %s%s\n", path.c_str(), saved ? "" : " NOT saved");
      std::fflush(stdout);
    };
    hands.pictureBox = [pictures, language = o.language](const std::string& stage) {
      const std::string path = PicturePath(pictures, language, stage);
      std::printf("\n[picture] %s\n", path.c_str());
      std::fflush(stdout);
      toolkit::SaveAndAnswerBox(path);
    };
  }
  auto demoUi = std::make_shared<rl::demo::DemoUi>(inner, o.scripted, hands);
  rl::InstallUiBackend(demoUi);
  const rl::ReporterHub::Subscription window = rl::ReportToWindow(run);

  rl::RegisterCallback("LangueAppli", rl::LangueAppli);
  rl::RegisterCallback("About_version", rl::About_version);
  rl::RegisterCallback("Help", rl::Help);
  rl::RegisterControllerCallbacks();

  std::printf("rl4093-demo: program folder %s\n", folder.c_str());
  if (instruments->Count() == 1) {
    std::printf("rl4093-demo: simulated R.L 4093 on %s, time %.3g x real time\n",
                instruments->Device(0).c_str(), o.timeScale);
  } else {
    std::printf("rl4093-demo: %d simulated R.L 4093, time %.3g x real time\n", instruments->Count(),
                o.timeScale);
    for (int i = 0; i < instruments->Count(); ++i) {
      const rl::sim::InstrumentConfig& c = configs[static_cast<std::size_t>(i)];
      std::string faults;
      for (const rl::sim::Fault& f : c.faults)
        faults +=
            (faults.empty() ? ", faults " : " ") + f.name + (f.param.empty() ? "" : "=") + f.param;
      std::printf("rl4093-demo:   instrument %d: serial %ld, USB serial %s, on %s%s\n", i + 1,
                  c.serialNumber, c.usbSerialNumber.c_str(), instruments->Device(i).c_str(),
                  faults.c_str());
    }
  }
  if (!hasWriter)
    std::printf("rl4093-demo: no document writer on this system: each run leaves its record "
                "(JSON), not its service report (PDF)\n");
  if (o.scripted) {
    // The operator presses the update (or clean-up) button once the window is up, and closes the
    // window when the run ended without success (the program stays open for the operator then).
    const int button = o.cleanup ? rl::PANEL_CLEANUP : rl::PANEL_UPGRADE;
    // The interface keeps what it was given to do later, and the demo's interface holds the hands:
    // a press that never came (a start-up that refused the release ends before it) must not keep
    // the interface alive.
    hands.later(2.0, [&hands, weakUi = std::weak_ptr<rl::demo::DemoUi>(demoUi), button] {
      rl::RunContext& run = rl::CurrentRun();
      const std::shared_ptr<rl::demo::DemoUi> ui = weakUi.lock();
      if (!ui) return;
      if (hands.picture) {
        // The idle window, at its smallest and as it opens, and the About box, before the update.
        hands.picture("minimum-size");
        hands.picture("start");
        ui->NameNextBox("about");
        rl::About_version(run.panel1.load(), rl::PANEL_ABOUT, rl::EVENT_COMMIT, nullptr, 0, 0);
      }
      rl::Transfert(run.panel1.load(), button, rl::EVENT_COMMIT, nullptr, 0, 0);
    });
    auto watch = std::make_shared<std::function<void()>>();
    *watch = [later = hands.later, picture = hands.picture,
              weakUi = std::weak_ptr<rl::demo::DemoUi>(demoUi),
              weak = std::weak_ptr<std::function<void()>>(watch),
              updatingSeen = std::make_shared<int>(0)] {
      rl::RunContext& run = rl::CurrentRun();
      // Several instruments: the operator starts the bench's update once every instrument is
      // prepared, and closes the bench once every run has ended and the summary was read.
      switch (rl::CurrentBenchStage()) {
        case rl::BenchStage::kChoosing:
          if (picture) {
            picture("bench");
            if (const auto ui = weakUi.lock()) ui->NameNextBox("bench-confirmation");
          }
          std::printf("\n[operator] starts the update of the ticked instruments\n");
          rl::StartBench();
          break;
        case rl::BenchStage::kOver:
          if (picture) picture("bench-end");
          std::printf("\n[operator] every instrument's run is over; closes the bench\n");
          rl::CloseBench();
          return;
        case rl::BenchStage::kUpdating:
          // The bench a while into the update, every row on its way.
          if (picture && ++*updatingSeen == 20) picture("bench-update");
          break;
        case rl::BenchStage::kPreparing:
          break;
        case rl::BenchStage::kNone:
          if (run.current_pool.load() == 1 && run.finTrans.load() == 1 && run.finAppli.load() == 0) {
        std::printf("\n[operator] the run is over; closes the window\n");
            rl::Sortir(run.panel1.load(), rl::EVENT_CLOSE, nullptr, 0, 0);
            return;
          }
          break;
      }
      if (auto self = weak.lock()) later(kWatchPeriod, *self);
    };
    hands.later(kWatchPeriod, *watch);
    std::printf("rl4093-demo: scripted operator, %s\n",
                o.headless ? "no windows" : offscreen ? "offscreen" : "windows on the display");
    std::fflush(stdout);
    const int status = rl::LoaderMain();
    watch.reset();
    ReleaseWindows(reportKeeper);
    PrintCounts(instruments->Stop(), configs);
    // The exit status follows the run's end as its record gives it: a successful update and a
    // successful clean-up alike end in 0.
    const std::string result = rl::WrittenRunResult(run);
    bool success = status == 0 && (result == rl::kResultSuccess || result == rl::kResultWarnings);
    const char* what = o.cleanup ? "clean-up" : "update";
    // A bench succeeded when every instrument was updated; each says how it ended.
    const std::vector<rl::BenchResult> bench = rl::LastBenchResults();
    int updated = 0;
    for (const rl::BenchResult& r : bench) {
      const bool ok = r.result == rl::kResultSuccess || r.result == rl::kResultWarnings;
      updated += ok ? 1 : 0;
      std::printf("\nrl4093-demo: %s: %s%s%s", r.name.c_str(), ok ? "updated" : "NOT updated",
                  r.cause.empty() ? "" : ": ", r.cause.c_str());
      if (!r.report.empty()) std::printf("\nrl4093-demo:   report %s", r.report.c_str());
    }
    if (!bench.empty()) {
      success = status == 0 && updated == static_cast<int>(bench.size());
      std::printf("\nrl4093-demo: %d of %d instruments updated\n", updated,
                  static_cast<int>(bench.size()));
    }
    std::printf("\nrl4093-demo: %s %s\n", what, success ? "completed" : "NOT completed");
    std::printf("rl4093-demo: operation log %s\n", run.TitreLog.c_str());
    if (screenshotSaved) std::printf("rl4093-demo: main window saved as %s\n", screenshot.c_str());
    return success ? 0 : 1;
  }

  std::printf(
      "rl4093-demo: you are the operator. Press the update button, confirm, and press "
      "Next on each pop-up (the simulated instrument then behaves as if you held the "
      "keys it names).\n");
  std::fflush(stdout);
  const int status = rl::LoaderMain();
  ReleaseWindows(reportKeeper);
  PrintCounts(instruments->Stop(), configs);
  std::printf("rl4093-demo: operation log %s\n", run.TitreLog.c_str());
  return status < 0 ? 1 : 0;
}

// rl4093-tool: the service tool's entry point, its subcommand registry, the shared option parser
// and the platform set-up for talking to an instrument without windows.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/tool/tool.h"
#include "link/shell_protocol.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/serial.h"
#include "platform/ui.h"
#include "platform/uir.h"
#include "shell/log.h"
#include "shell/run_context.h"
#include "update/window_reporter.h"

namespace rl::tool {
namespace {

// Dispatches the tool's subcommands and holds the helpers they share. Each subcommand defines a
// static RegisterSubcommand, whose constructor adds its name, usage and function to Registry
// before main runs. main looks up the first argument there, hands it the remaining arguments, and
// afterwards copies any deferred operation log to standard error. Subcommands parse with
// ParseOptions and report mistakes through UsageError. Those that talk to an instrument call
// SetUpDeviceLink, then OpenInstrumentPort, and CloseInstrumentPort when done; the windowless
// StderrUi they install sends the trace and every message to standard error.
constexpr char kProgram[] = "rl4093-tool";

struct Entry {
  std::string usage;
  Subcommand run;
};

// A function-local static is built on first use. It therefore exists whenever a RegisterSubcommand
// in another file is constructed, whatever order the files' statics are initialised in.
std::map<std::string, Entry>& Registry() {
  static std::map<std::string, Entry> registry;
  return registry;
}

void PrintUsage(std::ostream& out) {
  out << "usage: " << kProgram << " SUBCOMMAND [OPTIONS]\n\nsubcommands:\n";
  // std::map keeps the names sorted, so the usage lines come out in subcommand-name order.
  for (const auto& [name, entry] : Registry()) out << "  " << entry.usage << "\n";
  out << "\n  --version        the tool's version (the loader's)\n"
         "  --time-scale X   on subcommands that talk to an instrument: program time runs X\n"
         "                   times faster than real time (default 1; for simulated instruments)\n";
}

// An operator interface without windows: the trace and every message go to standard error. There
// is no operator to press a button, so a wait for one ends at once.
class StderrUi : public UiBackend {
 public:
  // Each panel known to FindPanelDef gets the next handle, counting from 1; an unknown resource
  // gets UIE_BAD_PANEL.
  int LoadPanel(int, std::string_view, int resource) override {
    return FindPanelDef(resource) ? ++lastHandle_ : UIE_BAD_PANEL;
  }
  int DisplayPanel(int) override { return 0; }
  int HidePanel(int) override { return 0; }
  int SetActivePanel(int) override { return 0; }
  int DiscardPanel(int) override { return 0; }
  int InstallPopup(int) override { return 0; }
  int RemovePopup(int) override { return 0; }
  int SetCtrlVal(int, int control, const CtrlValue& value) override {
    // Only text set on the trace control is printed. Other controls and non-text values are
    // dropped.
    if (control == PANEL_TRACE) {
      if (const auto* text = std::get_if<std::string>(&value)) Print(*text);
    }
    return 0;
  }
  // Every value read back is 0, as no operator can set one.
  int GetCtrlVal(int, int, CtrlValue* value) override {
    if (value) *value = 0;
    return 0;
  }
  int ResetTextBox(int, int, std::string_view) override { return 0; }
  int DefaultCtrl(int, int) override { return 0; }
  int SetCtrlAttribute(int, int, int, const AttrValue&) override { return 0; }
  int GetCtrlAttribute(int, int, int, AttrValue* value) override {
    if (value) *value = 0;
    return 0;
  }
  int SetPanelAttribute(int, int, std::string_view) override { return 0; }
  int GetPanelAttribute(int, int, std::string* text) override {
    if (text) text->clear();
    return 0;
  }
  int MessagePopup(std::string_view title, std::string_view text) override {
    Print("\n[" + std::string(title) + "] " + std::string(text) + "\n");
    return 0;
  }
  // Prints the message and answers 1 at once, without waiting for a button.
  int GenericMessagePopup(std::string_view title, std::string_view text, std::string_view,
                          std::string_view, std::string_view, DefaultButton) override {
    MessagePopup(title, text);
    return 1;
  }
  int RunUserInterface() override { return 0; }
  int QuitUserInterface(int) override { return 0; }
  int GetUserEvent(int, int*, int*) override { return -1; }
  int ProcessDrawEvents() override { return 0; }
  int SetWaitCursor(int) override { return 0; }
  int ResetTimer(int, int) override { return 0; }

 private:
  // The lock keeps concurrent writes from interleaving. The flush makes each message appear before
  // later output on std::cerr.
  void Print(std::string_view text) {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
  }

  std::mutex mutex_;
  int lastHandle_ = 0;
};

// Where the operation log goes when standard error has no file name (Windows): a file of its own,
// copied to standard error when the subcommand ends. "" when the log goes to standard error as it
// is written.
std::filesystem::path& DeferredLog() {
  // Empty until OperationLogOnStandardError picks a file; CopyDeferredLog empties it again.
  static std::filesystem::path path;
  return path;
}

// When standard error has a file name, the log is written straight there. When no temporary folder
// can be found, this returns "".
std::string OperationLogOnStandardError() {
  if (std::string name = StandardErrorFileName(); !name.empty()) return name;
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
  if (ec) return "";
  // The clock's tick keeps two tools running at once apart.
  const auto tick = std::chrono::steady_clock::now().time_since_epoch().count();
  DeferredLog() = folder / ("rl4093-tool-" + std::to_string(tick) + ".log");
  // Removes any leftover file of that name so the log starts empty; a failure here is ignored.
  std::filesystem::remove(DeferredLog(), ec);
  return DeferredLog().string();
}

void CopyDeferredLog() {
  if (DeferredLog().empty()) return;
  {
    // The inner block closes the file before it is removed, since a file still open cannot be
    // deleted on Windows.
    std::ifstream log(DeferredLog(), std::ios::binary);
    if (log) std::cerr << log.rdbuf();
    std::cerr.flush();
  }
  std::error_code ec;
  std::filesystem::remove(DeferredLog(), ec);
  // Cleared so a second call does nothing.
  DeferredLog().clear();
}

}  // namespace

// A second registration under the same name replaces the first.
RegisterSubcommand::RegisterSubcommand(std::string name, std::string usage, Subcommand run) {
  Registry()[std::move(name)] = Entry{std::move(usage), std::move(run)};
}

// True both for flags and for options given with a value.
bool Options::Has(const std::string& name) const {
  if (values.count(name)) return true;
  for (const auto& f : flags)
    if (f == name) return true;
  return false;
}

// The fallback is used only when the option is absent. "--lang=" gives "", not the fallback.
std::string Options::Get(const std::string& name, const std::string& fallback) const {
  const auto it = values.find(name);
  return it == values.end() ? fallback : it->second;
}

bool Options::GetDouble(const std::string& name, double fallback, double* out) {
  const auto it = values.find(name);
  if (it == values.end()) {
    *out = fallback;
    return true;
  }
  const char* begin = it->second.c_str();
  char* end = nullptr;
  const double v = std::strtod(begin, &end);
  // The whole text must be a finite number: "1.5x" stops strtod before the end, and "inf" fails
  // isfinite.
  if (it->second.empty() || *end != '\0' || !std::isfinite(v)) {
    error = name + " needs a number, not '" + it->second + "'";
    return false;
  }
  *out = v;
  return true;
}

bool Options::GetInt(const std::string& name, int fallback, int* out) {
  const auto it = values.find(name);
  if (it == values.end()) {
    *out = fallback;
    return true;
  }
  const char* begin = it->second.c_str();
  char* end = nullptr;
  const long v = std::strtol(begin, &end, 10);
  // The bounds keep the value within int; for example "3000000000" is refused, as is "12abc".
  if (it->second.empty() || *end != '\0' || v < -1000000000L || v > 1000000000L) {
    error = name + " needs a whole number, not '" + it->second + "'";
    return false;
  }
  *out = static_cast<int>(v);
  return true;
}

// Options come as "--name=value" or "--name value", and "--" makes every later argument
// positional. For example, {"--lang","fr","COM3"} gives values["--lang"]="fr" and positional
// {"COM3"}. A repeated option overwrites its value. The first error stops parsing and returns what
// was gathered so far.
Options ParseOptions(const std::vector<std::string>& args, const std::vector<OptionDef>& defs) {
  Options o;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Anything not starting with "--" is positional, including "-h" and a lone "-".
    if (optionsEnded || a.size() < 2 || a.compare(0, 2, "--") != 0) {
      o.positional.push_back(a);
      continue;
    }
    if (a == "--") {
      optionsEnded = true;
      continue;
    }
    const std::size_t eq = a.find('=');
    const std::string name = a.substr(0, eq);
    const OptionDef* def = nullptr;
    for (const auto& d : defs)
      if (d.name == name) def = &d;
    if (!def) {
      o.error = "unknown option " + name;
      return o;
    }
    if (!def->takesValue) {
      if (eq != std::string::npos) {
        o.error = name + " takes no value";
        return o;
      }
      o.flags.push_back(name);
    } else if (eq != std::string::npos) {
      o.values[name] = a.substr(eq + 1);
    } else if (i + 1 < args.size()) {
      // The next argument is taken as the value even if it starts with "--", so "--records --json"
      // makes "--json" the folder.
      o.values[name] = args[++i];
    } else {
      o.error = name + " needs a value";
      return o;
    }
  }
  return o;
}

// A registered subcommand gets its own usage line; any other name, "" included, gets the full
// listing.
int UsageError(const std::string& subcommand, const std::string& message) {
  std::cerr << kProgram << ": " << message << "\n";
  const auto it = Registry().find(subcommand);
  if (it != Registry().end())
    std::cerr << "usage: " << kProgram << " " << it->second.usage << "\n";
  else
    PrintUsage(std::cerr);
  return kExitUsage;
}

int SetUpDeviceLink(const std::string& device, double timeScale) {
  RunContext& run = CurrentRun();
  // The clock, serial and UI backends must be installed before LoadPanel, which goes through the
  // UI backend.
  InstallClock(std::make_shared<ScaledClock>(timeScale));
  InstallSerialBackend(MakeSystemSerialBackend());
  InstallUiBackend(std::make_shared<StderrUi>());
  run.panel1 = LoadPanel(0, kUirFile, PANEL);
  // The trace the routines report reaches standard error through the window's side. Made after
  // the run (whose hub it holds), it goes before the run at exit.
  static const ReporterHub::Subscription window = ReportToWindow(run);
  // Write_Log opens, appends and closes its file for every line.
  run.TitreLog = OperationLogOnStandardError();
  // Returns the port number that OpenInstrumentPort and the exchange routines use for this device.
  return PortForDevice(device);
}

int OpenInstrumentPort(int port, const std::string& device) {
  RunContext& run = CurrentRun();
  // 115200 baud, no parity, 8 data bits, 1 stop bit, with 2048-byte input and output queues.
  const int status = OpenComConfig(port, "", kBaud115200, kNoParity, 8, 1, 2048, 2048);
  if (status != 0) {
    std::cerr << kProgram << ": cannot open " << device << " (serial error " << status << ")\n";
    // A negative serial error is passed on as it is; any positive one becomes kRs232OpenFailed.
    return status < 0 ? status : kRs232OpenFailed;
  }
  SetComTime(port, kStandingTimeout);
  SetXMode(port, 0);
  SetCTSMode(port, 0);
  // Recorded so CloseInstrumentPort knows what to close; 0 means no port is open.
  run.line.portCom = port;
  return 0;
}

void CloseInstrumentPort() {
  RunContext& run = CurrentRun();
  if (run.line.portCom.load() != 0) CloseCom(run.line.portCom.load());
  run.line.portCom = 0;
}

std::string Unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A backslash at the very end has nothing to escape and is kept.
    if (text[i] != '\\' || i + 1 == text.size()) {
      out.push_back(text[i]);
      continue;
    }
    // For example, the typed text ID\r becomes "ID" followed by a carriage return, and \q stays as
    // the two characters backslash and q.
    switch (text[++i]) {
      case 'r':
        out.push_back('\r');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 't':
        out.push_back('\t');
        break;
      case '\\':
        out.push_back('\\');
        break;
      default:  // not an escape the tool knows: kept as written
        out.push_back('\\');
        out.push_back(text[i]);
        break;
    }
  }
  return out;
}

}  // namespace rl::tool

int main(int argc, char** argv) {
  using namespace rl::tool;
  rl::UseBinaryStandardStreams();
  if (argc < 2) {
    PrintUsage(std::cerr);
    return kExitUsage;
  }
  const std::string name = argv[1];
  if (name == "--help" || name == "-h" || name == "help") {
    PrintUsage(std::cout);
    return kExitOk;
  }
  if (name == "--version") {
    std::cout << "rl4093-tool " << rl::LoaderVersionText() << "\n";
    return kExitOk;
  }
  const auto it = Registry().find(name);
  // "" is no registered subcommand, so UsageError prints the full listing.
  if (it == Registry().end()) return UsageError("", "unknown subcommand '" + name + "'");
  const std::vector<std::string> args(argv + 2, argv + argc);
  const int status = it->second.run(args);
  // Runs only after a subcommand has run, whatever its status.
  CopyDeferredLog();
  return status;
}

// Common ground of the tests that run the loader's own code: the virtual clock, the headless
// operator interface with the main panel (the window subscribed to the reporter), the in-process
// serial backend, and a folder of the test's own holding the run's log. A folder's fixture derives
// from LoaderTest and adds what is its own (the far end of the line, image folders, the scripted
// operator).
#pragma once

#include <gtest/gtest.h>
#include <utime.h>

#include <cctype>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/serial.h"
#include "platform/serial_peer.h"
#include "platform/ui.h"
#include "platform/ui_headless.h"
#include "platform/uir.h"
#include "shell/reporter.h"
#include "shell/run_context.h"
#include "tests/support/fresh_run.h"
#include "tests/support/portable.h"
#include "update/window_reporter.h"

namespace rl::test {

// The port the instrument's line is opened on unless a test says otherwise.
constexpr int kPort = 1;

// A folder's path, usable both ways the tests were written: as a std::filesystem::path
// (dir_ / "logs") and as text (dir_ + "/run.log", an argument taking a std::string or a
// std::string_view).
class TestFolder : public std::filesystem::path {
 public:
  using std::filesystem::path::path;
#ifdef _WIN32
  // A Windows path holds its text in wide characters: the narrow text is kept beside it.
  operator std::string_view() const {  // NOLINT(google-explicit-constructor)
    narrow_ = string();
    return narrow_;
  }
  operator std::string() const { return string(); }  // NOLINT(google-explicit-constructor)
#else
  operator std::string_view() const { return native(); }  // NOLINT(google-explicit-constructor)
#endif
  friend std::string operator+(const TestFolder& dir, std::string_view rest) {
    return dir.string() + std::string(rest);
  }
#ifdef _WIN32

 private:
  mutable std::string narrow_;
#endif
};

// A new, empty folder for the running test under the test's temporary folder, named after the
// test (and unique, should the same test run twice at once). Empty when it cannot be made.
inline TestFolder MakeTestFolder() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.') c = '_';
  std::string pattern = ::testing::TempDir() + "rl4093-" + name + "-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return {};
  return TestFolder(pattern);
}

// Removes a test's folder, unless the test failed: its files are then left to look at.
inline void RemoveTestFolder(const std::filesystem::path& dir) {
  if (dir.empty() || ::testing::Test::HasFailure()) return;
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

inline std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// A text as the log stores it: every line feed as CR LF.
inline std::string Crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

// How many times `needle` stands in `haystack`, the occurrences not overlapping.
inline int Count(const std::string& haystack, const std::string& needle) {
  if (needle.empty()) return 0;
  int n = 0;
  for (auto at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + needle.size()))
    ++n;
  return n;
}

// A small file (a program file, say) dated at noon UTC of the given day.
inline void WriteDatedFile(const std::string& path, int year, int month, int day) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << "program";
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = 12;
  const std::time_t t = timegm(&tm);
  const utimbuf times{t, t};
  ASSERT_EQ(::utime(path.c_str(), &times), 0) << path;
}

class LoaderTest : public ::testing::Test {
 protected:
  // Whether set-up loads the main panel. Without it: a fixture whose callbacks must be
  // registered before the panel is loaded calls LoadMainPanel() itself, and a test that runs the
  // whole program leaves the loading to the program.
  enum class Panel { kMain, kNone };

  explicit LoaderTest(Panel panel = Panel::kMain) : panel_(panel) {}

  void SetUp() override {
    clock_ = std::make_shared<VirtualClock>();
    InstallClock(clock_);
    ui_ = std::make_shared<HeadlessUi>();
    InstallUiBackend(ui_);
    backend_ = std::make_shared<InProcessSerialBackend>();
    InstallSerialBackend(backend_);
    ClearPortPaths();
    dir_ = MakeTestFolder();
    ASSERT_FALSE(dir_.empty()) << "no folder for the test";
    ResetLoader();
  }

  void TearDown() override {
    RunContext& run = CurrentRun();
    if (run.line.portCom.load() != 0) CloseCom(run.line.portCom.load());
    InstallSerialBackend(MakeSystemSerialBackend());
    window_.Cancel();
    SetProjectDirOverride("");
    SetLogFolderOverride("");
    RemoveTestFolder(dir_);
  }

  // The loader as a new run finds it, for a test that runs several cases one after the other:
  // the shared state cleared, the log in the test's folder, the main panel loaded again.
  void ResetLoader() {
    RunContext& run = CurrentRun();
    // The window listens to the run's own hub, which the new run replaces.
    window_.Cancel();
    test::FreshRun();
    window_ = ReportToWindow(run);
    run.TitreLog = dir_ + "/run.log";
    if (panel_ == Panel::kMain) LoadMainPanel();
  }
  void LoadMainPanel() {
    RunContext& run = CurrentRun();
    run.panel1 = LoadPanel(0, kUirFile, PANEL);
    ASSERT_GT(run.panel1.load(), 0);
  }

  // The line to the far end attached at `port`, opened as the loader opens it, as portCom.
  void OpenPort(int port = kPort) {
    RunContext& run = CurrentRun();
    ASSERT_EQ(OpenComConfig(port, "", kBaud115200, kNoParity, 8, 1, 2048, 2048), 0);
    SetComTime(port, 3.0);
    run.line.portCom = port;
  }

  std::string Log() const {
    RunContext& run = CurrentRun();
    return ReadAll(run.TitreLog.str());
  }
  std::string Trace() const { return ui_->CtrlText(PANEL, PANEL_TRACE); }
  double Now() const { return clock_->Now(); }

  std::shared_ptr<VirtualClock> clock_;
  std::shared_ptr<HeadlessUi> ui_;
  std::shared_ptr<InProcessSerialBackend> backend_;
  // The window's subscription to the reporter; a test that looks at the reports alone cancels it.
  ReporterHub::Subscription window_;
  TestFolder dir_;

 private:
  Panel panel_;
};

}  // namespace rl::test

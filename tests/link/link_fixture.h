// Common ground of the link and inventory tests: virtual clock, headless operator interface with
// the main panel loaded, the in-process serial backend, a log file to read back, and a small
// scripted shell for answers the simulated instrument never gives (odd sizes, NUL bytes, markers in
// any case).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/serial.h"
#include "platform/serial_peer.h"
#include "platform/ui.h"
#include "platform/ui_headless.h"
#include "platform/uir.h"
#include "shell/state.h"
#include "sim/instrument.h"

namespace rl::test {

constexpr int kPort = 1;

// A shell that echoes every line and answers it from a table of scripted replies.
class ScriptShell : public SerialPeer {
 public:
  struct Chunk {
    double at;         // seconds after the line arrived
    std::string text;  // bytes sent then
  };

  // Lines equal to `line` (without its ending) get `reply`; later rules are tried first; `times`
  // limits how often a rule answers (-1: always).
  void On(std::string line, std::vector<Chunk> reply, int times = -1, bool echo = true) {
    rules_.push_back({std::move(line), std::move(reply), times, echo});
  }
  // Reply of every line no rule answers.
  std::vector<Chunk> defaultReply{{0.05, "tarvik# "}};
  bool silent = false;  // no echo, no answer
  std::string muteOn;   // a line that makes the shell silent from then on (itself included)

  // Lines received, with the program time they arrived.
  std::vector<std::pair<double, std::string>> lines;
  std::string received;

  void Receive(std::span<const std::uint8_t> bytes, double now) override {
    for (std::uint8_t b : bytes) {
      const char c = static_cast<char>(b);
      received.push_back(c);
      if (c == '\n' && lastWasCr_) {
        lastWasCr_ = false;
        continue;
      }
      lastWasCr_ = (c == '\r');
      if (c == '\r' || c == '\n') {
        LineDone(now);
      } else {
        line_.push_back(c);
      }
    }
  }
  void Advance(double now) override {
    while (!events_.empty() && events_.begin()->first <= now) {
      out_ += events_.begin()->second;
      events_.erase(events_.begin());
    }
  }
  std::size_t Take(std::span<std::uint8_t> out) override {
    const std::size_t n = std::min(out.size(), out_.size());
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(out_[i]);
    out_.erase(0, n);
    return n;
  }
  void DiscardPending() override { out_.clear(); }
  double NextEventTime() const override {
    return events_.empty() ? kNever : events_.begin()->first;
  }
  // Output queued at a given time whatever the line says (a restart's boot text, for instance).
  void Emit(double at, std::string text) { events_.emplace(at, std::move(text)); }

 private:
  struct Rule {
    std::string line;
    std::vector<Chunk> reply;
    int times;
    bool echo;
  };

  void LineDone(double now) {
    const std::string line = line_;
    line_.clear();
    lines.emplace_back(now, line);
    if (!muteOn.empty() && line == muteOn) silent = true;
    if (silent) return;
    const std::vector<Chunk>* reply = &defaultReply;
    bool echo = true;
    for (auto it = rules_.rbegin(); it != rules_.rend(); ++it) {
      if (it->line != line || it->times == 0) continue;
      if (it->times > 0) --it->times;
      reply = &it->reply;
      echo = it->echo;
      break;
    }
    if (echo) events_.emplace(now + 0.01, line + "\r\n");
    for (const Chunk& c : *reply) events_.emplace(now + 0.01 + c.at, c.text);
  }

  std::vector<Rule> rules_;
  std::multimap<double, std::string> events_;
  std::string out_;
  std::string line_;
  bool lastWasCr_ = false;
};

class LinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSharedState();
    clock_ = std::make_shared<VirtualClock>();
    InstallClock(clock_);
    ui_ = std::make_shared<HeadlessUi>();
    InstallUiBackend(ui_);
    panel1 = LoadPanel(0, kUirFile, PANEL);
    ASSERT_GT(panel1.load(), 0);
    backend_ = std::make_shared<InProcessSerialBackend>();
    InstallSerialBackend(backend_);

    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : name)
      if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    dir_ = ::testing::TempDir() + "link_" + name;
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    TitreLog = dir_ + "/run.log";
  }

  void TearDown() override {
    if (portCom.load() != 0) CloseCom(portCom.load());
    InstallSerialBackend(MakePosixSerialBackend());
  }

  void OpenPort(int port = kPort) {
    ASSERT_EQ(OpenComConfig(port, "", kBaud115200, kNoParity, 8, 1, 2048, 2048), 0);
    SetComTime(port, 3.0);
    portCom = port;
  }
  // The scripted shell on port 1, opened as portCom.
  ScriptShell& Script() {
    shell_ = std::make_shared<ScriptShell>();
    backend_->Attach(kPort, shell_);
    OpenPort();
    return *shell_;
  }
  // The simulated instrument on port 1, opened as portCom.
  sim::Instrument& Sim(sim::InstrumentConfig config = {}) {
    sim_ = sim::AttachInstrument(*backend_, kPort, std::move(config));
    OpenPort();
    return *sim_;
  }

  std::string Log() const {
    std::ifstream in(TitreLog.str(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string Trace() const { return ui_->CtrlText(PANEL, PANEL_TRACE); }
  double Now() const { return clock_->Now(); }

  // A text as the log stores it: every line feed as CR LF.
  static std::string Crlf(const std::string& text) {
    std::string out;
    for (char c : text) {
      if (c == '\n') out.push_back('\r');
      out.push_back(c);
    }
    return out;
  }

  static int Count(const std::string& haystack, const std::string& needle) {
    int n = 0;
    for (std::size_t at = haystack.find(needle); at != std::string::npos;
         at = haystack.find(needle, at + 1))
      ++n;
    return n;
  }

  std::shared_ptr<VirtualClock> clock_;
  std::shared_ptr<HeadlessUi> ui_;
  std::shared_ptr<InProcessSerialBackend> backend_;
  std::shared_ptr<ScriptShell> shell_;
  std::shared_ptr<sim::Instrument> sim_;
  std::string dir_;
};

}  // namespace rl::test

// Common ground of the link and inventory tests: the loader's test set-up (virtual clock, headless
// main panel, in-process serial backend, a log to read back), with the simulated instrument or a
// small scripted shell on port 1 for answers the simulated instrument never gives (odd sizes, NUL
// bytes, markers in any case).
#pragma once

#include <algorithm>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/serial_peer.h"
#include "sim/instrument.h"
#include "tests/support/fixture.h"

namespace rl::test {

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

class LinkTest : public LoaderTest {
 protected:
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

  std::shared_ptr<ScriptShell> shell_;
  std::shared_ptr<sim::Instrument> sim_;
};

}  // namespace rl::test

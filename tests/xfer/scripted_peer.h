// A far end for the senders' protocol tests: it records every write of the loader with its
// program time, and its owner decides what it answers and when.
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/serial_peer.h"

namespace rl::test {

class ScriptedPeer : public SerialPeer {
 public:
  struct Chunk {
    double time;
    std::string bytes;
  };
  using Handler = std::function<void(ScriptedPeer&, std::string_view bytes, double now)>;

  void SetHandler(Handler h) { handler_ = std::move(h); }
  // Output that becomes readable at program time `at`.
  void Say(double at, std::string_view bytes) { scheduled_.emplace(at, std::string(bytes)); }
  // A far end that keeps talking: `bytes` readable at `from` and again every `every` seconds.
  void Repeat(double from, double every, std::string_view bytes) {
    repeatNext_ = from;
    repeatEvery_ = every;
    repeatBytes_ = bytes;
  }
  // How many bytes the repetition has made readable so far.
  std::size_t Repeated() const { return repeated_; }

  const std::vector<Chunk>& Received() const { return received_; }
  std::string AllReceived() const {
    std::string all;
    for (const auto& c : received_) all += c.bytes;
    return all;
  }
  int Discards() const { return discards_; }

  void Receive(std::span<const std::uint8_t> bytes, double now) override {
    const std::string s(bytes.begin(), bytes.end());
    received_.push_back({now, s});
    if (handler_) handler_(*this, s, now);
  }
  void Advance(double now) override {
    while (!scheduled_.empty() && scheduled_.begin()->first <= now) {
      ready_ += scheduled_.begin()->second;
      scheduled_.erase(scheduled_.begin());
    }
    for (; repeatNext_ <= now; repeatNext_ += repeatEvery_) {
      ready_ += repeatBytes_;
      repeated_ += repeatBytes_.size();
    }
  }
  std::size_t Take(std::span<std::uint8_t> out) override {
    const std::size_t n = std::min(out.size(), ready_.size());
    std::copy(ready_.begin(), ready_.begin() + static_cast<long>(n), out.begin());
    ready_.erase(0, n);
    return n;
  }
  void DiscardPending() override {
    ready_.clear();
    ++discards_;
  }
  double NextEventTime() const override {
    return std::min(scheduled_.empty() ? kNever : scheduled_.begin()->first, repeatNext_);
  }

 private:
  Handler handler_;
  std::multimap<double, std::string> scheduled_;
  std::string ready_;
  std::vector<Chunk> received_;
  int discards_ = 0;
  double repeatNext_ = kNever;
  double repeatEvery_ = 0;
  std::string repeatBytes_;
  std::size_t repeated_ = 0;
};

}  // namespace rl::test

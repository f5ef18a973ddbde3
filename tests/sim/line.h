// The loader's end of the line to a simulated instrument, on the instrument's own time: what the
// tests type, and everything the instrument sends back, with the time it took.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "sim/instrument.h"

namespace rl::sim::testing {

class Line {
 public:
  explicit Line(Instrument& ins) : ins_(ins) {}

  double Now() const { return now_; }

  void Send(std::string_view text) {
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    ins_.Receive(bytes, now_);
  }

  // Lets `seconds` pass and returns what arrived meanwhile.
  std::string Run(double seconds) { return RunTo(now_ + seconds, {}); }

  // Runs until `marker` has arrived (then returns at once) or `limit` seconds have passed.
  std::string Until(std::string_view marker, double limit = 120.0) {
    return RunTo(now_ + limit, marker);
  }

  // Types a command line and returns everything up to and including the next prompt.
  std::string Command(std::string_view line, double limit = 30.0) {
    Send(line);
    Send("\r");
    return Until(kPrompt, limit);
  }

  // Strips the echo of the command line (up to and including its line feed).
  static std::string AfterEcho(const std::string& text) {
    const std::size_t lf = text.find('\n');
    return lf == std::string::npos ? std::string() : text.substr(lf + 1);
  }

 private:
  std::string RunTo(double target, std::string_view marker) {
    std::string got;
    for (int guard = 0; guard < 1000000; ++guard) {
      const double t = std::min(std::max(ins_.NextEventTime(), now_), target);
      ins_.Advance(t);
      now_ = t;
      std::uint8_t buf[4096];
      for (std::size_t n; (n = ins_.Take(buf)) > 0;) got.append(buf, buf + n);
      if (!marker.empty() && got.find(marker) != std::string::npos) return got;
      if (t >= target) return got;
    }
    ADD_FAILURE() << "the instrument never stops producing events";
    return got;
  }

  Instrument& ins_;
  double now_ = 0.0;
};

inline std::string AfterEcho(const std::string& text) { return Line::AfterEcho(text); }

// The loader's "compacted text": letters and digits only.
inline std::string Alnum(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (std::isalnum(static_cast<unsigned char>(c))) out.push_back(c);
  }
  return out;
}

// The loader's condensed answer: through the first "#" (or 133 characters), letters, digits and
// - . : / + = * kept.
inline std::string Condense(std::string_view s) {
  const std::size_t hash = s.find('#');
  const std::size_t last = hash == std::string_view::npos ? 132 : hash;
  std::string out;
  for (std::size_t i = 0; i <= last && i < s.size(); ++i) {
    const char c = s[i];
    if (std::isalnum(static_cast<unsigned char>(c)) ||
        std::string_view("-.:/+=*").find(c) != std::string_view::npos) {
      out.push_back(c);
    }
  }
  return out;
}

inline bool ContainsNoCase(std::string_view hay, std::string_view needle) {
  return std::search(hay.begin(), hay.end(), needle.begin(), needle.end(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         }) != hay.end();
}

}  // namespace rl::sim::testing

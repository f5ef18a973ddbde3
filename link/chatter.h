// What the far end sends while the loader waits for something else (the receiver's "C", the end of
// an erase's progress output, the answer to a block). A far end that keeps talking must not make
// the trace box and the log grow without limit: the first bytes are shown and logged as the caller
// formats them, the rest are only counted, and one line then says how many were dropped.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

#include "link/trace.h"
#include "shell/catalogue.h"
#include "shell/log.h"

namespace rl {

// Enough for every answer of a sound instrument and for a look at what an unsound one says.
inline constexpr std::size_t kChatterBudget = 4096;

class ChatterTrace {
 public:
  explicit ChatterTrace(std::size_t budget = kChatterBudget) : left_(budget) {}

  // The part of `text` still within the budget (what the caller shows and logs); the rest is
  // counted as dropped.
  std::string_view Take(std::string_view text) {
    const std::size_t kept = std::min(text.size(), left_);
    Count(text.size());
    return text.substr(0, kept);
  }
  // Bytes received but not shown as such (the terminator that ended a read), counted the same way.
  void Count(std::size_t bytes) {
    const std::size_t kept = std::min(bytes, left_);
    left_ -= kept;
    dropped_ += bytes - kept;
  }
  // Nothing more will be shown: the caller leaves out its own line breaks and blanks too.
  bool Exhausted() const { return left_ == 0; }
  std::size_t Dropped() const { return dropped_; }

  // Shows and logs the line that says how many bytes were dropped, when some were since the
  // last call.
  void Finish(RunContext& run) {
    if (dropped_ == 0) return;
    const std::string line = MsgWith(XfOctetsIgnores, {std::to_string(dropped_)});
    dropped_ = 0;
    Trace(run, line + "\n");
    Write_LogLine(run, line);
  }

 private:
  std::size_t left_;
  std::size_t dropped_ = 0;
};

}  // namespace rl

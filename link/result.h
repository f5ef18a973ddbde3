// What a routine that talks to the instrument returns: how it ended, why, and what it read. The
// operator's message and the log's detail are made from the same value, so they cannot disagree.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "shell/catalogue.h"
#include "shell/run_context.h"

namespace rl {

struct Result {
  int code = 0;                         // the routine's own code; 0 = it went through
  const MessageTable* cause = nullptr;  // why it did not; nullptr when it went through
  // The particulars (the command, the answer seen, the block, the port): they fill the cause's
  // "%s" markers in order; any beyond the markers follow the cause after ": ".
  std::vector<std::string> detail;
  std::string text;  // what was read, for the routines that read an answer

  [[nodiscard]] bool ok() const { return code == 0; }
};

// A routine that went through, with what it read.
Result Passed(std::string text = {});
// A routine that did not, with its code, its cause and the particulars.
Result Failed(int code, const MessageTable& cause, std::vector<std::string> detail = {});

// The operator's sentence: the cause in the run's language with its particulars; empty when the
// routine went through without a cause.
std::string Sentence(const RunContext& run, const Result& result);

// An answer as it goes into a detail: on one line (NUL bytes dropped, line ends and tabs taken
// as spaces, runs of spaces made one), cut after kSeenLength characters.
constexpr std::size_t kSeenLength = 80;
std::string Seen(std::string_view answer);

// A command line as it goes into a detail: without its line end.
std::string CommandLine(std::string_view command);

}  // namespace rl

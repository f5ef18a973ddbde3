/*
 * Builds the failure result, then writes its sentence as one log line, prefixed by the protocol
 * name when one is given.
 */
#include "xfer/transfer_failure.h"

#include <utility>

#include "shell/log.h"

namespace rl {

Result TransferFailed(RunContext& run, int code, std::string_view protocol,
                      const MessageTable& cause, std::vector<std::string> detail) {
  Result failure = Failed(code, cause, std::move(detail));
  std::string line(protocol);
  if (!line.empty()) line += ": ";
  line += Sentence(run, failure);
  Write_LogLine(run, line + "\n");
  return failure;
}

}  // namespace rl

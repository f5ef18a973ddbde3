// Why a transfer stopped: the senders return it in their result, and log it once where it happens
// so that the log, the run record and the abort message name the same cause.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "link/result.h"
#include "shell/catalogue.h"
#include "shell/run_context.h"

namespace rl {

// The senders' code for any failure that is not theirs alone (an image that cannot be sent among
// them).
constexpr int kTransferFailed = -4;

// Logs "PROTOCOL: SENTENCE" (the sentence alone without a protocol) on a line of its own and
// returns the failure.
Result TransferFailed(RunContext& run, int code, std::string_view protocol,
                      const MessageTable& cause, std::vector<std::string> detail = {});

}  // namespace rl

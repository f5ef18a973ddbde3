// Why the last transfer stopped, kept after the sender has returned so that the run record and
// the abort message can name the cause in the operator's language.
#pragma once

#include <string>
#include <string_view>

namespace rl {

// Forgets the cause of an earlier transfer; each sender calls it before anything else.
void ClearTransferFailure();
// Logs "PROTOCOL: WHY" (WHY alone without a protocol) on a line of its own, keeps WHY as the last transfer's cause and returns
// `result`.
int TransferFailed(int result, std::string_view protocol, std::string_view why);
// The cause kept by the last TransferFailed since ClearTransferFailure; empty when none.
std::string LastTransferFailure();

}  // namespace rl

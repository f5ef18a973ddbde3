#include "xfer/transfer_failure.h"

#include <algorithm>
#include <array>
#include <mutex>

#include "shell/log.h"

namespace rl {
namespace {

// The senders run on the update's worker; the window reads the cause once they have returned.
std::mutex g_failureLock;
std::array<char, 512> g_transferFailure{};
std::size_t g_transferFailureLength = 0;

}  // namespace

void ClearTransferFailure() {
  const std::lock_guard<std::mutex> lock(g_failureLock);
  g_transferFailureLength = 0;
}

int TransferFailed(int result, std::string_view protocol, std::string_view why) {
  std::string line(protocol);
  if (!line.empty()) line += ": ";
  line += why;
  Write_LogLine(line + "\n");
  const std::lock_guard<std::mutex> lock(g_failureLock);
  g_transferFailureLength = std::min(why.size(), g_transferFailure.size());
  std::copy_n(why.data(), g_transferFailureLength, g_transferFailure.data());
  return result;
}

std::string LastTransferFailure() {
  const std::lock_guard<std::mutex> lock(g_failureLock);
  return std::string(g_transferFailure.data(), g_transferFailureLength);
}

}  // namespace rl

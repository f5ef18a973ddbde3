#include "xfer/transfer_failure.h"

#include <algorithm>
#include <array>
#include <mutex>

#include "shell/log.h"
#include "shell/run_context.h"

namespace rl {
namespace {

// The senders run on the update's worker; the window reads the cause once they have returned.
// Why the run's last transfer stopped.
struct TransferFailure {
  std::mutex lock;
  std::array<char, 512> text{};
  std::size_t length = 0;
};

TransferFailure& Failure(RunContext& run) { return run.Part<TransferFailure>(); }

}  // namespace

void ClearTransferFailure(RunContext& run) {
  TransferFailure& failure = Failure(run);
  const std::lock_guard<std::mutex> lock(failure.lock);
  failure.length = 0;
}

int TransferFailed(RunContext& run, int result, std::string_view protocol, std::string_view why) {
  std::string line(protocol);
  if (!line.empty()) line += ": ";
  line += why;
  Write_LogLine(run, line + "\n");
  TransferFailure& failure = Failure(run);
  const std::lock_guard<std::mutex> lock(failure.lock);
  failure.length = std::min(why.size(), failure.text.size());
  std::copy_n(why.data(), failure.length, failure.text.data());
  return result;
}

std::string LastTransferFailure(RunContext& run) {
  TransferFailure& failure = Failure(run);
  const std::lock_guard<std::mutex> lock(failure.lock);
  return std::string(failure.text.data(), failure.length);
}

}  // namespace rl

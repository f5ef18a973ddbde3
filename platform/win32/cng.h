// What the two users of Windows' own cryptographic library (CNG) share: its status test and the
// owner of an algorithm provider. Include after windows.h and bcrypt.h.
#pragma once

#include <memory>

namespace rl::cng {

inline bool Succeeded(NTSTATUS status) { return status >= 0; }

struct AlgorithmCloser {
  void operator()(void* algorithm) const { ::BCryptCloseAlgorithmProvider(algorithm, 0); }
};
using Algorithm = std::unique_ptr<void, AlgorithmCloser>;

}  // namespace rl::cng

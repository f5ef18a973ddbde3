// SHA-256 through Windows' own cryptographic library (CNG). Its POSIX counterpart is
// posix/sha256_posix.cpp.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// CNG's declarations need windows.h first.
#include <bcrypt.h>

#include <climits>
#include <memory>

#include "platform/sha256.h"
#include "platform/win32/cng.h"

namespace rl {

namespace {

using cng::Succeeded;

struct HashDestroyer {
  void operator()(void* hash) const { ::BCryptDestroyHash(hash); }
};

}  // namespace

struct Sha256::Context {
  cng::Algorithm algorithm;
  std::unique_ptr<void, HashDestroyer> hash;  // the message in progress
};

Sha256::Sha256() : ctx_(std::make_unique<Context>()) {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (Succeeded(::BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
    ctx_->algorithm.reset(algorithm);
  Start();
}

Sha256::~Sha256() = default;

void Sha256::Start() {
  ctx_->hash.reset();
  ok_ = false;
  if (!ctx_->algorithm) return;
  BCRYPT_HASH_HANDLE hash = nullptr;
  // The system keeps the hash object itself when it is given no buffer for it.
  if (!Succeeded(::BCryptCreateHash(ctx_->algorithm.get(), &hash, nullptr, 0, nullptr, 0, 0)))
    return;
  ctx_->hash.reset(hash);
  ok_ = true;
}

void Sha256::Update(const void* data, std::size_t size) {
  // CNG takes at most 4 GiB per call.
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  while (ok_ && size > 0) {
    const ULONG piece = size > ULONG_MAX ? ULONG_MAX : static_cast<ULONG>(size);
    ok_ = Succeeded(::BCryptHashData(ctx_->hash.get(), const_cast<PUCHAR>(bytes), piece, 0));
    bytes += piece;
    size -= piece;
  }
}

bool Sha256::Finish(std::array<std::uint8_t, kDigestSize>& digest) {
  return ok_ && Succeeded(::BCryptFinishHash(ctx_->hash.get(), digest.data(),
                                             static_cast<ULONG>(digest.size()), 0));
}

}  // namespace rl

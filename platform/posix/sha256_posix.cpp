// SHA-256 through OpenSSL's libcrypto. Its Windows counterpart is win32/sha256_win32.cpp.
#include <openssl/evp.h>

#include "platform/sha256.h"

namespace rl {

struct Sha256::Context {
  struct Free {
    void operator()(EVP_MD_CTX* md) const { EVP_MD_CTX_free(md); }
  };
  // EVP_MD_CTX_new may return null; Start then leaves ok_ false, so Update and Finish fail without
  // touching the context.
  std::unique_ptr<EVP_MD_CTX, Free> md{EVP_MD_CTX_new()};
};

Sha256::Sha256() : ctx_(std::make_unique<Context>()) { Start(); }

Sha256::~Sha256() = default;

void Sha256::Start() {
  ok_ = ctx_->md && EVP_DigestInit_ex(ctx_->md.get(), EVP_sha256(), nullptr) == 1;
}

void Sha256::Update(const void* data, std::size_t size) {
  // Once a step fails, ok_ stays false until Start runs again. An empty update is skipped, so a
  // null pointer with zero size never reaches libcrypto.
  if (ok_ && size > 0) ok_ = EVP_DigestUpdate(ctx_->md.get(), data, size) == 1;
}

bool Sha256::Finish(std::array<std::uint8_t, kDigestSize>& digest) {
  unsigned int length = 0;
  // Fails if any earlier step failed, or if libcrypto wrote a length other than the array's.
  return ok_ && EVP_DigestFinal_ex(ctx_->md.get(), digest.data(), &length) == 1 &&
         length == digest.size();
}

}  // namespace rl

#include "platform/sha256.h"

#include <openssl/evp.h>

#include <array>
#include <cstdio>

namespace rl {
namespace {

constexpr std::size_t kFileChunk = 1 << 16;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

void Sha256::ContextFree::operator()(evp_md_ctx_st* ctx) const { EVP_MD_CTX_free(ctx); }

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) { Start(); }

Sha256::~Sha256() = default;

void Sha256::Start() { ok_ = ctx_ && EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) == 1; }

void Sha256::Update(const void* data, std::size_t size) {
  if (ok_ && size > 0) ok_ = EVP_DigestUpdate(ctx_.get(), data, size) == 1;
}

std::string Sha256::HexDigest() {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  const bool done = ok_ && EVP_DigestFinal_ex(ctx_.get(), digest.data(), &length) == 1;
  Start();
  if (!done) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * length);
  for (unsigned int i = 0; i < length; ++i) {
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 0x0F]);
  }
  return hex;
}

FileDigest Sha256File(const std::string& path) {
  FileDigest result;
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return result;
  Sha256 hasher;
  std::array<unsigned char, kFileChunk> chunk;
  for (;;) {
    const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), file.get());
    hasher.Update(chunk.data(), got);
    result.size += got;
    if (got < chunk.size()) break;
  }
  // A folder opens on POSIX systems and fails only at the first read: ferror tells it from an end.
  if (std::ferror(file.get())) return result;
  result.sha256 = hasher.HexDigest();
  result.whole = !result.sha256.empty();
  return result;
}

}  // namespace rl

// The hasher's portable part: the digest in text, and files read in chunks.
#include "platform/sha256.h"

#include <array>
#include <cstdio>

namespace rl {
namespace {

constexpr std::size_t kFileChunk = 1 << 16;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

std::string Sha256::HexDigest() {
  std::array<std::uint8_t, kDigestSize> digest{};
  const bool done = Finish(digest);
  Start();
  if (!done) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * digest.size());
  for (std::size_t i = 0; i < digest.size(); ++i) {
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

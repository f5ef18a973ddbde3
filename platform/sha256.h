// SHA-256 through the system's cryptographic library (libcrypto on Linux, CNG on Windows): the
// fingerprint of firmware images and of the image buffer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace rl {

// An incremental SHA-256. A failure inside the system's library (it can only fail to allocate) is
// kept and makes HexDigest() return "", so a caller never mistakes an unfinished hash for a digest.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(const void* data, std::size_t size);
  void Update(std::string_view bytes) { Update(bytes.data(), bytes.size()); }
  // Lower-case hexadecimal digest of everything given since construction or the previous
  // HexDigest(); the hasher then starts a new message.
  std::string HexDigest();

 private:
  static constexpr std::size_t kDigestSize = 32;
  struct Context;  // the system library's state (posix/sha256_posix.cpp, win32/sha256_win32.cpp)

  void Start();
  // The digest of the message so far; false when the library failed at any point of it.
  bool Finish(std::array<std::uint8_t, kDigestSize>& digest);

  std::unique_ptr<Context> ctx_;
  bool ok_ = false;
};

struct FileDigest {
  std::string sha256;      // lower-case hexadecimal; empty unless `whole`
  std::uint64_t size = 0;  // bytes read
  bool whole = false;      // the file was opened and read to its end without error
};

// Hashes a file in chunks, so that an image of any size costs one small buffer.
FileDigest Sha256File(const std::string& path);

}  // namespace rl

// ECDSA P-256 through Windows' own cryptographic library (CNG). Its POSIX counterpart is
// posix/signature_posix.cpp. CNG takes and gives signatures as r || s already; its key blobs are a
// small header followed by X || Y (and d for a private key).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// CNG's declarations need windows.h first.
#include <bcrypt.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/signature.h"
#include "platform/win32/cng.h"

namespace rl {
namespace {

using cng::Algorithm;
using cng::Succeeded;

// Deleter for Key. Every key handle held in a Key is destroyed with BCryptDestroyKey when it
// leaves scope, including on each early return below.
struct KeyDestroyer {
  void operator()(void* key) const { ::BCryptDestroyKey(key); }
};
using Key = std::unique_ptr<void, KeyDestroyer>;

// Opens a new provider on each call. On failure it returns an empty Algorithm, which ImportKey and
// EcdsaGenerateKeyOs test before using it.
Algorithm OpenEcdsaP256() {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (!Succeeded(
          ::BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0)))
    return nullptr;
  return Algorithm(algorithm);
}

// The blob of a public key (X || Y) or of a private one (X || Y || d).
std::vector<UCHAR> KeyBlob(const EcPoint& point, const std::uint8_t* secret) {
  // The header starts zeroed and then records the blob kind and the length of one coordinate. With
  // a 32-byte scalar, a public blob is the header plus 64 bytes and a private one the header plus
  // 96.
  BCRYPT_ECCKEY_BLOB header{};
  header.dwMagic = secret ? BCRYPT_ECDSA_PRIVATE_P256_MAGIC : BCRYPT_ECDSA_PUBLIC_P256_MAGIC;
  header.cbKey = static_cast<ULONG>(kEcScalarSize);
  std::vector<UCHAR> blob(sizeof header);
  std::memcpy(blob.data(), &header, sizeof header);
  // Skips the point's first byte, the format marker that ImportKey has already checked, so X and Y
  // follow the header directly.
  blob.insert(blob.end(), point.begin() + 1, point.end());
  if (secret) blob.insert(blob.end(), secret, secret + kEcScalarSize);
  return blob;
}

Key ImportKey(const Algorithm& algorithm, const EcPoint& point, const std::uint8_t* secret) {
  // Only uncompressed points are accepted, since the blob needs both coordinates in full. A
  // provider that failed to open also ends here, with no key.
  if (!algorithm || point[0] != kEcPointUncompressed) return nullptr;
  std::vector<UCHAR> blob = KeyBlob(point, secret);
  BCRYPT_KEY_HANDLE key = nullptr;
  if (!Succeeded(::BCryptImportKeyPair(algorithm.get(), nullptr,
                                       secret ? BCRYPT_ECCPRIVATE_BLOB : BCRYPT_ECCPUBLIC_BLOB,
                                       &key, blob.data(), static_cast<ULONG>(blob.size()), 0)))
    return nullptr;
  return Key(key);
}

}  // namespace

// Signing is reported available here without condition, since key generation and signing both go
// through CNG.
bool EcdsaSigningAvailable() { return true; }

bool EcdsaVerifyDigest(const EcPoint& point, const Sha256Digest& digest,
                       const EcSignature& signature) {
  const Algorithm algorithm = OpenEcdsaP256();
  const Key key = ImportKey(algorithm, point, nullptr);
  if (!key) return false;
  // The CNG calls take non-const buffers, so the digest and signature are copied rather than cast.
  Sha256Digest hash = digest;
  EcSignature sig = signature;
  // Zero is the NTSTATUS success value, so any other status returns false, including a signature
  // that does not match.
  return ::BCryptVerifySignature(key.get(), nullptr, hash.data(), static_cast<ULONG>(hash.size()),
                                 sig.data(), static_cast<ULONG>(sig.size()), 0) == 0;
}

std::optional<EcKeyPair> EcdsaGenerateKeyOs() {
  const Algorithm algorithm = OpenEcdsaP256();
  if (!algorithm) return std::nullopt;
  BCRYPT_KEY_HANDLE handle = nullptr;
  // The key size is given in bits: with a 32-byte scalar, 8 * 32 = 256.
  if (!Succeeded(::BCryptGenerateKeyPair(algorithm.get(), &handle,
                                         static_cast<ULONG>(8 * kEcScalarSize), 0)))
    return std::nullopt;
  const Key key(handle);
  if (!Succeeded(::BCryptFinalizeKeyPair(key.get(), 0))) return std::nullopt;
  // Sized for the header plus X, Y and d. An export of any other length is refused rather than
  // parsed.
  std::vector<UCHAR> blob(sizeof(BCRYPT_ECCKEY_BLOB) + 3 * kEcScalarSize);
  ULONG size = 0;
  if (!Succeeded(::BCryptExportKey(key.get(), nullptr, BCRYPT_ECCPRIVATE_BLOB, blob.data(),
                                   static_cast<ULONG>(blob.size()), &size, 0)) ||
      size != blob.size())
    return std::nullopt;
  BCRYPT_ECCKEY_BLOB header{};
  std::memcpy(&header, blob.data(), sizeof header);
  // Checks that the exported blob is a P-256 private key with the expected coordinate length
  // before any of its bytes are copied out.
  if (header.dwMagic != BCRYPT_ECDSA_PRIVATE_P256_MAGIC || header.cbKey != kEcScalarSize)
    return std::nullopt;
  EcKeyPair pair;
  // The point is rebuilt in uncompressed form (the marker byte, then X and Y), which is the form
  // ImportKey accepts back.
  pair.point[0] = kEcPointUncompressed;
  const UCHAR* xy = blob.data() + sizeof header;
  std::copy(xy, xy + 2 * kEcScalarSize, pair.point.begin() + 1);
  std::copy(xy + 2 * kEcScalarSize, xy + 3 * kEcScalarSize, pair.secret.begin());
  // The blob still holds a copy of the private scalar d, so it is wiped before the vector frees
  // its memory.
  SecureZeroMemory(blob.data(), blob.size());
  return pair;
}

std::optional<EcSignature> EcdsaSignDigest(const EcKeyPair& pair, const Sha256Digest& digest) {
  const Algorithm algorithm = OpenEcdsaP256();
  // The private key is imported from the pair's point and secret. A pair whose point is not
  // uncompressed gives no signature.
  const Key key = ImportKey(algorithm, pair.point, pair.secret.data());
  if (!key) return std::nullopt;
  Sha256Digest hash = digest;
  EcSignature signature{};
  ULONG size = 0;
  // Success alone is not enough: the written length must fill the whole signature array, or
  // nothing is returned.
  if (!Succeeded(::BCryptSignHash(key.get(), nullptr, hash.data(), static_cast<ULONG>(hash.size()),
                                  signature.data(), static_cast<ULONG>(signature.size()), &size,
                                  0)) ||
      size != signature.size())
    return std::nullopt;
  return signature;
}

}  // namespace rl

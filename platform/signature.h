// ECDSA on the curve P-256 with SHA-256, through the system's cryptographic library (libcrypto on
// Linux, CNG on Windows): the maker's signature of a firmware release.
//
// The forms are the ones both libraries take without a conversion library of their own: a public
// key is the uncompressed point 04 || X || Y (65 bytes; CNG's public blob is X || Y after its
// header), a signature is r || s, each 32 bytes big-endian (IEEE P1363: what CNG produces and
// verifies; libcrypto's DER form is converted on its side).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace rl {

inline constexpr std::size_t kEcScalarSize = 32;                    // a coordinate, r, s, d
inline constexpr std::size_t kEcPointSize = 1 + 2 * kEcScalarSize;  // 04 || X || Y
inline constexpr std::uint8_t kEcPointUncompressed = 0x04;
inline constexpr std::size_t kEcSignatureSize = 2 * kEcScalarSize;  // r || s
inline constexpr std::size_t kSha256Size = 32;
// A key's id: the first bytes of the SHA-256 of its point, in hexadecimal.
inline constexpr std::size_t kKeyIdBytes = 8;

using EcPoint = std::array<std::uint8_t, kEcPointSize>;
using EcSignature = std::array<std::uint8_t, kEcSignatureSize>;
using Sha256Digest = std::array<std::uint8_t, kSha256Size>;

// A private key: the secret scalar d with its public point (CNG imports a private key only with
// both; keeping them together also lets a signer check its own signature).
struct EcKeyPair {
  std::array<std::uint8_t, kEcScalarSize> secret{};
  EcPoint point{};
};

// The SHA-256 of a message as bytes; nullopt when the library failed.
std::optional<Sha256Digest> Sha256Of(std::string_view message);

// The key's id: 16 lower-case hexadecimal digits.
std::string KeyIdOf(const EcPoint& point);

// True only when `signature` is a valid signature of `message` by the key `point`. A point that is
// not on the curve, or any failure of the library, gives false.
bool EcdsaVerify(const EcPoint& point, std::string_view message, const EcSignature& signature);

// Whether this system's build can make keys and sign (Linux: yes; Windows: only verification).
bool EcdsaSigningAvailable();
// A new key pair; nullopt when signing is not available here or the library failed.
std::optional<EcKeyPair> EcdsaGenerateKey();
// The signature of `message`; nullopt when signing is not available here, the library failed, or
// the pair's secret does not belong to its point (the signature is checked with the point before
// it is given out).
std::optional<EcSignature> EcdsaSign(const EcKeyPair& key, std::string_view message);

// Each system's side, on the message's digest (posix/signature_posix.cpp,
// win32/signature_win32.cpp).
bool EcdsaVerifyDigest(const EcPoint& point, const Sha256Digest& digest,
                       const EcSignature& signature);
std::optional<EcKeyPair> EcdsaGenerateKeyOs();
std::optional<EcSignature> EcdsaSignDigest(const EcKeyPair& key, const Sha256Digest& digest);

}  // namespace rl

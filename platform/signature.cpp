// The signature's portable part: the digest of the message, the key's id, and the signer's check
// of its own work.
#include "platform/signature.h"

#include "platform/sha256.h"

namespace rl {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::optional<Sha256Digest> Sha256Of(std::string_view message) {
  Sha256 hasher;
  hasher.Update(message);
  const std::string hex = hasher.HexDigest();
  if (hex.size() != 2 * kSha256Size) return std::nullopt;
  Sha256Digest digest{};
  for (std::size_t i = 0; i < digest.size(); ++i) {
    const int high = HexValue(hex[2 * i]);
    const int low = HexValue(hex[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    digest[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return digest;
}

std::string KeyIdOf(const EcPoint& point) {
  Sha256 hasher;
  hasher.Update(point.data(), point.size());
  return hasher.HexDigest().substr(0, 2 * kKeyIdBytes);
}

bool EcdsaVerify(const EcPoint& point, std::string_view message, const EcSignature& signature) {
  if (point[0] != kEcPointUncompressed) return false;
  const std::optional<Sha256Digest> digest = Sha256Of(message);
  return digest && EcdsaVerifyDigest(point, *digest, signature);
}

std::optional<EcKeyPair> EcdsaGenerateKey() {
  if (!EcdsaSigningAvailable()) return std::nullopt;
  std::optional<EcKeyPair> key = EcdsaGenerateKeyOs();
  if (key && key->point[0] != kEcPointUncompressed) return std::nullopt;
  return key;
}

std::optional<EcSignature> EcdsaSign(const EcKeyPair& key, std::string_view message) {
  if (!EcdsaSigningAvailable()) return std::nullopt;
  const std::optional<Sha256Digest> digest = Sha256Of(message);
  if (!digest) return std::nullopt;
  std::optional<EcSignature> signature = EcdsaSignDigest(key, *digest);
  // A secret that is not the point's would sign a release that no loader accepts.
  if (!signature || !EcdsaVerifyDigest(key.point, *digest, *signature)) return std::nullopt;
  return signature;
}

}  // namespace rl

// ECDSA P-256 through OpenSSL's libcrypto. Its Windows counterpart is win32/signature_win32.cpp.
// libcrypto signs and verifies the DER form of a signature (ECDSA-Sig-Value); the r || s form the
// rest of the program keeps is converted here, through ECDSA_SIG.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <memory>
#include <vector>

#include "platform/signature.h"

namespace rl {
namespace {

constexpr char kCurveName[] = "prime256v1";  // P-256 as libcrypto names it

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct BnFree {
  // BN_clear_free zeroes the number before freeing it, so a private scalar held in a Bn is not
  // left in freed memory.
  void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
struct SigFree {
  void operator()(ECDSA_SIG* s) const { ECDSA_SIG_free(s); }
};
struct ParamBldFree {
  void operator()(OSSL_PARAM_BLD* b) const { OSSL_PARAM_BLD_free(b); }
};
struct ParamFree {
  void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
using Bn = std::unique_ptr<BIGNUM, BnFree>;

// A key from its point, and its secret when given. libcrypto checks that the point is on the
// curve as it decodes it.
Pkey MakeKey(const EcPoint& point, const std::uint8_t* secret) {
  std::unique_ptr<OSSL_PARAM_BLD, ParamBldFree> build(OSSL_PARAM_BLD_new());
  if (!build) return nullptr;
  // Kept alive to the end of the function, past OSSL_PARAM_BLD_to_param, which reads the secret
  // from it.
  Bn d;
  if (!OSSL_PARAM_BLD_push_utf8_string(build.get(), OSSL_PKEY_PARAM_GROUP_NAME, kCurveName, 0) ||
      !OSSL_PARAM_BLD_push_octet_string(build.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(),
                                        point.size()))
    return nullptr;
  if (secret) {
    // BN_bin2bn reads the secret as kEcScalarSize big-endian bytes.
    d.reset(BN_bin2bn(secret, static_cast<int>(kEcScalarSize), nullptr));
    if (!d || !OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_PRIV_KEY, d.get()))
      return nullptr;
  }
  std::unique_ptr<OSSL_PARAM, ParamFree> params(OSSL_PARAM_BLD_to_param(build.get()));
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1) return nullptr;
  EVP_PKEY* key = nullptr;
  // With a secret the key is built as a key pair that can sign; without one, as a public key only,
  // which is all verification needs.
  if (EVP_PKEY_fromdata(ctx.get(), &key, secret ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY,
                        params.get()) != 1)
    return nullptr;
  return Pkey(key);
}

// The DER form of r || s.
std::vector<unsigned char> ToDer(const EcSignature& signature) {
  std::unique_ptr<ECDSA_SIG, SigFree> sig(ECDSA_SIG_new());
  Bn r(BN_bin2bn(signature.data(), static_cast<int>(kEcScalarSize), nullptr));
  Bn s(BN_bin2bn(signature.data() + kEcScalarSize, static_cast<int>(kEcScalarSize), nullptr));
  // ECDSA_SIG_set0 takes r and s only when it succeeds; on failure they are still owned here and
  // freed by their Bn.
  if (!sig || !r || !s || ECDSA_SIG_set0(sig.get(), r.get(), s.get()) != 1) return {};
  r.release();  // now the signature's
  s.release();
  // The first call, with no output buffer, measures the encoding. Its length varies: DER drops
  // leading zero bytes of r and s, and adds one when a top bit is set.
  const int size = i2d_ECDSA_SIG(sig.get(), nullptr);
  if (size <= 0) return {};
  std::vector<unsigned char> der(static_cast<std::size_t>(size));
  unsigned char* out = der.data();
  // The second call writes the bytes and advances out; a count other than the measured size is a
  // failure.
  if (i2d_ECDSA_SIG(sig.get(), &out) != size) return {};
  return der;
}

}  // namespace

// Signing is always offered on this platform.
bool EcdsaSigningAvailable() { return true; }

bool EcdsaVerifyDigest(const EcPoint& point, const Sha256Digest& digest,
                       const EcSignature& signature) {
  const Pkey key = MakeKey(point, nullptr);
  const std::vector<unsigned char> der = ToDer(signature);
  // A point off the curve, or an r || s that cannot be encoded, rejects the signature like a
  // mismatch would.
  if (!key || der.empty()) return false;
  PkeyCtx ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
  // The digest is checked as already hashed; naming SHA-256 tells libcrypto which hash produced
  // it.
  return ctx && EVP_PKEY_verify_init(ctx.get()) == 1 &&
         EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()) == 1 &&
         EVP_PKEY_verify(ctx.get(), der.data(), der.size(), digest.data(), digest.size()) == 1;
}

std::optional<EcKeyPair> EcdsaGenerateKeyOs() {
  const Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", kCurveName));
  if (!key) return std::nullopt;
  EcKeyPair pair;
  std::size_t pointSize = 0;
  BIGNUM* d = nullptr;
  // A point whose encoding has any length other than pair.point's is refused.
  if (EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_PUB_KEY, pair.point.data(),
                                      pair.point.size(), &pointSize) != 1 ||
      pointSize != pair.point.size() ||
      EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_PRIV_KEY, &d) != 1)
    return std::nullopt;
  // d was allocated by EVP_PKEY_get_bn_param; from here the clearing Bn frees it.
  const Bn secret(d);
  // BN_bn2binpad pads with leading zeros to the full width, so a secret with leading zero bytes
  // still fills the array; a number too large to fit fails.
  if (BN_bn2binpad(secret.get(), pair.secret.data(), static_cast<int>(pair.secret.size())) !=
      static_cast<int>(pair.secret.size()))
    return std::nullopt;
  return pair;
}

std::optional<EcSignature> EcdsaSignDigest(const EcKeyPair& pair, const Sha256Digest& digest) {
  const Pkey key = MakeKey(pair.point, pair.secret.data());
  if (!key) return std::nullopt;
  PkeyCtx ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
  std::size_t size = 0;
  // The call with no output buffer gives the largest size the DER signature can take.
  if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()) != 1 ||
      EVP_PKEY_sign(ctx.get(), nullptr, &size, digest.data(), digest.size()) != 1)
    return std::nullopt;
  std::vector<unsigned char> der(size);
  // size now holds the actual length, which can be smaller than the estimate; only those bytes are
  // decoded below.
  if (EVP_PKEY_sign(ctx.get(), der.data(), &size, digest.data(), digest.size()) != 1)
    return std::nullopt;
  const unsigned char* in = der.data();
  std::unique_ptr<ECDSA_SIG, SigFree> sig(d2i_ECDSA_SIG(nullptr, &in, static_cast<long>(size)));
  if (!sig) return std::nullopt;
  EcSignature signature{};
  // r then s, each padded to kEcScalarSize: the same r || s layout that ToDer reads.
  if (BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), signature.data(),
                   static_cast<int>(kEcScalarSize)) != static_cast<int>(kEcScalarSize) ||
      BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), signature.data() + kEcScalarSize,
                   static_cast<int>(kEcScalarSize)) != static_cast<int>(kEcScalarSize))
    return std::nullopt;
  return signature;
}

}  // namespace rl

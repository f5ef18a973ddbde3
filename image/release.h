// A signed firmware release: who made the images of a "version" folder, and what they are for.
//
// The folder holds, beside its images:
//   SHA256SUMS   the images' SHA-256, in the format sha256sum writes;
//   RELEASE      a small manifest of key=value lines: name, models, min_bootloader, one
//                "image=FILE VERSION" line per image, date;
//   RELEASE.sig  the maker's signature over the exact bytes of SHA256SUMS followed by the exact
//                bytes of RELEASE (nothing between them), with the id of the key that made it.
// The maker's public keys are a keys folder: every "*.pub" in it is a valid key, so that a new key
// can be shipped before the old one is retired. Its "revoked" file lists the ids of keys no longer
// valid, signed ("revoked.sig") the same way by a key of the folder that it does not revoke.
//
// Signatures are ECDSA P-256 with SHA-256 (platform/signature.h). Every file here is text: a
// public key is a comment line and the hexadecimal point, a signature file a comment line, the
// key's id and the hexadecimal r || s.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/signature.h"

namespace rl {

struct MessageTable;

inline constexpr std::string_view kReleaseFile = "RELEASE";
inline constexpr std::string_view kReleaseSignatureFile = "RELEASE.sig";
inline constexpr std::string_view kRevocationFile = "revoked";
inline constexpr std::string_view kRevocationSignatureFile = "revoked.sig";
inline constexpr std::string_view kPublicKeySuffix = ".pub";
inline constexpr std::string_view kPrivateKeySuffix = ".key";
// Where an installed program's maker keys are: a folder of this name beside the program, or the
// package's shared folder.
inline constexpr std::string_view kKeysFolderName = "keys";
inline constexpr std::string_view kPackageKeysFolder = "/usr/share/rl4093-loader/keys";

// What the check of a release found. Only kSigned lets a release through; kUnsigned may be let
// through by a setting, in a maker's lab.
enum class ReleaseVerdict {
  kSigned,             // a valid signature by a maker key that is not revoked, digests all good
  kUnsigned,           // no RELEASE.sig
  kBadSignature,       // RELEASE.sig unreadable, or not a signature of SHA256SUMS + RELEASE
  kUnknownKey,         // signed by a key that is not among the maker keys
  kRevokedKey,         // signed by a revoked maker key
  kRevocationListBad,  // the revocation list is unreadable, unsigned or badly signed
  kManifestBad,        // RELEASE missing or not a manifest
  kDigestMissing,      // SHA256SUMS missing, or an image not listed in it (or a line unreadable)
  kDigestMismatch,     // a file differs from SHA256SUMS (or a file it lists is missing)
};

struct ImageVersion {
  std::string file;     // an image's file name
  std::string version;  // as the manifest gives it ("2.0.20"); may be empty
};

struct ReleaseManifest {
  std::string name;
  std::vector<int> models;    // the loader's model numbers (4093)
  std::string minBootloader;  // "V.R.B"
  std::vector<ImageVersion> images;
  std::string date;  // YYYY-MM-DD
};

struct ReleaseCheck {
  ReleaseVerdict verdict = ReleaseVerdict::kUnsigned;
  std::string keyId;  // the key RELEASE.sig names ("" when there is none or it cannot be read)
  // Filled only once the signature is found good (kSigned, and the digest verdicts).
  ReleaseManifest manifest;
  std::string file;    // the file a digest verdict concerns
  std::string detail;  // for the log, in English: what was found where
  bool accepted() const { return verdict == ReleaseVerdict::kSigned; }
};

// The maker keys of the installed program: the keys folder beside the program when there is one,
// else the package's shared folder when there is one, else (none there) the one beside the program.
std::string DefaultKeysFolder();

// Checks the release in `folder` against the maker keys of `keysFolder`: the signature, its key,
// the revocation list, the manifest, then every image of the loader and every file SHA256SUMS lists
// against their digests. Reads files only.
ReleaseCheck VerifyRelease(const std::string& folder, const std::string& keysFolder);

// Whether a checked release names `model` (the instrument's NumModel) among its models; false for a
// release whose manifest was not read (unsigned or refused).
bool ReleaseIsFor(const ReleaseCheck& check, int model);

// The catalogue's sentence for a verdict (kSigned and kUnsigned included), for the operator.
const MessageTable& ReleaseReason(ReleaseVerdict verdict);
// A short fixed English name of a verdict for logs, records and the tool: "signed", "unsigned",
// "bad signature", ...
std::string_view ReleaseVerdictName(ReleaseVerdict verdict);

// --- The maker's side ---------------------------------------------------------------------------

// The version a file name of the loader's images holds: "application_v02r00b20.elf" -> "2.0.20",
// "bootloader_V_3_00_0.elf" -> "3.0.0", "bootstrap-v2.bin" -> "2"; "" when it holds none.
std::string VersionFromImageName(std::string_view name);
// A manifest for the loader's images with the versions their names hold and min_bootloader the
// version of the bootloader the release installs; name, models and date are left to the caller.
ReleaseManifest DefaultManifest();

std::string ManifestText(const ReleaseManifest& manifest);
// nullopt, with the reason in `problem`, when the text is not a complete manifest.
std::optional<ReleaseManifest> ParseManifest(std::string_view text, std::string* problem);

std::string PublicKeyText(const EcPoint& point);
std::optional<EcPoint> ParsePublicKey(std::string_view text, std::string* problem);
std::string PrivateKeyText(const EcKeyPair& key);
std::optional<EcKeyPair> ParsePrivateKey(std::string_view text, std::string* problem);
// A signature file: who signed (`keyId`) and the signature; `what` names what it signs in its
// comment line.
std::string SignatureText(std::string_view what, const std::string& keyId,
                          const EcSignature& signature);
struct SignatureFile {
  std::string keyId;
  EcSignature signature{};
};
std::optional<SignatureFile> ParseSignature(std::string_view text, std::string* problem);

// Writes `dir`/<id>.key (readable by its owner only) and `dir`/<id>.pub; the id in `keyId`.
// False, with the reason in `error`, when a file cannot be written or already exists.
bool WriteReleaseKey(const EcKeyPair& key, const std::string& dir, std::string* keyId,
                     std::string* error);
std::optional<EcKeyPair> ReadPrivateKeyFile(const std::string& path, std::string* error);

// Signs the release in `folder`: writes SHA256SUMS over the loader's images when the folder has
// none, RELEASE from `manifest`, then RELEASE.sig. False, with the reason in `error`, when an image
// is missing, a file cannot be written or the key cannot sign.
bool SignRelease(const std::string& folder, const EcKeyPair& key, const ReleaseManifest& manifest,
                 std::string* error);

// The key ids the revocation list of `keysFolder` names as written, without checking its signature
// (for the maker who adds to it); empty when there is none.
std::vector<std::string> ListedRevocations(const std::string& keysFolder);

// Writes the revocation list of `keysFolder` (the ids, one a line) and its signature by `key`.
// False, with the reason in `error`, when an id is malformed, the key would revoke itself, or a
// file cannot be written.
bool WriteRevocationList(const std::string& keysFolder, const std::vector<std::string>& keyIds,
                         const EcKeyPair& key, std::string* error);

}  // namespace rl

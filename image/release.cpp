// The signed release: its files, the maker keys and their revocation list.
#include "image/release.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <system_error>

#include "image/preflight.h"
#include "platform/files.h"
#include "platform/sha256.h"
#include "shell/catalogue.h"
#include "shell/startup.h"

namespace rl {
namespace {

namespace fs = std::filesystem;

// Hexadecimal digits in a SHA-256 digest, two per byte; ParseDigestLine reads exactly this many
// before the separator.
constexpr std::size_t kDigestHexDigits = 2 * kSha256Size;
constexpr std::size_t kKeyIdDigits = 2 * kKeyIdBytes;
// Upper bound for a model number in the manifest, matching the five-digit limit ParseManifest also
// applies to each entry.
constexpr int kLargestModel = 99999;

// The manifest's keys.
constexpr std::string_view kName = "name";
constexpr std::string_view kModels = "models";
constexpr std::string_view kMinBootloader = "min_bootloader";
constexpr std::string_view kImage = "image";
constexpr std::string_view kDate = "date";
// The key and signature files' keys.
constexpr std::string_view kSecret = "secret";
constexpr std::string_view kPublic = "public";
constexpr std::string_view kKey = "key";
constexpr std::string_view kSignature = "signature";

// The bootloader the release installs, whose version the manifest's minimum defaults to.
constexpr std::size_t kInstalledBootloader = 2;

// Value of one hexadecimal digit in either case, or -1 for any other character, so callers can
// reject a bad digit with a single sign test.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Lower-case hexadecimal, high nibble first: the byte 0xA7 gives "a7", so a 32-byte digest gives
// 64 characters.
std::string ToHex(const std::uint8_t* bytes, std::size_t size) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (std::size_t i = 0; i < size; ++i) {
    hex.push_back(kHex[bytes[i] >> 4]);
    hex.push_back(kHex[bytes[i] & 0x0F]);
  }
  return hex;
}

// Fills `out` only when `hex` has exactly two digits per byte; an array of 2 bytes needs 4 digits.
// Either case is accepted. On a bad digit it returns false with `out` already partly overwritten.
template <std::size_t N>
bool FromHex(std::string_view hex, std::array<std::uint8_t, N>& out) {
  if (hex.size() != 2 * N) return false;
  for (std::size_t i = 0; i < N; ++i) {
    const int high = HexValue(hex[2 * i]);
    const int low = HexValue(hex[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    out[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return true;
}

// Key ids are accepted in lower case only, unlike FromHex. This holds for signature files and for
// the revocation list alike.
bool IsKeyId(std::string_view id) {
  return id.size() == kKeyIdDigits && std::all_of(id.begin(), id.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// The lines of a text that carry something: line ends (LF or CR LF) and blanks around removed;
// empty lines and "#" comment lines left out. Each with its line number.
std::vector<std::pair<int, std::string>> ContentLines(std::string_view text) {
  std::vector<std::pair<int, std::string>> lines;
  std::istringstream in{std::string(text)};
  int number = 0;
  // Line numbers count every line, including skipped blank and comment lines, so the numbers in
  // problem texts match what an editor shows.
  for (std::string line; std::getline(in, line);) {
    ++number;
    // A "#" counts as a comment only when it is the first non-blank character; "key=a#b" keeps its
    // "#".
    const std::size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos || line[first] == '#') continue;
    const std::size_t last = line.find_last_not_of(" \t\r");
    lines.emplace_back(number, line.substr(first, last - first + 1));
  }
  return lines;
}

// key=value lines; nullopt when a line has no "=" or a key comes twice (except `repeated`).
std::optional<std::multimap<std::string, std::string>> KeyValues(std::string_view text,
                                                                 std::string_view repeated,
                                                                 std::string* problem) {
  std::multimap<std::string, std::string> values;
  for (const auto& [number, line] : ContentLines(text)) {
    // A line starting with "=" has no key and is refused. Leading blanks are already gone, so eq
    // == 0 means an empty key.
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos || eq == 0) {
      *problem = "line " + std::to_string(number) + " is not key=value";
      return std::nullopt;
    }
    std::string key = line.substr(0, eq);
    // Trims blanks between key and "=", and blanks after "=" are removed next, so "key = v" gives
    // key "key" and value "v". A value of only blanks becomes empty.
    key.erase(key.find_last_not_of(" \t") + 1);
    std::string value = line.substr(eq + 1);
    value.erase(0, value.find_first_not_of(" \t") == std::string::npos
                       ? value.size()
                       : value.find_first_not_of(" \t"));
    // Only the key named by `repeated` may occur more than once (the manifest passes "image"). The
    // key files pass "", which lets no key repeat because an empty key never reaches this point.
    if (key != repeated && values.count(key) != 0) {
      *problem = "line " + std::to_string(number) + " gives " + key + " a second time";
      return std::nullopt;
    }
    values.emplace(std::move(key), std::move(value));
  }
  return values;
}

// First value for `key`, or "" when absent, so a missing key and "key=" look the same to every
// caller.
std::string Single(const std::multimap<std::string, std::string>& values, std::string_view key) {
  const auto it = values.find(std::string(key));
  return it == values.end() ? std::string() : it->second;
}

// Three dot-separated groups of one to five digits: "2.10.0" passes, "2.10" and "v2.1.0" do not.
bool IsTriplet(const std::string& text) {
  static const std::regex kTriplet(R"(\d{1,5}\.\d{1,5}\.\d{1,5})");
  return std::regex_match(text, kTriplet);
}

// Only the digit shape is checked: "2024-13-40" passes.
bool IsDate(const std::string& text) {
  static const std::regex kDatePattern(R"(\d{4}-\d{2}-\d{2})");
  return std::regex_match(text, kDatePattern);
}

// A whole file's bytes; nullopt when it is not a regular file or cannot be read.
std::optional<std::string> ReadFileBytes(const std::string& path) {
  std::error_code ec;
  // Folders, devices and missing paths all yield nullopt here, and the error code keeps the
  // filesystem call from throwing.
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  std::ifstream in(fs::path(path), std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  // Only a hard stream error counts as a failure. An empty file gives an empty string, not
  // nullopt.
  if (in.bad()) return std::nullopt;
  return bytes.str();
}

bool Exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// Writes a whole file; with `secret`, the file is made readable by its owner only before anything
// goes into it.
bool WriteFileBytes(const std::string& path, std::string_view bytes, bool secret,
                    std::string* error) {
  {
    // The first open only creates or truncates the file, so its permissions can be narrowed while
    // it is still empty.
    std::ofstream out(fs::path(path), std::ios::binary | std::ios::trunc);
    if (!out) {
      *error = path + ": cannot be written";
      return false;
    }
  }
  // Replace mode leaves owner read and write as the only permissions. Unless this succeeds, no
  // secret bytes are ever written.
  if (secret) {
    std::error_code ec;
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace,
                    ec);
    if (ec) {
      *error = path + ": its access cannot be restricted: " + ec.message();
      return false;
    }
  }
  // The second open truncates again and writes the content. Errors from the write or close show in
  // the stream state checked below.
  std::ofstream out(fs::path(path), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) {
    *error = path + ": cannot be written";
    return false;
  }
  return true;
}

// --- Verification -------------------------------------------------------------------------------

ReleaseCheck Verdict(ReleaseCheck check, ReleaseVerdict verdict, std::string detail,
                     std::string file = {}) {
  // The reason and its wording are set together, and `file` names what the detail is about (""
  // when it concerns the signature itself).
  check.verdict = verdict;
  check.detail = std::move(detail);
  check.file = std::move(file);
  // Only these three verdicts come after the signature over the manifest was verified and the
  // manifest parsed. Every other verdict drops the manifest, so nothing unverified reaches a
  // caller.
  if (verdict != ReleaseVerdict::kSigned && verdict != ReleaseVerdict::kDigestMissing &&
      verdict != ReleaseVerdict::kDigestMismatch)
    check.manifest = {};
  return check;
}

// Maker public keys indexed by the id computed from each point, not by file name. Files with the
// key suffix that hold no key are kept by name for the error detail.
struct MakerKeys {
  std::map<std::string, EcPoint> byId;
  std::vector<std::string> unreadable;  // files of the folder that hold no key
};

MakerKeys ReadMakerKeys(const std::string& keysFolder) {
  MakerKeys keys;
  std::error_code ec;
  for (fs::directory_iterator it(keysFolder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& path = it->path();
    // Only files with the public-key suffix are read, so private key files and other files in the
    // folder are ignored.
    if (path.extension().string() != kPublicKeySuffix) continue;
    std::string problem;
    const std::optional<std::string> text = ReadFileBytes(path.string());
    const std::optional<EcPoint> point =
        text ? ParsePublicKey(*text, &problem) : std::optional<EcPoint>();
    // Two files holding the same point land on one entry, so the count in kUnknownKey's detail
    // counts distinct keys.
    if (point)
      keys.byId[KeyIdOf(*point)] = *point;
    else
      keys.unreadable.push_back(path.filename().string());
  }
  return keys;
}

// The ids the folder's revocation list names; nullopt, with the reason, when the list is there
// but cannot be trusted.
std::optional<std::set<std::string>> ReadRevocations(const std::string& keysFolder,
                                                     const MakerKeys& keys, std::string* problem) {
  // Outcomes: no list and no signature means nothing is revoked; a signature without a list, an
  // unreadable list, a bad id line, or a bad or missing signature makes the whole list untrusted.
  const std::string listPath = JoinPath(keysFolder, kRevocationFile);
  const std::string sigPath = JoinPath(keysFolder, kRevocationSignatureFile);
  std::set<std::string> revoked;
  // Nothing revoked only when both files are absent. A list with no content lines but a valid
  // signature also gives an empty set.
  if (!Exists(listPath)) {
    if (!Exists(sigPath)) return revoked;
    *problem =
        std::string(kRevocationSignatureFile) + " is there without " + std::string(kRevocationFile);
    return std::nullopt;
  }
  const std::optional<std::string> list = ReadFileBytes(listPath);
  if (!list) {
    *problem = std::string(kRevocationFile) + " cannot be read";
    return std::nullopt;
  }
  // Each content line must be a whole lower-case key id; one bad line rejects the whole list
  // rather than skipping it.
  for (const auto& [number, line] : ContentLines(*list)) {
    if (!IsKeyId(line)) {
      *problem =
          std::string(kRevocationFile) + " line " + std::to_string(number) + " is not a key id";
      return std::nullopt;
    }
    revoked.insert(line);
  }
  const std::optional<std::string> sigText = ReadFileBytes(sigPath);
  if (!sigText) {
    *problem = std::string(kRevocationFile) + " is not signed (no " +
               std::string(kRevocationSignatureFile) + ")";
    return std::nullopt;
  }
  std::string why;
  const std::optional<SignatureFile> sig = ParseSignature(*sigText, &why);
  if (!sig) {
    *problem = std::string(kRevocationSignatureFile) + ": " + why;
    return std::nullopt;
  }
  // The list must be signed by one of the same maker keys it governs.
  const auto key = keys.byId.find(sig->keyId);
  if (key == keys.byId.end()) {
    *problem = std::string(kRevocationSignatureFile) + " is signed by key " + sig->keyId +
               ", not a maker key";
    return std::nullopt;
  }
  // A key the list itself revokes cannot vouch for that list. WriteRevocationList refuses to
  // produce such a list.
  if (revoked.count(sig->keyId) != 0) {
    *problem = std::string(kRevocationSignatureFile) + " is signed by key " + sig->keyId +
               ", which the list revokes";
    return std::nullopt;
  }
  // The signature covers the list's exact bytes, comments and line ends included, so any edit to
  // the file invalidates it.
  if (!EcdsaVerify(key->second, *list, sig->signature)) {
    *problem = std::string(kRevocationSignatureFile) + " is not a signature of " +
               std::string(kRevocationFile) + " by key " + sig->keyId;
    return std::nullopt;
  }
  return revoked;
}

// "<64 hex>  name" (text mode) or "<64 hex> *name" (binary mode), as sha256sum writes them.
bool ParseDigestLine(const std::string& line, std::string* hex, std::string* name) {
  // The line needs 64 digits, a space, a mode character and at least one name character, so
  // anything of length 66 or less is refused.
  if (line.size() <= kDigestHexDigits + 2) return false;
  hex->clear();
  for (std::size_t i = 0; i < kDigestHexDigits; ++i) {
    const int d = HexValue(line[i]);
    if (d < 0) return false;
    // Upper-case digits are folded to lower case, so the digest compares equal to Sha256File's
    // lower-case form.
    hex->push_back("0123456789abcdef"[d]);
  }
  // Text mode gives "<digest>  name", binary mode gives "<digest> *name"; a single space or a tab
  // after the digest is refused.
  if (line[kDigestHexDigits] != ' ') return false;
  const char mode = line[kDigestHexDigits + 1];
  if (mode != ' ' && mode != '*') return false;
  std::string_view rest = std::string_view(line).substr(kDigestHexDigits + 2);
  // A leading "./" is dropped, so "./fw.mot" and "fw.mot" name the same file; any other path
  // separator or ".." makes the line unreadable.
  if (rest.starts_with("./")) rest.remove_prefix(2);
  // Only files of the release folder itself.
  if (rest.empty() || rest.find_first_of("/\\") != std::string_view::npos || rest == "..")
    return false;
  *name = std::string(rest);
  return true;
}

// Runs only after the signature over `sums` was verified. Any one unreadable line rejects the
// release as kDigestMissing, with SHA256SUMS as the file.
ReleaseCheck CheckDigests(ReleaseCheck check, const std::string& folder, const std::string& sums) {
  const std::string sumsName(kDigestFile);
  std::map<std::string, std::vector<std::pair<int, std::string>>> listed;
  // The same name may be listed on several lines; each of its lines is kept with its number, and
  // all must agree with the file.
  for (const auto& [number, line] : ContentLines(sums)) {
    std::string hex, name;
    if (!ParseDigestLine(line, &hex, &name))
      return Verdict(std::move(check), ReleaseVerdict::kDigestMissing,
                     sumsName + " line " + std::to_string(number) + " cannot be read", sumsName);
    listed[name].emplace_back(number, hex);
  }
  // Every firmware image must appear at least once, even if every other line checks out.
  for (const FirmwareImage& image : kFirmwareImages) {
    if (listed.count(std::string(image.name)) == 0)
      return Verdict(std::move(check), ReleaseVerdict::kDigestMissing,
                     "no line of " + sumsName + " lists it", std::string(image.name));
  }
  // Every file listed is checked, as `sha256sum -c` would: the maker signed them all.
  for (const auto& [name, lines] : listed) {
    // The file is read again here, so a listed file that is missing or unreadable counts as
    // kDigestMismatch, not kDigestMissing.
    const FileDigest digest = Sha256File(JoinPath(folder, name));
    if (!digest.whole)
      return Verdict(std::move(check), ReleaseVerdict::kDigestMismatch,
                     sumsName + " lists it, but it cannot be read (missing?)", name);
    // For each name, the first line (by line number) whose digest differs decides the detail.
    for (const auto& [number, hex] : lines) {
      if (hex != digest.sha256)
        return Verdict(std::move(check), ReleaseVerdict::kDigestMismatch,
                       sumsName + " line " + std::to_string(number) + " gives " + hex +
                           ", the file's SHA-256 is " + digest.sha256,
                       name);
    }
  }
  return check;
}

}  // namespace

// Prefers the keys folder beside the project, then the package folder. If neither exists, the
// project path is returned anyway; its key set is then empty and every signed release fails as
// kUnknownKey.
std::string DefaultKeysFolder() {
  const std::string beside = JoinPath(GetProjectDir(), kKeysFolderName);
  std::error_code ec;
  if (fs::is_directory(beside, ec)) return beside;
  if (fs::is_directory(std::string(kPackageKeysFolder), ec)) return std::string(kPackageKeysFolder);
  return beside;
}

// Checks in a fixed order, and the first failure decides the verdict: signature file, maker keys
// and revocation list, key known and not revoked, SHA256SUMS and manifest readable, signature over
// both, manifest well formed, then every listed digest.
ReleaseCheck VerifyRelease(const std::string& folder, const std::string& keysFolder) {
  ReleaseCheck check;
  const std::string sigName(kReleaseSignatureFile);
  const std::string sigPath = JoinPath(folder, kReleaseSignatureFile);
  // Absence is the only case reported as kUnsigned; a signature file that is present but
  // unreadable or malformed is kBadSignature.
  if (!Exists(sigPath))
    return Verdict(std::move(check), ReleaseVerdict::kUnsigned, "no " + sigName + " in " + folder);
  const std::optional<std::string> sigText = ReadFileBytes(sigPath);
  if (!sigText)
    return Verdict(std::move(check), ReleaseVerdict::kBadSignature, sigName + " cannot be read");
  std::string problem;
  const std::optional<SignatureFile> sig = ParseSignature(*sigText, &problem);
  if (!sig)
    return Verdict(std::move(check), ReleaseVerdict::kBadSignature, sigName + ": " + problem);
  // The id is recorded before the key is looked up, so verdicts from here on can name it.
  check.keyId = sig->keyId;

  // A bad revocation list rejects the release even when the release's own key is fine and not in
  // the list.
  const MakerKeys keys = ReadMakerKeys(keysFolder);
  const std::optional<std::set<std::string>> revoked = ReadRevocations(keysFolder, keys, &problem);
  if (!revoked)
    return Verdict(std::move(check), ReleaseVerdict::kRevocationListBad,
                   problem + " (keys folder " + keysFolder + ")");
  // An unknown key's detail also lists the suffix files that held no key, to help find a damaged
  // key file.
  const auto key = keys.byId.find(sig->keyId);
  if (key == keys.byId.end()) {
    std::string detail = "key " + sig->keyId + " is not among the " +
                         std::to_string(keys.byId.size()) + " maker keys of " + keysFolder;
    for (const std::string& file : keys.unreadable) detail += "; " + file + " holds no key";
    return Verdict(std::move(check), ReleaseVerdict::kUnknownKey, detail);
  }
  if (revoked->count(sig->keyId) != 0)
    return Verdict(std::move(check), ReleaseVerdict::kRevokedKey,
                   "key " + sig->keyId + " is in the revocation list of " + keysFolder);

  // A signed release must carry SHA256SUMS. A missing SHA256SUMS is reported as kDigestMissing,
  // while a missing manifest below is kManifestBad.
  const std::optional<std::string> sums = ReadFileBytes(JoinPath(folder, kDigestFile));
  if (!sums)
    return Verdict(std::move(check), ReleaseVerdict::kDigestMissing,
                   std::string(kDigestFile) + " is missing or cannot be read",
                   std::string(kDigestFile));
  const std::optional<std::string> manifest = ReadFileBytes(JoinPath(folder, kReleaseFile));
  if (!manifest)
    return Verdict(std::move(check), ReleaseVerdict::kManifestBad,
                   std::string(kReleaseFile) + " is missing or cannot be read",
                   std::string(kReleaseFile));
  // The signed message is SHA256SUMS's bytes followed directly by the manifest's, with nothing
  // between, which is what SignRelease signs.
  if (!EcdsaVerify(key->second, *sums + *manifest, sig->signature))
    return Verdict(std::move(check), ReleaseVerdict::kBadSignature,
                   sigName + " is not a signature of " + std::string(kDigestFile) + " and " +
                       std::string(kReleaseFile) + " by key " + sig->keyId +
                       ": one of them was changed since it was signed");

  // Parsed only after the signature holds, so problem texts about the manifest are shown only for
  // signed content.
  std::optional<ReleaseManifest> parsed = ParseManifest(*manifest, &problem);
  if (!parsed)
    return Verdict(std::move(check), ReleaseVerdict::kManifestBad,
                   std::string(kReleaseFile) + ": " + problem, std::string(kReleaseFile));
  check.manifest = std::move(*parsed);
  check.verdict = ReleaseVerdict::kSigned;
  // CheckDigests keeps kSigned and returns `check` unchanged when every listed file matches,
  // otherwise it replaces the verdict and detail.
  check = CheckDigests(std::move(check), folder, *sums);
  // The success detail is written only when the digests also passed, since a digest failure has
  // already set its own detail.
  if (check.accepted())
    check.detail = "signed by key " + check.keyId + ", release \"" + check.manifest.name + "\"";
  return check;
}

// False for any check that is not accepted, whatever models its manifest would list, because
// Verdict empties the manifest on most failures.
bool ReleaseIsFor(const ReleaseCheck& check, int model) {
  return check.accepted() && std::find(check.manifest.models.begin(), check.manifest.models.end(),
                                       model) != check.manifest.models.end();
}

// Each verdict maps to its catalogue sentence.
const MessageTable& ReleaseReason(ReleaseVerdict verdict) {
  switch (verdict) {
    case ReleaseVerdict::kSigned:
      return RelSignee;
    case ReleaseVerdict::kUnsigned:
      return RelNonSignee;
    case ReleaseVerdict::kBadSignature:
      return RelSignatureFausse;
    case ReleaseVerdict::kUnknownKey:
      return RelCleInconnue;
    case ReleaseVerdict::kRevokedKey:
      return RelCleRevoquee;
    case ReleaseVerdict::kRevocationListBad:
      return RelRevocationsInvalides;
    case ReleaseVerdict::kManifestBad:
      return RelManifesteInvalide;
    case ReleaseVerdict::kDigestMissing:
      return RelEmpreinteAbsente;
    case ReleaseVerdict::kDigestMismatch:
      return RelEmpreinteFausse;
  }
  // Reached only for a value outside the listed enumerators; such a value is treated as a bad
  // signature.
  return RelSignatureFausse;
}

// Fixed English names for the verdicts; ReleaseVerdictNamed maps these back.
std::string_view ReleaseVerdictName(ReleaseVerdict verdict) {
  switch (verdict) {
    case ReleaseVerdict::kSigned:
      return "signed";
    case ReleaseVerdict::kUnsigned:
      return "unsigned";
    case ReleaseVerdict::kBadSignature:
      return "bad signature";
    case ReleaseVerdict::kUnknownKey:
      return "unknown key";
    case ReleaseVerdict::kRevokedKey:
      return "revoked key";
    case ReleaseVerdict::kRevocationListBad:
      return "revocation list not valid";
    case ReleaseVerdict::kManifestBad:
      return "manifest not valid";
    case ReleaseVerdict::kDigestMissing:
      return "file not listed";
    case ReleaseVerdict::kDigestMismatch:
      return "file differs";
  }
  return "bad signature";
}

// --- The maker's side ---------------------------------------------------------------------------

std::string VersionFromImageName(std::string_view name) {
  // Tried in order: "v1r2b3" anywhere, then "_v_1_2_3", then a lone "-v7" or "_v7" before a dot or
  // the end.
  static const std::regex kVrb(R"([vV](\d+)[rR](\d+)[bB](\d+))");
  static const std::regex kUnderscored(R"(_[vV]_(\d+)_(\d+)_(\d+))");
  static const std::regex kSingle(R"([-_][vV](\d+)(?:\.|$))");
  const std::string text(name);
  std::smatch m;
  // Numbers go through stoi, so leading zeros drop: "boot_v01r02b003.mot" gives "1.2.3".
  const auto number = [&m](std::size_t i) { return std::to_string(std::stoi(m[i].str())); };
  // Both three-part forms give V.R.B, the shape IsTriplet accepts for min_bootloader.
  if (std::regex_search(text, m, kVrb) || std::regex_search(text, m, kUnderscored))
    return number(1) + "." + number(2) + "." + number(3);
  // A single number gives just "7" for "fw-v7.elf". A name matching no pattern gives "", and that
  // image line then carries no version.
  if (std::regex_search(text, m, kSingle)) return number(1);
  return {};
}

// Starts a manifest from the image names alone. Name, models and date are left empty, so it does
// not parse until they are filled in.
ReleaseManifest DefaultManifest() {
  ReleaseManifest manifest;
  for (const FirmwareImage& image : kFirmwareImages)
    manifest.images.push_back({std::string(image.name), VersionFromImageName(image.name)});
  // The minimum bootloader defaults to the version read from the name of the bootloader this
  // release installs, or "" if the name carries none.
  manifest.minBootloader = VersionFromImageName(kFirmwareImages[kInstalledBootloader].name);
  return manifest;
}

// Writes keys in the order ParseManifest reads them. SignRelease parses this text back before
// signing, so it only signs text that ParseManifest accepts.
std::string ManifestText(const ReleaseManifest& manifest) {
  std::string text = "# RL4093 firmware release. " + std::string(kReleaseSignatureFile) +
                     " signs the bytes of " + std::string(kDigestFile) + " followed by those of " +
                     std::string(kReleaseFile) + ".\n";
  text += std::string(kName) + "=" + manifest.name + "\n";
  text += std::string(kModels) + "=";
  for (std::size_t i = 0; i < manifest.models.size(); ++i)
    text += (i ? "," : "") + std::to_string(manifest.models[i]);
  text += "\n" + std::string(kMinBootloader) + "=" + manifest.minBootloader + "\n";
  for (const ImageVersion& image : manifest.images) {
    text += std::string(kImage) + "=" + image.file;
    if (!image.version.empty()) text += " " + image.version;
    text += "\n";
  }
  text += std::string(kDate) + "=" + manifest.date + "\n";
  return text;
}

// Fails on the first problem found: a line that is not key=value or a repeated key, then name,
// models, min_bootloader and date. Image lines are optional.
std::optional<ReleaseManifest> ParseManifest(std::string_view text, std::string* problem) {
  // "image" is the only key that may repeat; each occurrence becomes one ImageVersion, in file
  // order.
  const auto values = KeyValues(text, kImage, problem);
  if (!values) return std::nullopt;
  ReleaseManifest m;
  m.name = Single(*values, kName);
  if (m.name.empty()) {
    *problem = "no release name";
    return std::nullopt;
  }
  // A missing models key gives an empty stream and an empty list, reported below as "no models".
  std::istringstream models(Single(*values, kModels));
  for (std::string model; std::getline(models, model, ',');) {
    model.erase(0, model.find_first_not_of(' '));
    model.erase(model.find_last_not_of(' ') + 1);
    // Each entry is trimmed of spaces, then must be one to five digits with a value from 1 to
    // 99999. "12, 345" gives 12 and 345; "0", "123456" and the empty entry in "1,,2" are refused.
    if (model.empty() || model.size() > 5 ||
        !std::all_of(model.begin(), model.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        std::stoi(model) <= 0 || std::stoi(model) > kLargestModel) {
      *problem = "models: '" + model + "' is not a model number";
      return std::nullopt;
    }
    m.models.push_back(std::stoi(model));
  }
  // A release must name at least one model; ReleaseIsFor matches against this list.
  if (m.models.empty()) {
    *problem = "no models";
    return std::nullopt;
  }
  m.minBootloader = Single(*values, kMinBootloader);
  if (!IsTriplet(m.minBootloader)) {
    *problem = "min_bootloader '" + m.minBootloader + "' is not a version V.R.B";
    return std::nullopt;
  }
  m.date = Single(*values, kDate);
  if (!IsDate(m.date)) {
    *problem = "date '" + m.date + "' is not YYYY-MM-DD";
    return std::nullopt;
  }
  // The key set is sorted, but the values under one key keep insertion order, so the images come
  // out in file order.
  const auto images = values->equal_range(std::string(kImage));
  for (auto it = images.first; it != images.second; ++it) {
    const std::string& line = it->second;
    // Text before the first blank is the file and the rest is its version: "fw.elf 1.2.3" gives
    // file "fw.elf", version "1.2.3". A line without a blank has an empty version.
    const std::size_t space = line.find_first_of(" \t");
    ImageVersion image{line.substr(0, space), ""};
    if (space != std::string::npos)
      image.version = line.substr(line.find_first_not_of(" \t", space));
    if (image.file.empty()) {
      *problem = "an image line names no file";
      return std::nullopt;
    }
    m.images.push_back(std::move(image));
  }
  return m;
}

// The comment line is skipped on reading, so the file holds the single content line ParsePublicKey
// requires.
std::string PublicKeyText(const EcPoint& point) {
  return "# RL4093 release key " + KeyIdOf(point) +
         ", public part: the P-256 point 04||X||Y in hexadecimal\n" +
         ToHex(point.data(), point.size()) + "\n";
}

// Any number of comment and blank lines is accepted, but exactly one other line, and its first
// byte must mark an uncompressed point.
std::optional<EcPoint> ParsePublicKey(std::string_view text, std::string* problem) {
  const auto lines = ContentLines(text);
  EcPoint point{};
  if (lines.size() != 1 || !FromHex(lines[0].second, point) || point[0] != kEcPointUncompressed) {
    *problem = "not one line of " + std::to_string(2 * kEcPointSize) + " hexadecimal digits";
    return std::nullopt;
  }
  return point;
}

// Both parts are stored. ParsePrivateKey reads the public point from the file rather than deriving
// it.
std::string PrivateKeyText(const EcKeyPair& key) {
  return "# RL4093 release key " + KeyIdOf(key.point) +
         ", PRIVATE part: whoever holds this file can sign firmware for the maker's instruments\n" +
         std::string(kSecret) + "=" + ToHex(key.secret.data(), key.secret.size()) + "\n" +
         std::string(kPublic) + "=" + ToHex(key.point.data(), key.point.size()) + "\n";
}

// No key may repeat. Both secret and public must be present with the exact digit counts, and the
// point must be uncompressed.
std::optional<EcKeyPair> ParsePrivateKey(std::string_view text, std::string* problem) {
  const auto values = KeyValues(text, "", problem);
  if (!values) return std::nullopt;
  EcKeyPair key;
  if (!FromHex(Single(*values, kSecret), key.secret) ||
      !FromHex(Single(*values, kPublic), key.point) || key.point[0] != kEcPointUncompressed) {
    *problem = "not a private key file (secret= and public= lines)";
    return std::nullopt;
  }
  return key;
}

// `what` appears only in the comment line; verifiers read just the key= and signature= lines.
std::string SignatureText(std::string_view what, const std::string& keyId,
                          const EcSignature& signature) {
  return "# Signature of " + std::string(what) + ": ECDSA P-256, SHA-256, r||s in hexadecimal\n" +
         std::string(kKey) + "=" + keyId + "\n" + std::string(kSignature) + "=" +
         ToHex(signature.data(), signature.size()) + "\n";
}

// The key id must be lower-case and the signature exact in length. Extra keys are tolerated, but
// none may repeat.
std::optional<SignatureFile> ParseSignature(std::string_view text, std::string* problem) {
  const auto values = KeyValues(text, "", problem);
  if (!values) return std::nullopt;
  SignatureFile sig;
  sig.keyId = Single(*values, kKey);
  if (!IsKeyId(sig.keyId)) {
    *problem = "no key id (" + std::string(kKey) + "= and " + std::to_string(kKeyIdDigits) +
               " hexadecimal digits)";
    return std::nullopt;
  }
  if (!FromHex(Single(*values, kSignature), sig.signature)) {
    *problem = "no signature (" + std::string(kSignature) + "= and " +
               std::to_string(2 * kEcSignatureSize) + " hexadecimal digits)";
    return std::nullopt;
  }
  return sig;
}

// The id returned through `keyId` also forms both file names, so the public file is named after
// the id ReadMakerKeys will compute from it.
bool WriteReleaseKey(const EcKeyPair& key, const std::string& dir, std::string* keyId,
                     std::string* error) {
  *keyId = KeyIdOf(key.point);
  const std::string privatePath = JoinPath(dir, *keyId + std::string(kPrivateKeySuffix));
  const std::string publicPath = JoinPath(dir, *keyId + std::string(kPublicKeySuffix));
  if (MakeDir(dir) != 0) {
    *error = dir + ": the folder cannot be made";
    return false;
  }
  // Refuses to overwrite either half of an existing key pair.
  for (const std::string& path : {privatePath, publicPath}) {
    if (Exists(path)) {
      *error = path + " already exists";
      return false;
    }
  }
  // The private file is written first, with access restricted before its content goes in. The
  // public file is written only if that succeeds.
  return WriteFileBytes(privatePath, PrivateKeyText(key), true, error) &&
         WriteFileBytes(publicPath, PublicKeyText(key.point), false, error);
}

// Errors name the path and either the read failure or the parse problem.
std::optional<EcKeyPair> ReadPrivateKeyFile(const std::string& path, std::string* error) {
  const std::optional<std::string> text = ReadFileBytes(path);
  if (!text) {
    *error = path + ": cannot be read";
    return std::nullopt;
  }
  std::string problem;
  std::optional<EcKeyPair> key = ParsePrivateKey(*text, &problem);
  if (!key) *error = path + ": " + problem;
  return key;
}

// SHA256SUMS is made only when it is absent, from the six image files. An existing SHA256SUMS is
// signed as it stands, with any extra lines it lists.
bool SignRelease(const std::string& folder, const EcKeyPair& key, const ReleaseManifest& manifest,
                 std::string* error) {
  const std::string sumsPath = JoinPath(folder, kDigestFile);
  // Any unreadable image stops the signing before SHA256SUMS is written, so no partial file is
  // left.
  if (!Exists(sumsPath)) {
    std::string sums;
    for (const FirmwareImage& image : kFirmwareImages) {
      const FileDigest digest = Sha256File(JoinPath(folder, image.name));
      if (!digest.whole) {
        *error = JoinPath(folder, image.name) + ": cannot be read";
        return false;
      }
      // Two spaces give the text-mode form that ParseDigestLine accepts.
      sums += digest.sha256 + "  " + std::string(image.name) + "\n";
    }
    if (!WriteFileBytes(sumsPath, sums, false, error)) return false;
  }
  const std::string manifestText = ManifestText(manifest);
  std::string problem;
  // The manifest is checked before anything is written, so a release is never signed with a
  // manifest VerifyRelease would reject.
  if (!ParseManifest(manifestText, &problem)) {
    *error = std::string(kReleaseFile) + ": " + problem;
    return false;
  }
  // The bytes are read back from the file, so the signature covers exactly what verification will
  // read, whether the file was just written or already there.
  const std::optional<std::string> sums = ReadFileBytes(sumsPath);
  if (!sums) {
    *error = sumsPath + ": cannot be read";
    return false;
  }
  // Same concatenation as VerifyRelease checks: SHA256SUMS, then the manifest, with nothing
  // between.
  const std::optional<EcSignature> signature = EcdsaSign(key, *sums + manifestText);
  if (!signature) {
    *error = "the key cannot sign here";
    return false;
  }
  // The manifest is written before the signature; if writing the manifest fails, no signature file
  // is written.
  return WriteFileBytes(JoinPath(folder, kReleaseFile), manifestText, false, error) &&
         WriteFileBytes(
             JoinPath(folder, kReleaseSignatureFile),
             SignatureText(std::string(kDigestFile) + " followed by " + std::string(kReleaseFile),
                           KeyIdOf(key.point), *signature),
             false, error);
}

// Raw content lines, with no id or signature check and nothing on a missing file.
std::vector<std::string> ListedRevocations(const std::string& keysFolder) {
  std::vector<std::string> ids;
  if (const std::optional<std::string> list = ReadFileBytes(JoinPath(keysFolder, kRevocationFile)))
    for (const auto& [number, line] : ContentLines(*list)) ids.push_back(line);
  return ids;
}

// The list is built in memory and signed before either file is written; a bad id stops it with
// nothing written.
bool WriteRevocationList(const std::string& keysFolder, const std::vector<std::string>& keyIds,
                         const EcKeyPair& key, std::string* error) {
  const std::string signer = KeyIdOf(key.point);
  std::string list = "# RL4093 maker keys no longer valid, one key id a line; " +
                     std::string(kRevocationSignatureFile) + " signs this file\n";
  for (const std::string& id : keyIds) {
    if (!IsKeyId(id)) {
      *error = "'" + id + "' is not a key id (" + std::to_string(kKeyIdDigits) +
               " lower-case hexadecimal digits)";
      return false;
    }
    // Same rule ReadRevocations enforces on reading: the signer may not appear in the list it
    // signs.
    if (id == signer) {
      *error = "key " + id + " cannot sign the list that revokes it";
      return false;
    }
    list += id + "\n";
  }
  // The signature covers the whole list text, its comment line included, which is what
  // ReadRevocations verifies.
  const std::optional<EcSignature> signature = EcdsaSign(key, list);
  if (!signature) {
    *error = "the key cannot sign here";
    return false;
  }
  // The list goes first, then its signature.
  return WriteFileBytes(JoinPath(keysFolder, kRevocationFile), list, false, error) &&
         WriteFileBytes(JoinPath(keysFolder, kRevocationSignatureFile),
                        SignatureText(kRevocationFile, signer, *signature), false, error);
}

}  // namespace rl

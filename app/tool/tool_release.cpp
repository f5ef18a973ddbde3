// rl4093-tool release: the maker's side of a signed release (keys, signing, revocation).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "app/tool/tool.h"
#include "image/release.h"
#include "platform/files.h"
#include "platform/signature.h"

namespace rl::tool {
namespace {

// Usage text registered for the subcommand; the three forms are separated by " | " and are the
// same words UsageError refers to.
constexpr char kUsage[] =
    "release keygen --out DIR | release sign FOLDER --key KEY [--name NAME] [--models 4093[,...]] "
    "[--min-bootloader V.R.B] [--date YYYY-MM-DD] | release revoke KEYID... --keys DIR --key KEY";
// Model list used when neither an existing manifest nor --models names any models.
constexpr int kDefaultModel = 4093;

// Today's date as YYYY-MM-DD, counted in UTC because system_clock is floored to whole days; Sign
// uses it as the default manifest date.
std::string Today() {
  const auto day = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
  const std::chrono::year_month_day date(day);
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return text;
}

// Prints the message with the tool's prefix and returns kExitFailed, so each caller can write
// "return Fail(...)".
int Fail(const std::string& message) {
  std::cerr << "rl4093-tool: " << message << "\n";
  return kExitFailed;
}

// Takes only --out DIR. EcdsaSigningAvailable is checked before any key is made, so an unsupported
// system gets its own message rather than a failed generation. WriteReleaseKey reports the key id,
// and both printed paths are built from it and the two suffixes.
int Keygen(const std::vector<std::string>& args) {
  Options o = ParseOptions(args, {{"--out", true}});
  if (!o.error.empty()) return UsageError("release", o.error);
  if (!o.Has("--out") || !o.positional.empty())
    return UsageError("release", "keygen takes --out DIR and nothing else");
  if (!EcdsaSigningAvailable()) return Fail("keys cannot be made on this system");
  const std::optional<EcKeyPair> key = EcdsaGenerateKey();
  if (!key) return Fail("the system's cryptographic library could not make a key");
  std::string id, error;
  if (!WriteReleaseKey(*key, o.Get("--out"), &id, &error)) return Fail(error);
  std::cout << "key " << id << "\n"
            << "private: " << JoinPath(o.Get("--out"), id + std::string(kPrivateKeySuffix))
            << "   (keep it secret)\n"
            << "public:  " << JoinPath(o.Get("--out"), id + std::string(kPublicKeySuffix))
            << "   (ship it in the program's " << kKeysFolderName << " folder)\n";
  return kExitOk;
}

// Splits on commas; each item must be a whole decimal number from 1 to 99999. For example,
// "4093,4094" gives {4093, 4094}, while "4093,,1" fails on the empty item. The list is cleared
// first, so an empty text returns false.
bool ParseModels(const std::string& text, std::vector<int>* models) {
  models->clear();
  std::istringstream in(text);
  for (std::string item; std::getline(in, item, ',');) {
    char* end = nullptr;
    const long v = std::strtol(item.c_str(), &end, 10);
    // A non-NUL *end rejects trailing text, as in "4093x". The empty check rejects "", for which
    // strtol would return 0 without consuming anything.
    if (item.empty() || *end != '\0' || v <= 0 || v > 99999) return false;
    models->push_back(static_cast<int>(v));
  }
  return !models->empty();
}

// Reads the private key before touching the folder, so a bad key fails before any manifest work.
// Fields come first from the defaults, then from the folder's manifest, then from the options, and
// SignRelease signs the result.
int Sign(const std::vector<std::string>& args) {
  Options o = ParseOptions(args, {{"--key", true},
                                  {"--name", true},
                                  {"--models", true},
                                  {"--min-bootloader", true},
                                  {"--date", true}});
  if (!o.error.empty()) return UsageError("release", o.error);
  if (o.positional.size() != 1 || !o.Has("--key"))
    return UsageError("release", "sign takes one FOLDER and --key KEY");
  const std::string folder = o.positional[0];
  std::string error;
  const std::optional<EcKeyPair> key = ReadPrivateKeyFile(o.Get("--key"), &error);
  if (!key) return Fail(error);

  // A manifest the maker already wrote (or an earlier signing left) keeps what it says; the
  // options replace its fields, and what neither gives comes from the images' names.
  ReleaseManifest manifest = DefaultManifest();
  manifest.models = {kDefaultModel};
  // The date is never taken from an existing manifest: it is today's unless --date gives one.
  manifest.date = Today();
  {
    std::string problem;
    std::ifstream in(std::filesystem::path(JoinPath(folder, kReleaseFile)), std::ios::binary);
    std::ostringstream text;
    if (in) text << in.rdbuf();
    // A missing or unparsable manifest leaves the defaults in place without any message; the parse
    // problem is discarded.
    if (const auto given = in ? ParseManifest(text.str(), &problem) : std::nullopt) {
      manifest.name = given->name;
      manifest.models = given->models;
      manifest.minBootloader = given->minBootloader;
      // Versions are copied only for files already in DefaultManifest's image list; images named
      // only in the old manifest are dropped.
      for (const ImageVersion& image : given->images)
        for (ImageVersion& ours : manifest.images)
          if (ours.file == image.file) ours.version = image.version;
    }
  }
  if (o.Has("--name")) manifest.name = o.Get("--name");
  if (o.Has("--models") && !ParseModels(o.Get("--models"), &manifest.models))
    return UsageError("release", "--models needs model numbers separated by commas");
  if (o.Has("--min-bootloader")) manifest.minBootloader = o.Get("--min-bootloader");
  if (o.Has("--date")) manifest.date = o.Get("--date");
  // The fallback name uses the final date, so a --date value appears in the name in place of
  // today's date.
  if (manifest.name.empty()) manifest.name = "RL4093 release " + manifest.date;
  if (!SignRelease(folder, *key, manifest, &error)) return Fail(error);
  std::cout << "signed " << folder << " with key " << KeyIdOf(key->point) << ": release \""
            << manifest.name << "\"\n";
  return kExitOk;
}

// Appends KEYIDs to the keys folder's revocation list and signs the list with --key. The signer
// must have its public key in DIR.
int Revoke(const std::vector<std::string>& args) {
  Options o = ParseOptions(args, {{"--keys", true}, {"--key", true}});
  if (!o.error.empty()) return UsageError("release", o.error);
  if (o.positional.empty() || !o.Has("--keys") || !o.Has("--key"))
    return UsageError("release", "revoke takes KEYID..., --keys DIR and --key KEY");
  std::string error;
  const std::optional<EcKeyPair> key = ReadPrivateKeyFile(o.Get("--key"), &error);
  if (!key) return Fail(error);
  const std::string keys = o.Get("--keys");
  const std::string signer = KeyIdOf(key->point);
  // The list is checked with the folder's own keys: a signer the folder does not hold would make
  // every release refused.
  if (GetFileInfo(JoinPath(keys, signer + std::string(kPublicKeySuffix))) != 1)
    return Fail("key " + signer + " is not a key of " + keys + " (no " + signer +
                std::string(kPublicKeySuffix) + ")");
  // A key once revoked stays revoked.
  std::vector<std::string> ids = ListedRevocations(keys);
  // Adds each given id only if it is not listed yet, keeping order. For example, a list {A} with
  // arguments "A B" becomes {A, B}.
  for (const std::string& id : o.positional)
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  if (!WriteRevocationList(keys, ids, *key, &error)) return Fail(error);
  // ids.size() counts the whole list, not only the ids added by this run.
  std::cout << ids.size() << " key(s) revoked in " << keys << ", list signed by key " << signer
            << "\n";
  return kExitOk;
}

// Dispatches on the first word and hands the remaining arguments to the chosen command.
int Release(const std::vector<std::string>& args) {
  if (args.empty()) return UsageError("release", "give keygen, sign or revoke");
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  if (args[0] == "keygen") return Keygen(rest);
  if (args[0] == "sign") return Sign(rest);
  if (args[0] == "revoke") return Revoke(rest);
  return UsageError("release", "unknown release command '" + args[0] + "'");
}

// A namespace-scope object, so the subcommand is registered during static initialization.
const RegisterSubcommand kRelease("release", kUsage, Release);

}  // namespace
}  // namespace rl::tool

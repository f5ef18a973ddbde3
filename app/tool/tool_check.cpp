// rl4093-tool check: the loader's pre-flight check of a "version" folder, run on its own, so that a
// release can be checked before it is carried to the instrument.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <string>
#include <vector>

#include "app/tool/tool.h"
#include "image/preflight.h"
#include "image/release.h"
#include "platform/cp1252.h"
#include "shell/catalogue.h"

namespace rl::tool {
namespace {

constexpr int kEnglish = 1;
constexpr int kSizeWidth = 10;
constexpr std::size_t kDigestWidth = 64;

// CV1 as the settings file keeps it (a signed 32-bit value), or the same bits written unsigned or
// in hexadecimal with "0x", as a sum is usually quoted.
bool ParseCv1(const std::string& text, int* cv1) {
  if (text.empty()) return false;
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const char* begin = text.c_str() + (hex ? 2 : 0);
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(begin, &end, hex ? 16 : 10);
  if (errno != 0 || *end != '\0' || end == begin) return false;
  if (v < INT32_MIN || v > static_cast<long long>(UINT32_MAX)) return false;
  *cv1 = static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
  return true;
}

int Check(const std::vector<std::string>& args) {
  Options o = ParseOptions(args, {{"--cv1", true}, {"--keys", true}, {"--allow-unsigned", false}});
  if (!o.error.empty()) return UsageError("check", o.error);
  int cv1 = 0;
  if (o.Has("--cv1") && !ParseCv1(o.Get("--cv1"), &cv1))
    return UsageError("check", "--cv1 needs a 32-bit number, not '" + o.Get("--cv1") + "'");
  if (o.positional.size() != 1) return UsageError("check", "give exactly one FOLDER");

  const std::vector<ImageVerdict> verdicts =
      PreflightFolder(CurrentRun(), o.positional[0], cv1, false);
  std::size_t nameWidth = 0;
  for (const ImageVerdict& v : verdicts) nameWidth = std::max(nameWidth, v.name.size());
  bool allPassed = true;
  for (const ImageVerdict& v : verdicts) {
    std::cout << std::left << std::setw(static_cast<int>(nameWidth)) << v.name << "  " << std::right
              << std::setw(kSizeWidth) << v.size << "  "
              << (v.sha256.empty() ? std::string(kDigestWidth, '-') : v.sha256) << "  ";
    if (v.passed()) {
      std::cout << "ok\n";
      continue;
    }
    allPassed = false;
    std::cout << "FAILED  " << Utf8FromCp1252(FaultReason(v.fault)[kEnglish]) << " (" << v.detail
              << ")\n";
  }

  // The release's signature, as the loader judges it with the maker keys it ships with.
  const ReleaseCheck release = VerifyRelease(o.positional[0], o.Get("--keys", DefaultKeysFolder()));
  const bool unsignedAllowed =
      release.verdict == ReleaseVerdict::kUnsigned && o.Has("--allow-unsigned");
  std::cout << "signature: " << ReleaseVerdictName(release.verdict);
  if (!release.accepted()) {
    if (!unsignedAllowed) allPassed = false;
    std::cout << (unsignedAllowed ? "  allowed  " : "  FAILED  ")
              << Utf8FromCp1252(ReleaseReason(release.verdict)[kEnglish]);
    if (!release.file.empty()) std::cout << ": " << release.file;
    std::cout << " (" << release.detail << ")";
  }
  std::cout << "\nkey: " << (release.keyId.empty() ? "-" : release.keyId) << "\n"
            << "release: " << (release.manifest.name.empty() ? "-" : release.manifest.name) << "\n";
  std::cout.flush();
  return allPassed ? kExitOk : kExitFailed;
}

const RegisterSubcommand kCheck(
    "check",
    "check FOLDER [--cv1 SUM] [--keys DIR] [--allow-unsigned]   (the pre-flight check of a version "
    "folder and its release signature; SUM 0 skips the sum; DIR: the maker keys, by default those "
    "of the installed program)",
    Check);

}  // namespace
}  // namespace rl::tool

#include "app/demo/firmware.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>

#include "image/preflight.h"
#include "image/release.h"
#include "image/srecord.h"
#include "platform/sha256.h"
#include "platform/signature.h"
#include "shell/settings.h"
#include "shell/startup.h"

namespace rl::demo {
namespace {

// A small linear congruential generator: the same images on every run and every machine.
class Bytes {
 public:
  explicit Bytes(std::uint32_t seed) : state_(seed) {}
  std::uint8_t Next() {
    state_ = state_ * 1664525u + 1013904223u;
    return static_cast<std::uint8_t>(state_ >> 24);
  }

 private:
  std::uint32_t state_;
};

std::vector<std::uint8_t> Fill(std::size_t size, std::uint32_t seed, const std::string& head) {
  std::vector<std::uint8_t> out(size);
  Bytes gen(seed);
  for (auto& b : out) b = gen.Next();
  for (std::size_t i = 0; i < head.size() && i < out.size(); ++i)
    out[i] = static_cast<std::uint8_t>(head[i]);
  return out;
}

// What an image tells about itself: a tag for a hex viewer, then the version marker the
// instrument looks for when the image is written, "RL4093-VERSION=V.R.B" (decimal, one or two
// digits each) as the NUL-terminated string a release build embeds among its constants.
std::string Identified(const std::string& tag, const std::string& version) {
  std::string text = tag;
  if (!text.empty()) text += '\0';
  text += "RL4093-VERSION=" + version;
  text += '\0';
  return text;
}

void PutLe(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The ".elf" images are what the instrument's linker would leave for a stripped ARM program: a
// 32-bit little-endian header and one loadable segment covering the whole file, no section
// table. The loader's image check refuses an ELF file whose identification is wrong or whose header
// tables leave the file; the tag after the headers names the image for a hex viewer.
constexpr std::size_t kElfHeaderSize = 52;
constexpr std::size_t kElfProgramHeaderSize = 32;
constexpr std::uint8_t kElfClass32 = 1;
constexpr std::uint8_t kElfDataLittleEndian = 1;
constexpr std::uint8_t kElfVersionCurrent = 1;
constexpr std::uint16_t kElfTypeExecutable = 2;
constexpr std::uint16_t kElfMachineArm = 40;
constexpr std::uint32_t kElfFlagsArmEabi5 = 0x05000000;
constexpr std::uint32_t kSegmentLoad = 1;
constexpr std::uint32_t kSegmentReadExecute = 5;
constexpr std::uint32_t kSegmentAlign = 0x1000;

std::vector<std::uint8_t> Elf(std::size_t size, std::uint32_t seed, std::uint32_t loadAddress,
                              const std::string& tag) {
  constexpr std::size_t kHeaders = kElfHeaderSize + kElfProgramHeaderSize;
  std::vector<std::uint8_t> out = Fill(size, seed, "");
  std::fill_n(out.begin(), kHeaders, 0);
  const std::uint8_t ident[] = {
      0x7f, 'E', 'L', 'F', kElfClass32, kElfDataLittleEndian, kElfVersionCurrent};
  std::copy(std::begin(ident), std::end(ident), out.begin());
  const auto fileSize = static_cast<std::uint32_t>(size);
  PutLe(out, 16, kElfTypeExecutable, 2);
  PutLe(out, 18, kElfMachineArm, 2);
  PutLe(out, 20, kElfVersionCurrent, 4);
  // The entry point: the first word after the tag.
  PutLe(out, 24, loadAddress + static_cast<std::uint32_t>((kHeaders + tag.size() + 3) & ~3u), 4);
  PutLe(out, 28, kElfHeaderSize, 4);  // program header table offset
  PutLe(out, 32, 0, 4);               // no section header table
  PutLe(out, 36, kElfFlagsArmEabi5, 4);
  PutLe(out, 40, kElfHeaderSize, 2);
  PutLe(out, 42, kElfProgramHeaderSize, 2);
  PutLe(out, 44, 1, 2);  // one program header
  // Section header entry size, count and name-table index stay 0.
  const std::size_t ph = kElfHeaderSize;
  PutLe(out, ph + 0, kSegmentLoad, 4);
  PutLe(out, ph + 4, 0, 4);  // the segment starts at the first byte of the file
  PutLe(out, ph + 8, loadAddress, 4);
  PutLe(out, ph + 12, loadAddress, 4);
  PutLe(out, ph + 16, fileSize, 4);
  PutLe(out, ph + 20, fileSize, 4);
  PutLe(out, ph + 24, kSegmentReadExecute, 4);
  PutLe(out, ph + 28, kSegmentAlign, 4);
  std::copy(tag.begin(), tag.end(), out.begin() + kHeaders);
  return out;
}

void AppendHex(std::string& out, unsigned value) {
  char text[3];
  std::snprintf(text, sizeof text, "%02X", value & 0xFFu);
  out += text;
}

// One record: type, address of `addressBytes` bytes, data. Adds to `sum` as the image check does.
void Record(std::string& out, char type, std::uint32_t address, int addressBytes,
            const std::uint8_t* data, std::size_t count, std::int32_t* sum) {
  const unsigned length = static_cast<unsigned>(addressBytes + count + 1);
  unsigned recordSum = length;
  out += 'S';
  out += type;
  AppendHex(out, length);
  for (int i = addressBytes - 1; i >= 0; --i) {
    const unsigned byte = (address >> (8 * i)) & 0xFFu;
    recordSum += byte;
    AppendHex(out, byte);
  }
  for (std::size_t i = 0; i < count; ++i) {
    recordSum += data[i];
    AppendHex(out, data[i]);
  }
  if (count > 0 && sum != nullptr) *sum += static_cast<std::int32_t>(recordSum);
  AppendHex(out, ~recordSum & 0xFFu);
  out += "\r\n";
}

std::string WriteFile(const std::filesystem::path& path, const void* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  out.close();
  if (!out) return "cannot write " + path.string();
  return "";
}

// Line 11 of the settings file carries CV1; the loader reads it as one decimal number.
constexpr std::size_t kSettingsLineCv1 = 10;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// CV1 as the loader would read it from a settings file's text; false when the line is missing
// or holds something else than one decimal number.
bool SettingsCv1(std::string_view text, std::int32_t* cv1) {
  for (std::size_t line = 0; line < kSettingsLineCv1; ++line) {
    const std::size_t lf = text.find('\n');
    if (lf == std::string_view::npos) return false;
    text.remove_prefix(lf + 1);
  }
  text = text.substr(0, text.find('\n'));
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  std::int32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return false;
  *cv1 = value;
  return true;
}

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

}  // namespace

std::string MakeSRecords(std::uint32_t base, const std::vector<std::uint8_t>& bytes,
                         std::size_t perRecord, std::int32_t* sum) {
  std::string out;
  if (sum != nullptr) *sum = 0;
  const std::string header = "RL4093 demo co-processor";
  Record(out, '0', 0, 2, reinterpret_cast<const std::uint8_t*>(header.data()), header.size(), sum);
  for (std::size_t offset = 0; offset < bytes.size(); offset += perRecord) {
    const std::size_t n = std::min(perRecord, bytes.size() - offset);
    Record(out, '2', base + static_cast<std::uint32_t>(offset), 3, bytes.data() + offset, n, sum);
  }
  Record(out, '8', base, 3, nullptr, 0, sum);
  return out;
}

ImageSet MakeImages() {
  ImageSet s;
  s.bootloader1 =
      Elf(24 * 1024, 0x5555u, 0x00000000u, Identified("bootloader 5.55.5 demo", "5.55.5"));
  // The bootstrap has no version file on the instrument, so it names no version either.
  s.bootstrap = Fill(8 * 1024, 0xB007u, "bootstrap v2 demo");
  s.bootloader2 =
      Elf(40 * 1024, 0x3000u, 0x00000000u, Identified("bootloader 3.00.0 demo", "3.0.0"));
  // The data image's name carries no version. It is the data set the demo instrument leaves the
  // factory with, version 1.0.9 (also the lowest the loader accepts without rewriting it).
  s.data = Fill(192 * 1024, 0xDA7Au, Identified("hddimg a0568 demo", "1.0.9"));
  s.application =
      Elf(96 * 1024, 0x0220u, 0x00100000u, Identified("application v02r00b20 demo", "2.0.20"));
  // The co-processor's program sits at the top of its flash. Its identification leads its
  // constants and goes into the data records: only they reach the flash, where the instrument
  // reads the version back (the S0 header is dropped by the co-processor's loader tool).
  s.coprocessorBase = 0xF0000;
  s.coprocessorBytes = Fill(12 * 1024, 0x0116u, Identified("", "1.4.20"));
  s.coprocessor = MakeSRecords(s.coprocessorBase, s.coprocessorBytes, 32, &s.coprocessorSum);
  return s;
}

namespace {

// The demo key's two halves, as `rl4093-tool release keygen` wrote them.
constexpr std::string_view kDemoKeyText =
    "secret=9ac2ffde9838d7fc5ce74850c8db85790c9ef48b724b3a7f0d9994001fc75567\n"
    "public=04f4aa3ed20dde127e822cb54137c556ca30a8548d6dc821905cc20c248c85b581fb95b46bc49a0b5a17c10"
    "0134898837bce36b813597192e14c4698b13987cf8a\n";
constexpr std::string_view kDemoKeysFolder = "keys";

std::string WriteText(const std::filesystem::path& path, const std::string& text) {
  return WriteFile(path, text.data(), text.size());
}

// Both systems sign (libcrypto, CNG): the demo signs the release it has just written.
std::string SignDemoRelease(const std::string& version) {
  const std::optional<EcKeyPair> key = DemoKey();
  if (!key) return "the demo key does not parse";
  std::string error;
  return SignRelease(version, *key, DemoManifest(), &error) ? "" : error;
}

}  // namespace

std::optional<EcKeyPair> DemoKey() {
  std::string problem;
  return ParsePrivateKey(kDemoKeyText, &problem);
}

ReleaseManifest DemoManifest() {
  ReleaseManifest manifest = DefaultManifest();
  manifest.name = "RL4093 demo release";
  // The simulated instrument reports the R.L 4093; the R.L 4092N (read as 4091) takes the same
  // firmware.
  manifest.models = {4093, 4091};
  manifest.date = "2024-01-01";
  return manifest;
}

std::string InstallDemoKeys(const std::string& programDir, const std::string& installedKeys) {
  namespace fs = std::filesystem;
  const fs::path keys = fs::path(programDir) / kDemoKeysFolder;
  std::error_code ec;
  const bool own = !installedKeys.empty() && fs::equivalent(keys, installedKeys, ec);
  if (!own && !installedKeys.empty()) {
    // Keys of an earlier run (an installation's since rotated or revoked) do not linger.
    fs::remove_all(keys, ec);
    if (ec) return "cannot remove " + keys.string() + ": " + ec.message();
  }
  fs::create_directories(keys, ec);
  if (ec) return "cannot create " + keys.string() + ": " + ec.message();
  if (!own && !installedKeys.empty() && fs::is_directory(installedKeys, ec)) {
    for (const fs::directory_entry& entry : fs::directory_iterator(installedKeys, ec)) {
      const std::string name = entry.path().filename().string();
      if (!entry.is_regular_file(ec) ||
          !(name.ends_with(kPublicKeySuffix) || name == kRevocationFile ||
            name == kRevocationSignatureFile))
        continue;
      fs::copy_file(entry.path(), keys / name, fs::copy_options::overwrite_existing, ec);
      if (ec) return "cannot copy " + entry.path().string() + ": " + ec.message();
    }
  }
  const std::optional<EcKeyPair> key = DemoKey();
  if (!key) return "the demo key does not parse";
  return WriteText(keys / (KeyIdOf(key->point) + std::string(kPublicKeySuffix)),
                   PublicKeyText(key->point));
}

std::string WriteImages(const std::string& programDir, const ImageSet& s) {
  namespace fs = std::filesystem;
  const fs::path version = fs::path(programDir) / kVersionFolder;
  std::error_code ec;
  fs::create_directories(version, ec);
  if (ec) return "cannot create " + version.string() + ": " + ec.message();
  struct File {
    const char* name;
    const void* data;
    std::size_t size;
  };
  const File files[] = {
      {"bootloader_V_5_55_5.elf", s.bootloader1.data(), s.bootloader1.size()},
      {"bootstrap-v2.bin", s.bootstrap.data(), s.bootstrap.size()},
      {"bootloader_V_3_00_0.elf", s.bootloader2.data(), s.bootloader2.size()},
      {"hddimg_a0568_EnSvFiEnEn.bin", s.data.data(), s.data.size()},
      {"application_v02r00b20.elf", s.application.data(), s.application.size()},
      {"tarvik_mixt_stdln-v01r04b20.mot", s.coprocessor.data(), s.coprocessor.size()},
  };
  std::string sums;
  Sha256 hasher;
  for (const File& f : files) {
    std::string failure = WriteFile(version / f.name, f.data, f.size);
    if (!failure.empty()) return failure;
    hasher.Update(f.data, f.size);
    const std::string digest = hasher.HexDigest();
    if (digest.empty()) return std::string("cannot compute the SHA-256 of ") + f.name;
    sums += digest + "  " + f.name + "\n";
  }
  if (std::string failure = WriteFile(version / kDigestFile, sums.data(), sums.size());
      !failure.empty())
    return failure;
  if (std::string failure = SignDemoRelease(version.string()); !failure.empty()) return failure;
  return InstallDemoKeys(programDir, "");
}

std::string CopyImages(const std::string& releaseDir, const std::string& programDir,
                       std::vector<std::string>* missing) {
  namespace fs = std::filesystem;
  const fs::path release(releaseDir);
  const fs::path version = fs::path(programDir) / kVersionFolder;
  std::error_code ec;
  if (!fs::is_directory(release, ec)) return releaseDir + " is not a folder";
  fs::create_directories(version, ec);
  if (ec) return "cannot create " + version.string() + ": " + ec.message();
  // Pointed at the demo's own version folder, the release is in place already; clearing the
  // destination first would delete it.
  const bool inPlace = fs::equivalent(release, version, ec);

  std::vector<std::string> names;
  for (const FirmwareImage& image : kFirmwareImages) names.emplace_back(image.name);
  const std::vector<std::string> releaseFiles{std::string(kDigestFile), std::string(kReleaseFile),
                                              std::string(kReleaseSignatureFile)};
  const std::size_t images = names.size();
  names.insert(names.end(), releaseFiles.begin(), releaseFiles.end());
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    const fs::path from = release / name;
    const bool present = fs::is_regular_file(from, ec);
    if (!present && i < images && missing != nullptr) missing->push_back(name);
    if (inPlace) continue;
    const fs::path to = version / name;
    fs::remove(to, ec);
    if (ec) return "cannot remove " + to.string() + ": " + ec.message();
    if (!present) continue;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) return "cannot copy " + from.string() + " to " + to.string() + ": " + ec.message();
  }
  return "";
}

ReleaseSum ReleaseCv1(const std::string& releaseDir) {
  namespace fs = std::filesystem;
  const fs::path release(releaseDir);
  ReleaseSum result;
  std::error_code ec;
  const fs::path settings = release / kSettingsFileName;
  if (fs::is_regular_file(settings, ec) && SettingsCv1(ReadText(settings), &result.cv1)) {
    result.from = ReleaseSum::From::kSettings;
    return result;
  }
  const auto coprocessor =
      std::find_if(kFirmwareImages.begin(), kFirmwareImages.end(),
                   [](const FirmwareImage& f) { return f.name.ends_with(".mot"); });
  const fs::path image = release / coprocessor->name;
  if (!fs::is_regular_file(image, ec)) return result;
  // A partial sum of a damaged image would only add a sum mismatch to the damage the loader's
  // check reports.
  const MotSum sum = SumOfMotFile(CurrentRun(), image.string());
  if (sum.read != 0) return result;
  result.cv1 = sum.sum;
  result.from = ReleaseSum::From::kImage;
  return result;
}

std::string WriteSettings(const std::string& programDir, int language, std::int32_t cv1,
                          bool allowUnsigned, const std::string& historyServer) {
  char text[128];
  // No driver installation, nothing selected yet, no carried co-processor version.
  std::snprintf(text, sizeof text,
                "0\r\n*\r\n0\r\n0\r\n0\r\n0\r\n*\r\n%d\r\n*\r\n0 0\r\n%d\r\n***\r\n", language,
                static_cast<int>(cv1));
  std::string body = text;
  if (allowUnsigned) body += std::string(kUnsignedKey) + "1\r\n";
  if (!historyServer.empty()) body += std::string(kHistoryKey) + historyServer + "\r\n";
  return WriteFile(std::filesystem::path(programDir) / kSettingsFileName, body.data(), body.size());
}

}  // namespace rl::demo

// The versions an update leaves behind. Each image carries its version as a marker in its own bytes
// (see sim/instrument.h); once the image is written, the version file the loader's readers query
// for that part of the instrument says that version, or is gone when the image does not say it.
// An erase takes the version away with the image: a partition being erased, or erased and not
// written again, has no version to report, and neither has a co-processor whose firmware was
// erased. The instrument must never go on reporting the version of an image it no longer holds:
// that would hide a wrong or unfinished update from the check that reads the versions again at its
// end, and from the next run, which decides from them what to write.
#include <algorithm>

#include "sim/impl.h"

namespace rl::sim {

namespace {

constexpr const char* kBootFile = "/usr/share/btb/.boot";
constexpr const char* kApplicationFile = "/usr/etc/.build";
constexpr const char* kCoprocessorFile = "/var/.idm16c";
// The data image's version lives on the file system of hdc, the one mounted on /mnt.
constexpr const char* kDataFileDevice = "/dev/hd/hdc";
constexpr const char* kDataFile = "etc/.build";

// The widest field the version files hold ("Version VVrRRbBB"); the bootloader's text
// ("vV.RR.B") has one digit less for V and B.
constexpr std::size_t kMaxFieldDigits = 2;
constexpr int kMaxBootDigitField = 9;

bool IsDigit(std::uint8_t c) { return c >= '0' && c <= '9'; }

// The "V.R.B" that starts at `i`, or nullopt when the text there is not one.
std::optional<Version> VersionAt(std::span<const std::uint8_t> bytes, std::size_t i) {
  Version version;
  int* const fields[] = {&version.v, &version.r, &version.b};
  for (std::size_t f = 0; f < 3; ++f) {
    if (f > 0) {
      if (i >= bytes.size() || bytes[i] != '.') return std::nullopt;
      ++i;
    }
    std::size_t digits = 0;
    int value = 0;
    for (; i < bytes.size() && IsDigit(bytes[i]); ++i, ++digits) {
      if (digits == kMaxFieldDigits) return std::nullopt;
      value = value * 10 + (bytes[i] - '0');
    }
    if (digits == 0) return std::nullopt;
    *fields[f] = value;
  }
  // "1.2.3.4" or "1.2.345" is some other text, not a shorter version.
  if (i < bytes.size() && (IsDigit(bytes[i]) || bytes[i] == '.')) return std::nullopt;
  return version;
}

}  // namespace

std::optional<Version> FindVersionMarker(std::span<const std::uint8_t> bytes) {
  const auto same = [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); };
  for (auto from = bytes.begin();;) {
    const auto at =
        std::search(from, bytes.end(), kVersionMarker.begin(), kVersionMarker.end(), same);
    if (at == bytes.end()) return std::nullopt;
    const auto after = static_cast<std::size_t>(at - bytes.begin()) + kVersionMarker.size();
    if (const std::optional<Version> version = VersionAt(bytes, after)) return version;
    from = at + 1;
  }
}

void Instrument::Impl::SetVersionFile(const std::string& device, std::optional<Version> version) {
  const long long t = ClockNow();
  // The version files of the bootloader and the application sit on the read-only root, which the
  // instrument itself rewrites.
  auto rootFile = [this, t](const char* path, const std::optional<std::string>& text) {
    if (text) {
      tree.Write(path, *text, t, true);
    } else {
      tree.Remove(path, true);
    }
  };
  if (device == "/dev/hd/hdb") {
    if (version && (version->v > kMaxBootDigitField || version->b > kMaxBootDigitField)) {
      version.reset();
    }
    bootloaderVersion = version;
    rootFile(kBootFile, version ? std::optional(BootFileText(*version)) : std::nullopt);
  } else if (device == "/dev/hd/hdc") {
    rootFile(kApplicationFile, version ? std::optional(BuildFileText(*version)) : std::nullopt);
  } else if (device == "/dev/hd/hdd") {
    // Whether or not /mnt is mounted just now: the next mount shows it.
    if (version) {
      tree.WriteOnDevice(kDataFileDevice, kDataFile, BuildFileText(*version), t);
    } else {
      tree.RemoveOnDevice(kDataFileDevice, kDataFile);
    }
  }
  // hdf holds the bootstrap, which has no version file.
}

void Instrument::Impl::ImageWritten(const std::string& device,
                                    const std::vector<std::uint8_t>& image) {
  SetVersionFile(device, FindVersionMarker(image));
}

void Instrument::Impl::EraseBegun(const std::string& device) {
  bootArea[device].clear();
  erased[device] = false;
  SetVersionFile(device, std::nullopt);
}

void Instrument::Impl::CoprocessorErased() { tree.Remove(kCoprocessorFile, true); }

void Instrument::Impl::CoprocessorProgrammed(const SRecordData& records) {
  // Records in address order; those that follow each other make one run of bytes, so that a marker
  // split across two records is still found.
  auto sorted = records.records;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::optional<Version> version;
  std::vector<std::uint8_t> run;
  std::uint32_t next = 0;
  const auto scan = [&] {
    if (!version) version = FindVersionMarker(run);
    run.clear();
  };
  for (const auto& [address, bytes] : sorted) {
    if (!run.empty() && address != next) scan();
    run.insert(run.end(), bytes.begin(), bytes.end());
    next = address + static_cast<std::uint32_t>(bytes.size());
  }
  scan();
  if (version) {
    tree.Write(kCoprocessorFile, Idm16cFileText(*version), ClockNow(), true);
  } else {
    tree.Remove(kCoprocessorFile, true);
  }
}

}  // namespace rl::sim

// The demo's firmware images: made here, from a fixed seed, so that every demo run programs the
// same bytes and nothing is taken from elsewhere.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "image/release.h"

namespace rl::demo {

struct ImageSet {
  // Bytes of the binary images as written to the "version" folder.
  std::vector<std::uint8_t> bootloader1, bootstrap, bootloader2, data, application;
  std::string coprocessor;  // S-record text
  // Sum of the co-processor image's record bytes as the loader's image check computes it: count,
  // address and data bytes of every record that carries data.
  std::int32_t coprocessorSum = 0;
  // The co-processor bytes by address, for comparing with the simulated flash.
  std::uint32_t coprocessorBase = 0;
  std::vector<std::uint8_t> coprocessorBytes;
};

// Deterministic images of modest size (a demo update stays short). Each names its version in its
// bytes as "RL4093-VERSION=V.R.B" followed by a NUL, the marker the instrument reads back once the
// image is written: the version its file name says, 1.0.9 for the data image (its name says none);
// the bootstrap, which has no version file, carries none.
ImageSet MakeImages();

// Motorola S-records (S0 header, S2 data records of `perRecord` bytes, S8 end) for `bytes` at
// `base`. `sum` receives the loader's image-check sum of the text.
std::string MakeSRecords(std::uint32_t base, const std::vector<std::uint8_t>& bytes,
                         std::size_t perRecord, std::int32_t* sum);

// The demo's maker key. It is published with the demo's source, so it proves nothing about who
// made a release: only the demo's own loader, in its own program folder, holds its public key.
// nullopt only for a build whose constant was damaged.
std::optional<EcKeyPair> DemoKey();
// The release the demo makes of its images: one name, the models the simulated instrument may
// report, a fixed date (the images never change either).
ReleaseManifest DemoManifest();

// The keys folder of the demo's loader (`programDir`/keys, where the loader beside that folder
// looks): the demo key's public key and, when `installedKeys` names another folder, the
// installed loader's maker keys with its revocation list, so that a maker's release rehearsed
// with --images meets the same check as on the instrument's PC. Made afresh, except when it is
// `installedKeys` itself, which only gains the demo key. Returns "" or the reason it failed.
std::string InstallDemoKeys(const std::string& programDir, const std::string& installedKeys);

// Writes the six files of the "version" folder into `programDir`/version, the SHA256SUMS list of
// them that a release carries, and signs the release with the demo key (RELEASE, RELEASE.sig);
// the demo key's public key goes into `programDir`/keys. Returns "" or the reason it failed.
std::string WriteImages(const std::string& programDir, const ImageSet& images);

// Puts a release's images in place of the generated ones: the six images of `releaseDir` and its
// SHA256SUMS, RELEASE and RELEASE.sig, when it has them, are copied byte for byte into
// `programDir`/version. What the release lacks (or holds as something other than a file) stays
// missing there, a file left by an earlier run included, so that the loader meets the release
// exactly as it is. `missing` receives the names of the images left out. Returns "" or the reason
// it failed.
std::string CopyImages(const std::string& releaseDir, const std::string& programDir,
                       std::vector<std::string>* missing);

// The carried co-processor sum (CV1) for a release folder, and where it came from.
struct ReleaseSum {
  enum class From {
    kSettings,  // line 11 of the release's own settings file
    kImage,     // the sum of its co-processor image
    kNone,      // neither: the image is missing or does not parse, and CV1 stays 0
  };
  std::int32_t cv1 = 0;
  From from = From::kNone;
};
// A settings file in the release folder whose CV1 line holds a number decides; otherwise the
// co-processor image's sum as the loader's image check computes it. Reads the image through the
// loader's S-record reader, so it must not run while an update is running.
ReleaseSum ReleaseCv1(const std::string& releaseDir);

// Writes the loader's settings file for the demo: no driver installation, the given language,
// and the co-processor image's sum as the carried check value; with `allowUnsigned` the line that
// lets an unsigned release through, with `historyServer` the line that names a history server.
std::string WriteSettings(const std::string& programDir, int language, std::int32_t cv1,
                          bool allowUnsigned = false, const std::string& historyServer = {});

}  // namespace rl::demo

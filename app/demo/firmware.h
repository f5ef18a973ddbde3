// The demo's firmware images: made here, from a fixed seed, so that every demo run programs the
// same bytes and nothing is taken from elsewhere.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

// Deterministic images of modest size (a demo update stays short).
ImageSet MakeImages();

// Motorola S-records (S0 header, S2 data records of `perRecord` bytes, S8 end) for `bytes` at
// `base`. `sum` receives the loader's image-check sum of the text.
std::string MakeSRecords(std::uint32_t base, const std::vector<std::uint8_t>& bytes,
                         std::size_t perRecord, std::int32_t* sum);

// Writes the six files of the "version" folder into `programDir`/version. Returns "" or the
// reason it failed.
std::string WriteImages(const std::string& programDir, const ImageSet& images);

// Writes the loader's settings file for the demo: no driver installation, the given language,
// and the co-processor image's sum as the carried check value.
std::string WriteSettings(const std::string& programDir, int language, std::int32_t cv1);

}  // namespace rl::demo

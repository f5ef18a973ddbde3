#include "app/demo/firmware.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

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

// The ".elf" images start like the real ones so that a look at them with a hex viewer is not
// misleading; the loader sends them whole and never interprets them.
std::vector<std::uint8_t> Elf(std::size_t size, std::uint32_t seed, const std::string& tag) {
  return Fill(size, seed,
              std::string("\x7f"
                          "ELF\x01\x01\x01",
                          7) +
                  std::string(9, '\0') + tag);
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
  s.bootloader1 = Elf(24 * 1024, 0x5555u, "bootloader 5.55.5 demo");
  s.bootstrap = Fill(8 * 1024, 0xB007u, "bootstrap v2 demo");
  s.bootloader2 = Elf(40 * 1024, 0x3000u, "bootloader 3.00.0 demo");
  s.data = Fill(192 * 1024, 0xDA7Au, "hddimg a0568 demo");
  s.application = Elf(96 * 1024, 0x0220u, "application v02r00b20 demo");
  // The co-processor's program sits at the top of its flash.
  s.coprocessorBase = 0xF0000;
  s.coprocessorBytes = Fill(12 * 1024, 0x0116u, "");
  s.coprocessor = MakeSRecords(s.coprocessorBase, s.coprocessorBytes, 32, &s.coprocessorSum);
  return s;
}

std::string WriteImages(const std::string& programDir, const ImageSet& s) {
  namespace fs = std::filesystem;
  const fs::path version = fs::path(programDir) / "version";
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
  for (const File& f : files) {
    std::string failure = WriteFile(version / f.name, f.data, f.size);
    if (!failure.empty()) return failure;
  }
  return "";
}

std::string WriteSettings(const std::string& programDir, int language, std::int32_t cv1) {
  char text[128];
  // No driver installation, nothing selected yet, no carried co-processor version.
  std::snprintf(text, sizeof text,
                "0\r\n*\r\n0\r\n0\r\n0\r\n0\r\n*\r\n%d\r\n*\r\n0 0\r\n%d\r\n***\r\n", language,
                static_cast<int>(cv1));
  const std::string body = text;
  return WriteFile(std::filesystem::path(programDir) / "RL4093-loader.ini", body.data(),
                   body.size());
}

}  // namespace rl::demo

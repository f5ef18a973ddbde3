// A "version" folder holding the six firmware images in good order, written from scratch so that
// each test can damage exactly one thing: ELF headers of both classes and byte orders with their
// header tables inside the file, a co-processor image of S0/S2/S8 records in its window, and
// arbitrary bytes for the binary images.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace rl::test {

inline constexpr std::string_view kBoot555 = "bootloader_V_5_55_5.elf";
inline constexpr std::string_view kBootstrap = "bootstrap-v2.bin";
inline constexpr std::string_view kBoot300 = "bootloader_V_3_00_0.elf";
inline constexpr std::string_view kDataImage = "hddimg_a0568_EnSvFiEnEn.bin";
inline constexpr std::string_view kDataCopy = "hddimg_a0568.bin";
inline constexpr std::string_view kApplication = "application_v02r00b20.elf";
inline constexpr std::string_view kCoprocessor = "tarvik_mixt_stdln-v01r04b20.mot";
inline constexpr std::string_view kImageOrder[] = {kBoot555,   kBootstrap,   kBoot300,
                                                   kDataImage, kApplication, kCoprocessor};

// One S-record line: type, address (2, 3 or 4 bytes by type), data, checksum.
std::string SRecord(int type, std::uint32_t address, const std::vector<std::uint8_t>& data);
// The sum the loader keeps for an image: count, address and data bytes of every record that
// carries data, worked out here from the format alone.
std::uint32_t SRecordSum(int type, std::uint32_t address, const std::vector<std::uint8_t>& data);

struct ElfShape {
  bool is64 = false;
  bool msb = false;  // big-endian
  int segments = 1;  // program headers, right after the ELF header
  int sections = 0;  // section headers, at the end of the file (none when 0)
  std::size_t payload = 64;
};
// Every program header is a loadable segment holding a share of the payload; section 0 is the null
// section, the last one a .bss (SHT_NOBITS) that reaches 64 KiB past the end of the file, and those
// between are sections of the file (SHT_PROGBITS) sharing the payload out.
std::string MakeElf(const ElfShape& shape);
inline constexpr std::size_t kBssSize = 0x10000;
// Where a program header holds p_offset and p_filesz, and a section header sh_offset and sh_size.
struct ElfOffsets {
  std::size_t header, programEntry, sectionEntry, word;
  std::size_t segmentOffset, segmentFileSize, sectionOffset, sectionSize;
};
ElfOffsets ElfOffsetsOf(bool is64);
// Overwrites an unsigned field of `width` bytes in the file's byte order.
void PutElfField(std::string& elf, std::size_t at, std::size_t width, std::uint64_t value);
// Where program header `i` and section header `i` of a file made by MakeElf begin.
std::size_t ProgramHeaderAt(const std::string& elf, int i);
std::size_t SectionHeaderAt(const std::string& elf, int i);

class ImageFolder {
 public:
  explicit ImageFolder(std::filesystem::path dir);

  const std::filesystem::path& dir() const { return dir_; }
  std::string Path(std::string_view name) const { return (dir_ / std::string(name)).string(); }
  std::string Read(std::string_view name) const;
  void Write(std::string_view name, const std::string& bytes) const;
  // Runs `command` (a shell command line) in the folder; its exit status.
  int RunHere(const std::string& command) const;

  // The co-processor image's lines and the sum its records give.
  const std::vector<std::string>& motLines() const { return motLines_; }
  std::uint32_t motSum() const { return motSum_; }
  void WriteMot(const std::vector<std::string>& lines) const;

 private:
  std::filesystem::path dir_;
  std::vector<std::string> motLines_;
  std::uint32_t motSum_ = 0;
};

// What a shell command line writes on its standard output.
std::string CommandOutput(const std::string& command);

// sha256sum's digest of a file.
std::string Sha256SumOf(const std::string& path);

}  // namespace rl::test

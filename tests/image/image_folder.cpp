/*
 * Builds the test images byte by byte: S-record lines with their checksums and the sum the loader
 * keeps over their bytes, and ELF files of either class and byte order whose fields are all
 * written through PutElfField in the order given by byte 5. MakeElf lays out the ELF header, the
 * program headers, the payload and then the section headers, and ProgramHeaderAt and
 * SectionHeaderAt read the table offsets back so a test can find a field to damage. The
 * ImageFolder constructor writes every image of kImageOrder and keeps the .mot lines and their
 * sum, so tests can rewrite single lines.
 */
#include "tests/image/image_folder.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <utility>

namespace rl::test {
namespace {

// S0, S1 and S9 carry 2 address bytes, S2 and S8 carry 3, and every other type, S3 and S7
// included, carries 4.
int AddressBytes(int type) {
  switch (type) {
    case 0:
    case 1:
    case 9:
      return 2;
    case 2:
    case 8:
      return 3;
    default:
      return 4;
  }
}

// The checksum byte is not included here, but the count covers it: an S2 record with 4 data bytes
// gets a count of 3 + 4 + 1 = 8. The address follows, most significant byte first.
std::vector<std::uint8_t> RecordBytes(int type, std::uint32_t address,
                                      const std::vector<std::uint8_t>& data) {
  const int n = AddressBytes(type);
  std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(n + data.size() + 1)};
  for (int i = n - 1; i >= 0; --i) bytes.push_back(static_cast<std::uint8_t>(address >> (8 * i)));
  bytes.insert(bytes.end(), data.begin(), data.end());
  return bytes;
}

// A fixed seed gives the same bytes on every run, so the images and their digests can be
// reproduced.
std::string Bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

// ELF header fields, by class: offset in the header.
struct Fields {
  std::size_t header, phent, shent, entry, phoff, shoff, flags, ehsize, phentsize, phnum, shentsize,
      shnum, shstrndx;
};
constexpr Fields kFields32{52, 32, 40, 24, 28, 32, 36, 40, 42, 44, 46, 48, 50};
constexpr Fields kFields64{64, 56, 64, 24, 32, 40, 48, 52, 54, 56, 58, 60, 62};

}  // namespace

// The checksum is the one's complement of the low byte of the sum of the count, address and data
// bytes. For example, S1 with address 0 and no data has count 3, so it gives "S1030000FC".
std::string SRecord(int type, std::uint32_t address, const std::vector<std::uint8_t>& data) {
  const std::vector<std::uint8_t> bytes = RecordBytes(type, address, data);
  unsigned sum = 0;
  std::string line = "S" + std::to_string(type);
  char two[3];
  for (std::uint8_t b : bytes) {
    sum += b;
    std::snprintf(two, sizeof two, "%02X", b);
    line += two;
  }
  std::snprintf(two, sizeof two, "%02X", ~sum & 0xFF);
  return line + two;
}

std::uint32_t SRecordSum(int type, std::uint32_t address, const std::vector<std::uint8_t>& data) {
  // Records without data (S5, S7 to S9 and empty ones) add nothing, so the S8 end record never
  // changes the sum.
  if (data.empty() || type > 3) return 0;
  std::uint32_t sum = 0;
  for (std::uint8_t b : RecordBytes(type, address, data)) sum += b;
  return sum;
}

void PutElfField(std::string& elf, std::size_t at, std::size_t width, std::uint64_t value) {
  // When byte 5 is 2 the file is big-endian, so the least significant byte goes last. For example,
  // 0x1234 written at 18 with width 2 puts 0x12 at 18 and 0x34 at 19.
  const bool msb = elf[5] == 2;
  for (std::size_t i = 0; i < width; ++i) {
    const auto byte = static_cast<char>(value >> (8 * i));
    elf[msb ? at + width - 1 - i : at + i] = byte;
  }
}

namespace {

std::uint64_t ElfField(const std::string& elf, std::size_t at, std::size_t width) {
  const bool msb = elf[5] == 2;
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    // The mirror of PutElfField: the most significant byte is read first and shifted up.
    const auto byte = static_cast<unsigned char>(elf[msb ? at + i : at + width - 1 - i]);
    value = value << 8 | byte;
  }
  return value;
}

}  // namespace

std::size_t ProgramHeaderAt(const std::string& elf, int i) {
  const bool is64 = elf[4] == 2;
  const Fields& f = is64 ? kFields64 : kFields32;
  // e_phoff is 8 bytes wide in ELF64 and 4 bytes in ELF32; entry i lies i entry sizes past it.
  return ElfField(elf, f.phoff, is64 ? 8 : 4) + static_cast<std::size_t>(i) * f.phent;
}

std::size_t SectionHeaderAt(const std::string& elf, int i) {
  const bool is64 = elf[4] == 2;
  const Fields& f = is64 ? kFields64 : kFields32;
  return ElfField(elf, f.shoff, is64 ? 8 : 4) + static_cast<std::size_t>(i) * f.shent;
}

ElfOffsets ElfOffsetsOf(bool is64) {
  // In ELF64, p_offset is at 8, p_filesz at 32, sh_offset at 24 and sh_size at 32. In ELF32,
  // p_offset is at 4, p_filesz at 16, sh_offset at 16 and sh_size at 20.
  return is64 ? ElfOffsets{64, 56, 64, 8, 8, 32, 24, 32} : ElfOffsets{52, 32, 40, 4, 4, 16, 16, 20};
}

std::string MakeElf(const ElfShape& shape) {
  const Fields& f = shape.is64 ? kFields64 : kFields32;
  const ElfOffsets o = ElfOffsetsOf(shape.is64);
  const std::size_t word = o.word;
  const std::size_t phoff = f.header;
  // For example, ELF32 with one segment and a 64-byte payload gives phoff 52, payloadAt 84 and
  // shoff 148, so with no sections the file is 148 bytes long.
  const std::size_t payloadAt = phoff + shape.segments * f.phent;
  const std::size_t shoff = payloadAt + shape.payload;
  std::string elf(shoff + shape.sections * f.shent, '\0');
  const std::string payload = Bytes(shape.payload, 4093);
  std::copy(payload.begin(), payload.end(), elf.begin() + payloadAt);
  elf[0] = 0x7F;
  elf[1] = 'E';
  elf[2] = 'L';
  elf[3] = 'F';
  elf[4] = shape.is64 ? 2 : 1;
  elf[5] = shape.msb ? 2 : 1;
  elf[6] = 1;                   // version
  PutElfField(elf, 16, 2, 2);   // executable
  PutElfField(elf, 18, 2, 40);  // ARM
  PutElfField(elf, 20, 4, 1);
  PutElfField(elf, f.entry, word, 0x8000);
  // An empty table is recorded with offset 0.
  PutElfField(elf, f.phoff, word, shape.segments ? phoff : 0);
  PutElfField(elf, f.shoff, word, shape.sections ? shoff : 0);
  PutElfField(elf, f.ehsize, 2, f.header);
  PutElfField(elf, f.phentsize, 2, f.phent);
  PutElfField(elf, f.phnum, 2, shape.segments);
  PutElfField(elf, f.shentsize, 2, f.shent);
  PutElfField(elf, f.shnum, 2, shape.sections);
  PutElfField(elf, f.shstrndx, 2, 0);

  // The payload is shared out among the loadable segments, one piece each, the last taking the
  // rest; the sections after the null one cover the same pieces, and the last section is a .bss
  // that starts at the end of the payload and reaches far past the end of the file.
  const auto piece = [&](int i, int of) {
    // For example, 64 bytes shared among 3 segments give pieces of 21, 21 and 22 bytes, starting
    // at payloadAt, payloadAt + 21 and payloadAt + 42.
    const std::size_t size = shape.payload / static_cast<std::size_t>(of);
    const std::size_t at = payloadAt + static_cast<std::size_t>(i) * size;
    return std::pair<std::size_t, std::size_t>(at,
                                               i == of - 1 ? payloadAt + shape.payload - at : size);
  };
  for (int i = 0; i < shape.segments; ++i) {
    const std::size_t entry = phoff + static_cast<std::size_t>(i) * f.phent;
    const auto [at, size] = piece(i, shape.segments);
    PutElfField(elf, entry, 4, 1);  // PT_LOAD
    PutElfField(elf, entry + o.segmentOffset, word, at);
    PutElfField(elf, entry + o.segmentFileSize, word, size);
    // p_vaddr, p_paddr and p_memsz follow p_offset in ELF32; p_vaddr, p_paddr, then p_filesz
    // and p_memsz in ELF64.
    PutElfField(elf, entry + o.segmentOffset + word, word, 0x8000 + at);
    PutElfField(elf, entry + o.segmentOffset + 2 * word, word, 0x8000 + at);
    PutElfField(elf, entry + o.segmentFileSize + word, word, size);
  }
  // With 3 sections, section 1 takes the whole payload. With 2 or fewer sections, the progbits < 1
  // branch below keeps piece from dividing by zero.
  const int progbits = shape.sections - 2;  // after the null section, before the .bss
  for (int i = 1; i < shape.sections; ++i) {
    const std::size_t entry = shoff + static_cast<std::size_t>(i) * f.shent;
    const bool bss = i == shape.sections - 1;
    const auto [at, size] = bss || progbits < 1
                                ? std::pair<std::size_t, std::size_t>(shoff, kBssSize)
                                : piece(i - 1, progbits);
    PutElfField(elf, entry + 4, 4, bss ? 8 : 1);  // SHT_NOBITS or SHT_PROGBITS
    PutElfField(elf, entry + 8, word,
                bss ? 3 : 6);  // SHF_WRITE|SHF_ALLOC or SHF_ALLOC|SHF_EXECINSTR
    PutElfField(elf, entry + o.sectionOffset, word, at);
    PutElfField(elf, entry + o.sectionSize, word, size);
  }
  return elf;
}

ImageFolder::ImageFolder(std::filesystem::path dir) : dir_(std::move(dir)) {
  std::filesystem::create_directories(dir_);
  // The ELF images cover ELF32 little-endian without sections, ELF64 big-endian, and ELF64
  // little-endian with several segments and sections.
  Write(kBoot555, MakeElf({.is64 = false, .msb = false, .segments = 1, .sections = 0}));
  Write(kBootstrap, Bytes(300, 1));
  Write(kBoot300, MakeElf({.is64 = true, .msb = true, .segments = 2, .sections = 3}));
  Write(kDataImage, Bytes(5000, 2));
  Write(kApplication, MakeElf({.is64 = true, .msb = false, .segments = 3, .sections = 5}));

  const std::vector<std::uint8_t> header{'t', 'a', 'r', 'v', 'i', 'k'};
  const std::vector<std::uint8_t> first{0x12, 0x34, 0x56, 0x78};
  const std::vector<std::uint8_t> last{0xAB, 0xCD};
  // The two data records are 0x80000 to 0x80003 and 0xFFFFE to 0xFFFFF, at either edge of the
  // window the tests probe. The S8 end record closes the file.
  motLines_ = {SRecord(0, 0, header), SRecord(2, 0x80000, first), SRecord(2, 0xFFFFE, last),
               SRecord(8, 0x80000, {})};
  // The S8 record contributes 0 to the sum, so adding only the three data-carrying records gives
  // the same total.
  motSum_ = SRecordSum(0, 0, header) + SRecordSum(2, 0x80000, first) + SRecordSum(2, 0xFFFFE, last);
  WriteMot(motLines_);
}

std::string ImageFolder::Read(std::string_view name) const {
  std::ifstream in(Path(name), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void ImageFolder::Write(std::string_view name, const std::string& bytes) const {
  // The stream is a temporary, so the file is closed and complete when the statement ends.
  std::ofstream(Path(name), std::ios::binary | std::ios::trunc) << bytes;
}

void ImageFolder::WriteMot(const std::vector<std::string>& lines) const {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  Write(kCoprocessor, text);
}

int ImageFolder::RunHere(const std::string& command) const {
  // The cd runs first so that relative file names in the command resolve inside the folder. The
  // result is the value std::system returns.
  return std::system(("cd '" + dir_.string() + "' && " + command).c_str());
}

std::string CommandOutput(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  return out;
}

std::string Sha256SumOf(const std::string& path) {
  const std::string out = CommandOutput("sha256sum '" + path + "'");
  // sha256sum prints the digest followed by a space, so the digest is the text before the first
  // space; with no output the result is empty.
  return out.substr(0, out.find(' '));
}

}  // namespace rl::test

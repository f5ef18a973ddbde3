// The pre-flight check of the firmware images of a "version" folder.
#include "image/preflight.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "image/srecord.h"
#include "platform/files.h"
#include "platform/sha256.h"
#include "shell/catalogue.h"
#include "shell/log.h"
#include "shell/reporter.h"
#include "shell/run_context.h"
#include "shell/settings.h"
#include "shell/startup.h"

namespace rl {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kReadChunk = 1 << 16;

// --- ELF ----------------------------------------------------------------------------------------

constexpr std::array<unsigned char, 4> kElfMagic = {0x7F, 'E', 'L', 'F'};
constexpr std::size_t kElfClassAt = 4;
constexpr std::size_t kElfDataAt = 5;
constexpr std::size_t kElfIdentChecked = 6;  // magic, class and data encoding
constexpr unsigned char kElfClass32 = 1;
constexpr unsigned char kElfClass64 = 2;
constexpr unsigned char kElfDataLsb = 1;
constexpr unsigned char kElfDataMsb = 2;

// Where the fields that locate the header tables, the segments and the sections lie, for one ELF
// class. Offsets and sizes are "words": 4 bytes in ELF32, 8 in ELF64.
struct ElfLayout {
  const char* name;
  std::size_t headerSize;
  std::size_t wordWidth;
  std::size_t phoffAt, shoffAt, phentsizeAt, phnumAt, shentsizeAt, shnumAt;
  std::size_t programEntrySize, sectionEntrySize;
  std::size_t segmentOffsetAt, segmentFileSizeAt;  // p_offset, p_filesz in a program header
  std::size_t sectionOffsetAt, sectionSizeAt;      // sh_offset, sh_size in a section header
};
constexpr ElfLayout kElf32{"ELF32", 52, 4, 28, 32, 42, 44, 46, 48, 32, 40, 4, 16, 16, 20};
constexpr ElfLayout kElf64{"ELF64", 64, 8, 32, 40, 54, 56, 58, 60, 56, 64, 8, 32, 24, 32};
// p_type and sh_type: 4 bytes, at the same place in both classes.
constexpr std::size_t kElfSegmentTypeAt = 0;
constexpr std::size_t kElfSectionTypeAt = 4;
constexpr std::size_t kElfTypeWidth = 4;
constexpr std::uint64_t kElfSegmentLoad = 1;    // PT_LOAD
constexpr std::uint64_t kElfSectionNull = 0;    // SHT_NULL: an unused entry, no bytes
constexpr std::uint64_t kElfSectionNoBits = 8;  // SHT_NOBITS: memory only (.bss), no file bytes

// --- S-records ----------------------------------------------------------------------------------

// The co-processor's flash as the loader fills it from the image (ReadHexFile, mode 0).
constexpr std::uint64_t kCoprocessorWindowBase = 0x80000;
constexpr std::uint64_t kCoprocessorWindowSize = kBufferSize;
// Address bytes of each record type the reader accepts; 0 for the types it refuses.
constexpr std::array<int, 10> kSrecAddressBytes = {2, 2, 3, 4, 0, 0, 0, 4, 3, 2};
constexpr int kSrecFirstEndType = 7;
constexpr unsigned kSrecGoodSum = 0xFF;

std::string Hex(std::uint64_t value, int digits) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(value));
  return text;
}

// A byte as the log can show it: the character itself when printable.
std::string ShowByte(unsigned char c) {
  if (c >= 0x20 && c < 0x7F) return std::string("'") + static_cast<char>(c) + "'";
  return Hex(c, 2);
}

int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void Refuse(ImageVerdict& v, ImageFault fault, std::string detail) {
  v.fault = fault;
  v.detail = std::move(detail);
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// The checks every file passes: there, a regular file, read whole, not empty. Size and digest are
// recorded; each chunk read also goes to `sink`, so that no image is read twice for its content.
void ReadWhole(ImageVerdict& v, const std::function<void(std::string_view)>& sink) {
  std::error_code ec;
  const fs::file_status status = fs::status(v.path, ec);
  if (status.type() == fs::file_type::not_found)
    return Refuse(v, ImageFault::kMissing, "no such file");
  if (status.type() == fs::file_type::none)
    return Refuse(v, ImageFault::kUnreadable, "cannot be examined: " + ec.message());
  if (status.type() == fs::file_type::directory)
    return Refuse(v, ImageFault::kNotRegular, "a folder is in place of the file");
  if (status.type() != fs::file_type::regular)
    return Refuse(v, ImageFault::kNotRegular, "a device, pipe or socket is in place of the file");
  const std::uintmax_t size = fs::file_size(v.path, ec);
  if (ec) return Refuse(v, ImageFault::kUnreadable, "cannot be sized: " + ec.message());
  v.size = size;

  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(v.path.c_str(), "rb"));
  if (!file)
    return Refuse(v, ImageFault::kUnreadable,
                  std::string("cannot be opened: ") + std::strerror(errno));
  Sha256 hasher;
  std::array<char, kReadChunk> chunk;
  std::uint64_t read = 0;
  for (;;) {
    const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), file.get());
    hasher.Update(chunk.data(), got);
    if (sink) sink(std::string_view(chunk.data(), got));
    read += got;
    if (got < chunk.size()) break;
  }
  if (std::ferror(file.get()))
    return Refuse(v, ImageFault::kUnreadable,
                  "read error after " + std::to_string(read) + " of " + std::to_string(size) +
                      " bytes: " + std::strerror(errno));
  // Another program still writing the file (a copy in progress) shows as a size that moved.
  if (read != size)
    return Refuse(
        v, ImageFault::kUnreadable,
        "read " + std::to_string(read) + " bytes of a " + std::to_string(size) + "-byte file");
  v.sha256 = hasher.HexDigest();
  if (v.sha256.empty()) return Refuse(v, ImageFault::kUnreadable, "SHA-256 could not be computed");
  if (size == 0) return Refuse(v, ImageFault::kEmpty, "0 bytes");
}

// Reads an unsigned field of `width` bytes in the file's own byte order.
std::uint64_t ElfField(std::string_view head, std::size_t at, std::size_t width, bool msb) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    const auto byte = static_cast<unsigned char>(head[msb ? at + i : at + width - 1 - i]);
    value = value << 8 | byte;
  }
  return value;
}

// Whether `bytes` bytes from `offset` end inside a file of `fileSize` bytes. Both come from the
// file itself: a damaged offset or size must not wrap around to a small end.
bool RangeFits(std::uint64_t offset, std::uint64_t bytes, std::uint64_t fileSize) {
  return offset <= fileSize && bytes <= fileSize - offset;
}

// Whether `count` entries of `entrySize` bytes from `offset` end inside the file.
bool TableFits(std::uint64_t offset, std::uint64_t count, std::uint64_t entrySize,
               std::uint64_t fileSize) {
  if (count != 0 && entrySize > UINT64_MAX / count) return false;
  return RangeFits(offset, count * entrySize, fileSize);
}

std::string PastTheEnd(std::uint64_t fileSize) {
  return "reaches past the end of the " + std::to_string(fileSize) + "-byte file";
}

// `file` is the whole file. A loader of the image copies every loadable segment's bytes out of
// the file, and the tools that make and inspect the images read every section: a file cut after
// its header tables still has to hold all of those, or half an application would be written.
void CheckElf(ImageVerdict& v, std::string_view file) {
  for (std::size_t i = 0; i < kElfMagic.size() && i < file.size(); ++i) {
    if (static_cast<unsigned char>(file[i]) != kElfMagic[i])
      return Refuse(v, ImageFault::kElfIdent,
                    "byte " + std::to_string(i) + " is " +
                        ShowByte(static_cast<unsigned char>(file[i])) + ", the ELF magic has " +
                        ShowByte(kElfMagic[i]));
  }
  if (file.size() > kElfClassAt) {
    const auto cls = static_cast<unsigned char>(file[kElfClassAt]);
    if (cls != kElfClass32 && cls != kElfClass64)
      return Refuse(v, ImageFault::kElfIdent,
                    "class " + std::to_string(cls) + " (1 is ELF32, 2 is ELF64)");
  }
  if (file.size() > kElfDataAt) {
    const auto data = static_cast<unsigned char>(file[kElfDataAt]);
    if (data != kElfDataLsb && data != kElfDataMsb)
      return Refuse(
          v, ImageFault::kElfIdent,
          "data encoding " + std::to_string(data) + " (1 is little-endian, 2 is big-endian)");
  }
  if (file.size() < kElfIdentChecked)
    return Refuse(
        v, ImageFault::kElfTruncated,
        "the file ends inside the ELF identification, after " + std::to_string(v.size) + " bytes");

  const ElfLayout& layout =
      static_cast<unsigned char>(file[kElfClassAt]) == kElfClass32 ? kElf32 : kElf64;
  const bool msb = static_cast<unsigned char>(file[kElfDataAt]) == kElfDataMsb;
  const std::uint64_t size = file.size();
  if (size < layout.headerSize)
    return Refuse(v, ImageFault::kElfTruncated,
                  std::to_string(size) + " bytes, shorter than the " +
                      std::to_string(layout.headerSize) + "-byte " + layout.name + " header");

  // Counts of 0 (sections) and 0xFFFF (segments) may stand for larger ones kept in section 0;
  // firmware images are nowhere near those numbers, so the counts are taken as written.
  struct Table {
    const char* name;
    const char* entry;
    std::uint64_t offset, count, entrySize;
    std::size_t classEntrySize;
    bool present() const { return offset != 0 && count != 0; }
  };
  const Table program{"program header table",
                      "program header",
                      ElfField(file, layout.phoffAt, layout.wordWidth, msb),
                      ElfField(file, layout.phnumAt, 2, msb),
                      ElfField(file, layout.phentsizeAt, 2, msb),
                      layout.programEntrySize};
  const Table section{"section header table",
                      "section header",
                      ElfField(file, layout.shoffAt, layout.wordWidth, msb),
                      ElfField(file, layout.shnumAt, 2, msb),
                      ElfField(file, layout.shentsizeAt, 2, msb),
                      layout.sectionEntrySize};
  for (const Table* t : {&program, &section}) {
    if (!t->present()) continue;  // the image has no such table
    // An entry size of 0 or 1 makes any count of entries fit in a few bytes, and a reader that
    // trusts it takes the following bytes, or the header itself, for the entries.
    if (t->entrySize != t->classEntrySize)
      return Refuse(v, ImageFault::kElfIdent,
                    std::string(t->entry) + " entries of " + std::to_string(t->entrySize) +
                        " bytes, where " + layout.name + " has " +
                        std::to_string(t->classEntrySize));
    if (!TableFits(t->offset, t->count, t->entrySize, size))
      return Refuse(v, ImageFault::kElfTruncated,
                    std::string(t->name) + " (" + std::to_string(t->count) + " entries of " +
                        std::to_string(t->entrySize) + " bytes at offset " +
                        std::to_string(t->offset) + ") " + PastTheEnd(size));
  }

  // The tables are inside the file: every entry can be read.
  const auto entryField = [&](const Table& t, std::uint64_t index, std::size_t at,
                              std::size_t width) {
    return ElfField(file, static_cast<std::size_t>(t.offset + index * t.entrySize) + at, width,
                    msb);
  };
  for (std::uint64_t i = 0; program.present() && i < program.count; ++i) {
    if (entryField(program, i, kElfSegmentTypeAt, kElfTypeWidth) != kElfSegmentLoad) continue;
    const std::uint64_t offset = entryField(program, i, layout.segmentOffsetAt, layout.wordWidth);
    const std::uint64_t bytes = entryField(program, i, layout.segmentFileSizeAt, layout.wordWidth);
    if (!RangeFits(offset, bytes, size))
      return Refuse(v, ImageFault::kElfTruncated,
                    "loadable segment " + std::to_string(i) + " (" + std::to_string(bytes) +
                        " bytes of the file at offset " + std::to_string(offset) + ") " +
                        PastTheEnd(size));
  }
  for (std::uint64_t i = 0; section.present() && i < section.count; ++i) {
    const std::uint64_t type = entryField(section, i, kElfSectionTypeAt, kElfTypeWidth);
    if (type == kElfSectionNull || type == kElfSectionNoBits) continue;
    const std::uint64_t offset = entryField(section, i, layout.sectionOffsetAt, layout.wordWidth);
    const std::uint64_t bytes = entryField(section, i, layout.sectionSizeAt, layout.wordWidth);
    if (!RangeFits(offset, bytes, size))
      return Refuse(v, ImageFault::kElfTruncated,
                    "section " + std::to_string(i) + " (type " + std::to_string(type) + ", " +
                        std::to_string(bytes) + " bytes at offset " + std::to_string(offset) +
                        ") " + PastTheEnd(size));
  }
}

// A second reading of the co-processor image, stricter than the loader's reader and able to say
// where a fault lies: no NUL byte, hex digits only, every data byte inside the window the loader
// flashes, nothing after the end record. Line ends may fall anywhere, as the reader allows.
class SrecScan {
 public:
  void Feed(std::string_view chunk) {
    for (const char c : chunk) {
      if (fault_ != ImageFault::kNone) return;
      Take(static_cast<unsigned char>(c));
      ++offset_;
    }
  }

  void Finish() {
    if (fault_ != ImageFault::kNone || state_ == State::kEnded) return;
    if (record_ == 0) return Fail(ImageFault::kSrecRecord, "the file holds no S-record");
    Fail(ImageFault::kSrecRecord, state_ == State::kStart
                                      ? "the file ends without an end record (S7, S8 or S9)"
                                      : "the file ends inside a record");
  }

  ImageFault fault() const { return fault_; }
  const std::string& detail() const { return detail_; }

 private:
  enum class State { kStart, kType, kCount, kAddress, kData, kChecksum, kEnded };

  void Fail(ImageFault fault, const std::string& what) {
    fault_ = fault;
    detail_ = "record " + std::to_string(record_) + ", line " + std::to_string(line_) +
              ", byte offset " + std::to_string(offset_) + ": " + what;
  }

  void Take(unsigned char c) {
    if (c == '\0') return Fail(ImageFault::kSrecNul, "NUL byte");
    if (c == '\n') ++line_;
    if (c == '\r' || c == '\n') return;
    switch (state_) {
      case State::kEnded:
        // A second image pasted after the first would be dropped without a word by the reader.
        return Fail(ImageFault::kSrecRecord, ShowByte(c) + " after the end record");
      case State::kStart:
        ++record_;
        if (c != 'S') return Fail(ImageFault::kSrecRecord, ShowByte(c) + " where a record starts");
        state_ = State::kType;
        return;
      case State::kType: {
        const int type = c - '0';
        if (type < 0 || type > 9 || kSrecAddressBytes[static_cast<std::size_t>(type)] == 0)
          return Fail(ImageFault::kSrecRecord,
                      "record type S" + std::string(1, static_cast<char>(c)) + " is not accepted");
        type_ = type;
        addressBytes_ = kSrecAddressBytes[static_cast<std::size_t>(type)];
        sum_ = 0;
        address_ = 0;
        byteIndex_ = 0;
        highDigit_ = -1;
        state_ = State::kCount;
        return;
      }
      default:
        break;
    }
    const int digit = HexValue(c);
    if (digit < 0) return Fail(ImageFault::kSrecRecord, ShowByte(c) + " is not a hex digit");
    if (highDigit_ < 0) {
      highDigit_ = digit;
      return;
    }
    const auto byte = static_cast<unsigned>(highDigit_ * 16 + digit);
    highDigit_ = -1;
    TakeByte(byte);
  }

  void TakeByte(unsigned byte) {
    switch (state_) {
      case State::kCount:
        count_ = byte;
        sum_ += byte;
        if (count_ < static_cast<unsigned>(addressBytes_) + 1)
          return Fail(ImageFault::kSrecRecord, "byte count " + std::to_string(count_) +
                                                   " cannot hold the address and the checksum");
        state_ = State::kAddress;
        return;
      case State::kAddress:
        address_ = address_ << 8 | byte;
        sum_ += byte;
        if (++byteIndex_ == addressBytes_) {
          dataLeft_ = count_ - static_cast<unsigned>(addressBytes_) - 1;
          state_ = dataLeft_ == 0 ? State::kChecksum : State::kData;
        }
        return;
      case State::kData:
        sum_ += byte;
        if (type_ >= kSrecFirstEndType)
          return Fail(ImageFault::kSrecRecord,
                      "end record S" + std::to_string(type_) + " carries data");
        // The header record (S0) names the image; only data records are flashed.
        if (type_ != 0 && (address_ < kCoprocessorWindowBase ||
                           address_ - kCoprocessorWindowBase >= kCoprocessorWindowSize))
          return Fail(ImageFault::kSrecOutside,
                      "data at " + Hex(address_, 6) + ", outside the co-processor's window " +
                          Hex(kCoprocessorWindowBase, 6) + "-" +
                          Hex(kCoprocessorWindowBase + kCoprocessorWindowSize - 1, 6));
        ++address_;
        if (--dataLeft_ == 0) state_ = State::kChecksum;
        return;
      case State::kChecksum:
        if (((sum_ + byte) & 0xFF) != kSrecGoodSum)
          return Fail(
              ImageFault::kSrecRecord,
              "checksum " + Hex(byte, 2) + ", the record's bytes give " + Hex(~sum_ & 0xFF, 2));
        state_ = type_ >= kSrecFirstEndType ? State::kEnded : State::kStart;
        return;
      default:
        return;
    }
  }

  State state_ = State::kStart;
  ImageFault fault_ = ImageFault::kNone;
  std::string detail_;
  std::uint64_t offset_ = 0;
  std::uint64_t line_ = 1;
  std::uint64_t record_ = 0;
  std::uint64_t address_ = 0;
  unsigned sum_ = 0;
  unsigned count_ = 0;
  unsigned dataLeft_ = 0;
  int type_ = 0;
  int addressBytes_ = 0;
  int byteIndex_ = 0;
  int highDigit_ = -1;
};

void CheckMot(RunContext& run, ImageVerdict& v, SrecScan& scan, int cv1) {
  scan.Finish();
  if (scan.fault() != ImageFault::kNone) return Refuse(v, scan.fault(), scan.detail());
  // The scan found nothing, yet what is flashed is what the loader's own reader makes of the file.
  const MotSum sum = SumOfMotFile(run, v.path);
  if (sum.read != 0)
    return Refuse(v, ImageFault::kSrecRecord,
                  "the loader's reader refuses it (result " + std::to_string(sum.read) + ")");
  if (cv1 != 0 && !MotSumMatches(sum, cv1))
    return Refuse(v, ImageFault::kSumMismatch,
                  "sum " + Hex(static_cast<std::uint32_t>(sum.sum), 8) + ", expected " +
                      Hex(static_cast<std::uint32_t>(cv1), 8) + " (CV1 " + std::to_string(cv1) +
                      ")");
}

// --- SHA256SUMS ---------------------------------------------------------------------------------

constexpr std::size_t kDigestHexDigits = 64;

struct DigestEntry {
  std::string sha256;  // lower-case
  int line = 0;
};

struct DigestList {
  bool present = false;
  std::string problem;  // the file is there but cannot be read
  std::map<std::string, std::vector<DigestEntry>> entries;
  // Lines that cannot be read as an entry but end with an image's name, by that name.
  std::map<std::string, std::vector<int>> malformed;
};

// "<64 hex>  name" (text mode) or "<64 hex> *name" (binary mode), as sha256sum writes them.
bool ParseDigestLine(std::string_view line, DigestEntry* entry, std::string* name) {
  if (line.size() <= kDigestHexDigits + 2) return false;
  std::string hex;
  for (std::size_t i = 0; i < kDigestHexDigits; ++i) {
    const int d = HexValue(static_cast<unsigned char>(line[i]));
    if (d < 0) return false;
    hex.push_back("0123456789abcdef"[d]);
  }
  if (line[kDigestHexDigits] != ' ') return false;
  const char mode = line[kDigestHexDigits + 1];
  if (mode != ' ' && mode != '*') return false;
  std::string_view rest = line.substr(kDigestHexDigits + 2);
  if (rest.starts_with("./")) rest.remove_prefix(2);
  if (rest.empty()) return false;
  entry->sha256 = std::move(hex);
  *name = std::string(rest);
  return true;
}

bool EndsWithName(std::string_view line, std::string_view name) {
  if (!line.ends_with(name)) return false;
  if (line.size() == name.size()) return true;
  const char before = line[line.size() - name.size() - 1];
  return before == ' ' || before == '\t' || before == '*' || before == '/';
}

// A line that cannot be read is not silently dropped when it seems to list one of the images: a
// digest cut short by a bad copy would otherwise leave that image unchecked. The image is then
// unlisted (refused as such) and its detail names the line. Other unreadable lines concern other
// files and are ignored, as blank lines are.
DigestList ReadDigestList(const std::string& folder, const std::vector<std::string>& names) {
  DigestList list;
  const std::string path = JoinPath(folder, kDigestFile);
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (status.type() == fs::file_type::not_found) return list;
  list.present = true;
  if (status.type() != fs::file_type::regular) {
    list.problem = std::string(kDigestFile) + " is not a regular file";
    return list;
  }
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  if (!in || in.bad()) {
    list.problem = std::string(kDigestFile) + " cannot be read";
    return list;
  }
  std::string line;
  int number = 0;
  while (std::getline(text, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    DigestEntry entry;
    std::string name;
    entry.line = number;
    if (ParseDigestLine(line, &entry, &name)) {
      list.entries[name].push_back(std::move(entry));
      continue;
    }
    const std::string trimmed = line.substr(0, line.find_last_not_of(" \t") + 1);
    for (const std::string& n : names)
      if (EndsWithName(trimmed, n)) list.malformed[n].push_back(number);
  }
  return list;
}

void CheckDigest(ImageVerdict& v, const DigestList& list) {
  if (!list.present) return;
  if (!list.problem.empty()) return Refuse(v, ImageFault::kDigestMissing, list.problem);
  const auto listed = list.entries.find(v.name);
  if (listed == list.entries.end()) {
    std::string detail = std::string("no line of ") + kDigestFile + " lists it";
    const auto bad = list.malformed.find(v.name);
    if (bad != list.malformed.end()) {
      detail += "; malformed line";
      for (const int line : bad->second) detail += " " + std::to_string(line);
    }
    return Refuse(v, ImageFault::kDigestMissing, detail);
  }
  // Every line that lists the image must agree, as `sha256sum -c` checks each of them.
  for (const DigestEntry& e : listed->second) {
    if (e.sha256 != v.sha256)
      return Refuse(v, ImageFault::kDigestMismatch,
                    std::string(kDigestFile) + " line " + std::to_string(e.line) + " gives " +
                        e.sha256 + ", the file's SHA-256 is " + v.sha256);
  }
}

// The verdicts of the run's latest check: written by the window's thread when an update is
// asked for, read by the worker before each erase.
struct CheckedImages {
  std::mutex mutex;
  std::vector<ImageVerdict> verdicts;
};

CheckedImages& LastCheck(RunContext& run) { return run.Part<CheckedImages>(); }

struct CheckedReleases {
  std::mutex mutex;
  std::optional<ReleaseCheck> check;
};

CheckedReleases& LastRelease(RunContext& run) { return run.Part<CheckedReleases>(); }

bool IsDigestVerdict(ReleaseVerdict verdict) {
  return verdict == ReleaseVerdict::kDigestMissing || verdict == ReleaseVerdict::kDigestMismatch;
}

// The release's signature, checked after the images. Returns 0 when the release may be sent.
int CheckRelease(RunContext& run, const std::string& folder,
                 const std::vector<ImageVerdict>& images, Reporter& reporter) {
  ReleaseCheck release = VerifyRelease(folder, DefaultKeysFolder());
  int error = 0;
  const int lang = run.langue.load();
  if (release.accepted()) {
    Write_LogLine(run, MsgWith(RelLigne, {ReleaseDescription(release.manifest.name, release.verdict,
                                                             release.keyId, lang)}));
  } else if (release.verdict == ReleaseVerdict::kUnsigned && UnsignedReleasesAllowed(run)) {
    // A maker's lab: the release goes through, and nobody may take the run for an ordinary one.
    const std::string& text = Msg(RelNonSigneeAutorisee);
    reporter.Trace("\n" + text + "\n");
    reporter.Status(text);
    Write_LogLine(run, Msg(MsgAttention) + " : " + text + " (" + release.detail + ")");
  } else {
    error = 1;
    std::string reason = Msg(ReleaseReason(release.verdict));
    if (!release.file.empty()) reason += " : " + release.file;
    // An image already refused for the same digest has been told of; the log still gets both.
    bool told = false;
    if (IsDigestVerdict(release.verdict))
      for (const ImageVerdict& v : images)
        if (v.name == release.file && !v.passed()) told = true;
    if (!told) reporter.Notify(Severity::kError, Msg(RelRefusee) + "\n" + reason);
    Write_LogLine(run, MsgWith(LogFichierImage, {Msg(RelRefusee), folder, reason, release.detail}));
  }
  CheckedReleases& checked = LastRelease(run);
  const std::lock_guard<std::mutex> checkedLock(checked.mutex);
  checked.check = std::move(release);
  return error;
}

}  // namespace

std::vector<ImageVerdict> PreflightFolder(RunContext& run, const std::string& folder, int cv1,
                                          bool withFlashedCopy) {
  std::vector<std::string> names;
  for (const FirmwareImage& image : kFirmwareImages) names.emplace_back(image.name);
  const DigestList digests = ReadDigestList(folder, names);

  std::vector<ImageVerdict> verdicts;
  for (const std::string& name : names) {
    ImageVerdict v;
    v.name = name;
    v.path = JoinPath(folder, name);
    const bool elf = name.ends_with(".elf");
    const bool mot = name.ends_with(".mot");
    std::string elfFile;
    SrecScan scan;
    ReadWhole(v, [&](std::string_view chunk) {
      if (elf) elfFile.append(chunk);
      if (mot) scan.Feed(chunk);
    });
    if (v.passed() && elf) CheckElf(v, elfFile);
    if (v.passed() && mot) CheckMot(run, v, scan, cv1);
    if (v.passed()) CheckDigest(v, digests);
    verdicts.push_back(std::move(v));
  }

  if (withFlashedCopy) {
    ImageVerdict copy;
    copy.name = std::string(kDataImageFlashed);
    copy.path = JoinPath(folder, kDataImageFlashed);
    ReadWhole(copy, nullptr);
    if (copy.passed()) {
      std::string delivered;
      for (const ImageVerdict& v : verdicts)
        if (v.name == kDataImageDelivered) delivered = v.sha256;
      if (delivered.empty())
        Refuse(copy, ImageFault::kCopyDiffers,
               "the delivered image " + std::string(kDataImageDelivered) +
                   " could not be read to compare");
      else if (copy.sha256 != delivered)
        Refuse(copy, ImageFault::kCopyDiffers,
               "SHA-256 " + copy.sha256 + ", the delivered image's is " + delivered);
    }
    verdicts.push_back(std::move(copy));
  }
  return verdicts;
}

const MessageTable& FaultReason(ImageFault fault) {
  switch (fault) {
    case ImageFault::kNone:
    case ImageFault::kMissing:
      return MsgErreurOuvertureFichier;
    case ImageFault::kNotRegular:
      return ImgPasFichier;
    case ImageFault::kEmpty:
      return ImgVide;
    case ImageFault::kUnreadable:
      return ImgIllisible;
    case ImageFault::kElfIdent:
      return ImgElf;
    case ImageFault::kElfTruncated:
      return ImgElfTronque;
    case ImageFault::kSrecRecord:
      return ImgSrec;
    case ImageFault::kSrecNul:
      return ImgNul;
    case ImageFault::kSrecOutside:
      return ImgHorsFenetre;
    case ImageFault::kSumMismatch:
      return ImgSomme;
    case ImageFault::kDigestMismatch:
      return ImgSha;
    case ImageFault::kDigestMissing:
      return ImgShaAbsent;
    case ImageFault::kCopyDiffers:
      return ImgCopie;
  }
  return MsgErreurOuvertureFichier;
}

int PreflightImages(RunContext& run, bool withFlashedCopy) {
  return PreflightImages(run, withFlashedCopy, run.reporter);
}

int PreflightImages(RunContext& run, bool withFlashedCopy, Reporter& reporter) {
  const std::string folder = JoinPath(run.RepBuff.str(), kVersionFolder);
  std::vector<ImageVerdict> verdicts =
      PreflightFolder(run, folder, run.CV1.load(), withFlashedCopy);
  int error = 0;
  for (const ImageVerdict& v : verdicts) {
    if (v.passed()) continue;
    error = 1;
    const std::string& reason = Msg(FaultReason(v.fault));
    // A file that is there but refused is not reported as one that cannot be found.
    const std::string& headline =
        Msg(v.fault == ImageFault::kMissing ? MsgErreurOuvertureFichier : ImgRefusee);
    reporter.Notify(Severity::kError, headline + "\n" + v.name + " : " + reason);
    Write_LogLine(run, MsgWith(LogFichierImage, {headline, v.path, reason, v.detail}));
  }
  if (CheckRelease(run, folder, verdicts, reporter) != 0) error = 1;
  CheckedImages& checked = LastCheck(run);
  const std::lock_guard<std::mutex> checkedLock(checked.mutex);
  checked.verdicts = std::move(verdicts);
  return error;
}

std::optional<ReleaseCheck> CheckedRelease(RunContext& run) {
  CheckedReleases& checked = LastRelease(run);
  const std::lock_guard<std::mutex> checkedLock(checked.mutex);
  return checked.check;
}

std::string ReleaseDescription(const std::string& name, ReleaseVerdict verdict,
                               const std::string& keyId, int lang) {
  std::string text = name.empty() ? "" : name + ", ";
  text += ReleaseReason(verdict)[lang];
  if (!keyId.empty()) text += ", " + RapCleSignature[lang] + " " + keyId;
  return text;
}

std::optional<ReleaseVerdict> ReleaseVerdictNamed(std::string_view name) {
  for (const ReleaseVerdict verdict :
       {ReleaseVerdict::kSigned, ReleaseVerdict::kUnsigned, ReleaseVerdict::kBadSignature,
        ReleaseVerdict::kUnknownKey, ReleaseVerdict::kRevokedKey,
        ReleaseVerdict::kRevocationListBad, ReleaseVerdict::kManifestBad,
        ReleaseVerdict::kDigestMissing, ReleaseVerdict::kDigestMismatch})
    if (ReleaseVerdictName(verdict) == name) return verdict;
  return std::nullopt;
}

std::optional<ImageVerdict> CheckedImage(RunContext& run, const std::string& path) {
  CheckedImages& checked = LastCheck(run);
  const std::lock_guard<std::mutex> checkedLock(checked.mutex);
  for (const ImageVerdict& v : checked.verdicts)
    if (v.path == path) return v;
  return std::nullopt;
}

ImageReading ReadImage(const std::string& path) {
  ImageReading reading;
  reading.verdict.name = fs::path(path).filename().string();
  reading.verdict.path = path;
  ReadWhole(reading.verdict, [&](std::string_view chunk) {
    reading.bytes.insert(reading.bytes.end(), chunk.begin(), chunk.end());
  });
  if (!reading.verdict.passed()) reading.bytes.clear();
  return reading;
}

}  // namespace rl

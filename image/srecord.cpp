// Motorola S-record reader for the co-processor image.
#include "image/srecord.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/files.h"
#include "shell/run_context.h"

namespace rl {
namespace {

constexpr int kHexOk = 0;
constexpr int kHexCannotOpen = -1;
constexpr int kHexNoStart = -2;
constexpr int kHexBadType = -3;
constexpr int kHexBadChecksum = -4;
constexpr int kHexTruncated = -5;
constexpr int kHexGoing = 1;  // internal: the record stream goes on

constexpr std::uint32_t kWindowBaseMode0 = 0x80000;
constexpr std::size_t kPrefillMode0 = 0x80000;
constexpr std::uint32_t kWindowBaseMode1 = 0xC000;
constexpr std::size_t kPrefillMode1 = 0x4000;
constexpr std::uint8_t kErasedByte = 0xFF;

constexpr std::string_view kCoprocessorImage = "tarvik_mixt_stdln-v01r04b20.mot";

// Address length in bytes of each record type; 0 marks a refused type (4, 5 and 6 included).
constexpr std::array<int, 10> kAddressLength = {2, 2, 3, 4, 0, 0, 0, 4, 3, 2};

constexpr std::array<std::int8_t, 256> MakeHexTable() {
  std::array<std::int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int c = '0'; c <= '9'; ++c) t[c] = static_cast<std::int8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) t[c] = static_cast<std::int8_t>(c - 'a' + 10);
  for (int c = 'A'; c <= 'F'; ++c) t[c] = static_cast<std::int8_t>(c - 'A' + 10);
  return t;
}
constexpr std::array<std::int8_t, 256> kHexDigit = MakeHexTable();

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// One character at a time, so that line ends may fall anywhere, even inside a field.
class RecordReader {
 public:
  RecordReader(std::vector<std::uint8_t>& buffer, std::uint32_t base)
      : buffer_(buffer), base_(base) {}

  // kHexGoing while the stream goes on, otherwise the result of the reading.
  int Feed(unsigned char c) {
    if (c == '\r' || c == '\n') return kHexGoing;
    switch (state_) {
      case State::kStart:
        recordSum_ = 0;
        if (c != 'S') return kHexNoStart;
        state_ = State::kType;
        return kHexGoing;
      case State::kType: {
        if (c < '0' || c > '9') return kHexBadType;
        const int type = c - '0';
        addressLength_ = kAddressLength[static_cast<std::size_t>(type)];
        if (addressLength_ == 0) return kHexBadType;
        endRecord_ = type >= 7;
        count_ = 0;
        digits_ = 0;
        state_ = State::kCount;
        return kHexGoing;
      }
      case State::kCount: {
        if (!TakeDigit(c)) return kHexBadChecksum;
        if (digits_ < 2) return kHexGoing;
        count_ = static_cast<int>(acc_);
        recordSum_ += acc_;
        // A count that cannot even hold the address and the checksum would make the reader take
        // bytes the record does not have; such a record is as damaged as a bad checksum.
        if (count_ < addressLength_ + 1) return kHexBadChecksum;
        address_ = 0;
        digits_ = 0;
        state_ = State::kAddress;
        return kHexGoing;
      }
      case State::kAddress: {
        const int d = kHexDigit[c];
        if (d < 0) return kHexBadChecksum;
        address_ = address_ * 16 + static_cast<std::uint64_t>(d);
        ++digits_;
        if (digits_ % 2 == 0) {
          recordSum_ += static_cast<std::uint32_t>(address_ & 0xFF);
          --count_;
        }
        if (digits_ == 2 * addressLength_) {
          digits_ = 0;
          state_ = count_ == 1 ? State::kChecksum : State::kData;
        }
        return kHexGoing;
      }
      case State::kData: {
        if (!TakeDigit(c)) return kHexBadChecksum;
        if (digits_ < 2) return kHexGoing;
        digits_ = 0;
        const auto byte = static_cast<std::uint8_t>(acc_);
        recordSum_ += byte;
        if (address_ >= base_ && address_ - base_ < kBufferSize) buffer_[address_ - base_] = byte;
        ++address_;
        --count_;
        if (count_ <= 1) {
          sum_ += recordSum_;
          state_ = State::kChecksum;
        }
        return kHexGoing;
      }
      case State::kChecksum: {
        if (!TakeDigit(c)) return kHexBadChecksum;
        if (digits_ < 2) return kHexGoing;
        if (((recordSum_ + acc_) & 0xFF) != 0xFF) return kHexBadChecksum;
        if (endRecord_) return kHexOk;
        state_ = State::kStart;
        return kHexGoing;
      }
    }
    return kHexBadChecksum;
  }

  // Sum of the record bytes of every record that carried data, wrapping as a 32-bit value.
  std::uint32_t Sum() const { return sum_; }

 private:
  enum class State { kStart, kType, kCount, kAddress, kData, kChecksum };

  // Two hex digits make a byte in acc_; a character that is not a digit is never read as one.
  bool TakeDigit(unsigned char c) {
    const int d = kHexDigit[c];
    if (d < 0) return false;
    acc_ = digits_ == 0 ? static_cast<std::uint32_t>(d) : acc_ * 16 + static_cast<std::uint32_t>(d);
    ++digits_;
    return true;
  }

  std::vector<std::uint8_t>& buffer_;  // kBufferSize bytes
  State state_ = State::kStart;
  std::uint64_t base_;
  std::uint64_t address_ = 0;
  std::uint32_t recordSum_ = 0;
  std::uint32_t acc_ = 0;
  std::uint32_t sum_ = 0;
  int count_ = 0;
  int digits_ = 0;
  int addressLength_ = 0;
  bool endRecord_ = false;
};

}  // namespace

int ReadHexFile(RunContext& run, std::string_view path, int mode) {
  std::uint32_t base = 0;
  std::size_t prefill = 0;
  if (mode == 0) {
    base = kWindowBaseMode0;
    prefill = kPrefillMode0;
  } else if (mode == 1) {
    base = kWindowBaseMode1;
    prefill = kPrefillMode1;
  } else {
    // No window is defined for other modes: nothing is read and the buffer is left alone.
    return kHexCannotOpen;
  }
  std::fill_n(run.Buffer.begin(), prefill, kErasedByte);

  const std::string name(path);
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(name.c_str(), "rb"));
  if (!file) return kHexCannotOpen;

  RecordReader reader(run.Buffer, base);
  int result = kHexTruncated;
  std::array<unsigned char, 1 << 16> chunk;
  for (;;) {
    const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), file.get());
    for (std::size_t i = 0; i < got && result == kHexTruncated; ++i) {
      const int r = reader.Feed(chunk[i]);
      if (r != kHexGoing) result = r;
    }
    if (result != kHexTruncated || got < chunk.size()) break;
  }
  // std::atomic's addition wraps like the 32-bit sum it stands for.
  run.Checksum67.fetch_add(static_cast<int>(reader.Sum()));
  return result;
}

MotSum SumOfMotFile(RunContext& run, std::string_view path) {
  run.Checksum67 = 0;
  MotSum result;
  result.read = ReadHexFile(run, path, 0);
  result.sum = run.Checksum67.load();
  return result;
}

bool MotSumMatches(const MotSum& sum, int expected) {
  // A missing or damaged file must not pass for a good one because the expected sum happens to
  // be the 0 that an unread file leaves.
  return sum.read == kHexOk && sum.sum == expected;
}

int detection_code_Appli(RunContext& run) {
  const std::string path = JoinPath(JoinPath(ProgramFolder(), "version"), kCoprocessorImage);
  return MotSumMatches(SumOfMotFile(run, path), run.CV1.load()) ? 0 : 2;
}

}  // namespace rl

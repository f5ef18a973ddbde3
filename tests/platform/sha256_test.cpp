// SHA-256 against the published check values and against coreutils' sha256sum (run where it
// exists, recorded for Windows).
#include "platform/sha256.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "tests/support/portable.h"

namespace rl {
namespace {

namespace fs = std::filesystem;

// One row of the check table: a label for SCOPED_TRACE, the message to hash, and its digest in
// lowercase hex, the form HexDigest returns.
struct CheckValue {
  const char* name;
  std::string message;
  const char* digest;
};

// Four rows: an empty message, a short one, a 56-byte one, and a million bytes. The 56-byte
// message plus SHA-256's padding needs a second 64-byte block. The empty row's digest is reused by
// the empty-file test.
const CheckValue kCheckValues[] = {
    {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"million a", std::string(1000000, 'a'),
     "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

TEST(Sha256Test, PublishedCheckValuesInOneUpdateAndInUnevenPieces) {
  Sha256 hasher;
  for (const CheckValue& c : kCheckValues) {
    SCOPED_TRACE(c.name);
    // A single hasher is used for every row, so each HexDigest must leave it ready for a new
    // message. Any state carried over would break the next row or the piecewise pass.
    hasher.Update(c.message);
    EXPECT_EQ(hasher.HexDigest(), c.digest);
    // The same hasher, reused: pieces of 1, 2, 3... bytes cross every block boundary.
    std::size_t at = 0;
    // Piece sizes grow 1, 2, 3 and so on, and the last piece is cut to what remains. For "abc" the
    // pieces are "a" then "bc", since n = min(2, 2).
    for (std::size_t piece = 1; at < c.message.size(); ++piece) {
      const std::size_t n = std::min(piece, c.message.size() - at);
      hasher.Update(c.message.data() + at, n);
      at += n;
    }
    EXPECT_EQ(hasher.HexDigest(), c.digest);
  }
}

class Sha256FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "rl-sha256-XXXXXX").string();
    // mkdtemp replaces the six X's in place, so the string's buffer must be writable. Each test
    // gets its own fresh folder, and TearDown removes the whole tree, ignoring errors.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

#ifndef _WIN32
  // The digest coreutils gives for a file.
  static std::string Sha256Sum(const fs::path& path) {
    std::string out;
    // The path is single-quoted for the shell. sha256sum prints the digest, a space and the name,
    // so the code keeps everything before the first space. If popen fails, the result is empty and
    // the comparison fails.
    const std::string command = "sha256sum '" + path.string() + "'";
    if (FILE* p = popen(command.c_str(), "r")) {
      char buf[256];
      while (std::fgets(buf, sizeof buf, p)) out += buf;
      pclose(p);
    }
    return out.substr(0, out.find(' '));
  }
#endif

  fs::path root_;
};

TEST_F(Sha256FileTest, FilesAcrossTheChunkSizeMatchSha256sum) {
  // Below one chunk, exactly one, and several with a short tail. The bytes come from a generator
  // that the standard defines exactly, so sha256sum's digests of them hold on every system.
  const struct {
    std::size_t size;
    const char* sha256sum;
  } kFiles[] = {
      {1, "bbf3f11cb5b43e700273a78d12de55e4a7eab741ed2abf13787a4d2dc832b8ec"},
      {65536, "d1414290e08970e4690e8fcb34c5511577723a874dbcbbdf1eccec9b7ff88bca"},
      {200001, "31089a37246129ab0270c232add971cf7ee35ab459b621f18abe19d11dbf06f2"},
  };
  for (const auto& file : kFiles) {
    SCOPED_TRACE(file.size);
    // Seeding with the size gives each file its own fixed byte sequence. The char cast keeps only
    // the low byte of each generator output.
    std::mt19937 gen(static_cast<unsigned>(file.size));
    std::string bytes(file.size, '\0');
    for (char& b : bytes) b = static_cast<char>(gen());
    const fs::path path = root_ / "image.bin";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;

#ifndef _WIN32
    // Checking against sha256sum first proves that the recorded digests fit the bytes actually
    // written. A later mismatch then points at Sha256File rather than at the table.
    ASSERT_EQ(Sha256Sum(path), file.sha256sum);
#endif
    const FileDigest d = Sha256File(path.string());
    EXPECT_TRUE(d.whole);
    EXPECT_EQ(d.size, file.size);
    EXPECT_EQ(d.sha256, file.sha256sum);
  }
}

TEST_F(Sha256FileTest, EmptyFileIsReadWholeButMissingFileAndFolderAreNot) {
  const fs::path empty = root_ / "empty.bin";
  // Flushing the temporary stream leaves a zero-length file behind.
  std::ofstream(empty, std::ios::binary).flush();
  const FileDigest e = Sha256File(empty.string());
  EXPECT_TRUE(e.whole);
  EXPECT_EQ(e.size, 0u);
  EXPECT_EQ(e.sha256, kCheckValues[0].digest);

  // A missing path and the test folder itself must both give whole false and an empty digest.
  for (const fs::path& bad : {root_ / "absent.bin", root_}) {
    SCOPED_TRACE(bad.string());
    const FileDigest d = Sha256File(bad.string());
    EXPECT_FALSE(d.whole);
    EXPECT_TRUE(d.sha256.empty());
  }
}

}  // namespace
}  // namespace rl

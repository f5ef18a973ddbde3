// rl4093-tool check as a technician runs it on a release folder.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/image/image_folder.h"
#include "tests/shell/shell_fixture.h"
#include "tests/support/child_process.h"

namespace rl {
namespace {

// Prepends RL_TOOL_PATH to the arguments and returns -1 if the child never started; otherwise it
// returns what Finish reports, which the tests compare with the tool's status 0, 1 or 2. Both
// buffers are cleared first, so one fixture's strings can be reused across several runs.
int RunTool(const std::vector<std::string>& args, std::string* out, std::string* err) {
  std::vector<std::string> argv{RL_TOOL_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  test::ChildProcess tool(argv);
  if (!tool.Started()) return -1;
  out->clear();
  err->clear();
  return tool.Finish(out, err);
}

// getline drops each '\n', and a trailing newline yields no empty last entry: "a\nb\n" gives {"a",
// "b"}, and an empty text gives no lines at all.
std::vector<std::string> AllLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The images' lines, which come first; the release's signature, key and name follow them.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines = AllLines(text);
  // Only longer output is cut, so the release lines after the images are dropped. A short output
  // is left as it is, so the callers' size assertions catch a missing image line.
  if (lines.size() > std::size(test::kImageOrder)) lines.resize(std::size(test::kImageOrder));
  return lines;
}

// The release's lines ("signature: ...", "key: ...", "release: ..."), by their label.
std::string ReleaseLine(const std::string& text, const std::string& label) {
  // rfind(..., 0) == 0 is a prefix test, and the first matching line wins: "key: -" with label
  // "key" yields "-". The "(no ... line)" text makes a failed EXPECT_EQ show which line was absent
  // instead of comparing against an empty string.
  for (const std::string& line : AllLines(text))
    if (line.rfind(label + ": ", 0) == 0) return line.substr(label.size() + 2);
  return "(no " + label + " line)";
}

// Members are built in declaration order, so root_ exists before folder_ builds its images under
// root_/"version". Each test gets a fresh directory and folder.
class ToolCheckTest : public ::testing::Test {
 protected:
  test::TempDir root_;
  test::ImageFolder folder_{root_.path() / "version"};
  std::string out_, err_;
};

TEST_F(ToolCheckTest, GoodFolderGivesOneOkLinePerImage) {
  // The test is skipped on hosts that lack the sha256sum tool.
  RL_SKIP_WITHOUT_LINUX_TOOL("sha256sum");
  ASSERT_EQ(RunTool({"check", folder_.dir().string(), "--allow-unsigned"}, &out_, &err_), 0)
      << out_ << err_;
  const auto lines = Lines(out_);
  ASSERT_EQ(lines.size(), std::size(test::kImageOrder)) << out_;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string name(test::kImageOrder[i]);
    std::istringstream fields(lines[i]);
    std::string shownName, digest, verdict;
    std::uint64_t size = 0;
    // Each image line holds the name, the size in bytes, the digest and the verdict, separated by
    // whitespace. Reading them with >> does not depend on how many spaces the tool prints.
    fields >> shownName >> size >> digest >> verdict;
    EXPECT_EQ(shownName, name);
    EXPECT_EQ(size, std::filesystem::file_size(folder_.Path(name)));
    EXPECT_EQ(digest, test::Sha256SumOf(folder_.Path(name)));
    EXPECT_EQ(verdict, "ok") << lines[i];
  }
  // The sum is checked when asked for.
  const std::string sum = std::to_string(folder_.motSum());
  EXPECT_EQ(
      RunTool({"check", "--cv1", sum, folder_.dir().string(), "--allow-unsigned"}, &out_, &err_), 0)
      << out_;
  // Unsigned, the folder passes only when that is allowed.
  EXPECT_EQ(RunTool({"check", folder_.dir().string(), "--keys", root_ / "keys"}, &out_, &err_), 1);
  // Without --allow-unsigned the signature line starts "unsigned  FAILED", with two spaces before
  // the verdict, and the key line shows "-".
  EXPECT_EQ(ReleaseLine(out_, "signature").rfind("unsigned  FAILED", 0), 0u) << out_;
  EXPECT_EQ(ReleaseLine(out_, "key"), "-");
}

// The maker's round: a key, a signed folder that check passes, then one changed byte of one image
// that check refuses, naming the file on its own line and on the signature's.
TEST_F(ToolCheckTest, SignedFolderPassesUntilOneImageChanges) {
  const std::string keys = root_ / "keys";
  ASSERT_EQ(RunTool({"release", "keygen", "--out", keys}, &out_, &err_), 0) << err_;
  // keygen's first line: "key ID".
  const std::string id = out_.substr(4, out_.find('\n') - 4);
  ASSERT_EQ(id.size(), 16u) << out_;
  const std::string key = (std::filesystem::path(keys) / (id + ".key")).string();
  ASSERT_EQ(
      RunTool({"release", "sign", folder_.dir().string(), "--key", key, "--name", "Spring release"},
              &out_, &err_),
      0)
      << err_;
  ASSERT_EQ(RunTool({"check", folder_.dir().string(), "--keys", keys}, &out_, &err_), 0)
      << out_ << err_;
  EXPECT_EQ(ReleaseLine(out_, "signature"), "signed");
  EXPECT_EQ(ReleaseLine(out_, "key"), id);
  EXPECT_EQ(ReleaseLine(out_, "release"), "Spring release");

  std::string bytes = folder_.Read(test::kBootstrap);
  // XOR with 1 flips the lowest bit of the first byte. The digest changes but the size does not,
  // so only the content check can catch it.
  bytes[0] = static_cast<char>(bytes[0] ^ 1);
  folder_.Write(test::kBootstrap, bytes);
  EXPECT_EQ(RunTool({"check", folder_.dir().string(), "--keys", keys}, &out_, &err_), 1);
  const auto lines = Lines(out_);
  ASSERT_EQ(lines.size(), std::size(test::kImageOrder)) << out_;
  // Index 1 is the bootstrap's place in kImageOrder.
  EXPECT_EQ(lines[1].rfind(std::string(test::kBootstrap) + " ", 0), 0u) << lines[1];
  EXPECT_NE(lines[1].find("FAILED"), std::string::npos) << lines[1];
  EXPECT_NE(ReleaseLine(out_, "signature").find("FAILED"), std::string::npos) << out_;
  EXPECT_NE(ReleaseLine(out_, "signature").find(std::string(test::kBootstrap)), std::string::npos)
      << out_;

  // A key that is not among the maker keys given.
  EXPECT_EQ(RunTool({"check", folder_.dir().string(), "--keys", root_ / "none"}, &out_, &err_), 1);
  EXPECT_EQ(ReleaseLine(out_, "signature").rfind("unknown key  FAILED", 0), 0u) << out_;
}

TEST_F(ToolCheckTest, RefusedImagesAreNamedWithTheirReason) {
  folder_.Write(test::kBootstrap, "");
  EXPECT_EQ(RunTool({"check", folder_.dir().string()}, &out_, &err_), 1);
  const auto lines = Lines(out_);
  ASSERT_EQ(lines.size(), std::size(test::kImageOrder)) << out_;
  EXPECT_EQ(lines[1].rfind(std::string(test::kBootstrap) + " ", 0), 0u) << lines[1];
  EXPECT_NE(lines[1].find("FAILED  the file is empty (0 bytes)"), std::string::npos) << lines[1];
  // Only the bootstrap fails: every other image line still ends in "  ok".
  for (std::size_t i : {0, 2, 3, 4, 5}) EXPECT_NE(lines[i].find("  ok"), std::string::npos);

  // Content is restored to a non-empty body, so the only remaining failure is the wrong sum.
  folder_.Write(test::kBootstrap, "bootstrap");
  const std::string wrongSum = "0x" + [this] {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%X", folder_.motSum() + 1);
    return std::string(hex);
  }();
  // The mismatch is reported on the coprocessor's line, as the next assertion shows.
  EXPECT_EQ(RunTool({"check", folder_.dir().string(), "--cv1", wrongSum}, &out_, &err_), 1);
  EXPECT_NE(out_.find(std::string(test::kCoprocessor)), std::string::npos);
  EXPECT_NE(out_.find("FAILED  the file's sum differs from the expected value"), std::string::npos)
      << out_;
}

// The application's program header declares a 98304-byte segment; the file holds far less.
TEST_F(ToolCheckTest, ApplicationWhoseSegmentIsCutShortIsRefused) {
  std::string elf = folder_.Read(test::kApplication);
  // Writes 98304 into the 8-byte file-size field of program header 0, so the header now claims
  // more bytes than the file holds.
  test::PutElfField(elf, test::ProgramHeaderAt(elf, 0) + test::ElfOffsetsOf(true).segmentFileSize,
                    8, 98304);
  folder_.Write(test::kApplication, elf);
  EXPECT_EQ(RunTool({"check", folder_.dir().string()}, &out_, &err_), 1);
  const auto lines = Lines(out_);
  ASSERT_EQ(lines.size(), std::size(test::kImageOrder)) << out_;
  // Index 4 is the application's place in kImageOrder.
  EXPECT_EQ(lines[4].rfind(std::string(test::kApplication) + " ", 0), 0u) << lines[4];
  EXPECT_NE(lines[4].find("FAILED  the ELF image is truncated (loadable segment 0 (98304 bytes"),
            std::string::npos)
      << lines[4];
}

TEST_F(ToolCheckTest, UsageErrorsGiveStatus2) {
  const std::string dir = folder_.dir().string();
  // The cases are: no folder, two folders, --cv1 without a value, a value that is not a number,
  // 4294967296 (one past the largest 32-bit unsigned value), an unknown option, and --keys without
  // a value. SCOPED_TRACE labels each case by its last argument.
  const std::vector<std::vector<std::string>> bad = {
      {"check"},
      {"check", dir, dir},
      {"check", dir, "--cv1"},
      {"check", dir, "--cv1", "12z"},
      {"check", dir, "--cv1", "4294967296"},
      {"check", dir, "--sum", "1"},
      {"check", dir, "--keys"},
  };
  for (const auto& args : bad) {
    SCOPED_TRACE(args.back());
    EXPECT_EQ(RunTool(args, &out_, &err_), 2);
    EXPECT_NE(err_.find("usage: rl4093-tool check"), std::string::npos) << err_;
  }
}

}  // namespace
}  // namespace rl

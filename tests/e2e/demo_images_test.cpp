// The demo's firmware folders: the generated images must pass the loader's own image check (and
// the independent tools a release maker would use), and a release folder given with --images must
// reach the loader exactly as it is, with the CV1 the release implies.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/demo/firmware.h"
#include "image/preflight.h"
#include "image/release.h"
#include "shell/run_context.h"
#include "shell/startup.h"
#include "tests/support/child_process.h"
#include "tests/support/fixture.h"
#include "tests/support/fresh_run.h"

namespace rl::demo {
namespace {

namespace fs = std::filesystem;

constexpr const char* kMot = "tarvik_mixt_stdln-v01r04b20.mot";
constexpr const char* kApplication = "application_v02r00b20.elf";

std::string ReadAll(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void WriteAll(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Exit status of `command` run by the shell; its output goes to `out`.
int Shell(const std::string& command, std::string* out) {
  test::ChildProcess child({"/bin/sh", "-c", command});
  if (!child.Started()) return -1;
  std::string err;
  const int status = child.Finish(out, &err);
  *out += err;
  return status;
}

class DemoImagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::FreshRun();
    root_ = test::MakeTestFolder();
    ASSERT_FALSE(root_.empty());
    release_ = root_ / "release";
    program_ = root_ / "program";
    fs::create_directories(release_);
    fs::create_directories(program_);
  }
  void TearDown() override { test::RemoveTestFolder(root_); }

  fs::path Version() const { return program_ / kVersionFolder; }

  // A release folder holding the generated images, each changed so that a file left from the
  // demo's own images is told apart from the release's.
  void WriteRelease(const ImageSet& images) {
    ASSERT_EQ(WriteImages(root_.string(), images), "");
    for (const FirmwareImage& image : kFirmwareImages) {
      std::string bytes = ReadAll(root_ / kVersionFolder / image.name);
      if (!fs::path(image.name).extension().string().ends_with("mot")) bytes.back() ^= 0x5A;
      WriteAll(release_ / image.name, bytes);
    }
  }

  fs::path root_, release_, program_;
};

TEST_F(DemoImagesTest, GeneratedImagesPassTheLoadersCheckAndTheReleaseTools) {
  RL_SKIP_WITHOUT_LINUX_TOOL("sha256sum and readelf");
  const ImageSet images = MakeImages();
  ASSERT_EQ(WriteImages(program_.string(), images), "");

  const std::vector<ImageVerdict> verdicts =
      PreflightFolder(CurrentRun(), Version().string(), images.coprocessorSum, false);
  ASSERT_EQ(verdicts.size(), kFirmwareImages.size());
  for (const ImageVerdict& v : verdicts) EXPECT_TRUE(v.passed()) << v.name << ": " << v.detail;

  std::string out;
  EXPECT_EQ(Shell("cd '" + Version().string() + "' && sha256sum --check --strict SHA256SUMS", &out),
            0)
      << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 6) << out;
  EXPECT_EQ(out.find("FAILED"), std::string::npos) << out;

  // binutils reads the headers as any ELF consumer would, and warns on stderr about tables that
  // leave the file.
  for (const char* elf :
       {"bootloader_V_5_55_5.elf", "bootloader_V_3_00_0.elf", "application_v02r00b20.elf"}) {
    std::string header;
    const std::string path = (Version() / elf).string();
    ASSERT_EQ(Shell("readelf --file-header --program-headers --wide '" + path + "'", &header), 0)
        << header;
    EXPECT_EQ(header.find("Warning"), std::string::npos) << elf << "\n" << header;
    EXPECT_NE(header.find("ELF32"), std::string::npos) << header;
    EXPECT_NE(header.find("little endian"), std::string::npos) << header;
    EXPECT_NE(header.find("EXEC"), std::string::npos) << header;
    EXPECT_NE(header.find("ARM"), std::string::npos) << header;
    // The one loadable segment starts at the first byte and covers the whole file.
    const std::size_t load = header.find("LOAD ");
    ASSERT_NE(load, std::string::npos) << header;
    unsigned long offset = 1, fileSize = 0, memorySize = 0;
    ASSERT_EQ(std::sscanf(header.c_str() + load, "LOAD %lx %*x %*x %lx %lx", &offset, &fileSize,
                          &memorySize),
              3)
        << header;
    EXPECT_EQ(offset, 0u);
    EXPECT_EQ(fileSize, fs::file_size(path));
    EXPECT_EQ(memorySize, fileSize);
  }
}

TEST_F(DemoImagesTest, ReleaseIsCopiedByteForByte) {
  WriteRelease(MakeImages());
  WriteAll(release_ / kDigestFile, "listed  elsewhere\n");
  std::vector<std::string> missing;
  ASSERT_EQ(CopyImages(release_.string(), program_.string(), &missing), "");
  EXPECT_TRUE(missing.empty());
  for (const FirmwareImage& image : kFirmwareImages)
    EXPECT_EQ(ReadAll(Version() / image.name), ReadAll(release_ / image.name)) << image.name;
  EXPECT_EQ(ReadAll(Version() / kDigestFile), "listed  elsewhere\n");
}

// What the release lacks must not be filled in from an earlier run: the loader has to meet the
// gap. An empty image is the release's, and is copied as such for the loader to refuse.
TEST_F(DemoImagesTest, WhatTheReleaseLacksStaysMissing) {
  const ImageSet images = MakeImages();
  ASSERT_EQ(WriteImages(program_.string(), images), "");  // an earlier run's images
  WriteRelease(images);
  fs::remove(release_ / kApplication);
  fs::remove(release_ / kMot);
  fs::create_directory(release_ / kMot);  // something else than a file in its place
  WriteAll(release_ / "bootstrap-v2.bin", "");

  std::vector<std::string> missing;
  ASSERT_EQ(CopyImages(release_.string(), program_.string(), &missing), "");
  EXPECT_EQ(missing, (std::vector<std::string>{kApplication, kMot}));
  EXPECT_FALSE(fs::exists(Version() / kApplication));
  EXPECT_FALSE(fs::exists(Version() / kMot));
  EXPECT_FALSE(fs::exists(Version() / kDigestFile));
  EXPECT_TRUE(fs::exists(Version() / "bootstrap-v2.bin"));
  EXPECT_EQ(fs::file_size(Version() / "bootstrap-v2.bin"), 0u);
}

TEST_F(DemoImagesTest, ReleaseInTheVersionFolderItselfIsLeftInPlace) {
  const ImageSet images = MakeImages();
  ASSERT_EQ(WriteImages(program_.string(), images), "");
  const std::string before = ReadAll(Version() / kApplication);
  std::vector<std::string> missing;
  ASSERT_EQ(CopyImages(Version().string(), program_.string(), &missing), "");
  EXPECT_TRUE(missing.empty());
  EXPECT_EQ(ReadAll(Version() / kApplication), before);
  EXPECT_TRUE(fs::exists(Version() / kDigestFile));
}

TEST_F(DemoImagesTest, ReleaseFolderThatIsNoFolderFails) {
  std::vector<std::string> missing;
  EXPECT_NE(CopyImages((root_ / "nowhere").string(), program_.string(), &missing), "");
  WriteAll(root_ / "a-file", "x");
  EXPECT_NE(CopyImages((root_ / "a-file").string(), program_.string(), &missing), "");
}

TEST_F(DemoImagesTest, Cv1ComesFromTheReleasesSettingsOrItsImage) {
  const ImageSet images = MakeImages();
  std::string damaged = images.coprocessor;
  damaged[damaged.find("\r\nS2") + 12] ^= 0x01;  // a data digit: that record's checksum fails
  const std::string settingsHead = "0\r\n*\r\n0\r\n0\r\n0\r\n0\r\n*\r\n1\r\n*\r\n0 0\r\n";
  struct Case {
    const char* what;
    const char* settings;    // nullptr: no settings file
    const std::string* mot;  // nullptr: no co-processor image
    ReleaseSum::From from;
    std::int32_t cv1;
  };
  const Case cases[] = {
      {"settings line 11 wins over the image", "12345\r\n***\r\n", &images.coprocessor,
       ReleaseSum::From::kSettings, 12345},
      {"a zero CV1 in the settings is kept", " +0 \r\n***\r\n", &images.coprocessor,
       ReleaseSum::From::kSettings, 0},
      {"negative as the loader writes a wrapped sum", "-42\r\n", nullptr,
       ReleaseSum::From::kSettings, -42},
      {"unreadable line 11: the image decides", "12ab\r\n***\r\n", &images.coprocessor,
       ReleaseSum::From::kImage, images.coprocessorSum},
      {"settings too short: the image decides", "", &images.coprocessor, ReleaseSum::From::kImage,
       images.coprocessorSum},
      {"no settings: the image decides", nullptr, &images.coprocessor, ReleaseSum::From::kImage,
       images.coprocessorSum},
      {"damaged image, no settings", nullptr, &damaged, ReleaseSum::From::kNone, 0},
      {"nothing at all", nullptr, nullptr, ReleaseSum::From::kNone, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(release_);
    fs::create_directories(release_);
    if (c.settings != nullptr) WriteAll(release_ / "RL4093-loader.ini", settingsHead + c.settings);
    if (c.mot != nullptr) WriteAll(release_ / kMot, *c.mot);
    const ReleaseSum sum = ReleaseCv1(release_.string());
    EXPECT_EQ(sum.from, c.from);
    EXPECT_EQ(sum.cv1, c.cv1);
  }
}

// The demo's release verifies with the demo key alone; a changed image is refused.
TEST_F(DemoImagesTest, DemosReleaseIsSignedByTheDemoKey) {
  fs::remove_all(program_);
  ASSERT_EQ(WriteImages(program_.string(), MakeImages()), "");
  {
    const ReleaseCheck check = VerifyRelease(Version().string(), (program_ / "keys").string());
    EXPECT_EQ(ReleaseVerdictName(check.verdict), "signed") << check.detail;
    EXPECT_EQ(check.keyId, KeyIdOf(DemoKey()->point));
    EXPECT_TRUE(ReleaseIsFor(check, 4093));
    EXPECT_TRUE(ReleaseIsFor(check, 4091));
    EXPECT_FALSE(ReleaseIsFor(check, 4092));
  }
  std::string bytes = ReadAll(Version() / kApplication);
  bytes[100] ^= 0x01;
  WriteAll(Version() / kApplication, bytes);
  const ReleaseCheck check = VerifyRelease(Version().string(), (program_ / "keys").string());
  EXPECT_EQ(check.verdict, ReleaseVerdict::kDigestMismatch) << check.detail;
  EXPECT_EQ(check.file, kApplication);
}

// The demo's keys folder holds the installed loader's keys and the demo key, and nothing an
// earlier run left there.
TEST_F(DemoImagesTest, DemosLoaderTrustsTheInstalledKeysAndTheDemoKey) {
  const fs::path installed = root_ / "installed-keys";
  fs::create_directories(installed);
  WriteAll(installed / "0123456789abcdef.pub", "maker key");
  WriteAll(installed / "revoked", "list");
  WriteAll(installed / "revoked.sig", "sig");
  WriteAll(installed / "notes.txt", "not a key");
  fs::create_directories(program_ / "keys");
  WriteAll(program_ / "keys" / "fedcba9876543210.pub", "an earlier run's key");
  ASSERT_EQ(InstallDemoKeys(program_.string(), installed.string()), "");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(program_ / "keys"))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  const std::vector<std::string> expected = {
      "0123456789abcdef.pub", KeyIdOf(DemoKey()->point) + ".pub", "revoked", "revoked.sig"};
  EXPECT_EQ(names, expected);
}

// A signed release with one image changed after signing: the demo's loader refuses it at start-up,
// the simulated instrument hears nothing, and the demo says the update did not complete.
TEST_F(DemoImagesTest, DemoRefusesATamperedReleaseAndSendsNothing) {
#ifndef RL_DEMO_PATH
  GTEST_SKIP() << "no demo program in this build";
#else
  const ImageSet images = MakeImages();
  ASSERT_EQ(WriteImages((root_ / "maker").string(), images), "");
  fs::copy(root_ / "maker" / kVersionFolder, release_,
           fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  std::string bytes = ReadAll(release_ / kApplication);
  bytes[100] ^= 0x01;
  WriteAll(release_ / kApplication, bytes);

  std::string out;
  const int status = Shell("QT_QPA_PLATFORM=offscreen '" + std::string(RL_DEMO_PATH) +
                               "' --auto --headless --time-scale 100 --images '" +
                               release_.string() + "' --dir '" + program_.string() + "'",
                           &out);
  EXPECT_NE(status, 0) << out;
  EXPECT_NE(out.find("update NOT completed"), std::string::npos) << out;
  EXPECT_NE(out.find("the simulated instrument ran 0 shell commands, 0 partition erases, 0 "
                     "transfers, 0 co-processor block erases"),
            std::string::npos)
      << out;
  // The loader found the release as it was made, tampered image included.
  EXPECT_EQ(ReadAll(Version() / "RELEASE.sig"), ReadAll(release_ / "RELEASE.sig"));
#endif
}

}  // namespace
}  // namespace rl::demo

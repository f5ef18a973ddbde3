// The pre-flight check on a folder of good images, each test damaging one thing; digests are
// compared with coreutils' sha256sum, which also writes the SHA256SUMS files.
#include "image/preflight.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/sha256.h"
#include "platform/ui.h"
#include "platform/ui_headless.h"
#include "shell/catalogue.h"
#include "shell/run_context.h"
#include "shell/settings.h"
#include "tests/image/image_folder.h"
#include "tests/shell/shell_fixture.h"
#include "tests/support/fixture.h"
#include "tests/support/fresh_run.h"
#include "update/window_reporter.h"

namespace rl {
namespace {

namespace fs = std::filesystem;
using test::ImageFolder;

constexpr int kEnglish = 1;

std::string Fault(ImageFault f) {
  return Msg(FaultReason(f)) + " (" + std::to_string(int(f)) + ")";
}

class PreflightTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RunContext& run = CurrentRun();
    test::FreshRun();
    run.langue = kEnglish;
    window_ = ReportToWindow(CurrentRun());
  }
  void TearDown() override {
    window_.Cancel();
    test::FreshRun();
  }

  const ImageVerdict* Find(const std::vector<ImageVerdict>& verdicts, std::string_view name) {
    for (const ImageVerdict& v : verdicts)
      if (v.name == name) return &v;
    return nullptr;
  }

  test::TempDir root_;
  ImageFolder folder_{root_.path() / "version"};
  ReporterHub::Subscription window_;
};

TEST_F(PreflightTest, GoodFolderPassesWithSizeAndDigestOfEveryImage) {
  RL_SKIP_WITHOUT_LINUX_TOOL("sha256sum");
  folder_.Write(test::kDataCopy, folder_.Read(test::kDataImage));
  for (const bool withCopy : {false, true}) {
    SCOPED_TRACE(withCopy ? "with the flashed copy" : "images only");
    const auto verdicts = PreflightFolder(CurrentRun(), folder_.dir().string(), 0, withCopy);
    std::vector<std::string_view> order(std::begin(test::kImageOrder), std::end(test::kImageOrder));
    if (withCopy) order.push_back(test::kDataCopy);
    ASSERT_EQ(verdicts.size(), order.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
      const ImageVerdict& v = verdicts[i];
      SCOPED_TRACE(v.name);
      EXPECT_EQ(v.name, order[i]);
      EXPECT_EQ(v.path, folder_.Path(order[i]));
      EXPECT_TRUE(v.passed()) << Fault(v.fault) << ": " << v.detail;
      EXPECT_EQ(v.size, fs::file_size(v.path));
      EXPECT_EQ(v.sha256, test::Sha256SumOf(v.path));
    }
  }
}

// The fixture's ELF images as binutils reads them: loadable segments and sections inside the
// file, and a .bss, which occupies no bytes of the file, reaching far past its end. The check
// passes them: only what is read from the file has to be in it.
TEST_F(PreflightTest, ElfImagesWithANoBitsSectionPastTheEndPass) {
  RL_SKIP_WITHOUT_LINUX_TOOL("readelf");
  for (std::string_view name : {test::kBoot555, test::kBoot300, test::kApplication}) {
    SCOPED_TRACE(name);
    const std::uint64_t size = fs::file_size(folder_.Path(name));
    std::istringstream lines(test::CommandOutput("readelf -W -l -S '" + folder_.Path(name) + "'"));
    int loads = 0, inFile = 0, noBits = 0;
    for (std::string line; std::getline(lines, line);) {
      std::istringstream fields(
          line.substr(line.find(']') == std::string::npos ? 0 : line.find(']') + 1));
      std::string first, type, address, offset, bytes;
      fields >> first;
      if (first == "LOAD") {
        std::string virt, phys;
        fields >> offset >> virt >> phys >> bytes;
        ++loads;
        EXPECT_LE(std::stoull(offset, nullptr, 16) + std::stoull(bytes, nullptr, 16), size) << line;
      } else if (line.find(']') != std::string::npos) {
        fields >> type >> address >> offset >> bytes;
        if (type == "PROGBITS") {
          ++inFile;
          EXPECT_LE(std::stoull(offset, nullptr, 16) + std::stoull(bytes, nullptr, 16), size)
              << line;
        } else if (type == "NOBITS") {
          ++noBits;
          EXPECT_GT(std::stoull(offset, nullptr, 16) + std::stoull(bytes, nullptr, 16), size)
              << line;
        }
      }
    }
    EXPECT_GT(loads, 0);
    if (name != test::kBoot555) {
      EXPECT_GT(inFile, 0);
      EXPECT_EQ(noBits, 1);
    }
  }
  for (const ImageVerdict& v : PreflightFolder(CurrentRun(), folder_.dir().string(), 0, false))
    EXPECT_TRUE(v.passed()) << v.name << ": " << Fault(v.fault) << " " << v.detail;
}

TEST_F(PreflightTest, CoprocessorSumIsCheckedOnlyAgainstANonZeroCv1) {
  const int sum = static_cast<int>(folder_.motSum());
  for (const int cv1 : {0, sum}) {
    const auto verdicts = PreflightFolder(CurrentRun(), folder_.dir().string(), cv1, false);
    EXPECT_TRUE(Find(verdicts, test::kCoprocessor)->passed()) << "CV1 " << cv1;
  }
  const auto verdicts = PreflightFolder(CurrentRun(), folder_.dir().string(), sum + 1, false);
  const ImageVerdict* mot = Find(verdicts, test::kCoprocessor);
  EXPECT_EQ(mot->fault, ImageFault::kSumMismatch);
  char expected[64];
  std::snprintf(expected, sizeof expected, "sum 0x%08X, expected 0x%08X", unsigned(sum),
                unsigned(sum + 1));
  EXPECT_NE(mot->detail.find(expected), std::string::npos) << mot->detail;
}

// SHA256SUMS as the real tool writes it, in both of its modes, then as a Windows editor saves it
// with other files' entries and blank lines around.
TEST_F(PreflightTest, Sha256sumFilesAreAccepted) {
  RL_SKIP_WITHOUT_LINUX_TOOL("sha256sum");
  std::string names;
  for (std::string_view n : test::kImageOrder) names += " '" + std::string(n) + "'";
  for (const char* command : {"sha256sum", "sha256sum -b"}) {
    SCOPED_TRACE(command);
    ASSERT_EQ(folder_.RunHere(std::string(command) + names + " > SHA256SUMS"), 0);
    for (const ImageVerdict& v : PreflightFolder(CurrentRun(), folder_.dir().string(), 0, false))
      EXPECT_TRUE(v.passed()) << v.name << ": " << Fault(v.fault) << " " << v.detail;
  }
  std::string crlf = "\r\n" + std::string(64, 'a') + "  readme.txt\r\n\r\n";
  for (char c : folder_.Read("SHA256SUMS"))
    crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  folder_.Write("SHA256SUMS", crlf + "  \r\n");
  for (const ImageVerdict& v : PreflightFolder(CurrentRun(), folder_.dir().string(), 0, false))
    EXPECT_TRUE(v.passed()) << v.name << ": " << Fault(v.fault) << " " << v.detail;
}

// --- One damage, one refusal --------------------------------------------------------------------

struct BadCase {
  const char* name;
  std::function<void(const ImageFolder&)> damage;
  std::string_view image;  // the one image refused
  ImageFault fault;
  const char* detailHas;
  int cv1Offset = 0;  // CV1 is 0 unless set: the sum plus this
  bool withCopy = false;
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

std::string Cut(const std::string& bytes, std::size_t size) { return bytes.substr(0, size); }

std::string WithByte(std::string bytes, std::size_t at, char value) {
  bytes[at] = value;
  return bytes;
}

// The folder's images listed by sha256sum, then `edit` applied to the text.
void WriteSums(const ImageFolder& f, const std::function<void(std::string&)>& edit) {
  std::string names;
  for (std::string_view n : test::kImageOrder) names += " '" + std::string(n) + "'";
#ifdef _WIN32
  // Without sha256sum, its lines come from the loader's own hasher (checked against the published
  // values on every system): what these cases test is the reading of the list.
  (void)names;
  std::string text;
  for (std::string_view n : test::kImageOrder)
    text += Sha256File(f.Path(n)).sha256 + "  " + std::string(n) + "\n";
#else
  ASSERT_EQ(f.RunHere("sha256sum" + names + " > SHA256SUMS"), 0);
  std::string text = f.Read("SHA256SUMS");
#endif
  edit(text);
  f.Write("SHA256SUMS", text);
}

void ReplaceLine(std::string& text, std::string_view name, const std::string& line) {
  const std::size_t at = text.find(std::string(name) + "\n");
  const std::size_t start = text.rfind('\n', at) + 1;  // npos + 1 is 0 for the first line
  text.replace(start, at + name.size() - start, line);
}

std::vector<std::string> ReplacedMot(const ImageFolder& f, std::size_t index,
                                     const std::string& line) {
  std::vector<std::string> lines = f.motLines();
  lines[index] = line;
  return lines;
}

// Damage that sets one field of an ELF image; `at` finds the field in the file.
std::function<void(const ImageFolder&)> SetElfField(
    std::string_view image, std::function<std::size_t(const std::string&)> at, std::size_t width,
    std::uint64_t value) {
  return [=](const ImageFolder& f) {
    std::string elf = f.Read(image);
    test::PutElfField(elf, at(elf), width, value);
    f.Write(image, elf);
  };
}

std::function<std::size_t(const std::string&)> Fixed(std::size_t at) {
  return [at](const std::string&) { return at; };
}
// p_filesz of program header `i`, sh_size of section header `i`.
std::function<std::size_t(const std::string&)> SegmentFileSize(int i) {
  return [i](const std::string& elf) {
    return test::ProgramHeaderAt(elf, i) + test::ElfOffsetsOf(elf[4] == 2).segmentFileSize;
  };
}
std::function<std::size_t(const std::string&)> SectionSize(int i) {
  return [i](const std::string& elf) {
    return test::SectionHeaderAt(elf, i) + test::ElfOffsetsOf(elf[4] == 2).sectionSize;
  };
}

const BadCase kBadCases[] = {
    {"EmptyApplication", [](const ImageFolder& f) { f.Write(test::kApplication, ""); },
     test::kApplication, ImageFault::kEmpty, "0 bytes"},
    {"MissingImage", [](const ImageFolder& f) { fs::remove(f.Path(test::kBootstrap)); },
     test::kBootstrap, ImageFault::kMissing, "no such file"},
    {"FolderInPlaceOfImage",
     [](const ImageFolder& f) {
       fs::remove(f.Path(test::kBootstrap));
       fs::create_directory(f.Path(test::kBootstrap));
     },
     test::kBootstrap, ImageFault::kNotRegular, "folder"},
    {"ElfCutInsideItsHeader",
     [](const ImageFolder& f) { f.Write(test::kBoot555, Cut(f.Read(test::kBoot555), 51)); },
     test::kBoot555, ImageFault::kElfTruncated, "51 bytes, shorter than the 52-byte ELF32 header"},
    {"ElfCutInsideProgramHeaders",
     [](const ImageFolder& f) { f.Write(test::kBoot555, Cut(f.Read(test::kBoot555), 52 + 31)); },
     test::kBoot555, ImageFault::kElfTruncated, "program header table (1 entries of 32 bytes"},
    // Big-endian ELF64: the section table ends exactly at the end of the file until one byte goes.
    {"ElfSectionTableOneByteShort",
     [](const ImageFolder& f) {
       const std::string elf = f.Read(test::kBoot300);
       f.Write(test::kBoot300, Cut(elf, elf.size() - 1));
     },
     test::kBoot300, ImageFault::kElfTruncated, "section header table (3 entries of 64 bytes"},
    // An offset near 2^64 that a careless sum would wrap back to a small end.
    {"ElfOffsetWrapsAround",
     [](const ImageFolder& f) {
       std::string elf = f.Read(test::kApplication);
       test::PutElfField(elf, 32, 8, ~std::uint64_t{0} - 16);
       f.Write(test::kApplication, elf);
     },
     test::kApplication, ImageFault::kElfTruncated, "program header table"},
    // Header tables whose entries a reader would take as 0 or 1 byte long: any count of them
    // then "fits", whatever the file holds.
    {"ElfProgramHeaderEntrySize0", SetElfField(test::kApplication, Fixed(54), 2, 0),
     test::kApplication, ImageFault::kElfIdent,
     "program header entries of 0 bytes, where ELF64 has 56"},
    {"ElfProgramHeaderEntrySize1", SetElfField(test::kBoot555, Fixed(42), 2, 1), test::kBoot555,
     ImageFault::kElfIdent, "program header entries of 1 bytes, where ELF32 has 32"},
    {"ElfSectionHeaderEntrySize0", SetElfField(test::kBoot300, Fixed(58), 2, 0), test::kBoot300,
     ImageFault::kElfIdent, "section header entries of 0 bytes, where ELF64 has 64"},
    {"ElfSectionHeaderEntrySize1", SetElfField(test::kApplication, Fixed(58), 2, 1),
     test::kApplication, ImageFault::kElfIdent, "section header entries of 1 bytes"},
    // The header tables are whole, the one loadable segment is not.
    {"ElfLoadableSegmentCutShort",
     [](const ImageFolder& f) { f.Write(test::kBoot555, Cut(f.Read(test::kBoot555), 138)); },
     test::kBoot555, ImageFault::kElfTruncated,
     "loadable segment 0 (64 bytes of the file at offset 84) reaches past the end of the 138-byte "
     "file"},
    {"ElfLoadableSegmentLargerThanTheFile",
     SetElfField(test::kApplication, SegmentFileSize(2), 8, 98304), test::kApplication,
     ImageFault::kElfTruncated, "loadable segment 2 (98304 bytes of the file"},
    // A size near 2^64 that a careless offset + size would wrap back inside the file.
    {"ElfLoadableSegmentSizeWrapsAround",
     SetElfField(test::kBoot300, SegmentFileSize(0), 8, ~std::uint64_t{0} - 15), test::kBoot300,
     ImageFault::kElfTruncated, "loadable segment 0"},
    {"ElfSectionLargerThanTheFile", SetElfField(test::kBoot300, SectionSize(1), 8, 1 << 20),
     test::kBoot300, ImageFault::kElfTruncated, "section 1 (type 1, 1048576 bytes at offset"},
    {"ElfMagicWrong",
     [](const ImageFolder& f) {
       f.Write(test::kBoot555, WithByte(f.Read(test::kBoot555), 1, 'e'));
     },
     test::kBoot555, ImageFault::kElfIdent, "byte 1 is 'e'"},
    {"ElfClass3",
     [](const ImageFolder& f) {
       f.Write(test::kApplication, WithByte(f.Read(test::kApplication), 4, 3));
     },
     test::kApplication, ImageFault::kElfIdent, "class 3"},
    {"ElfDataEncoding0",
     [](const ImageFolder& f) { f.Write(test::kBoot300, WithByte(f.Read(test::kBoot300), 5, 0)); },
     test::kBoot300, ImageFault::kElfIdent, "data encoding 0"},
    {"MotBadRecordChecksum",
     [](const ImageFolder& f) {
       std::string line = f.motLines()[1];
       line.back() = line.back() == '0' ? '1' : '0';
       f.WriteMot(ReplacedMot(f, 1, line));
     },
     test::kCoprocessor, ImageFault::kSrecRecord, "record 2, line 2"},
    // "AG" read as if 'G' were sixteen sums like "B0": the checksum is built for that reading.
    {"MotNonHexDigitWhoseChecksumAddsUp",
     [](const ImageFolder& f) {
       std::string line = test::SRecord(2, 0x80010, {0xB0, 0x01});
       line.replace(line.find("B001"), 2, "AG");
       f.WriteMot(ReplacedMot(f, 2, line));
     },
     test::kCoprocessor, ImageFault::kSrecRecord,
     "record 3, line 3, byte offset 55: 'G' is not a hex digit"},
    // A copy cut short on a FAT stick leaves zeros past the end; the reader stops at the end
    // record.
    {"MotNulBytesAfterTheEndRecord",
     [](const ImageFolder& f) {
       f.Write(test::kCoprocessor, f.Read(test::kCoprocessor) + std::string(16, '\0'));
     },
     test::kCoprocessor, ImageFault::kSrecNul, "NUL byte"},
    {"MotDataBelowTheWindow",
     [](const ImageFolder& f) {
       f.WriteMot(ReplacedMot(f, 1, test::SRecord(2, 0x7FFFF, {1, 2})));
     },
     test::kCoprocessor, ImageFault::kSrecOutside, "data at 0x07FFFF"},
    {"MotDataRunningPastTheWindow",
     [](const ImageFolder& f) {
       f.WriteMot(ReplacedMot(f, 2, test::SRecord(2, 0xFFFFF, {1, 2})));
     },
     test::kCoprocessor, ImageFault::kSrecOutside, "data at 0x100000"},
    {"MotRefusedRecordType",
     [](const ImageFolder& f) { f.WriteMot(ReplacedMot(f, 1, test::SRecord(5, 2, {}))); },
     test::kCoprocessor, ImageFault::kSrecRecord, "record type S5"},
    {"MotWithoutEndRecord",
     [](const ImageFolder& f) {
       std::vector<std::string> lines = f.motLines();
       lines.pop_back();
       f.WriteMot(lines);
     },
     test::kCoprocessor, ImageFault::kSrecRecord, "without an end record"},
    {"MotSumDiffersFromCv1", [](const ImageFolder&) {}, test::kCoprocessor,
     ImageFault::kSumMismatch, "expected", 1},
    {"DigestMismatch",
     [](const ImageFolder& f) {
       WriteSums(f, [](std::string& t) {
         ReplaceLine(t, test::kDataImage,
                     std::string(64, '0') + "  " + std::string(test::kDataImage));
       });
     },
     test::kDataImage, ImageFault::kDigestMismatch, "SHA256SUMS line 4 gives 0000"},
    {"DigestMissing",
     [](const ImageFolder& f) {
       WriteSums(f, [](std::string& t) { ReplaceLine(t, test::kApplication, ""); });
     },
     test::kApplication, ImageFault::kDigestMissing, "no line of SHA256SUMS lists it"},
    // A digest cut short does not leave its image unchecked.
    {"DigestLineMalformed",
     [](const ImageFolder& f) {
       WriteSums(f, [](std::string& t) {
         const std::size_t name = t.find(std::string(test::kApplication) + "\n");
         t.erase(name - 3, 1);
       });
     },
     test::kApplication, ImageFault::kDigestMissing, "malformed line 5"},
    // Content faults come first: a damaged image is not reported as merely differing.
    {"DamagedImageListedInDigests",
     [](const ImageFolder& f) {
       WriteSums(f, [](std::string&) {});
       f.Write(test::kApplication, "");
     },
     test::kApplication, ImageFault::kEmpty, "0 bytes"},
    {"FlashedCopyDiffers",
     [](const ImageFolder& f) {
       f.Write(test::kDataCopy, WithByte(f.Read(test::kDataImage), 4999, 'x'));
     },
     test::kDataCopy, ImageFault::kCopyDiffers, "the delivered image's is", 0, true},
    {"FlashedCopyMissing", [](const ImageFolder&) {}, test::kDataCopy, ImageFault::kMissing,
     "no such file", 0, true},
};

class PreflightBadCase : public PreflightTest, public ::testing::WithParamInterface<BadCase> {};

TEST_P(PreflightBadCase, OnlyTheDamagedImageIsRefused) {
  const BadCase& c = GetParam();
  c.damage(folder_);
  const int cv1 = c.cv1Offset == 0 ? 0 : static_cast<int>(folder_.motSum()) + c.cv1Offset;
  const auto verdicts = PreflightFolder(CurrentRun(), folder_.dir().string(), cv1, c.withCopy);
  ASSERT_EQ(verdicts.size(), c.withCopy ? 7u : 6u);
  for (const ImageVerdict& v : verdicts) {
    SCOPED_TRACE(v.name);
    if (v.name != c.image) {
      EXPECT_TRUE(v.passed()) << Fault(v.fault) << ": " << v.detail;
      continue;
    }
    EXPECT_EQ(v.fault, c.fault) << Fault(v.fault) << ": " << v.detail;
    EXPECT_NE(v.detail.find(c.detailHas), std::string::npos) << v.detail;
  }
}

INSTANTIATE_TEST_SUITE_P(Damage, PreflightBadCase, ::testing::ValuesIn(kBadCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- The loader's own check ---------------------------------------------------------------------

TEST_F(PreflightTest, LoaderReportsEveryRefusedImageOnScreenAndInTheLog) {
  RunContext& run = CurrentRun();
  run.RepBuff = root_.str();
  run.TitreLog = root_ / "run.log";
  auto ui = std::make_shared<HeadlessUi>();
  InstallUiBackend(ui);

  run.CV1 = static_cast<int>(folder_.motSum());
  // These images are not a signed release: a maker's lab lets them through, and says so.
  AllowUnsignedReleases(run, true);
  EXPECT_EQ(PreflightImages(run, false), 0);
  EXPECT_TRUE(ui->Messages().empty());
  EXPECT_EQ(test::ReadBytes(root_ / "run.log"),
            test::Crlf(Msg(MsgAttention) + " : " + Msg(RelNonSigneeAutorisee) +
                       " (no RELEASE.sig in " + folder_.dir().string() + ")\n"));
  fs::remove(root_ / "run.log");

  // A file that is not there cannot be found; one that is there but fails the check is refused.
  fs::remove(folder_.Path(test::kBootstrap));
  folder_.Write(test::kApplication, "");
  run.CV1 = run.CV1 + 1;
  EXPECT_EQ(PreflightImages(run, false), 1);
  EXPECT_EQ(Msg(ImgRefusee), "Firmware image refused");
  const auto messages = ui->Messages();
  ASSERT_EQ(messages.size(), 3u);
  for (const auto& m : messages) EXPECT_EQ(m.title, Msg(Erreur));
  EXPECT_EQ(messages[0].text, Msg(MsgErreurOuvertureFichier) +
                                  "\nbootstrap-v2.bin : " + Msg(MsgErreurOuvertureFichier));
  EXPECT_EQ(messages[1].text, Msg(ImgRefusee) + "\napplication_v02r00b20.elf : the file is empty");
  EXPECT_EQ(messages[2].text, Msg(ImgRefusee) + "\ntarvik_mixt_stdln-v01r04b20.mot : " +
                                  "the file's sum differs from the expected value");

  const std::string log = test::ReadBytes(root_ / "run.log");
  const std::string missing =
      Msg(MsgErreurOuvertureFichier) + " on " + folder_.Path(test::kBootstrap) + " : ";
  EXPECT_EQ(log.substr(0, missing.size()), missing);
  const std::string first = Msg(ImgRefusee) + " on " + folder_.Path(test::kApplication) +
                            " : the file is empty (0 bytes)\r\n";
  const std::size_t at = log.find(first);
  ASSERT_NE(at, std::string::npos) << log;
  const std::string second = Msg(ImgRefusee) + " on " + folder_.Path(test::kCoprocessor) +
                             " : the file's sum differs from the expected value (sum ";
  EXPECT_EQ(log.substr(at + first.size(), second.size()), second);
  EXPECT_EQ(log.back(), '\n');
}

}  // namespace
}  // namespace rl

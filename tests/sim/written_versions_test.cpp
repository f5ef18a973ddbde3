// The versions the instrument reports after an update come from the images written into it: the
// version marker an image carries reaches the file the loader's readers query, an image without
// one leaves that version unreadable, an erase takes it away until the piece is written again,
// and an instrument nothing was erased in or written to keeps its own. The
// demo's images carry the markers their file names promise.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "app/demo/firmware.h"
#include "shell/startup.h"
#include "sim/instrument.h"
#include "tests/sim/line.h"
#include "tests/sim/sender.h"

namespace rl::sim {

inline std::ostream& operator<<(std::ostream& os, const Version& v) {
  return os << v.v << "." << v.r << "." << v.b;
}

namespace {

using testing::ContainsNoCase;
using testing::DownloadSRecords;
using testing::Line;
using testing::SRecord;
using testing::WriteImage;

// The commands the loader reads the four versions with, in the order of Answers().
constexpr const char* kQueries[] = {"btb -f /usr/share/btb/.boot boot.version",
                                    "cat /usr/etc/.build", "cat /mnt/etc/.build",
                                    "od -hc /var/.idm16c"};
enum Query : std::size_t { kBoot, kApplication, kData, kCoprocessor };

std::vector<std::string> Answers(Line& line) {
  std::vector<std::string> out;
  for (const char* q : kQueries) out.push_back(line.Command(q));
  return out;
}

// What a factory instrument built with `cfg` answers: the oracle for the version files.
std::vector<std::string> FactoryAnswers(const InstrumentConfig& cfg) {
  Instrument ins(cfg);
  Line line(ins);
  return Answers(line);
}

// An image of `size` bytes of filler with `text` at `at`.
std::string ImageWith(const std::string& text, std::size_t size = 5000, std::size_t at = 1500) {
  std::string image(size, '\0');
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>((i * 37 + 11) & 0x7F);
  image.replace(at, text.size(), text);
  return image;
}

std::string Marker(const char* version) {
  return std::string(kVersionMarker) + version + std::string(1, '\0');
}

// Versions none of the images below carry, so that an unchanged file cannot pass for a new one.
InstrumentConfig OldInstrument() {
  InstrumentConfig cfg;
  cfg.bootloader = {2, 10, 1};
  cfg.application = {2, 0, 5};
  cfg.dataImage = {1, 0, 3};
  cfg.coprocessor = {1, 2, 7};
  return cfg;
}

TEST(SimWrittenVersions, MarkerIsFoundOnlyWhenWellFormed) {
  using std::nullopt;
  const struct {
    const char* name;
    std::string bytes;
    std::optional<Version> want;
  } cases[] = {
      {"terminated by NUL", "ELF..." + Marker("2.0.20") + "more", Version{2, 0, 20}},
      {"at the very end", "abc" + std::string(kVersionMarker) + "3.00.0", Version{3, 0, 0}},
      {"two digits each", Marker("12.34.56"), Version{12, 34, 56}},
      {"first one counts", Marker("1.4.20") + Marker("9.9.9"), Version{1, 4, 20}},
      {"malformed one skipped", std::string(kVersionMarker) + "x " + Marker("5.55.5"),
       Version{5, 55, 5}},
      {"two fields", Marker("1.2"), nullopt},
      {"four fields", Marker("1.2.3.4"), nullopt},
      {"three digits", Marker("1.2.345"), nullopt},
      {"empty field", Marker("1..3"), nullopt},
      {"other case", "rl4093-version=1.0.9" + std::string(1, '\0'), nullopt},
      {"marker without version", std::string(kVersionMarker), nullopt},
      {"no marker", std::string(4096, '\x1a'), nullopt},
  };
  for (const auto& c : cases) {
    const std::vector<std::uint8_t> bytes(c.bytes.begin(), c.bytes.end());
    EXPECT_EQ(FindVersionMarker(bytes), c.want) << c.name;
  }
}

// Each partition's image brings its version to its own version file and to no other.
TEST(SimWrittenVersions, WrittenImagesSetTheirVersionFiles) {
  const struct {
    const char* device;
    const char* marker;
    Version InstrumentConfig::*field;  // the version it replaces; none for the bootstrap
    Version want;
  } cases[] = {
      {"/dev/hd/hdb", "3.0.0", &InstrumentConfig::bootloader, {3, 0, 0}},
      {"/dev/hd/hdb", "5.55.5", &InstrumentConfig::bootloader, {5, 55, 5}},
      {"/dev/hd/hdc", "2.0.20", &InstrumentConfig::application, {2, 0, 20}},
      {"/dev/hd/hdd", "1.0.9", &InstrumentConfig::dataImage, {1, 0, 9}},
      {"/dev/hd/hdf", "4.4.4", nullptr, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.device) + " " + c.marker);
    InstrumentConfig expected = OldInstrument();
    if (c.field != nullptr) expected.*c.field = c.want;
    Instrument ins(OldInstrument());
    Line line(ins);
    const std::string written = WriteImage(line, c.device, ImageWith(Marker(c.marker)));
    ASSERT_NE(written.find("bytes written"), std::string::npos) << written;
    EXPECT_EQ(Answers(line), FactoryAnswers(expected));
  }
}

// The data image's version file lives on the file system of hdc: it is there once /mnt is
// mounted again, whatever was mounted while hdd was written. The versions outlast restarts, and
// the new bootloader's banner names its own version.
TEST(SimWrittenVersions, VersionsOutlastUnmountsAndRestarts) {
  Instrument ins(OldInstrument());
  Line line(ins);
  line.Command("umount /mnt");
  WriteImage(line, "/dev/hd/hdd", ImageWith(Marker("1.1.2")));
  WriteImage(line, "/dev/hd/hdb", ImageWith(Marker("3.0.0")));
  EXPECT_TRUE(ContainsNoCase(line.Command(kQueries[kData]), "cannot")) << "/mnt is not mounted";
  line.Command("mount -t ufs /dev/hd/hdc /mnt");
  EXPECT_NE(line.Command(kQueries[kData]).find("Version 01r01b02"), std::string::npos);

  ins.HoldOkKey(line.Now());
  line.Send("shutdown -r\r");
  const std::string boot = line.Until(kPrompt, 60.0);
  EXPECT_NE(boot.find("boot loader v3.00.0"), std::string::npos) << boot;
  EXPECT_EQ(boot.find("v2.10.1"), std::string::npos) << boot;

  InstrumentConfig expected = OldInstrument();
  expected.bootloader = {3, 0, 0};
  expected.dataImage = {1, 1, 2};
  EXPECT_EQ(Answers(line), FactoryAnswers(expected));
}

// An image that does not say its version leaves that version missing, as the readers see a
// missing file ("cannot"), never the version of the image it replaced.
TEST(SimWrittenVersions, ImageWithoutMarkerLeavesTheVersionUnreadable) {
  const struct {
    const char* device;
    std::string image;
    Query query;
  } cases[] = {
      {"/dev/hd/hdb", ImageWith("bootloader without version"), kBoot},
      // The bootloader's version text has one digit for V and B.
      {"/dev/hd/hdb", ImageWith(Marker("12.0.0")), kBoot},
      {"/dev/hd/hdc", ImageWith(std::string(kVersionMarker) + "2.0"), kApplication},
      {"/dev/hd/hdd", ImageWith("data"), kData},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.device);
    Instrument ins(OldInstrument());
    Line line(ins);
    WriteImage(line, c.device, c.image);
    const std::vector<std::string> answers = Answers(line);
    const std::vector<std::string> before = FactoryAnswers(OldInstrument());
    for (std::size_t q = 0; q < answers.size(); ++q) {
      if (q == c.query) {
        EXPECT_TRUE(ContainsNoCase(answers[q], "cannot")) << answers[q];
      } else {
        EXPECT_EQ(answers[q], before[q]) << "only the written part changes";
      }
    }
    if (c.query == kBoot) {
      ins.HoldOkKey(line.Now());
      line.Send("shutdown -r\r");
      const std::string boot = line.Until(kPrompt, 60.0);
      EXPECT_NE(boot.find("R.L 4093 boot loader\r\n"), std::string::npos) << boot;
    }
  }
}

// Co-processor images: the marker among the programmed data (split across two records here), not
// in the S0 header, which never reaches the flash.
TEST(SimWrittenVersions, CoprocessorReportsTheVersionItsFlashWasProgrammedWith) {
  const std::string marker = Marker("1.4.21");
  const std::vector<std::uint8_t> head(marker.begin(), marker.begin() + 9);
  const std::vector<std::uint8_t> tail(marker.begin() + 9, marker.end());
  const std::vector<std::uint8_t> code{0x10, 0x20, 0x30};
  const std::string end = SRecord(8, kM16FlashBase, {});

  // The records arrive out of address order; they still join up in the flash.
  const std::string split =
      SRecord(0, 0, {'m', '1', '6'}) + SRecord(2, kM16FlashBase + 0x100 + 9, tail) +
      SRecord(2, kM16FlashBase + 0x100, head) + SRecord(2, kM16FlashBase, code) + end;
  const std::string inHeader =
      SRecord(0, 0, std::vector<std::uint8_t>(marker.begin(), marker.end())) +
      SRecord(2, kM16FlashBase, code) + end;
  // The same bytes, but with a gap between the halves: two texts, neither of them a marker.
  const std::string apart =
      SRecord(2, kM16FlashBase + 0x100, head) + SRecord(2, kM16FlashBase + 0x200, tail) + end;

  {
    Instrument ins(OldInstrument());
    Line line(ins);
    const std::string programmed = DownloadSRecords(line, split);
    ASSERT_NE(programmed.find("OK"), std::string::npos) << programmed;
    InstrumentConfig expected = OldInstrument();
    expected.coprocessor = {1, 4, 21};
    EXPECT_EQ(Answers(line), FactoryAnswers(expected));

    // A refused image (the flash is no longer blank) changes nothing.
    const std::string refused = DownloadSRecords(line, inHeader, false);
    ASSERT_NE(refused.find("not blank"), std::string::npos) << refused;
    EXPECT_EQ(line.Command(kQueries[kCoprocessor]), FactoryAnswers(expected)[kCoprocessor]);
  }
  for (const std::string& image : {inHeader, apart}) {
    Instrument ins(OldInstrument());
    Line line(ins);
    ASSERT_NE(DownloadSRecords(line, image).find("OK"), std::string::npos);
    EXPECT_TRUE(ContainsNoCase(line.Command(kQueries[kCoprocessor]), "cannot"));
  }
}

// The co-processor's loader tool erases the blocks of `blocks` and is left again.
void EraseCoprocessor(Line& line, std::initializer_list<int> blocks) {
  line.Send("m16lsh -r -f -p\r");
  line.Until(kM16Prompt, 30.0);
  for (const int b : blocks) {
    line.Send("8" + std::to_string(b) + "o");
    line.Until(kM16Prompt, 10.0);
  }
  line.Send("9");
  line.Until(kPrompt, 5.0);
}

// An erase takes the piece's version with it, as a real one takes the image the version file
// speaks for: the loader's reader then finds the file missing, the other pieces keep theirs, and
// nothing but a complete write (not a cancelled one) brings a version back: the one written.
TEST(SimWrittenVersions, EraseRemovesThePiecesVersionUntilItIsWrittenAgain) {
  // Images of one block pass the receiver's "can=2"; longer ones are cancelled at their second.
  const auto image = [](const char* version, std::size_t size) {
    return ImageWith(Marker(version), size, 100);
  };
  const struct {
    const char* piece;  // a partition, or "m16" for the co-processor's flash
    std::optional<Query> query;
    Version InstrumentConfig::*field;
    const char* written;
    Version want;
  } cases[] = {
      {"/dev/hd/hdb", kBoot, &InstrumentConfig::bootloader, "3.0.0", {3, 0, 0}},
      {"/dev/hd/hdc", kApplication, &InstrumentConfig::application, "2.2.0", {2, 2, 0}},
      {"/dev/hd/hdd", kData, &InstrumentConfig::dataImage, "1.0.9", {1, 0, 9}},
      {"/dev/hd/hdf", std::nullopt, nullptr, "4.4.4", {}},
      {"m16", kCoprocessor, &InstrumentConfig::coprocessor, "1.4.20", {1, 4, 20}},
  };
  const std::vector<std::string> factory = FactoryAnswers(OldInstrument());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.piece);
    const bool m16 = std::string(c.piece) == "m16";
    InstrumentConfig cfg = OldInstrument();
    cfg.AddFault("can=2");
    Instrument ins(cfg);
    Line line(ins);
    if (m16) {
      // A blank block erased changes nothing; the firmware's first block takes the version.
      EraseCoprocessor(line, {7});
      EXPECT_EQ(Answers(line), factory);
      EraseCoprocessor(line, {0, 1, 2, 3, 4, 5, 6, 7});
    } else {
      line.Send("boot -e " + std::string(c.piece) + "\r");
      line.Until(kPrompt, 600.0);
      ASSERT_TRUE(ins.PartitionErased(c.piece));
    }
    std::vector<std::string> answers = Answers(line);
    for (std::size_t q = 0; q < answers.size(); ++q) {
      if (c.query && q == *c.query) {
        EXPECT_TRUE(ContainsNoCase(answers[q], "cannot")) << "erased: " << answers[q];
      } else {
        EXPECT_EQ(answers[q], factory[q]) << "only the erased piece loses its version";
      }
    }
    if (!m16) {
      const std::string cancelled = WriteImage(line, c.piece, image(c.written, 3000));
      ASSERT_NE(cancelled.find("cancelled"), std::string::npos) << cancelled;
      if (c.query) {
        EXPECT_TRUE(ContainsNoCase(line.Command(kQueries[*c.query]), "cannot"))
            << "a cancelled transfer brings no version";
      }
      const std::string written = WriteImage(line, c.piece, image(c.written, 1000));
      ASSERT_NE(written.find("bytes written"), std::string::npos) << written;
    } else {
      const std::string marker = Marker(c.written);
      const std::string programmed = DownloadSRecords(
          line,
          SRecord(2, kM16FlashBase, std::vector<std::uint8_t>(marker.begin(), marker.end())) +
              SRecord(8, kM16FlashBase, {}),
          false);
      ASSERT_NE(programmed.find("OK"), std::string::npos) << programmed;
    }
    InstrumentConfig expected = OldInstrument();
    if (c.field != nullptr) expected.*c.field = c.want;
    EXPECT_EQ(Answers(line), FactoryAnswers(expected));
  }
}

// The bootloader sequence cut short in its last step: the intermediate bootloader 5.55.5 was
// written, then hdb erased for the final one, which never arrived. No bootloader version is
// readable, by the file or in the banner, and certainly not the intermediate's. The same when the
// instrument restarts in the middle of that erase: hdb then holds neither the old image nor an
// erased flash, and must be erased again before it takes an image.
TEST(SimWrittenVersions, BootloaderErasedAfterTheIntermediateOneReportsNoVersion) {
  for (const bool restartDuringErase : {false, true}) {
    SCOPED_TRACE(restartDuringErase ? "restart during the erase" : "transfer cancelled");
    InstrumentConfig cfg;
    cfg.AddFault("old-bootloader-1");
    Instrument ins(cfg);
    Line line(ins);
    ASSERT_NE(WriteImage(line, "/dev/hd/hdb", ImageWith(Marker("5.55.5"))).find("bytes written"),
              std::string::npos);
    ASSERT_NE(line.Command(kQueries[kBoot]).find("boot.version=v5.55.5"), std::string::npos);
    ASSERT_NE(WriteImage(line, "/dev/hd/hdf", ImageWith("bootstrap")).find("bytes written"),
              std::string::npos);
    if (restartDuringErase) {
      line.Send("boot -e /dev/hd/hdb\r");
      line.Run(10.0);
      ins.HoldFourKeys(line.Now());
      line.Until(kPrompt, 60.0);
      EXPECT_FALSE(ins.PartitionErased("/dev/hd/hdb"));
      EXPECT_NE(line.Command("xmodem -r -k /dev/hd/hdb").find("not erased"), std::string::npos);
    } else {
      line.Send("boot -e /dev/hd/hdb\r");
      line.Until(kPrompt, 600.0);
      line.Send("xmodem -r -k /dev/hd/hdb\r");
      line.Until("C", 5.0);
      line.Send(std::string(2, '\x18'));
      line.Until(kPrompt, 20.0);
    }
    EXPECT_TRUE(ins.PartitionData("/dev/hd/hdb").empty());
    const std::string boot = line.Command(kQueries[kBoot]);
    EXPECT_TRUE(ContainsNoCase(boot, "cannot")) << boot;
    EXPECT_EQ(boot.find("boot.version="), std::string::npos) << boot;

    ins.HoldOkKey(line.Now());
    line.Send("shutdown -r\r");
    const std::string banner = line.Until(kPrompt, 60.0);
    EXPECT_NE(banner.find("R.L 4093 boot loader\r\n"), std::string::npos) << banner;
    EXPECT_TRUE(ContainsNoCase(line.Command(kQueries[kBoot]), "cannot"));
  }
}

// An oversized image is refused: the partition stays erased (it may be written again) and its
// version stays missing; nothing else changes.
TEST(SimWrittenVersions, OversizedImageChangesNothing) {
  Instrument ins(OldInstrument());
  Line line(ins);
  const std::size_t tooLarge = 512 * 1024 + 1;  // hdb holds 512 KB
  const std::string refused =
      WriteImage(line, "/dev/hd/hdb", ImageWith(Marker("3.0.0"), tooLarge, 100));
  EXPECT_NE(refused.find("larger than the partition"), std::string::npos) << refused;
  EXPECT_TRUE(ins.PartitionErased("/dev/hd/hdb"));
  std::vector<std::string> answers = Answers(line);
  std::vector<std::string> factory = FactoryAnswers(OldInstrument());
  EXPECT_TRUE(ContainsNoCase(answers[kBoot], "cannot")) << answers[kBoot];
  answers.erase(answers.begin() + kBoot);
  factory.erase(factory.begin() + kBoot);
  EXPECT_EQ(answers, factory);
}

// --- the demo's images ---

std::vector<std::uint8_t> ReadAll(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(file),
                                   std::istreambuf_iterator<char>());
}

class SimDemoImageVersions : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::path(::testing::TempDir()) /
           ("written_versions_" +
            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::remove_all(dir_);
    ASSERT_EQ(demo::WriteImages(dir_.string(), images_), "");
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  std::vector<std::uint8_t> File(const std::string& name) const {
    return ReadAll(dir_ / kVersionFolder / name);
  }

  demo::ImageSet images_ = demo::MakeImages();
  std::filesystem::path dir_;
};

// Every image's marker says the version its file name spells; the bootstrap carries none.
TEST_F(SimDemoImageVersions, MarkersMatchTheFileNames) {
  char spelled[32];
  const struct {
    const char* name;
    std::optional<Version> want;
    const char* spelling;  // how the name spells V, R and B
  } cases[] = {
      {"bootloader_V_5_55_5.elf", Version{5, 55, 5}, "_V_%d_%02d_%d."},
      {"bootloader_V_3_00_0.elf", Version{3, 0, 0}, "_V_%d_%02d_%d."},
      {"application_v02r00b20.elf", Version{2, 0, 20}, "_v%02dr%02db%02d."},
      {"bootstrap-v2.bin", std::nullopt, nullptr},
      // The data image's name holds no version: it is the factory's data set, 1.0.9.
      {"hddimg_a0568_EnSvFiEnEn.bin", Version{1, 0, 9}, nullptr},
  };
  for (const auto& c : cases) {
    const std::vector<std::uint8_t> bytes = File(c.name);
    ASSERT_FALSE(bytes.empty()) << c.name;
    EXPECT_EQ(FindVersionMarker(bytes), c.want) << c.name;
    if (c.spelling != nullptr) {
      std::snprintf(spelled, sizeof spelled, c.spelling, c.want->v, c.want->r, c.want->b);
      EXPECT_NE(std::string(c.name).find(spelled), std::string::npos) << c.name;
    }
  }
  EXPECT_EQ(InstrumentConfig{}.dataImage, (Version{1, 0, 9}));
}

// The co-processor image, through the instrument's own S-record reader and loader tool: its
// flash then reports what the name "...-v01r04b20.mot" says.
TEST_F(SimDemoImageVersions, CoprocessorImageReportsItsNamedVersionOnceProgrammed) {
  const std::vector<std::uint8_t> mot = File("tarvik_mixt_stdln-v01r04b20.mot");
  InstrumentConfig cfg;
  cfg.coprocessor = {1, 0, 0};
  Instrument ins(cfg);
  Line line(ins);
  const std::string programmed = DownloadSRecords(line, std::string(mot.begin(), mot.end()));
  ASSERT_NE(programmed.find("OK"), std::string::npos) << programmed;
  EXPECT_EQ(ins.M16Flash(images_.coprocessorBase, images_.coprocessorBytes.size()),
            images_.coprocessorBytes);
  InstrumentConfig expected;
  expected.coprocessor = {1, 4, 20};
  EXPECT_EQ(line.Command(kQueries[kCoprocessor]), FactoryAnswers(expected)[kCoprocessor]);
}

}  // namespace
}  // namespace rl::sim

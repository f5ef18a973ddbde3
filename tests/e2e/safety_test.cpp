// Nothing is erased on the instrument unless it can be rewritten, and a run whose bootloader could
// not be checked does not end as a plain success.
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "e2e_fixture.h"
#include "image/preflight.h"
#include "image/release.h"
#include "platform/sha256.h"
#include "platform/signature.h"
#include "update/run_record.h"

namespace rl::test {
namespace {

constexpr std::size_t kM16FlashSize = 8 * sim::kM16BlockSize;

struct EmptiedImage {
  const char* name;
  const char* file;
  bool beforeStart;  // emptied before the program starts, or between start-up and the update
};

void PrintTo(const EmptiedImage& c, std::ostream* os) { *os << c.name; }

class EmptiedImageTest : public E2eTest, public ::testing::WithParamInterface<EmptiedImage> {
 protected:
  void Empty() const { std::ofstream(dir_ / "version" / GetParam().file, std::ios::trunc); }
  bool RefusalShown() const {
    for (const auto& m : ui_->Messages())
      if (m.title == Msg(Erreur) && m.text.rfind(Msg(ImgRefusee), 0) == 0 &&
          m.text.find(GetParam().file) != std::string::npos &&
          m.text.find(Msg(ImgVide)) != std::string::npos)
        return true;
    return false;
  }
};

TEST_P(EmptiedImageTest, NothingIsSentAndNothingErased) {
  RunContext& run = CurrentRun();
  Connect();
  const auto application = sim_->PartitionData("/dev/hd/hdc");
  const auto data = sim_->PartitionData("/dev/hd/hdd");
  const auto coprocessor = sim_->M16Flash(sim::kM16FlashBase, kM16FlashSize);
  OperatorFollowsInstructions();
  if (GetParam().beforeStart) {
    Empty();
  } else {
    ui_->Schedule(1.0, [this] { Empty(); });
    Press(PANEL_UPGRADE, 2.0);
    Press(PANEL_EXIT, 60.0);
  }

  EXPECT_EQ(LoaderMain(), GetParam().beforeStart ? 1 : 0);

  EXPECT_TRUE(RefusalShown());
  const std::string path = (dir_ / "version" / GetParam().file).string();
  EXPECT_NE(Log().find(path), std::string::npos) << "the log names the file";
  EXPECT_EQ(sim_->Count().commands, 0);
  EXPECT_EQ(sim_->ReceivedLog(), "") << "not even the prompt probe";
  EXPECT_EQ(sim_->PartitionData("/dev/hd/hdc"), application);
  EXPECT_EQ(sim_->PartitionData("/dev/hd/hdd"), data);
  EXPECT_EQ(sim_->M16Flash(sim::kM16FlashBase, kM16FlashSize), coprocessor);
  EXPECT_FALSE(SuccessShown());
  EXPECT_EQ(run.current_pool.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Images, EmptiedImageTest,
    ::testing::Values(EmptiedImage{"ApplicationAtStart", "application_v02r00b20.elf", true},
                      EmptiedImage{"CoprocessorAtStart", "tarvik_mixt_stdln-v01r04b20.mot", true},
                      EmptiedImage{"ApplicationAfterStart", "application_v02r00b20.elf", false},
                      EmptiedImage{"CoprocessorAfterStart", "tarvik_mixt_stdln-v01r04b20.mot",
                                   false}),
    [](const auto& info) { return std::string(info.param.name); });

// The bootloader's version file cannot be read on an instrument whose bootloader is old: the run
// goes on as before, but its end says the bootloader was neither checked nor rewritten.
TEST_F(E2eTest, UnreadableBootloaderVersionEndsWithAWarning) {
  RunContext& run = CurrentRun();
  sim::InstrumentConfig config;
  config.AddFault("old-bootloader-1");
  config.AddFault("cannot-version-files=boot");
  Connect(config);
  OperatorFollowsInstructions();
  Press(PANEL_UPGRADE, 2.0);

  EXPECT_EQ(LoaderMain(), 0);

  const std::string expected = Msg(OpFin) + "\n\n" + Msg(BootNonVerifie);
  bool warned = false;
  for (const auto& m : ui_->Messages()) warned = warned || m.text.rfind(expected, 0) == 0;
  EXPECT_TRUE(warned) << "the final message carries the warning";
  EXPECT_EQ(run.ProgBoot.load(), 0);
  EXPECT_FALSE(PartitionHolds("/dev/hd/hdb", images_.bootloader2)) << "bootloader untouched";
  EXPECT_TRUE(PartitionHolds("/dev/hd/hdc", images_.application));
  EXPECT_EQ(Count(Log(), Msg(MsgAttention) + " : " + Msg(BootNonVerifie)), 2)
      << "logged when found and at the end";
}

// A stray Exit during the update asks first; No leaves the run going to its end.
TEST_F(E2eTest, ExitDuringTheUpdateAnsweredNoLetsItFinish) {
  Connect();
  OperatorFollowsInstructions();
  Press(PANEL_UPGRADE, 2.0);
  WhenThen(
      [] {
        RunContext& run = CurrentRun();
        return run.current_pool.load() == 1 && run.flag_transfert.load() == 1;
      },
      [this] {
        ui_->QueueMessageAnswer(2);  // "No"
        ui_->Commit(ui_->PanelHandle(PANEL), PANEL_EXIT);
      });

  EXPECT_EQ(LoaderMain(), 0);

  EXPECT_TRUE(Shown(ConfirmArret));
  EXPECT_TRUE(SuccessShown());
  EXPECT_FALSE(Shown(OpStop));
  EXPECT_TRUE(PartitionHolds("/dev/hd/hdc", images_.application));
}

// At every end the blinking warning stops, the clock stops and the status line says how it ended.
struct RunEnd {
  const char* name;
  const char* fault;  // nullptr: none
  int button;
  const MessageTable* status;
};

void PrintTo(const RunEnd& e, std::ostream* os) { *os << e.name; }

class RunEndTest : public E2eTest, public ::testing::WithParamInterface<RunEnd> {};

TEST_P(RunEndTest, StatusLineAndClockTellHowTheRunEnded) {
  sim::InstrumentConfig config;
  if (GetParam().fault != nullptr) config.AddFault(GetParam().fault);
  Connect(config);
  OperatorFollowsInstructions();
  Press(GetParam().button, 2.0);
  // An aborted run leaves the program open: the operator then leaves it.
  WhenThen(
      [] {
        RunContext& run = CurrentRun();
        return run.current_pool.load() == 1 && run.finTrans.load() == 1;
      },
      [this] { ui_->Commit(ui_->PanelHandle(PANEL), PANEL_EXIT); });

  EXPECT_EQ(LoaderMain(), 0);

  EXPECT_EQ(LastOnMain("PANEL_STATUS", "val"), Msg(*GetParam().status));
  EXPECT_NE(LastOnMain("PANEL_TIMER", "enabled"), "1") << "the clock has stopped";
}

INSTANTIATE_TEST_SUITE_P(
    Ends, RunEndTest,
    ::testing::Values(RunEnd{"Success", nullptr, PANEL_UPGRADE, &StatutFin},
                      RunEnd{"Abort", "can=150", PANEL_UPGRADE, &StatutArret},
                      RunEnd{"Refusal", "model-4092", PANEL_UPGRADE, &StatutRefus},
                      RunEnd{"CleanUp", nullptr, PANEL_CLEANUP, &StatutNettoyage}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The release's signature through the loader's own start-up and preparation -----------------

// What a release case does to the demo's signed release in the program folder `dir`, and what the
// loader must make of it. `refusedAtStart`: the start-up refuses it and nothing reaches the
// instrument; otherwise the update is pressed and the run ends with `result`.
struct ReleaseCase {
  const char* name;
  std::function<void(const std::filesystem::path& dir)> change;
  ReleaseVerdict verdict;
  bool refusedAtStart;
  const MessageTable* shown;  // the reason the operator reads (nullptr: the run succeeds)
  std::string_view result;
  bool allowUnsigned = false;
  bool needsSigning = false;
  int model = 4093;
};

void PrintTo(const ReleaseCase& c, std::ostream* os) { *os << c.name; }

namespace fs = std::filesystem;

void WriteAll(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

void FlipByte(const fs::path& path, std::size_t at) {
  std::string bytes = ReadAll(path);
  bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
  WriteAll(path, bytes);
}

void ReplaceIn(const fs::path& path, const std::string& from, const std::string& to) {
  std::string text = ReadAll(path);
  const std::size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from << " in " << path;
  text.replace(at, from.size(), to);
  WriteAll(path, text);
}

fs::path Version(const fs::path& dir) { return dir / "version"; }
std::string DemoKeyId() { return KeyIdOf(demo::DemoKey()->point); }

const ReleaseCase kReleaseCases[] = {
    {"Good", [](const fs::path&) {}, ReleaseVerdict::kSigned, false, nullptr, kResultSuccess},
    // The image's own digest check tells the operator; the release's refusal is logged with it.
    {"ImageByteChanged",
     [](const fs::path& dir) { FlipByte(Version(dir) / "application_v02r00b20.elf", 100); },
     ReleaseVerdict::kDigestMismatch, true, &ImgSha, kResultRefused},
    // The changed image's new digest written into SHA256SUMS: only the signature can tell.
    {"Sha256sumsEdited",
     [](const fs::path& dir) {
       const fs::path image = Version(dir) / "application_v02r00b20.elf";
       const std::string before = Sha256File(image.string()).sha256;
       FlipByte(image, 100);
       ReplaceIn(Version(dir) / "SHA256SUMS", before, Sha256File(image.string()).sha256);
     },
     ReleaseVerdict::kBadSignature, true, &RelSignatureFausse, kResultRefused},
    {"ReleaseEdited",
     [](const fs::path& dir) {
       ReplaceIn(Version(dir) / "RELEASE", "models=4093,4091", "models=4093,4091,4092");
     },
     ReleaseVerdict::kBadSignature, true, &RelSignatureFausse, kResultRefused},
    // The loader holds another maker key than the one that signed.
    {"SignedByAnotherKey",
     [](const fs::path& dir) {
       fs::remove(dir / "keys" / (DemoKeyId() + ".pub"));
       const std::optional<EcKeyPair> other = EcdsaGenerateKey();
       ASSERT_TRUE(other);
       WriteAll(dir / "keys" / (KeyIdOf(other->point) + ".pub"), PublicKeyText(other->point));
     },
     ReleaseVerdict::kUnknownKey, true, &RelCleInconnue, kResultRefused, false, true},
    {"SignedByRevokedKey",
     [](const fs::path& dir) {
       const std::optional<EcKeyPair> next = EcdsaGenerateKey();
       ASSERT_TRUE(next);
       WriteAll(dir / "keys" / (KeyIdOf(next->point) + ".pub"), PublicKeyText(next->point));
       std::string error;
       ASSERT_TRUE(WriteRevocationList((dir / "keys").string(), {DemoKeyId()}, *next, &error))
           << error;
     },
     ReleaseVerdict::kRevokedKey, true, &RelCleRevoquee, kResultRefused, false, true},
    // A release for the R.L 4093 alone, on an R.L 4092N (read as 4091): refused once the
    // preparation has read the model, before any erase.
    {"ModelNotInTheRelease",
     [](const fs::path& dir) {
       ReleaseManifest manifest = demo::DemoManifest();
       manifest.models = {4093};
       std::string error;
       ASSERT_TRUE(SignRelease(Version(dir).string(), *demo::DemoKey(), manifest, &error)) << error;
     },
     ReleaseVerdict::kSigned, false, &RelAutreModele, kResultRefused, false, true, 4091},
    {"UnsignedRefused", [](const fs::path& dir) { fs::remove(Version(dir) / "RELEASE.sig"); },
     ReleaseVerdict::kUnsigned, true, &RelNonSignee, kResultRefused},
    {"UnsignedInAMakersLab", [](const fs::path& dir) { fs::remove(Version(dir) / "RELEASE.sig"); },
     ReleaseVerdict::kUnsigned, false, nullptr, kResultWarnings, true},
};

class ReleaseTest : public E2eTest, public ::testing::WithParamInterface<ReleaseCase> {
 protected:
  // The run's record as the loader wrote it.
  std::optional<RunRecord> WrittenRecord() const {
    std::optional<RunRecord> record;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir_ / "logs", ec)) {
      if (entry.path().extension() != ".json") continue;
      RunRecord r;
      std::string why;
      EXPECT_TRUE(ParseRunRecord(ReadAll(entry.path()), &r, &why)) << why;
      EXPECT_FALSE(record) << "one record";
      record = r;
    }
    return record;
  }
  bool ErrorShownWith(const std::string& text) const {
    for (const auto& m : ui_->Messages())
      if (m.text.find(text) != std::string::npos) return true;
    return false;
  }
};

TEST_P(ReleaseTest, OnlyAReleaseTheLoaderMayTrustReachesTheInstrument) {
  const ReleaseCase& c = GetParam();
  if (c.needsSigning && !EcdsaSigningAvailable()) GTEST_SKIP() << "no signing on this system";
  sim::InstrumentConfig config;
  config.model = c.model;
  Connect(config);
  const auto application = sim_->PartitionData("/dev/hd/hdc");
  const auto data = sim_->PartitionData("/dev/hd/hdd");
  const auto coprocessor = sim_->M16Flash(sim::kM16FlashBase, kM16FlashSize);
  OperatorFollowsInstructions();
  ASSERT_NO_FATAL_FAILURE(c.change(dir_));
  if (c.allowUnsigned) {
    ASSERT_EQ(demo::WriteSettings(dir_.string(), 1, images_.coprocessorSum, true), "");
  }
  if (!c.refusedAtStart) Press(PANEL_UPGRADE, 2.0);

  EXPECT_EQ(LoaderMain(), c.refusedAtStart ? 1 : 0);

  const std::optional<RunRecord> record = WrittenRecord();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->result, c.result);
  ASSERT_TRUE(record->release);
  EXPECT_EQ(record->release->verdict, ReleaseVerdictName(c.verdict));
  const bool signedByDemo = c.verdict == ReleaseVerdict::kSigned ||
                            c.verdict == ReleaseVerdict::kDigestMismatch ||
                            c.verdict == ReleaseVerdict::kRevokedKey;
  if (signedByDemo) {
    EXPECT_EQ(record->release->key, DemoKeyId());
  }
  if (c.verdict == ReleaseVerdict::kSigned) {
    EXPECT_EQ(record->release->name, "RL4093 demo release");
  }

  if (c.shown != nullptr) {
    // The reason in the operator's language, on screen, in the log and in the record; and the
    // instrument keeps everything it had.
    const std::string reason =
        c.shown == &RelAutreModele ? MsgWith(RelAutreModele, {"4093", "4091"}) : Msg(*c.shown);
    EXPECT_TRUE(ErrorShownWith(reason)) << reason;
    EXPECT_NE(Log().find(Msg(RelRefusee)), std::string::npos) << Log();
    ASSERT_TRUE(record->failure);
    EXPECT_NE(record->failure->cause.find(Msg(RelRefusee)), std::string::npos);
    if (c.shown != &ImgSha) {
      EXPECT_NE(record->failure->cause.find(reason), std::string::npos) << record->failure->cause;
    }
    EXPECT_FALSE(SuccessShown());
    EXPECT_EQ(sim_->Count().erases, 0);
    EXPECT_EQ(sim_->Count().m16Erases, 0);
    EXPECT_EQ(sim_->Count().transfers, 0);
    EXPECT_EQ(sim_->PartitionData("/dev/hd/hdc"), application);
    EXPECT_EQ(sim_->PartitionData("/dev/hd/hdd"), data);
    EXPECT_EQ(sim_->M16Flash(sim::kM16FlashBase, kM16FlashSize), coprocessor);
    if (c.refusedAtStart) {
      EXPECT_EQ(sim_->Count().commands, 0);
      EXPECT_EQ(sim_->ReceivedLog(), "") << "not even the prompt probe";
    }
    return;
  }
  EXPECT_TRUE(SuccessShown());
  EXPECT_TRUE(PartitionHolds("/dev/hd/hdc", images_.application));
  if (c.allowUnsigned) {
    // Every place a run is read from says it was unsigned.
    const std::string& text = Msg(RelNonSigneeAutorisee);
    EXPECT_TRUE(ErrorShownWith(text)) << "the end message";
    const auto records = ui_->Records();
    EXPECT_TRUE(std::any_of(records.begin(), records.end(), [&](const auto& r) {
      return r.resource == PANEL && r.control == "PANEL_TRACE" && r.what == "val" &&
             r.text.find(text) != std::string::npos;
    })) << "the trace";
    EXPECT_NE(Log().find(text), std::string::npos);
    EXPECT_EQ(record->warnings, std::vector<std::string>{text});
    EXPECT_NE(ReadAll(dir_ / "RL4093-loader.ini").find("unsigned=1\r\n"), std::string::npos)
        << "the exit writes the line back";
  } else {
    EXPECT_TRUE(record->warnings.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Releases, ReleaseTest, ::testing::ValuesIn(kReleaseCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace rl::test

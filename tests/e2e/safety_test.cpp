// Nothing is erased on the instrument unless it can be rewritten, and a run whose bootloader could
// not be checked does not end as a plain success.
#include <filesystem>
#include <fstream>
#include <string>

#include "e2e_fixture.h"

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

}  // namespace
}  // namespace rl::test

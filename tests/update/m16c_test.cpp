// The co-processor loader's menu operations against a scripted loader, for the answers the
// simulated instrument never gives: a block refused with a text that still holds a "k", and a
// check listing with one block not blank.
#include "update/m16c.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/serial_peer.h"
#include "shell/run_context.h"
#include "tests/support/fixture.h"

namespace rl {
namespace {

constexpr int kPort = 1;

// Answers each menu key at once: "o" with the next block answer, "1" with the check listing, a
// line ending with the menu prompt.
class ScriptedLoader : public SerialPeer {
 public:
  std::vector<std::string> blockAnswers;
  std::string checkAnswer;
  int confirmations = 0;
  int silentFromBlock = -1;  // from this block on, an erase is never answered

  void Receive(std::span<const std::uint8_t> bytes, double) override {
    for (std::uint8_t b : bytes) {
      if (b == 'o') {
        const std::size_t n = static_cast<std::size_t>(confirmations++);
        if (silentFromBlock >= 0 && static_cast<int>(n) >= silentFromBlock) continue;
        out_ += n < blockAnswers.size() ? blockAnswers[n] : "Erasing ... Ok\r\n";
      } else if (b == '1') {
        out_ += checkAnswer;
      } else if (b == '\r') {
        out_ += "\r\n 8 : erase sector\r\nBL#2> ";
      }
    }
  }
  void Advance(double) override {}
  std::size_t Take(std::span<std::uint8_t> out) override {
    const std::size_t n = std::min(out.size(), out_.size());
    std::copy_n(out_.begin(), n, out.begin());
    out_.erase(0, n);
    return n;
  }
  void DiscardPending() override { out_.clear(); }
  double NextEventTime() const override { return kNever; }

 private:
  std::string out_;
};

std::string CheckListing(int blankBlocks) {
  std::string s = "1\r\n";
  for (int i = 0; i < 8; ++i)
    s += "Block " + std::to_string(i) + " : " + (i < blankBlocks ? "Ok" : "NG") + "\r\n";
  return s + "IdCode : Ok\r\nStatus : Ok\r\nBL#2> ";
}

class LoaderMenu : public test::LoaderTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(LoaderTest::SetUp());
    loader_ = std::make_shared<ScriptedLoader>();
    backend_->Attach(kPort, loader_);
    OpenPort(kPort);
  }

  std::shared_ptr<ScriptedLoader> loader_;
};

TEST_F(LoaderMenu, EraseCountsOnlyBlocksAnsweredOk) {
  RunContext& run = CurrentRun();
  struct Case {
    const char* name;
    std::vector<std::string> answers;
    int result;
  };
  const Case cases[] = {
      {"every block erased", {}, 1},
      {"lower-case ok", std::vector<std::string>(8, "Erasing ... ok\r\n"), 1},
      // "k" ends the wait for the block, but the block is not counted; the others are still tried.
      {"block 3 locked", {"Ok\r\n", "Ok\r\n", "Ok\r\n", "Erasing ... NG: block locked\r\n"}, 0},
  };
  for (const Case& c : cases) {
    loader_->blockAnswers = c.answers;
    loader_->confirmations = 0;
    EXPECT_EQ(FlashBlockM16C(run, kM16cEraseBlocks), c.result) << c.name;
    EXPECT_EQ(loader_->confirmations, 8) << c.name;
    EXPECT_EQ(run.flag_transfert.load(), 0) << c.name;
  }
}

// With no window and no timer at all, a loader that stops answering is given up on its own
// deadline: 95 % of the phase's budget of minutes, from the start of the operation, on the
// run's clock. The blocks after the silent one are not started.
TEST_F(LoaderMenu, SilentLoaderIsGivenUpAtTheDeadlineOfItsPhase) {
  RunContext& run = CurrentRun();
  struct Case {
    const char* name;
    int phaseMinutes;
    int silentBlock;
    double allowance;  // seconds
  };
  const Case cases[] = {
      {"erase phase, first block", 3, 0, 171.0},
      {"erase phase, block 3", 3, 3, 171.0},
      {"longer phase", 16, 5, 912.0},
  };
  for (const Case& c : cases) {
    run.nbMin = c.phaseMinutes;
    run.val_chrono = 0;
    run.Flag_chrono = 0;
    loader_->confirmations = 0;
    loader_->silentFromBlock = c.silentBlock;
    const double start = Now();
    EXPECT_EQ(FlashBlockM16C(run, kM16cEraseBlocks), -1) << c.name;
    // The wait reads in 3-s slices: it ends with the first slice past the deadline.
    EXPECT_GT(Now() - start, c.allowance) << c.name;
    EXPECT_LE(Now() - start, c.allowance + 3.0) << c.name;
    EXPECT_EQ(loader_->confirmations, c.silentBlock + 1) << c.name;
    EXPECT_EQ(run.flag_transfert.load(), 0) << c.name;
    // The gauge's restart was asked for; no timer ran to show it.
    EXPECT_EQ(run.Flag_chrono.load(), 1) << c.name;
    FlushInQ(kPort);
  }
  EXPECT_NE(Log().find("watchdog"), std::string::npos);
}

TEST_F(LoaderMenu, CheckWantsEveryBlockBlank) {
  loader_->checkAnswer = CheckListing(8);
  EXPECT_EQ(FlashBlockM16C(CurrentRun(), kM16cCheck), 1);
  loader_->checkAnswer = CheckListing(7);
  EXPECT_EQ(FlashBlockM16C(CurrentRun(), kM16cCheck), 0);
}

}  // namespace
}  // namespace rl

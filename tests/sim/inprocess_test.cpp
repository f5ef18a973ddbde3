// The instrument behind the loader's serial calls (in-process backend, virtual clock), at the
// pacing the loader uses: the prompt probe, a restart followed by the prompt probe, the erase wait
// and the co-processor loader's exit.
#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/serial.h"
#include "platform/serial_peer.h"
#include "sim/instrument.h"

namespace rl::sim {
namespace {

constexpr int kPort = 4;

class SimInProcess : public ::testing::Test {
 protected:
  void Start(InstrumentConfig cfg = {}) {
    InstallClock(clock_);
    auto backend = std::make_shared<InProcessSerialBackend>();
    ins_ = AttachInstrument(*backend, kPort, std::move(cfg));
    InstallSerialBackend(backend);
    ASSERT_EQ(OpenComConfig(kPort, "", kBaud115200, kNoParity, 8, 1, 2048, 2048), 0);
    SetComTime(kPort, 3.0);
  }
  void TearDown() override { CloseCom(kPort); }

  // A shell command as the loader's exchange sends it: the line, 5 s, the echo, then the answer
  // up to "$" within `timeout`.
  std::string Exchange(const std::string& command, double timeout) {
    ComWrt(kPort, command);
    SetComTime(kPort, timeout);
    Delay(5.0);
    std::string echo;
    ComRdTerm(kPort, echo, 100, '\n');
    std::string answer;
    ComRdTerm(kPort, answer, 100, '$');
    return answer;
  }

  std::shared_ptr<VirtualClock> clock_ = std::make_shared<VirtualClock>();
  std::shared_ptr<Instrument> ins_;
};

TEST_F(SimInProcess, PromptProbeLastsTheWholeTimeOutAndFindsThePrompt) {
  Start();
  FlushInQ(kPort);
  ComWrt(kPort, "\r");
  const double t0 = clock_->Now();
  std::string reply;
  ComRdTerm(kPort, reply, 50, '$');
  EXPECT_NE(reply.find("tarvik#"), std::string::npos);
  // The prompt holds no "$": the read runs to its time-out.
  EXPECT_DOUBLE_EQ(clock_->Now() - t0, 3.0);
}

TEST_F(SimInProcess, RestartWithMarkerAnswersTheProbeThatFollowsShutdown) {
  Start();
  EXPECT_NE(Exchange("touch /etc/.no_mdbfsd\r", 3.0).find("tarvik#"), std::string::npos);
  const double t0 = clock_->Now();
  // The restart has begun: no prompt in the answer, so the exchange probes with an empty line and
  // a 10-s read.
  EXPECT_EQ(Exchange("shutdown -r\r", 1.0).find("tarvik#"), std::string::npos);
  ComWrt(kPort, "\r");
  std::string echo;
  ComRdTerm(kPort, echo, 1000, '\n');
  SetComTime(kPort, 10.0);
  std::string boot;
  ComRdTerm(kPort, boot, 2000, '$');
  EXPECT_NE(boot.find("tarvik#"), std::string::npos) << boot;
  EXPECT_LT(clock_->Now() - t0, 18.0);
  EXPECT_EQ(ins_->Count().restarts, 1);
}

TEST_F(SimInProcess, EraseWaitSeesOkInFiftyCharacterReads) {
  Start();
  // The progress read: the first chunk, up to ".", is long enough to end it.
  ComWrt(kPort, "boot -e /dev/hd/hdd\r");
  SetComTime(kPort, 300.0);
  Delay(5.0);
  std::string echo;
  ComRdTerm(kPort, echo, 100, '\n');
  std::string chunk;
  ComRdTerm(kPort, chunk, 1000, '.');
  EXPECT_NE(chunk.find("erase device"), std::string::npos);
  EXPECT_GE(chunk.size(), 30u);
  Delay(6.0);  // after "please wait some seconds"
  SetComTime(kPort, 3.0);
  const double t0 = clock_->Now();
  bool ok = false;
  for (int i = 0; i < 100 && !ok; ++i) {
    std::string chunk;
    ComRd(kPort, chunk, 50);
    ok = chunk.find("ok") != std::string::npos;
  }
  EXPECT_TRUE(ok);
  EXPECT_NEAR(clock_->Now() - t0, ins_->Config().eraseSeconds.at("/dev/hd/hdd") - 11.0, 3.1);
  EXPECT_TRUE(ins_->PartitionErased("/dev/hd/hdd"));
}

TEST_F(SimInProcess, CoprocessorLoaderMenuAndExitDialogue) {
  Start();
  ComWrt(kPort, "m16lsh -r -f -p\r");
  SetComTime(kPort, 10.0);
  Delay(5.0);
  std::string echo;
  ComRdTerm(kPort, echo, 100, '\n');
  ComWrt(kPort, "\r");
  std::string menu;
  ComRd(kPort, menu, 1000);
  EXPECT_NE(menu.find("please wait some seconds"), std::string::npos);
  EXPECT_NE(menu.find("BL#2"), std::string::npos);
  FlushInQ(kPort);
  ComWrt(kPort, "9\r\n");
  Delay(5.0);
  FlushInQ(kPort);
  ComWrt(kPort, "\r");
  std::string shell;
  ComRd(kPort, shell, 1000);
  EXPECT_NE(shell.find("tarvik#2"), std::string::npos) << shell;
}

TEST_F(SimInProcess, PulledCableFailsTheLoadersReadsAndWrites) {
  Start();
  ins_->PullCable(clock_->Now());
  EXPECT_LT(ComWrt(kPort, "\r"), 0);
  std::string reply;
  EXPECT_LE(ComRdTerm(kPort, reply, 50, '$'), 0);
  EXPECT_LT(GetRs232Err(), 0);
}

}  // namespace
}  // namespace rl::sim

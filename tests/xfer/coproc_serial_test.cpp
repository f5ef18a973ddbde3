// The co-processor's serial programming commands against the simulated boot ROM (and, for the
// answers the ROM never gives, a scripted far end), on the virtual clock.
#include "xfer/coproc_serial.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "sim/coprocessor_rom.h"
#include "tests/support/fixture.h"
#include "tests/xfer/scripted_peer.h"

namespace rl::test {
namespace {

constexpr CoprocId kFactoryId{0, 0, 0, 0, 0, 0, 0};
constexpr std::uint32_t kBlock6 = 0x0F0000;

CoprocPage RandomPage(unsigned seed) {
  std::mt19937 gen(seed);
  CoprocPage page;
  for (auto& b : page) b = static_cast<std::uint8_t>(gen());
  return page;
}

class CoprocRomTest : public LoaderTest {
 protected:
  // The line to the ROM, opened at its starting speed; every session starts with the sync.
  void Attach(sim::RomConfig config = {}, bool sync = true) {
    rom_ = std::make_shared<sim::CoprocessorRom>(std::move(config));
    backend_->Attach(kPort, rom_);
    OpenPort();
    if (sync) {
      ASSERT_EQ(CoprocSync(CurrentRun()), kCoprocOk);
    }
  }
  void AttachVerified(sim::RomConfig config = {}) {
    Attach(std::move(config));
    ASSERT_EQ(CoprocIdCheck(CurrentRun(), kFactoryId), kCoprocOk);
  }
  CoprocStatus Status() {
    CoprocStatus s;
    EXPECT_EQ(CoprocReadStatus(CurrentRun(), &s), kCoprocOk);
    return s;
  }
  std::shared_ptr<sim::CoprocessorRom> rom_;
};

TEST_F(CoprocRomTest, BootRomAnswersOnlyAfterTheBitRateSync) {
  Attach({}, /*sync=*/false);
  std::string version;
  CoprocStatus status;
  EXPECT_EQ(CoprocVersion(CurrentRun(), &version), kCoprocNoAnswer);
  EXPECT_EQ(CoprocReadStatus(CurrentRun(), &status), kCoprocNoAnswer);
  EXPECT_FALSE(rom_->Synced());

  const double before = Now();
  ASSERT_EQ(CoprocSync(CurrentRun()), kCoprocOk);
  EXPECT_TRUE(rom_->Synced());
  // Sixteen zero bytes or more, each given its 20 ms or more to be measured, then B0.
  const std::string sent = rom_->Received();
  ASSERT_GE(sent.size(), 17u);
  EXPECT_EQ(sent.substr(sent.size() - 17), std::string(16, '\0') + "\xB0");
  EXPECT_GE(Now() - before, 16 * 0.020);
  ASSERT_EQ(CoprocVersion(CurrentRun(), &version), kCoprocOk);
  EXPECT_EQ(version, "VER.1.00");
  // A later session syncs again (each run of the tool does): the ROM keeps answering, and a speed
  // command still moves it.
  ASSERT_EQ(CoprocSync(CurrentRun()), kCoprocOk);
  ASSERT_EQ(CoprocSetBaudRate(CurrentRun(), 115200), kCoprocOk);
  EXPECT_EQ(rom_->Baud(), 115200);
}

TEST_F(CoprocRomTest, SyncNeedsSixteenZerosAndAnAnsweringRom) {
  // The ROM itself: B0 after fifteen zeros is not echoed, after sixteen it is.
  sim::CoprocessorRom rom;
  const auto feed = [&rom](const std::string& bytes, double at) {
    rom.Receive(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), at);
    rom.Advance(at + 1.0);
    std::uint8_t out[8];
    return std::string(reinterpret_cast<const char*>(out), rom.Take(out));
  };
  EXPECT_EQ(feed(std::string(15, '\0') + "\xB0" + "\xFB", 0.0), "");
  EXPECT_FALSE(rom.Synced());
  EXPECT_EQ(feed(std::string(16, '\0') + "\xB0", 2.0), "\xB0");
  EXPECT_TRUE(rom.Synced());

  // A chip that never answers: a few attempts within a bound, then the clear failure.
  sim::RomConfig silent;
  silent.AddFault("silent");
  Attach(silent, /*sync=*/false);
  const double before = Now();
  EXPECT_EQ(CoprocSync(CurrentRun()), kCoprocNoSync);
  EXPECT_LT(Now() - before, 6.0);
  EXPECT_NE(Log().find("not in its serial programming mode"), std::string::npos) << Log();
}

TEST_F(CoprocRomTest, IdCheckGatesTheCommandsThatNeedIt) {
  Attach();
  // Before any ID check, a page read is ignored by the ROM: the sender finds out from SRD1.
  CoprocPage page{};
  EXPECT_EQ(CoprocReadPage(CurrentRun(), kCoprocFlashBase, &page), kCoprocRefused);
  EXPECT_EQ(CoprocEraseBlock(CurrentRun(), kBlock6), kCoprocRefused);
  EXPECT_EQ(rom_->Flash(kBlock6, 1)[0], 0xFF);
  EXPECT_EQ(rom_->Flash(kCoprocFlashBase, 4), std::vector<std::uint8_t>({0x05, 0x12, 0x1F, 0x2C}));

  EXPECT_EQ(CoprocIdCheck(CurrentRun(), {0, 0, 0, 0, 0, 0, 1}), kCoprocRefused);
  EXPECT_EQ(Status().srd1 & kSrd1IdMask, kSrd1IdMismatch);
  EXPECT_NE(Log().find("ID mismatch"), std::string::npos);

  ASSERT_EQ(CoprocIdCheck(CurrentRun(), kFactoryId), kCoprocOk);
  EXPECT_TRUE(rom_->IdVerified());
  ASSERT_EQ(CoprocReadPage(CurrentRun(), kCoprocFlashBase, &page), kCoprocOk);
  EXPECT_EQ(std::vector<std::uint8_t>(page.begin(), page.end()),
            rom_->Flash(kCoprocFlashBase, kCoprocPageSize));
  // Every byte both ways is in the log.
  EXPECT_NE(Log().find("M16C > F5 DF FF 0F 07 00 00 00 00 00 00 00"), std::string::npos);
}

TEST_F(CoprocRomTest, WrongIdInTheChipIsRefused) {
  sim::RomConfig config;
  config.AddFault("id=52344C3039330A");
  Attach(config);
  EXPECT_EQ(CoprocIdCheck(CurrentRun(), kFactoryId), kCoprocRefused);
  EXPECT_EQ(CoprocIdCheck(CurrentRun(), {0x52, 0x34, 0x4C, 0x30, 0x39, 0x33, 0x0A}), kCoprocOk);
}

TEST_F(CoprocRomTest, EraseProgramAndReadBack) {
  AttachVerified();
  const double before = Now();
  ASSERT_EQ(CoprocEraseBlock(CurrentRun(), kBlock6 + 0x1234), kCoprocOk);
  // The sender waited for the erase to end, not just for the command to go out.
  EXPECT_GE(Now() - before, sim::kRomEraseSeconds);
  EXPECT_EQ(rom_->Flash(kBlock6, sim::kRomBlockSize),
            std::vector<std::uint8_t>(sim::kRomBlockSize, 0xFF));

  for (unsigned i = 0; i < 4; ++i) {
    const std::uint32_t at = kBlock6 + i * kCoprocPageSize;
    const CoprocPage page = RandomPage(i);
    ASSERT_EQ(CoprocProgramPage(CurrentRun(), at, page), kCoprocOk) << i;
    EXPECT_EQ(rom_->Flash(at, kCoprocPageSize),
              std::vector<std::uint8_t>(page.begin(), page.end()));
    CoprocPage back{};
    ASSERT_EQ(CoprocReadPage(CurrentRun(), at, &back), kCoprocOk);
    EXPECT_EQ(back, page);
  }
  // Programming over bytes that are not erased cannot set bits back: a program error.
  EXPECT_EQ(CoprocProgramPage(CurrentRun(), kBlock6, RandomPage(9)), kCoprocFailed);

  ASSERT_EQ(CoprocEraseAll(CurrentRun()), kCoprocOk);
  EXPECT_EQ(rom_->Flash(kCoprocFlashBase, 16), std::vector<std::uint8_t>(16, 0xFF));
  EXPECT_EQ(CoprocProgramPage(CurrentRun(), kCoprocFlashBase + 1, RandomPage(1)),
            kCoprocBadArgument);
  EXPECT_EQ(CoprocEraseBlock(CurrentRun(), kCoprocFlashEnd), kCoprocBadArgument);
}

TEST_F(CoprocRomTest, LockedBlockIsRefusedUntilLockBitsAreDisabled) {
  AttachVerified();
  const std::uint32_t block5 = CoprocBlockAddress(5);
  bool locked = true;
  ASSERT_EQ(CoprocReadLockBit(CurrentRun(), block5, &locked), kCoprocOk);
  EXPECT_FALSE(locked);
  ASSERT_EQ(CoprocProgramLockBit(CurrentRun(), block5), kCoprocOk);
  ASSERT_EQ(CoprocReadLockBit(CurrentRun(), block5 + 0x7FFF, &locked), kCoprocOk);
  EXPECT_TRUE(locked);

  const std::vector<std::uint8_t> held = rom_->Flash(CoprocBlockAddress(2), 64);
  ASSERT_EQ(CoprocProgramLockBit(CurrentRun(), CoprocBlockAddress(2)), kCoprocOk);
  EXPECT_EQ(CoprocEraseBlock(CurrentRun(), CoprocBlockAddress(2)), kCoprocFailed);
  EXPECT_NE(Log().find("erase error"), std::string::npos);
  EXPECT_EQ(rom_->Flash(CoprocBlockAddress(2), 64), held);
  EXPECT_EQ(CoprocProgramPage(CurrentRun(), block5, RandomPage(3)), kCoprocFailed);
  // Erase-all passes over the locked blocks.
  ASSERT_EQ(CoprocEraseAll(CurrentRun()), kCoprocOk);
  EXPECT_EQ(rom_->Flash(CoprocBlockAddress(2), 64), held);
  EXPECT_EQ(rom_->Flash(CoprocBlockAddress(1), 1)[0], 0xFF);

  ASSERT_EQ(CoprocDisableLockBits(CurrentRun()), kCoprocOk);
  ASSERT_EQ(CoprocEraseBlock(CurrentRun(), CoprocBlockAddress(2)), kCoprocOk);
  ASSERT_EQ(CoprocEnableLockBits(CurrentRun()), kCoprocOk);
  ASSERT_EQ(CoprocReadLockBit(CurrentRun(), CoprocBlockAddress(2), &locked), kCoprocOk);
  EXPECT_FALSE(locked);
  EXPECT_TRUE(rom_->Locked(5));
}

TEST_F(CoprocRomTest, ProgramAndEraseErrorsAreDecodedFromTheStatus) {
  sim::RomConfig config;
  config.AddFault("program-error=F0180");
  config.AddFault("erase-error=7");
  AttachVerified(config);
  ASSERT_EQ(CoprocEraseBlock(CurrentRun(), kBlock6), kCoprocOk);
  ASSERT_EQ(CoprocProgramPage(CurrentRun(), 0x0F0000, RandomPage(1)), kCoprocOk);
  EXPECT_EQ(CoprocProgramPage(CurrentRun(), 0x0F0100, RandomPage(2)), kCoprocFailed);
  EXPECT_NE(Log().find("program of the page at 0F0100 failed: SRD 90 (ready, program error)"),
            std::string::npos)
      << Log();
  EXPECT_EQ(Status().srd, kSrdReady | kSrdProgramError);
  ASSERT_EQ(CoprocClearStatus(CurrentRun()), kCoprocOk);
  EXPECT_EQ(Status().srd, kSrdReady);

  EXPECT_EQ(CoprocEraseBlock(CurrentRun(), CoprocBlockAddress(7)), kCoprocFailed);
  EXPECT_NE(Log().find("SRD A0 (ready, erase error)"), std::string::npos);
  // The error of one command does not stand against the next: each starts from a clear status.
  EXPECT_EQ(CoprocProgramPage(CurrentRun(), 0x0F0200, RandomPage(3)), kCoprocOk);
}

TEST_F(CoprocRomTest, BusyStatusIsWaitedForWithinItsBound) {
  sim::RomConfig late;
  late.AddFault("busy-late=3");
  AttachVerified(late);
  double before = Now();
  EXPECT_EQ(CoprocEraseBlock(CurrentRun(), kBlock6), kCoprocOk);
  EXPECT_GE(Now() - before, sim::kRomEraseSeconds + 3.0);
  CloseCom(kPort);

  sim::RomConfig stuck;
  stuck.AddFault("busy-late=1000");
  AttachVerified(stuck);
  before = Now();
  EXPECT_EQ(CoprocEraseBlock(CurrentRun(), kBlock6), kCoprocBusy);
  EXPECT_LT(Now() - before, 12.0);
  EXPECT_NE(Log().find("still busy"), std::string::npos);
}

TEST_F(CoprocRomTest, VersionAndSpeed) {
  Attach();
  std::string version;
  ASSERT_EQ(CoprocVersion(CurrentRun(), &version), kCoprocOk);
  EXPECT_EQ(version, "VER.1.00");
  EXPECT_EQ(rom_->Baud(), 9600);
  ASSERT_EQ(CoprocSetBaudRate(CurrentRun(), 115200), kCoprocOk);
  EXPECT_EQ(rom_->Baud(), 115200);
  EXPECT_EQ(CoprocSetBaudRate(CurrentRun(), 4800), kCoprocBadArgument);
}

// Answers the ROM never gives, and silence: every sender ends within its bound.
class CoprocAnswerTest : public LoaderTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(LoaderTest::SetUp());
    peer_ = std::make_shared<ScriptedPeer>();
    backend_->Attach(kPort, peer_);
    OpenPort();
  }
  std::shared_ptr<ScriptedPeer> peer_;
};

TEST_F(CoprocAnswerTest, BadAnswersAndSilenceEndWithinBound) {
  struct Case {
    const char* name;
    std::string answer;  // given to every write; "" for silence
    std::function<int()> send;
    int expected;
    double bound;  // program seconds the sender may take
  };
  CoprocPage page{};
  CoprocStatus status;
  std::string version;
  const std::vector<Case> cases = {
      {"status silent", "", [&] { return CoprocReadStatus(CurrentRun(), &status); },
       kCoprocNoAnswer, 1.5},
      {"status cut short", std::string(1, '\x80'),
       [&] { return CoprocReadStatus(CurrentRun(), &status); }, kCoprocNoAnswer, 1.5},
      {"version not text", std::string("VER\x01\x02\x03\x04\x05", 8),
       [&] { return CoprocVersion(CurrentRun(), &version); }, kCoprocBadAnswer, 1.5},
      {"version silent", "", [&] { return CoprocVersion(CurrentRun(), &version); }, kCoprocNoAnswer,
       1.5},
      {"speed echo wrong", "\xB0", [] { return CoprocSetBaudRate(CurrentRun(), 57600); },
       kCoprocBadAnswer, 1.5},
      {"page cut short", std::string(100, '\x0C'),
       [&] { return CoprocReadPage(CurrentRun(), kBlock6, &page); }, kCoprocNoAnswer, 7.0},
      {"page read silent", "", [&] { return CoprocReadPage(CurrentRun(), kBlock6, &page); },
       kCoprocNoAnswer, 5.0},
      {"erase silent", "", [] { return CoprocEraseBlock(CurrentRun(), kBlock6); }, kCoprocNoAnswer,
       1.5},
      // A status that never leaves busy (00 00), for each write of the poll.
      {"erase busy for ever", std::string(2, '\0'),
       [] { return CoprocEraseBlock(CurrentRun(), kBlock6); }, kCoprocBusy, 12.0},
      {"program busy for ever", std::string(2, '\0'),
       [&] { return CoprocProgramPage(CurrentRun(), kBlock6, page); }, kCoprocBusy, 2.5},
      {"id check silent", "", [] { return CoprocIdCheck(CurrentRun(), kFactoryId); },
       kCoprocNoAnswer, 1.5},
      {"sync silent", "", [] { return CoprocSync(CurrentRun()); }, kCoprocNoSync, 6.0},
      {"sync echo wrong", "\xB1", [] { return CoprocSync(CurrentRun()); }, kCoprocNoSync, 6.0},
  };
  for (const Case& c : cases) {
    const std::string answer = c.answer;
    peer_->SetHandler([answer](ScriptedPeer& p, std::string_view, double now) {
      if (!answer.empty()) p.Say(now + 0.01, answer);
    });
    const double before = Now();
    EXPECT_EQ(c.send(), c.expected) << c.name;
    EXPECT_LE(Now() - before, c.bound) << c.name;
  }
}

}  // namespace
}  // namespace rl::test

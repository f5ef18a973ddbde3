// Far ends that hold a step with their talk, their silence or a cancel, on the virtual clock
// through the real senders and the real exchange: every step ends, with its cause, once its bound
// is reached, and the trace and the log stay bounded.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "link/chatter.h"
#include "link/exchange.h"
#include "shell/catalogue.h"
#include "shell/run_context.h"
#include "tests/xfer/fixture.h"
#include "xfer/xmodem.h"
#include "xfer/xmodem1k.h"

namespace rl::test {
namespace {

constexpr char kCanC = 0x18;
const std::string kCommand1k = "xmodem -r -k /dev/hd/hdc\r";
const std::string kErase = "boot -e /dev/hd/hdc\r";
// Holds neither a "C" nor "Start" nor a ".".
const std::string kNoise = "noise from a far end that is not the receiver\r\n";
constexpr double kEvery = 0.005;  // the chatty far end's pace

enum class Step { kXmodem1k, kXmodem, kErase };
enum class FarEnd {
  kChattyStart,  // talks instead of asking for the transfer (or, for an erase, ".\n" for ever)
  kSilent,       // says nothing after the command's echo (after "o" for the loader tool)
  kChattyBlock,  // asks for the transfer, then talks instead of answering the first block
  kCancel,       // asks for the transfer and cancels the first block
};

// The far end of each step: echoes a shell line, then behaves as told. Counts the frames it got.
struct Script {
  Step step = Step::kErase;
  FarEnd farEnd = FarEnd::kSilent;
  std::string got;
  int frames = 0;
  bool started = false;

  void Attach(ScriptedPeer& peer) {
    peer.SetHandler([this](ScriptedPeer& p, std::string_view bytes, double now) {
      got.append(bytes);
      if (!started)
        Start(p, now);
      else
        OnFrameBytes(p, now);
    });
  }

  void Start(ScriptedPeer& p, double now) {
    if (step == Step::kXmodem) {
      if (got.find('o') == std::string::npos) return;
      started = true;
      got.clear();
      if (farEnd == FarEnd::kChattyStart) p.Repeat(now + 0.1, kEvery, kNoise);
      if (farEnd == FarEnd::kCancel) p.Say(now + 0.1, "o\r\nStart download\r\n");
      return;
    }
    if (got.find('\r') == std::string::npos) return;
    started = true;
    p.Say(now + 0.01, got + "\n");
    got.clear();
    if (farEnd == FarEnd::kChattyStart)
      p.Repeat(now + 0.1, kEvery, step == Step::kErase ? std::string(".\n") : kNoise);
    if (step == Step::kXmodem1k && farEnd != FarEnd::kChattyStart && farEnd != FarEnd::kSilent)
      p.Say(now + 1.0, "C");
  }

  void OnFrameBytes(ScriptedPeer& p, double now) {
    const std::size_t frame = step == Step::kXmodem1k ? 1029 : 132;
    if (got.size() < frame) return;
    got.erase(0, frame);
    ++frames;
    if (farEnd == FarEnd::kChattyBlock) p.Repeat(now + 0.1, kEvery, kNoise);
    if (farEnd == FarEnd::kCancel) {
      p.Say(now + 0.02, step == Step::kXmodem1k
                            ? std::string(1, kCanC)
                            : std::string(2, kCanC) + "\r\ndownload cancelled\r\nBL#2> ");
    }
  }
};

struct FarEndCase {
  const char* name;
  Step step;
  FarEnd farEnd;
  int result;
  double minElapsed, maxElapsed;  // program time from the call to its return
  int frames;                     // frames the far end received
  std::string (*cause)();         // in English; empty when the step itself does not fail
};

class FarEndBounds : public SenderFixture, public ::testing::WithParamInterface<FarEndCase> {};

TEST_P(FarEndBounds, StepEndsWithItsCause) {
  RunContext& run = CurrentRun();
  const FarEndCase& c = GetParam();
  run.langue = 1;
  Script script;
  script.step = c.step;
  script.farEnd = c.farEnd;
  script.Attach(*peer_);
  const std::string image = WriteFile("image", std::string(128, 'S'));

  const double start = Now();
  Result result;
  switch (c.step) {
    case Step::kXmodem1k:
      result = SendXModem1k(run, image, kCommand1k, 8);
      break;
    case Step::kXmodem:
      result = SendXModem(run, image, 18);
      break;
    case Step::kErase:
      result = EnvoiCommande(run, kErase, {.timeout = 300, .mode = ExchangeMode::kProgress});
      break;
  }
  const double elapsed = Now() - start;

  EXPECT_EQ(result.code, c.result);
  EXPECT_GE(elapsed, c.minElapsed);
  EXPECT_LE(elapsed, c.maxElapsed);
  EXPECT_EQ(script.frames, c.frames) << "a cancelled block is not sent again";
  const std::string cause = c.cause();
  if (!cause.empty()) {
    EXPECT_EQ(Count(Log(), cause), 1) << cause;
  }
  // The result carries the same cause, for the run record and the abort message.
  EXPECT_EQ(Sentence(run, result), cause);

  // A far end that kept talking has been heard far beyond what was kept of it (each byte kept
  // costs a few more in line breaks), and one line gives the count of the bytes dropped.
  const std::string log = Log();
  const std::size_t bound = 6 * kChatterBudget + 2048;
  EXPECT_LT(log.size(), bound);
  EXPECT_LT(Trace().size(), bound);
  const std::string lead = "... ";  // the count stands between this and the rest of the line
  const std::string rest = MsgWith(XfOctetsIgnores, {""}).substr(lead.size());
  if (c.farEnd == FarEnd::kChattyStart || c.farEnd == FarEnd::kChattyBlock) {
    ASSERT_GT(peer_->Repeated(), 5 * bound);
    EXPECT_EQ(Count(log, rest), 1) << log.substr(log.size() - 500);
    EXPECT_NE(Trace().find(rest), std::string::npos);
    const std::size_t at = log.find(rest);
    ASSERT_NE(at, std::string::npos);
    const std::size_t number = log.rfind(lead, at) + lead.size();
    const long dropped = std::strtol(log.c_str() + number, nullptr, 10);
    EXPECT_GT(dropped, 0);
    EXPECT_LT(static_cast<std::size_t>(dropped), peer_->Repeated());
  } else {
    EXPECT_EQ(log.find(rest), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, FarEndBounds,
    ::testing::Values(
        // The command's 5-s pause, then a minute of talk without a "C".
        FarEndCase{"Xmodem1kChattyBeforeC", Step::kXmodem1k, FarEnd::kChattyStart, -4, 65.0, 65.1,
                   0, [] { return MsgWith(XfPasDeCDelai, {"60"}); }},
        FarEndCase{"Xmodem1kSilentBeforeC", Step::kXmodem1k, FarEnd::kSilent, -4, 8.0, 8.01, 0,
                   [] { return Msg(XfPasDeC); }},
        // "C" read at 5 s, 15 s for the byte dropped after it, then 120 s of talk for block 1.
        FarEndCase{"Xmodem1kChattyAfterBlock", Step::kXmodem1k, FarEnd::kChattyBlock, -4, 140.0,
                   140.1, 1,
                   [] {
                     return MsgWith(XfSansReponseBloc, {"1", "120"});
                   }},
        FarEndCase{"Xmodem1kCancel", Step::kXmodem1k, FarEnd::kCancel, -2, 20.0, 20.1, 1,
                   [] { return Msg(XfAnnule); }},
        // "4", 0.5 s, "o", then 120 s of reads of up to 3 s each without "Start".
        FarEndCase{"XmodemChattyBeforeStart", Step::kXmodem, FarEnd::kChattyStart, -4, 120.5, 123.5,
                   0,
                   [] {
                     return MsgWith(XfTexteAbsent, {"Start", "120"});
                   }},
        FarEndCase{"XmodemSilentBeforeStart", Step::kXmodem, FarEnd::kSilent, -4, 120.5, 123.5, 0,
                   [] {
                     return MsgWith(XfTexteAbsent, {"Start", "120"});
                   }},
        // "Start" read at 3.5 s; the first frame's answer is the loader's cancel.
        FarEndCase{"XmodemCancel", Step::kXmodem, FarEnd::kCancel, -4, 3.5, 3.6, 1,
                   [] { return MsgWith(XfAnnuleBloc, {"1"}); }},
        // ".\n" for ever: the command's 5-s pause and two of its 300-s time-outs.
        FarEndCase{"EraseChatty", Step::kErase, FarEnd::kChattyStart, kExchangeNoEnd, 605.0, 605.2,
                   0,
                   [] {
                     return MsgWith(EchProgressionSansFin, {"boot -e /dev/hd/hdc", "600"});
                   }},
        // A silent erase ends with its one time-out; the caller then finds no "erase device".
        FarEndCase{"EraseSilent", Step::kErase, FarEnd::kSilent, kExchangeOk, 305.0, 305.01, 0,
                   [] { return std::string(); }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace rl::test

// XMODEM sender for the co-processor image against a scripted loader tool on the virtual clock.
#include "xfer/xmodem.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "shell/catalogue.h"
#include "shell/run_context.h"
#include "tests/xfer/fixture.h"

namespace rl::test {
namespace {

constexpr char kAckC = 0x06, kNakC = 0x15, kCanC = 0x18, kEotC = 0x04;
const std::string kAck(1, kAckC), kNak(1, kNakC), kCan(1, kCanC);

// Printable bytes only: the co-processor image is a text file.
std::string Text(std::size_t n, unsigned seed) {
  std::string s(n, ' ');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('!' + (i * 7 + seed) % 90);
  return s;
}

// The loader tool's download entry: "o" brings "Start", 132-byte frames are answered from a
// script (ACK once it is used up), EOT brings "OK", "\r\n" the menu "BL#", and "9" then "\r\n"
// the shell prompt.
struct LoaderRx {
  bool saysStart = true, saysOk = true, saysMenu = true, promptBack = true;
  std::string beforeStart;  // what the loader prints before "Start"
  std::deque<std::string> answers;
  std::string eotReply = kAck;
  std::function<void()> onFrame;  // runs as each frame arrives (the progress timer's part)

  enum class Stage { kMenu, kDownload, kAfterEot, kLeaving } stage = Stage::kMenu;
  struct Frame {
    std::string bytes;
    int writes = 0;
    double firstData = 0, last = 0;  // times of the first data byte and of the sum
  };
  std::vector<Frame> frames;
  Frame current;
  double eotTime = -1, nineTime = -1;

  void Attach(ScriptedPeer& peer) {
    peer.SetHandler([this](ScriptedPeer& p, std::string_view bytes, double now) {
      bool counted = false;
      for (char c : bytes) OnByte(p, c, now, counted);
    });
  }

  void OnByte(ScriptedPeer& p, char c, double now, bool& counted) {
    switch (stage) {
      case Stage::kMenu:
        if (c == 'o') {
          if (saysStart) p.Say(now + 1.0, beforeStart + "o\r\nStart download\r\n");
          stage = Stage::kDownload;
        }
        return;
      case Stage::kDownload:
        if (current.bytes.empty() && c == kEotC) {
          eotTime = now;
          p.Say(now + 0.01, eotReply);
          if (eotReply == kAck && saysOk) p.Say(now + 2.0, "\r\nOK\r\n");
          stage = Stage::kAfterEot;
          return;
        }
        if (current.bytes.empty() && c == '9') {  // an abandoned transfer is left with "9"
          nineTime = now;
          stage = Stage::kLeaving;
          return;
        }
        if (!counted) {
          ++current.writes;
          counted = true;
        }
        current.bytes += c;
        if (current.bytes.size() == 4) current.firstData = now;
        if (current.bytes.size() < 132) return;
        current.last = now;
        frames.push_back(current);
        current = Frame{};
        if (onFrame) onFrame();
        {
          std::string answer = kAck;
          if (!answers.empty()) {
            answer = answers.front();
            answers.pop_front();
          }
          if (!answer.empty()) p.Say(now + 0.02, answer);
        }
        return;
      case Stage::kAfterEot:
        if (c == '\n' && saysMenu) p.Say(now + 0.5, "\r\nBL#2 ");
        if (c == '9') {
          nineTime = now;
          stage = Stage::kLeaving;
        }
        return;
      case Stage::kLeaving:
        if (c == '\n' && promptBack) p.Say(now + 0.5, "\r\n[tarvik#2] ");
        return;
    }
  }

  static std::string Data(const Frame& f) { return f.bytes.substr(3, 128); }
};

unsigned char Sum(const std::string& data) {
  unsigned s = 0;
  for (unsigned char c : data) s += c;
  return static_cast<unsigned char>(s & 0xFF);
}

class XModemTest : public SenderFixture {
 protected:
  void SetUp() override {
    SenderFixture::SetUp();
    rx_.Attach(*peer_);
  }
  int Send(const std::string& contents) {
    last_ = SendXModem(CurrentRun(), WriteFile("image.mot", contents), 18);
    return last_.code;
  }
  LoaderRx rx_;
  Result last_;  // the latest transfer's result
};

TEST_F(XModemTest, WholeDialogueForAnImageOfFullBlocks) {
  RunContext& run = CurrentRun();
  const std::string image = Text(256, 1);
  ASSERT_EQ(Send(image), 0);
  ASSERT_EQ(rx_.frames.size(), 2u);
  EXPECT_EQ(LoaderRx::Data(rx_.frames[0]) + LoaderRx::Data(rx_.frames[1]), image);
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& f = rx_.frames[i].bytes;
    EXPECT_EQ(f[0], 0x01);
    EXPECT_EQ(f[1], static_cast<char>(i + 1));
    EXPECT_EQ(static_cast<unsigned char>(f[2]), 0xFF - (i + 1));
    EXPECT_EQ(static_cast<unsigned char>(f[131]), Sum(LoaderRx::Data(rx_.frames[i])));
    EXPECT_EQ(rx_.frames[i].writes, 1);
  }
  const std::string all = peer_->AllReceived();
  EXPECT_EQ(all.substr(0, 2), "4o");
  EXPECT_EQ(all.substr(2 + 264), std::string(1, kEotC) + "\r\n9\r\n");
  const auto& chunks = peer_->Received();
  EXPECT_NEAR(chunks[1].time - chunks[0].time, 0.5, 1e-9);  // the menu needs a pause after "4"
  // 5 s after the EOT, then the "OK" and "BL#" reads, each lasting its whole 5-s time-out.
  EXPECT_NEAR(rx_.nineTime - rx_.eotTime, 5.0 + 5.0 + 5.0, 1e-6);
  EXPECT_EQ(run.Flag_chrono.load(), 1);
  EXPECT_EQ(run.flag_transfert.load(), 0);
  EXPECT_DOUBLE_EQ(GetComTime(kPort), 3.0);
  EXPECT_NE(Trace().find("[tarvik#2] $"), std::string::npos);
  EXPECT_NE(Log().find(" 4\r\n o\r\n"), std::string::npos);
}

struct FillCase {
  std::size_t piece;
  int writes;  // 1: one write; 132: byte by byte
};

class XModemFill : public XModemTest, public ::testing::WithParamInterface<FillCase> {};

TEST_P(XModemFill, LastPieceRepeatsItself) {
  const FillCase& c = GetParam();
  const std::string image = Text(128 + c.piece, 3);
  ASSERT_EQ(Send(image), 0);
  ASSERT_EQ(rx_.frames.size(), 2u);
  const std::string piece = image.substr(128);
  std::string expected;
  while (expected.size() < 128) expected += piece;
  expected.resize(128);
  const auto& last = rx_.frames[1];
  EXPECT_EQ(LoaderRx::Data(last), expected);
  EXPECT_EQ(static_cast<unsigned char>(last.bytes[131]), Sum(expected));
  EXPECT_EQ(last.writes, c.writes);
  if (c.writes > 1) {
    // A 10-ms pause after each data byte: 128 of them stand between the first data byte and the
    // sum.
    EXPECT_NEAR(last.last - last.firstData, 1.28, 1e-6);
  }
  EXPECT_EQ(rx_.eotTime >= 0, true);
}

INSTANTIATE_TEST_SUITE_P(Pieces, XModemFill,
                         ::testing::Values(FillCase{50, 132}, FillCase{64, 1}, FillCase{1, 132}),
                         [](const auto& info) { return std::to_string(info.param.piece); });

TEST_F(XModemTest, FramesWithAZeroByteGoOutByteByByte) {
  // Block 1 sums to 0 mod 256; blocks 255 (complement 0x00) and 256 (number 0x00) hold a zero
  // in their header. All other blocks go out in one write.
  std::string image(128, 'A');
  image[127] = static_cast<char>(0xC1);  // 127 * 0x41 + 0xC1 = 0x2000
  image += std::string(256 * 128, 'C');  // sums to 0x80
  ASSERT_EQ(Send(image), 0);
  ASSERT_EQ(rx_.frames.size(), 257u);
  for (std::size_t i = 0; i < rx_.frames.size(); ++i) {
    const bool zero = i == 0 || i == 254 || i == 255;
    EXPECT_EQ(rx_.frames[i].writes, zero ? 132 : 1) << "block " << i + 1;
    EXPECT_EQ(static_cast<unsigned char>(rx_.frames[i].bytes[1]), (i + 1) & 0xFF);
  }
  EXPECT_EQ(static_cast<unsigned char>(rx_.frames[0].bytes[131]), 0);
}

struct AnswerCase {
  const char* name;
  std::vector<std::string> answers;
  int result;
  std::size_t framesSent;
  bool eotSent;
};

class XModemAnswers : public XModemTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(XModemAnswers, ResultAndFramesSent) {
  const AnswerCase& c = GetParam();
  rx_.answers.assign(c.answers.begin(), c.answers.end());
  EXPECT_EQ(Send(Text(256, 5)), c.result);
  EXPECT_EQ(rx_.frames.size(), c.framesSent);
  EXPECT_EQ(rx_.eotTime >= 0, c.eotSent);
  if (!c.eotSent) {
    // An abandoned transfer sends nothing more and leaves the loader's 5-s time-out.
    EXPECT_LT(rx_.nineTime, 0);
    EXPECT_DOUBLE_EQ(GetComTime(kPort), 5.0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, XModemAnswers,
    ::testing::Values(AnswerCase{"NakThenAck", {kNak, kAck}, 0, 3, true},
                      AnswerCase{"FourNaksThenAck", {kNak, kNak, kNak, kNak, kAck}, 0, 6, true},
                      AnswerCase{"FiveNaks", {kNak, kNak, kNak, kNak, kNak}, -4, 5, false},
                      AnswerCase{"FiveCans", {kCan, kCan, kCan, kCan, kCan}, -4, 5, false},
                      AnswerCase{"FiveOtherBytes", {"x", "y", "C", "\r", "\xff"}, -4, 5, false},
                      AnswerCase{
                          "MixedFailures", {kAck, kNak, kCan, "z", kNak, kCan}, -4, 6, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(XModemTest, GaugePastItsEndStartsAgain) {
  RunContext& run = CurrentRun();
  rx_.onFrame = [] {
    RunContext& run = CurrentRun();
    run.val_db = 110.0;
    run.val_chrono = 777;
  };
  ASSERT_EQ(Send(Text(128, 13)), 0);
  EXPECT_EQ(run.val_chrono.load(), 0);
}

TEST_F(XModemTest, NakCostsTwoPausesBeforeTheResend) {
  rx_.answers = {kNak};
  ASSERT_EQ(Send(Text(128, 6)), 0);
  ASSERT_EQ(rx_.frames.size(), 2u);
  EXPECT_EQ(rx_.frames[0].bytes, rx_.frames[1].bytes);
  // 50 ms after the write (the NAK comes meanwhile), 0.1 s for the NAK and 0.1 s before the next
  // attempt.
  EXPECT_NEAR(rx_.frames[1].last - rx_.frames[0].last, 0.05 + 0.1 + 0.1, 1e-6);
}

TEST_F(XModemTest, SilentRoundRebuildsTheBlockAndEmptiesTheQueues) {
  rx_.answers = {"", kAck};
  ASSERT_EQ(Send(Text(128, 7)), 0);
  ASSERT_EQ(rx_.frames.size(), 2u);
  EXPECT_NEAR(rx_.frames[1].last - rx_.frames[0].last, 0.05 + 5.0, 1e-6);
  EXPECT_GE(peer_->Discards(), 2);  // the queues are emptied before each build of the block
}

// A block's rounds, silent or answered, all count against its five attempts and its 120 s.
struct BoundCase {
  const char* name;
  std::vector<std::string> answers;  // then ACKs
  double stall;                      // program time the port takes to accept each frame
  int result;
  std::size_t framesSent;
  double elapsed;      // from the block's first frame to the EOT or to giving up
  const char* logged;  // when given up
};

class XModemBounds : public XModemTest, public ::testing::WithParamInterface<BoundCase> {};

TEST_P(XModemBounds, BlockEndsWithinItsAttemptsAndTime) {
  RunContext& run = CurrentRun();
  const BoundCase& c = GetParam();
  run.langue = 1;  // the cases give the English log lines
  rx_.answers.assign(c.answers.begin(), c.answers.end());
  if (c.stall > 0) rx_.onFrame = [this, &c] { clock_->Advance(c.stall); };
  EXPECT_EQ(Send(Text(128, 8)), c.result);
  ASSERT_EQ(rx_.frames.size(), c.framesSent);
  for (const auto& f : rx_.frames) EXPECT_EQ(f.bytes, rx_.frames.front().bytes);
  const double end = c.result == 0 ? rx_.eotTime : Now();
  EXPECT_NEAR(end - rx_.frames.front().last, c.elapsed, 1e-6);
  EXPECT_EQ(rx_.eotTime >= 0, c.result == 0);
  if (c.result == 0) {
    EXPECT_EQ(Log().find("not acknowledged"), std::string::npos);
    EXPECT_EQ(last_.cause, nullptr);
  } else {
    EXPECT_NE(Log().find(c.logged), std::string::npos) << Log();
    EXPECT_EQ(Sentence(run, last_), c.logged);
  }
}

// Round costs: a NAK 0.05 + 0.1 + 0.1 s (the last one 0.05 + 0.1), a silence 0.05 + 5 s.
const std::vector<std::string> kByTurns = [] {
  std::vector<std::string> v;
  for (int i = 0; i < 50; ++i) v.insert(v.end(), {kNak, ""});
  return v;
}();

INSTANTIATE_TEST_SUITE_P(
    Table, XModemBounds,
    ::testing::Values(
        BoundCase{"NakAndSilenceByTurns", kByTurns, 0, -4, 5, 2 * 0.25 + 2 * 5.05 + 0.15,
                  "block 1 not acknowledged after 5 attempts (last: NAK)"},
        BoundCase{"FiveSilences", std::vector<std::string>(50, ""), 0, -4, 5, 5 * 5.05,
                  "block 1 not acknowledged after 5 attempts (last: silence)"},
        BoundCase{"FourSilencesThenAck", {"", "", "", ""}, 0, 0, 5, 4 * 5.05 + 0.05, ""},
        BoundCase{
            "SilenceAndNakThenAck", {"", kNak, "", kNak}, 0, 0, 5, 2 * 5.05 + 2 * 0.25 + 0.05, ""},
        // A port that holds each frame back for 40 s: the time bound comes first.
        BoundCase{"SlowPortNaks", std::vector<std::string>(50, kNak), 40, -4, 3,
                  3 * 40 + 2 * 0.25 + 0.15,
                  "block 1 not acknowledged within 120 s of its first sending (3 attempts, "
                  "last: NAK)"},
        BoundCase{"SlowPortSilences", std::vector<std::string>(50, ""), 30, -4, 4, 4 * (30 + 5.05),
                  "block 1 not acknowledged within 120 s of its first sending (4 attempts, "
                  "last: silence)"}),
    [](const auto& info) { return std::string(info.param.name); });

struct EndCase {
  const char* name;
  std::string eotReply;
  bool saysOk, saysMenu, promptBack;
  int result;
};

class XModemEnd : public XModemTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(XModemEnd, ClosingDialogueRunsWhateverTheEnd) {
  RunContext& run = CurrentRun();
  const EndCase& c = GetParam();
  rx_.eotReply = c.eotReply;
  rx_.saysOk = c.saysOk;
  rx_.saysMenu = c.saysMenu;
  rx_.promptBack = c.promptBack;
  EXPECT_EQ(Send(Text(200, 9)), c.result);
  EXPECT_GE(rx_.nineTime, 0);  // the loader is always left
  EXPECT_DOUBLE_EQ(GetComTime(kPort), 3.0);
  EXPECT_EQ(run.flag_transfert.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, XModemEnd,
                         ::testing::Values(EndCase{"EotUnacknowledged", kNak, true, true, true, -4},
                                           EndCase{"EotSilent", "", true, true, true, -4},
                                           EndCase{"EotUnacknowledgedPromptLost", kNak, true, true,
                                                   false, -1},
                                           EndCase{"PromptLost", kAck, true, true, false, -1},
                                           EndCase{"NoOk", kAck, false, true, true, -4},
                                           EndCase{"NoMenu", kAck, true, false, true, -4}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(XModemTest, NoStartEndsAfterTheLimit) {
  rx_.saysStart = false;
  const double start = Now();
  EXPECT_EQ(Send(Text(100, 10)), -4);
  EXPECT_EQ(peer_->AllReceived(), "4o");
  EXPECT_GE(Now() - start, 120.0);
  EXPECT_LE(Now() - start, 0.5 + 120.0 + 3.0);
  EXPECT_NE(Log().find(MsgWith(XfTexteAbsent, {"Start", "120"})), std::string::npos);
}

TEST_F(XModemTest, StartSplitBetweenTwoReadsIsSeen) {
  // 997 + "o\r\n" fill the first 1000-character read up to "St"; "art" comes in the next.
  rx_.beforeStart = std::string(995, '-');
  const double start = Now();
  ASSERT_EQ(Send(Text(128, 14)), 0);
  ASSERT_EQ(rx_.frames.size(), 1u);
  EXPECT_LT(rx_.frames[0].last - start, 10.0);
}

TEST_F(XModemTest, NoOkIsLogged) {
  rx_.saysOk = false;
  EXPECT_EQ(Send(Text(100, 11)), -4);
  EXPECT_NE(Log().find(MsgWith(XfTexteAbsent, {"OK", "120"})), std::string::npos);
  // After the missing "OK" the loader is not sent the "\r\n" that brings its menu.
  const std::string all = peer_->AllReceived();
  EXPECT_EQ(all.substr(all.size() - 4),
            "\x04"
            "9\r\n");
}

TEST_F(XModemTest, BadImagesAreRefusedBeforeAnythingIsSent) {
  EXPECT_EQ(SendXModem(CurrentRun(), dir_ + "/absent.mot", 18).code, -4);
  EXPECT_NE(Log().find(MsgWith(XfFichierImage, {dir_ + "/absent.mot", Msg(XfNonOuvert)})),
            std::string::npos);
  std::string withNul = Text(300, 12);
  withNul[200] = '\0';
  EXPECT_EQ(Send(withNul), -4);
  EXPECT_NE(Log().find(MsgWith(XfNul, {dir_ + "/image.mot", "200"})), std::string::npos);
  // Not even the menu keys: an empty image would otherwise end in a bare, acknowledged EOT.
  const std::string empty = WriteFile("empty.mot", "");
  EXPECT_EQ(SendXModem(CurrentRun(), empty, 18).code, -4);
  EXPECT_NE(Log().find(MsgWith(XfFichierImage, {empty, Msg(XfVide)})), std::string::npos);
  EXPECT_TRUE(peer_->Received().empty());
}

}  // namespace
}  // namespace rl::test

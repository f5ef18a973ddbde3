// XMODEM-1K sender against a scripted receiver on the virtual clock.
#include "xfer/xmodem1k.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "shell/catalogue.h"
#include "shell/run_context.h"
#include "tests/xfer/fixture.h"

namespace rl::test {
namespace {

constexpr char kAckC = 0x06, kNakC = 0x15, kCanC = 0x18, kEotC = 0x04;
const std::string kCommand = "xmodem -r -k /dev/hd/hdc\r";

// The textbook bit-by-bit CRC-16/XMODEM, to check the sender's table-driven one.
std::uint16_t BitwiseCrc(const std::string& data) {
  std::uint16_t crc = 0;
  for (unsigned char b : data) {
    crc = static_cast<std::uint16_t>(crc ^ (b << 8));
    for (int i = 0; i < 8; ++i)
      crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return crc;
}

std::string RandomData(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

// The instrument's receiver as the sender meets it: echo of the command line, "C" twice, then an
// answer per frame from a script (ACK once the script is used up).
struct Receiver1k {
  bool sendsC = true;
  std::deque<std::string> answers;
  std::string eotReply{kAckC};
  std::string prompt = "\r\n/ tarvik# ";
  std::function<void()> onFrame;  // runs as each frame arrives (the progress timer's part)

  std::string line;
  bool receiving = false;
  std::string frame;
  std::vector<std::string> frames;
  double eotTime = -1.0;

  void Attach(ScriptedPeer& peer) {
    peer.SetHandler([this](ScriptedPeer& p, std::string_view bytes, double now) {
      for (char c : bytes) OnByte(p, c, now);
    });
  }

  void OnByte(ScriptedPeer& p, char c, double now) {
    if (!receiving) {
      line += c;
      if (c == '\r') {
        p.Say(now + 0.01, line + "\n");
        receiving = true;
        if (sendsC) {
          p.Say(now + 6.0, "C");
          p.Say(now + 9.0, "C");
        }
      }
      return;
    }
    if (frame.empty() && c == kEotC) {
      eotTime = now;
      p.Say(now + 0.01, eotReply);
      p.Say(now + 0.5, prompt);
      return;
    }
    frame += c;
    if (frame.size() < 1029) return;
    frames.push_back(frame);
    frame.clear();
    if (onFrame) onFrame();
    std::string answer{kAckC};
    if (!answers.empty()) {
      answer = answers.front();
      answers.pop_front();
    }
    if (!answer.empty()) p.Say(now + 0.02, answer);
  }
};

class XModem1kTest : public SenderFixture {
 protected:
  void SetUp() override {
    SenderFixture::SetUp();
    rx_.Attach(*peer_);
  }
  int Send(const std::string& contents) {
    last_ = SendXModem1k(CurrentRun(), WriteFile("image.bin", contents), kCommand, 8);
    return last_.code;
  }
  Receiver1k rx_;
  Result last_;  // the latest transfer's result
};

TEST(Crc16, PublishedCheckValue) {
  const std::string check = "123456789";
  EXPECT_EQ(crc16_ccitt(reinterpret_cast<const std::uint8_t*>(check.data()), check.size()), 0x31C3);
  EXPECT_EQ(crc16_ccitt(nullptr, 0), 0);
}

class XModem1kFrames : public XModem1kTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(XModem1kFrames, FramesCarryTheFileZeroPadded) {
  const std::string data = RandomData(GetParam(), static_cast<unsigned>(GetParam()));
  ASSERT_EQ(Send(data), 0);
  const std::size_t blocks = (data.size() + 1023) / 1024;
  ASSERT_EQ(rx_.frames.size(), blocks);
  std::string padded = data;
  padded.resize(blocks * 1024, '\0');
  for (std::size_t i = 0; i < blocks; ++i) {
    const std::string& f = rx_.frames[i];
    const auto number = static_cast<std::uint8_t>(i + 1);
    ASSERT_EQ(f[0], 0x02);
    ASSERT_EQ(static_cast<std::uint8_t>(f[1]), number) << "block " << i + 1;
    ASSERT_EQ(static_cast<std::uint8_t>(f[2]), static_cast<std::uint8_t>(0xFF - number));
    const std::string payload = padded.substr(i * 1024, 1024);
    ASSERT_EQ(f.substr(3, 1024), payload) << "block " << i + 1;
    const std::uint16_t crc = BitwiseCrc(payload);
    ASSERT_EQ(static_cast<std::uint8_t>(f[1027]), crc >> 8);
    ASSERT_EQ(static_cast<std::uint8_t>(f[1028]), crc & 0xFF);
  }
  // Every frame goes out in one write, and the transfer ends with one EOT.
  const auto& chunks = peer_->Received();
  ASSERT_EQ(chunks.size(), 1 + blocks + 1);
  for (std::size_t i = 1; i <= blocks; ++i) EXPECT_EQ(chunks[i].bytes.size(), 1029u);
  EXPECT_EQ(chunks.back().bytes, std::string(1, kEotC));
}

// 1: one byte and 1023 zeros; 1024: no padding block; 1025: a second block of one byte;
// 256 * 1024 + 1: block 256 goes out numbered 0x00 and 257 as 0x01.
INSTANTIATE_TEST_SUITE_P(Sizes, XModem1kFrames,
                         ::testing::Values(1u, 1024u, 1025u, 256u * 1024u + 1u));

TEST_F(XModem1kTest, SuccessLeavesProgressPromptAndTimeouts) {
  RunContext& run = CurrentRun();
  ASSERT_EQ(Send(RandomData(3000, 1)), 0);
  EXPECT_EQ(peer_->Received().front().bytes, kCommand);
  // The first block waits for the receiver's second "C" (9 s after the command), which is read
  // and dropped rather than taken for an answer.
  EXPECT_NEAR(peer_->Received()[1].time - peer_->Received()[0].time, 9.0, 1e-6);
  EXPECT_DOUBLE_EQ(run.RapportDureeFlash.load(), 12.0);
  EXPECT_EQ(run.flag_transfert.load(), 1);
  EXPECT_DOUBLE_EQ(GetComTime(kPort), 3.0);
  // 1 s before the EOT's answer is read, 5 s before the prompt, then a 10-s read that the prompt
  // (which holds no "$") does not end early.
  EXPECT_NEAR(Now() - rx_.eotTime, 16.0, 0.01);
  // The two "C" of the handshake are shown one per line; the second is dropped unshown.
  EXPECT_NE(Trace().find("C\n\r"), std::string::npos);
  EXPECT_EQ(Trace().find("C\nC"), std::string::npos);
  EXPECT_NE(Log().find("tarvik#"), std::string::npos);
}

struct AnswerCase {
  const char* name;
  std::vector<std::string> answers;  // per frame, in order
  int result;
  std::size_t framesSent;
  bool eotSent;
};

class XModem1kAnswers : public XModem1kTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(XModem1kAnswers, ResultAndFramesSent) {
  const AnswerCase& c = GetParam();
  rx_.answers.assign(c.answers.begin(), c.answers.end());
  EXPECT_EQ(Send(RandomData(2048, 2)), c.result);
  EXPECT_EQ(rx_.frames.size(), c.framesSent);
  EXPECT_EQ(rx_.eotTime >= 0, c.eotSent);
  // A resent frame is the same frame.
  for (std::size_t i = 1; i < rx_.frames.size(); ++i) {
    if (rx_.frames[i][1] == rx_.frames[i - 1][1]) {
      EXPECT_EQ(rx_.frames[i], rx_.frames[i - 1]);
    }
  }
}

const std::string kNak(1, kNakC), kAck(1, kAckC), kCan(1, kCanC);

INSTANTIATE_TEST_SUITE_P(
    Table, XModem1kAnswers,
    ::testing::Values(
        // The NAK count starts again after every ACK: five per block are survived.
        AnswerCase{"FiveNaksPerBlock",
                   {kNak, kNak, kNak, kNak, kNak, kAck, kNak, kNak, kNak, kNak, kNak, kAck},
                   0,
                   12,
                   true},
        AnswerCase{"SixthNak", {kNak, kNak, kNak, kNak, kNak, kNak}, -1, 6, false},
        AnswerCase{"Cancel", {kAck, kCan}, -2, 2, false},
        AnswerCase{"CancelAfterNak", {kNak, kCan}, -2, 2, false},
        AnswerCase{"GarbageThenAck", {"xy" + kAck, "\x7f" + kAck}, 0, 2, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(XModem1kTest, GaugePastItsEndStartsAgain) {
  RunContext& run = CurrentRun();
  // The timer has run the gauge past 102 % while the last block was on its way.
  rx_.onFrame = [] {
    RunContext& run = CurrentRun();
    run.val_db = 110.0;
    run.val_chrono = 777;
  };
  ASSERT_EQ(Send(RandomData(1024, 9)), 0);
  EXPECT_EQ(run.val_chrono.load(), 0);
}

TEST_F(XModem1kTest, GarbageIsShownAndLoggedOnePerLine) {
  rx_.answers = {"xy" + kAck};
  ASSERT_EQ(Send(RandomData(10, 3)), 0);
  EXPECT_NE(Trace().find("x\ny\n"), std::string::npos);
  EXPECT_NE(Log().find("x\r\ny\r\n"), std::string::npos);
}

TEST_F(XModem1kTest, SilentReceiverEndsAfterTheLimit) {
  rx_.answers = {""};
  const double start = Now();
  EXPECT_EQ(Send(RandomData(10, 4)), -4);
  EXPECT_EQ(rx_.frames.size(), 1u);
  EXPECT_LT(rx_.eotTime, 0);
  // 5 s for the command, 6 s to the "C", 15 s for the dropped byte... then the 120-s limit,
  // checked after each 15-s read.
  const double waited = Now() - start;
  EXPECT_GE(waited, 120.0);
  EXPECT_LE(waited, 5 + 6 + 15 + 120 + 15 + 1);
  const std::string why = MsgWith(XfSansReponseBloc, {"1", "120"});
  EXPECT_NE(Log().find("XMODEM-1K: " + why), std::string::npos);
  // The result carries the same cause, for the run record and the abort message.
  EXPECT_EQ(Sentence(CurrentRun(), last_), why);
}

TEST_F(XModem1kTest, NoCrcRequest) {
  rx_.sendsC = false;
  const double start = Now();
  EXPECT_EQ(Send(RandomData(10, 5)), -4);
  EXPECT_EQ(peer_->AllReceived(), kCommand);  // nothing after the command
  EXPECT_NEAR(Now() - start, 5.0 + 3.0, 0.01);
  EXPECT_NE(Log().find(Msg(XfPasDeC)), std::string::npos);
}

TEST_F(XModem1kTest, EndOfTransferNotAcknowledged) {
  rx_.eotReply = kNak;
  EXPECT_EQ(Send(RandomData(10, 6)), -4);
  EXPECT_DOUBLE_EQ(GetComTime(kPort), 15.0);
}

TEST_F(XModem1kTest, PromptMissingAfterTransfer) {
  rx_.prompt = "\r\n# ";
  EXPECT_EQ(Send(RandomData(10, 7)), -4);
  EXPECT_DOUBLE_EQ(GetComTime(kPort), 10.0);
}

TEST_F(XModem1kTest, NoPortOpen) {
  RunContext& run = CurrentRun();
  run.line.portCom = 0;
  EXPECT_EQ(Send(RandomData(10, 8)), -4);
  EXPECT_TRUE(peer_->Received().empty());
}

TEST_F(XModem1kTest, UnusableImageIsRefusedBeforeAnythingIsSent) {
  const Result absent = SendXModem1k(CurrentRun(), dir_ + "/absent.bin", kCommand, 8);
  EXPECT_EQ(absent.code, -4);
  EXPECT_TRUE(peer_->Received().empty());
  EXPECT_NE(Log().find(MsgWith(XfFichierImage, {dir_ + "/absent.bin", Msg(XfNonOuvert)})),
            std::string::npos);
  // The result names the file and why, as the log does.
  EXPECT_EQ(absent.cause, &XfFichierImage);
  EXPECT_EQ(absent.detail, (std::vector<std::string>{dir_ + "/absent.bin", Msg(XfNonOuvert)}));
  // A folder opens on some systems but cannot be read as a file.
  EXPECT_EQ(SendXModem1k(CurrentRun(), dir_, kCommand, 8).code, -4);
  EXPECT_TRUE(peer_->Received().empty());
  // An empty image would go out as a bare EOT, acknowledged over an erased partition.
  const std::string empty = WriteFile("empty.bin", "");
  EXPECT_EQ(SendXModem1k(CurrentRun(), empty, kCommand, 8).code, -4);
  EXPECT_TRUE(peer_->Received().empty());
  EXPECT_NE(Log().find(MsgWith(XfFichierImage, {empty, Msg(XfVide)})), std::string::npos);
}

}  // namespace
}  // namespace rl::test

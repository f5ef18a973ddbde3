// Erasing and writing partitions, and the co-processor loader tool, on the instrument's time.
#include <gtest/gtest.h>

#include <numeric>

#include "sim/instrument.h"
#include "sim/xmodem_receiver.h"
#include "tests/sim/line.h"
#include "tests/sim/sender.h"

namespace rl::sim {
namespace {

using testing::BitwiseCrc;
using testing::Condense;
using testing::ContainsNoCase;
using testing::Frame128;
using testing::Frame1k;
using testing::Line;
using testing::SRecord;

// Starts an erase and waits up to 600 simulated seconds for the prompt, because an erase lasts the
// time configured for its partition. The output is returned for checks.
std::string Erase(Line& line, const std::string& dev) {
  line.Send("boot -e " + dev + "\r");
  return line.Until(kPrompt, 600.0);
}

TEST(SimXmodem, CrcMatchesTheCheckValue) {
  const std::string check = "123456789";
  // 0x31C3 is the standard check value of CRC-16/XMODEM for "123456789", and the bit-by-bit
  // reference must give the same value.
  EXPECT_EQ(Crc16Xmodem(reinterpret_cast<const std::uint8_t*>(check.data()), check.size()), 0x31C3);
  EXPECT_EQ(BitwiseCrc(check), 0x31C3);
}

TEST(SimErase, EraseAnnouncesWaitsAndEndsWithOk) {
  Instrument ins;
  Line line(ins);
  line.Send("boot -e /dev/hd/hdc\r");
  const double start = line.Now();
  // The loader's progress read: up to the first ".".
  std::string out = line.Until(".", 5.0);
  // Only what follows the echo counts. Before its first ".", the first chunk must announce the
  // erase, ask the user to wait, and be at least 30 characters long.
  const std::string firstChunk = Line::AfterEcho(out);
  EXPECT_TRUE(ContainsNoCase(firstChunk, "erase device")) << firstChunk;
  EXPECT_NE(firstChunk.find("please wait some seconds."), std::string::npos);
  EXPECT_GE(firstChunk.size(), 30u);
  // The rest runs to the prompt. The erase lasts the configured seconds for hdc, within half a
  // second, leaves hdc erased and empty, counts one erase and leaves hdd alone.
  out += line.Until(kPrompt, 600.0);
  EXPECT_TRUE(ContainsNoCase(out, "ok"));
  EXPECT_NEAR(line.Now() - start, ins.Config().eraseSeconds.at("/dev/hd/hdc"), 0.5);
  EXPECT_TRUE(ins.PartitionErased("/dev/hd/hdc"));
  EXPECT_TRUE(ins.PartitionData("/dev/hd/hdc").empty());
  EXPECT_EQ(ins.Count().erases, 1);
  EXPECT_FALSE(ins.PartitionErased("/dev/hd/hdd"));
}

TEST(SimErase, Faults) {
  {
    InstrumentConfig cfg;
    // no-erase-device drops the "erase device" announcement from the erase output.
    cfg.AddFault("no-erase-device");
    Instrument ins(cfg);
    Line line(ins);
    EXPECT_FALSE(ContainsNoCase(Erase(line, "/dev/hd/hdb"), "erase device"));
  }
  {
    InstrumentConfig cfg;
    // ok-split sends the final "ok" in two parts: "erase o" first, then the "k" more than 3
    // simulated seconds later, at the start of the next output.
    cfg.AddFault("ok-split");
    Instrument ins(cfg);
    Line line(ins);
    line.Send("boot -e /dev/hd/hdf\r");
    line.Until("erase o", 600.0);
    // The "k" comes after more than one 3-s read of the loader.
    const double o = line.Now();
    const std::string rest = line.Until("k", 30.0);
    EXPECT_GT(line.Now() - o, 3.0);
    EXPECT_EQ(rest.rfind("k", 0), 0u);
  }
}

TEST(SimXmodem, WritesThePartitionBlockByBlock) {
  Instrument ins;
  Line line(ins);
  // Writing needs an erased partition; before the erase, the receiver refuses with "not erased".
  EXPECT_NE(line.Command("xmodem -r -k /dev/hd/hdc").find("not erased"), std::string::npos);
  Erase(line, "/dev/hd/hdc");
  line.Send("xmodem -r -k /dev/hd/hdc\r");
  // After the command the receiver asks for a CRC transfer by sending 'C'.
  EXPECT_NE(line.Until("C", 5.0).find('C'), std::string::npos);
  std::string image;
  // 2500 bytes of i*13+1, truncated to char, go in 1024-byte blocks numbered 1 to 3. Three blocks
  // are needed because 2*1024 = 2048 < 2500 and 3*1024 is not, so the third block carries the last
  // 452 bytes.
  for (int i = 0; i < 2500; ++i) image += static_cast<char>(i * 13 + 1);
  for (int b = 0; b * 1024 < static_cast<int>(image.size()); ++b) {
    line.Send(Frame1k(b + 1, image.substr(b * 1024, 1024)));
    const std::string answer = line.Until("\x06", 20.0);
    // Each block must be answered with ACK before the next is sent.
    ASSERT_EQ(answer.back(), '\x06') << "block " << b + 1;
    // A repeated block (the sender missed the ACK) is acknowledged and dropped.
    if (b == 1) {
      line.Send(Frame1k(b + 1, image.substr(b * 1024, 1024)));
      ASSERT_EQ(line.Until("\x06", 20.0).back(), '\x06');
    }
  }
  // EOT ends the transfer. The receiver answers with a lone ACK within a second, then reports 3072
  // bytes, three full blocks.
  line.Send("\x04");
  std::string end = line.Until("\x06", 1.0);
  EXPECT_EQ(end, "\x06");
  end += line.Until(kPrompt, 20.0);
  EXPECT_NE(end.find("3072 bytes written"), std::string::npos) << end;
  const auto data = ins.PartitionData("/dev/hd/hdc");
  // The partition holds all 3072 bytes: the image, then zeros where the last block ran short.
  ASSERT_EQ(data.size(), 3072u);
  EXPECT_EQ(std::string(data.begin(), data.begin() + 2500), image);
  EXPECT_TRUE(std::all_of(data.begin() + 2500, data.end(), [](auto b) { return b == 0; }));
  // One finished transfer is counted, and the partition is no longer marked erased.
  EXPECT_EQ(ins.Count().transfers, 1);
  EXPECT_FALSE(ins.PartitionErased("/dev/hd/hdc"));
}

TEST(SimXmodem, BadCrcAndFaultsGetNakAndCan) {
  InstrumentConfig cfg;
  // nak=2x3 makes the receiver NAK block 2 three times before taking it; can=3 cancels the
  // transfer at block 3.
  cfg.AddFault("nak=2x3");
  cfg.AddFault("can=3");
  Instrument ins(cfg);
  Line line(ins);
  Erase(line, "/dev/hd/hdd");
  line.Send("xmodem -r -k /dev/hd/hdd\r");
  line.Until("C", 5.0);
  std::string bad = Frame1k(1, "abc");
  // Flipping one bit inside the frame makes it fail its check. Block 1 is then NAKed, and the
  // intact frame is ACKed.
  bad[10] ^= 1;
  line.Send(bad);
  EXPECT_EQ(line.Until("\x15", 20.0).back(), '\x15');
  line.Send(Frame1k(1, "abc"));
  EXPECT_EQ(line.Until("\x06", 20.0).back(), '\x06');
  for (int i = 0; i < 3; ++i) {
    line.Send(Frame1k(2, "def"));
    EXPECT_EQ(line.Until("\x15", 20.0).back(), '\x15') << i;
  }
  line.Send(Frame1k(2, "def"));
  EXPECT_EQ(line.Until("\x06", 20.0).back(), '\x06');
  line.Send(Frame1k(3, "ghi"));
  // The cancel starts with two CAN bytes, then a "cancelled" message and the prompt. No transfer
  // is counted and nothing reaches the partition, not even the two blocks already ACKed.
  const std::string cancelled = line.Until(kPrompt, 20.0);
  EXPECT_EQ(cancelled.substr(0, 2), "\x18\x18");
  EXPECT_NE(cancelled.find("cancelled"), std::string::npos);
  EXPECT_EQ(ins.Count().transfers, 0);
  EXPECT_TRUE(ins.PartitionData("/dev/hd/hdd").empty());
}

TEST(SimXmodem, ReceiverGivesUpWithoutSender) {
  Instrument ins;
  Line line(ins);
  Erase(line, "/dev/hd/hdf");
  line.Send("xmodem -r -k /dev/hd/hdf\r");
  const double start = line.Now();
  const std::string out = line.Until(kPrompt, 600.0);
  // With no sender, the receiver sends kXmodemCRetries 'C's, kXmodemCRetrySeconds apart, then
  // reports "no sender" and returns to the prompt.
  EXPECT_EQ(std::count(out.begin(), out.end(), 'C'), kXmodemCRetries);
  EXPECT_NEAR(line.Now() - start, kXmodemCRetries * kXmodemCRetrySeconds, 1.0);
  EXPECT_NE(out.find("no sender"), std::string::npos);
}

// --- co-processor loader tool ---

std::string StartTool(Line& line) {
  // With -p the command ends at the tool's own prompt; without it, as the next test shows, the
  // shell comes back.
  line.Send("m16lsh -r -f -p\r");
  return line.Until(kM16Prompt, 30.0);
}

TEST(SimM16, ResetOnlyReturnsToTheShellWithoutBl) {
  Instrument ins;
  Line line(ins);
  // Without -p the output only asks the user to wait, shows no "BL" even when condensed, and
  // leaves the instrument in the shell state.
  line.Send("m16lsh -r -f\r");
  const std::string out = Line::AfterEcho(line.Until(kPrompt, 30.0));
  EXPECT_NE(out.find("please wait some seconds"), std::string::npos);
  EXPECT_FALSE(ContainsNoCase(Condense(out), "BL")) << out;
  EXPECT_EQ(ins.State(), RunState::kShell);
}

TEST(SimM16, MenuEraseCheckAndExit) {
  Instrument ins;
  Line line(ins);
  const std::string menu = Line::AfterEcho(StartTool(line));
  // The condensed menu shows "BL", and the raw one shows the "BL#2" prompt and the
  // transparent-mode entry. Block 0 starts out holding data, not blank.
  EXPECT_NE(Condense(menu).find("BL"), std::string::npos) << menu;
  EXPECT_NE(menu.find("BL#2"), std::string::npos);
  EXPECT_NE(menu.find("full transparent mode"), std::string::npos);
  EXPECT_FALSE(ins.M16BlockBlank(0));

  line.Run(1.0);
  // "1" is the block check; block 0 holds data and reports NG.
  line.Send("1");
  std::string check = line.Until(kM16Prompt, 5.0);
  EXPECT_NE(check.find("Block 0 : NG"), std::string::npos) << check;

  for (int b = 0; b < kM16Blocks; ++b) {
    line.Run(1.0);  // the loader discards what is left before each erase
    // An erase is "8", then the block number, then "o", each half a second apart. The "\r\n"
    // afterwards brings back the BL#2 prompt.
    line.Send("8");
    std::string answer = line.Run(0.5);
    line.Send(std::to_string(b));
    answer += line.Run(0.5);
    line.Send("o");
    // Nothing before the "Ok" holds a "k": the loader's wait ends at the first one.
    answer += line.Until("k", 10.0);
    // The first k of either case must follow an 'O', and the count below allows only one k in the
    // whole answer.
    const std::size_t k = answer.find_first_of("kK");
    ASSERT_NE(k, std::string::npos);
    EXPECT_EQ(answer.substr(k - 1, 2), "Ok") << answer;
    EXPECT_EQ(
        std::count_if(answer.begin(), answer.end(), [](char c) { return c == 'k' || c == 'K'; }),
        1);
    line.Send("\r\n");
    EXPECT_NE(line.Until("BL#2", 5.0).find("BL#2"), std::string::npos);
  }
  // One erase is counted per block, eight in all, and each block then reads blank.
  EXPECT_EQ(ins.Count().m16Erases, 8);
  for (int b = 0; b < kM16Blocks; ++b) EXPECT_TRUE(ins.M16BlockBlank(b));

  // The loader reads "k" at positions 9, 18, ..., 90 of the condensed answer.
  line.Run(1.0);
  line.Send("1");
  check = Condense(line.Until(kM16Prompt, 5.0));
  // The length is asserted first so that the index checks below cannot read past the end of the
  // answer.
  ASSERT_GT(check.size(), 90u) << check;
  for (std::size_t p = 9; p <= 90; p += 9) EXPECT_EQ(check[p], 'k') << p << " " << check;

  // "9" leaves the tool. Within six seconds the shell prompt comes back, and the instrument is in
  // the shell state.
  line.Send("9\r\n");
  const std::string back = line.Run(6.0);
  EXPECT_NE(back.find("tarvik#2"), std::string::npos) << back;
  EXPECT_EQ(ins.State(), RunState::kShell);
}

TEST(SimM16, DownloadParsesSRecordsIntoTheFlash) {
  InstrumentConfig cfg;
  // m16-nak=2 makes the tool NAK block 2 once, and the loop below sends that block again.
  cfg.AddFault("m16-nak=2");
  Instrument ins(cfg);
  Line line(ins);
  StartTool(line);
  // All eight blocks are erased first, each with "8", its digit and "o" in one send, because a
  // download onto data is refused, as the end of this test shows.
  for (char b : std::string("01234567")) {
    line.Send(std::string("8") + b + "o");
    line.Until("Ok", 10.0);
  }
  // Records made by hand: S2 records at the start of the flash and at the start of block 1.
  std::vector<std::uint8_t> code(40);
  // iota fills 0x10 upward, but each S2 record takes only the first 16 bytes. The four records
  // therefore write 0x10 to 0x1F four times over the first 64 bytes of flash.
  std::iota(code.begin(), code.end(), std::uint8_t{0x10});
  std::string image = SRecord(0, 0, {'t', 'e', 's', 't'});
  for (int i = 0; i < 4; ++i) {
    image += SRecord(2, kM16FlashBase + 16 * i,
                     std::vector<std::uint8_t>(code.begin(), code.begin() + 16));
  }
  // Two bytes go at the start of block 1. The byte after them keeps 0xFF, the value an erased
  // block reads back.
  image += SRecord(2, kM16FlashBase + kM16BlockSize, {0xDE, 0xAD});
  // The S0 header comes first and the S8 end record last, with its address at the flash base.
  image += SRecord(8, kM16FlashBase, {});

  // "4" and then "o" start the download, which announces "Start". The image then goes out in
  // 128-byte frames numbered from 1.
  line.Send("4");
  line.Run(0.5);
  line.Send("o");
  EXPECT_NE(line.Until("Start", 5.0).find("Start"), std::string::npos);
  line.Run(0.2);
  int number = 1;
  for (std::size_t off = 0; off < image.size(); off += 128, ++number) {
    const std::string frame = Frame128(number, image.substr(off, 128));
    line.Send(frame);
    std::string answer = line.Until("\x06", 6.0);
    if (number == 2) {  // the fault's NAK, then the block again
      EXPECT_EQ(answer.back(), '\x15');
      line.Send(frame);
      answer = line.Until("\x06", 6.0);
    }
    ASSERT_EQ(answer.back(), '\x06') << number;
  }
  // EOT is ACKed, the tool reports OK, and "\r\n" returns its BL# prompt. One download is counted.
  line.Send("\x04");
  EXPECT_EQ(line.Until("\x06", 6.0).back(), '\x06');
  EXPECT_NE(line.Until("OK", 10.0).find("OK"), std::string::npos);
  line.Send("\r\n");
  EXPECT_NE(line.Until("BL#", 5.0).find("BL#"), std::string::npos);
  EXPECT_EQ(ins.Count().m16Downloads, 1);
  const auto flash = ins.M16Flash(kM16FlashBase, 64);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(flash[i], 0x10 + i % 16) << i;
  EXPECT_EQ(ins.M16Flash(kM16FlashBase + kM16BlockSize, 3),
            (std::vector<std::uint8_t>{0xDE, 0xAD, 0xFF}));

  // The same image again: the flash is no longer blank, the tool says so and changes nothing.
  line.Send("4");
  line.Run(0.5);
  line.Send("o");
  line.Until("Start", 5.0);
  number = 1;
  // Resending on any NAK copes with the fault wherever it lands in this second pass.
  for (std::size_t off = 0; off < image.size(); off += 128, ++number) {
    const std::string frame = Frame128(number, image.substr(off, 128));
    line.Send(frame);
    if (line.Until("\x06", 6.0).back() == '\x15') {
      line.Send(frame);
      line.Until("\x06", 6.0);
    }
  }
  line.Send("\x04");
  // The refusal comes after EOT: "not blank", no "OK", and the download count stays at one.
  const std::string refused = line.Until(kM16Prompt, 20.0);
  EXPECT_NE(refused.find("not blank"), std::string::npos) << refused;
  EXPECT_EQ(refused.find("OK"), std::string::npos);
  EXPECT_EQ(ins.Count().m16Downloads, 1);
}

TEST(SimM16, SilentAndMenuLessFaults) {
  {
    InstrumentConfig cfg;
    // m16-silent keeps the tool mute. Nothing comes back for 30 seconds, even after "\r\n", until
    // holding the four keys restarts the instrument and the shell prompt returns within 60
    // seconds.
    cfg.AddFault("m16-silent");
    Instrument ins(cfg);
    Line line(ins);
    line.Send("m16lsh -r -f -p\r");
    line.Run(10.0);
    line.Send("\r\n");
    EXPECT_TRUE(line.Run(30.0).empty());
    ins.HoldFourKeys(line.Now());  // only a restart brings it back
    EXPECT_NE(line.Until(kPrompt, 60.0).find("tarvik#"), std::string::npos);
  }
  {
    InstrumentConfig cfg;
    // m16-no-menu gives neither the tool menu nor the shell prompt for 20 seconds after "\r".
    // Ctrl-C then returns the shell prompt.
    cfg.AddFault("m16-no-menu");
    Instrument ins(cfg);
    Line line(ins);
    line.Send("m16lsh -r -f -p\r");
    line.Run(5.0);
    line.Send("\r");
    const std::string out = line.Run(20.0);
    EXPECT_EQ(out.find("BL"), std::string::npos);
    EXPECT_EQ(out.find("tarvik#"), std::string::npos);
    line.Send("\x03");
    EXPECT_NE(line.Until(kPrompt, 5.0).find("tarvik#"), std::string::npos);
  }
}

TEST(SimSRecords, ParserStopsAtTheEndRecordAndChecksSums) {
  // parse wraps ParseSRecords, which returns an empty string on success and a message otherwise.
  auto parse = [](const std::string& text, SRecordData& out) {
    return ParseSRecords(std::vector<std::uint8_t>(text.begin(), text.end()), out);
  };
  SRecordData ok;
  // Worked checksum: S107000001020304EE has count 07, address 0000 and data 01 02 03 04. These
  // bytes sum to 0x11, whose ones' complement is 0xEE. Parsing stops at the first S9, so the
  // second S9 and the cut "S1" are never read, and the S0 header is not kept among the data
  // records.
  EXPECT_EQ(parse("S00600004844521B\r\nS107000001020304EE\r\nS9030000FC\r\nS9030000FC\r\nS1", ok),
            "")
      << "what follows the end record is ignored";
  ASSERT_EQ(ok.records.size(), 1u);
  EXPECT_EQ(ok.records[0].second, (std::vector<std::uint8_t>{1, 2, 3, 4}));
  SRecordData bad;
  // The same record with checksum EF instead of EE is refused.
  EXPECT_NE(parse("S107000001020304EF\r\nS9030000FC\r\n", bad), "");
  SRecordData open;
  EXPECT_EQ(parse("S107000001020304EE\r\n", open), "no end record");
  // No end record, but a matching count record and XMODEM padding: complete.
  SRecordData counted;
  // Worked count: S5 with 0001 matches the one data record, and the 0x1A padding after it is
  // accepted. Its checksum is FB, the complement of 03+00+01. A count of 0002 is refused.
  EXPECT_EQ(parse("S107000001020304EE\nS5030001FB\n\x1A\x1A\x1A", counted), "");
  SRecordData miscounted;
  EXPECT_NE(parse("S107000001020304EE\nS5030002FA\n", miscounted), "");
}

}  // namespace
}  // namespace rl::sim

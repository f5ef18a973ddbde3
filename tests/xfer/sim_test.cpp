// Both senders into the simulated instrument: what lands in its flash is the image.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include "link/exchange.h"
#include "platform/clock.h"
#include "platform/serial.h"
#include "shell/catalogue.h"
#include "sim/instrument.h"
#include "tests/xfer/fixture.h"
#include "xfer/xmodem.h"
#include "xfer/xmodem1k.h"

namespace rl::test {
namespace {

// Each byte is the low 8 bits of one draw from a generator seeded with `seed`, so a given (n,
// seed) always yields the same image and a failing case repeats exactly.
std::string RandomData(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

// Swaps the fixture's scripted peer on kPort for a simulated instrument; each test calls Attach
// before any exchange, since the erase and the senders all talk through kPort.
class SimTransfer : public SenderFixture {
 protected:
  void Attach(sim::InstrumentConfig config = {}) {
    // The port is closed and the peer detached before the instrument takes kPort, and OpenPort
    // then reopens the port on the instrument.
    CloseCom(kPort);
    backend_->Detach(kPort);
    instrument_ = sim::AttachInstrument(*backend_, kPort, std::move(config));
    OpenPort();
  }
  // The erase goes on after the exchange has seen its first progress output.
  void Erase(const std::string& device) {
    // EnvoiCommande in progress mode returns once it has seen the first progress output, so the
    // erase is still running here.
    ASSERT_EQ(EnvoiCommande(CurrentRun(), "boot -e " + device + "\r",
                            {.timeout = 300, .mode = ExchangeMode::kProgress})
                  .code,
              0);
    // Up to 100 reads are made until "erase ok" shows up in the accumulated text. The pass or fail
    // then rests on the simulator's own partition state, not on that text.
    std::string text, all;
    for (int i = 0; i < 100 && all.find("erase ok") == std::string::npos; ++i) {
      text.clear();
      ComRd(kPort, text, 1000);
      all += text;
    }
    ASSERT_TRUE(instrument_->PartitionErased(device));
  }
  std::shared_ptr<sim::Instrument> instrument_;
};

TEST_F(SimTransfer, PartitionHoldsTheImage) {
  Attach();
  const std::string image = RandomData(5 * 1024 + 300, 1);
  const std::string path = WriteFile("appli.bin", image);
  Erase("/dev/hd/hdc");
  ASSERT_EQ(SendXModem1k(CurrentRun(), path, "xmodem -r -k /dev/hd/hdc\r", 16).code, 0);
  const auto data = instrument_->PartitionData("/dev/hd/hdc");
  // The 1K sender fills the last block with zeros: 5420 bytes are 5 full blocks plus 300, so 6144
  // bytes arrive with 724 zeros after the image. The partition may be larger, hence the ASSERT_GE
  // on the size.
  std::string padded = image;
  padded.resize(6 * 1024, '\0');
  ASSERT_GE(data.size(), padded.size());
  EXPECT_EQ(std::string(data.begin(), data.begin() + static_cast<long>(padded.size())), padded);
  EXPECT_EQ(instrument_->Count().transfers, 1);
}

// `fault` goes verbatim to InstrumentConfig::AddFault, and `result` is the code SendXModem1k must
// return under that fault.
struct FaultCase {
  const char* fault;
  int result;
};

class SimTransferFaults : public SimTransfer, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(SimTransferFaults, ReceiverFaults) {
  sim::InstrumentConfig config;
  config.AddFault(GetParam().fault);
  Attach(config);
  const std::string path = WriteFile("appli.bin", RandomData(4 * 1024, 2));
  Erase("/dev/hd/hdb");
  EXPECT_EQ(SendXModem1k(CurrentRun(), path, "xmodem -r -k /dev/hd/hdb\r", 8).code,
            GetParam().result);
}

INSTANTIATE_TEST_SUITE_P(Faults, SimTransferFaults,
                         ::testing::Values(FaultCase{"nak=2x5", 0}, FaultCase{"nak=3x6", -1},
                                           FaultCase{"can=2", -2}),
                         [](const auto& info) {
                           // gtest parameter names may hold only letters, digits and underscores,
                           // so every other character becomes '_'; for example "nak=2x5" gives
                           // "nak_2x5".
                           std::string n = info.param.fault;
                           for (char& c : n)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

// The co-processor image as the maker ships it: S-records made by srec_cat.
std::string MakeMot(const std::string& dir, const std::string& data, std::uint32_t address) {
  // Needs srec_cat on the PATH. On any non-zero exit the empty string comes back, which every
  // caller rejects with ASSERT_FALSE(mot.empty()); -offset places the binary's first byte at
  // `address`.
  const std::string bin = dir + "/m16c.bin";
  const std::string mot = dir + "/m16c.mot";
  std::ofstream(bin, std::ios::binary) << data;
  char cmd[1024];
  std::snprintf(cmd, sizeof cmd,
                "srec_cat '%s' -binary -offset 0x%X -o '%s' -motorola -address-length=3 "
                "-disable=data-count -execution-start-address=0",
                bin.c_str(), address, mot.c_str());
  return std::system(cmd) == 0 ? mot : std::string();
}

// Starts the loader tool and erases its flash, as the update does before the download.
void EraseCoprocessor(int port) {
  // The tool is started in loader mode first. Each block, from '0' to '0' + kM16Blocks - 1, then
  // gets "8", its digit and "o", followed by up to 10 reads for the tool's prompt.
  ASSERT_EQ(EnvoiCommande(CurrentRun(), "m16lsh -r -f -p\r",
                          {.timeout = 10, .mode = ExchangeMode::kLoader})
                .code,
            0);
  std::string text;
  for (char block = '0'; block < '0' + sim::kM16Blocks; ++block) {
    // Flushing before each write keeps the prompt left over from the previous block from being
    // taken as this block's answer.
    FlushInQ(port);
    ComWrt(port, std::string("8") + block + "o");
    bool menu = false;
    for (int i = 0; i < 10 && !menu; ++i) {
      text.clear();
      ComRd(port, text, 1000);
      menu = text.find(sim::kM16Prompt) != std::string::npos;
    }
    ASSERT_TRUE(menu) << "block " << block;
  }
  FlushInQ(port);
}

TEST_F(SimTransfer, CoprocessorFlashHoldsTheImage) {
  Attach();
  const std::string data = RandomData(40000, 3);  // two flash blocks and a bit
  const std::string mot = MakeMot(dir_, data, sim::kM16FlashBase + 0x100);
  ASSERT_FALSE(mot.empty());
  EraseCoprocessor(kPort);
  ASSERT_EQ(SendXModem(CurrentRun(), mot, 18).code, 0);
  // Reads back exactly data.size() bytes at the address MakeMot gave the S-records, so the
  // comparison skips the padding around the image.
  const auto flash = instrument_->M16Flash(sim::kM16FlashBase + 0x100, data.size());
  EXPECT_EQ(std::string(flash.begin(), flash.end()), data);
  EXPECT_EQ(instrument_->Count().m16Downloads, 1);
  EXPECT_EQ(instrument_->State(), sim::RunState::kShell);
}

TEST_F(SimTransfer, CoprocessorDownloadSurvivesNaks) {
  sim::InstrumentConfig config;
  config.AddFault("m16-nak=3x4");
  Attach(config);
  const std::string data = RandomData(3000, 4);
  const std::string mot = MakeMot(dir_, data, sim::kM16FlashBase);
  ASSERT_FALSE(mot.empty());
  EraseCoprocessor(kPort);
  ASSERT_EQ(SendXModem(CurrentRun(), mot, 18).code, 0);
  const auto flash = instrument_->M16Flash(sim::kM16FlashBase, data.size());
  EXPECT_EQ(std::string(flash.begin(), flash.end()), data);
}

TEST_F(SimTransfer, CoprocessorCancelIsReportedAsSuch) {
  sim::InstrumentConfig config;
  config.AddFault("m16-can=5");
  Attach(config);
  const std::string mot = MakeMot(dir_, RandomData(3000, 6), sim::kM16FlashBase);
  ASSERT_FALSE(mot.empty());
  EraseCoprocessor(kPort);
  const Result sent = SendXModem(CurrentRun(), mot, 18);
  // The cancel surfaces as -4, and the sentence names block 5. The simulator counts no completed
  // download.
  EXPECT_EQ(sent.code, -4);
  EXPECT_EQ(Sentence(CurrentRun(), sent), MsgWith(XfAnnuleBloc, {"5"}));
  EXPECT_EQ(instrument_->Count().m16Downloads, 0);
}

TEST_F(SimTransfer, ProgrammingErrorIsAFailure) {
  Attach();
  const std::string mot = MakeMot(dir_, RandomData(1000, 5), sim::kM16FlashBase);
  ASSERT_FALSE(mot.empty());
  EraseCoprocessor(kPort);
  ASSERT_EQ(SendXModem(CurrentRun(), mot, 18).code, 0);
  // A second download over the programmed flash: the tool answers with an error, not "OK".
  ASSERT_EQ(EnvoiCommande(CurrentRun(), "m16lsh -r -f -p\r",
                          {.timeout = 10, .mode = ExchangeMode::kLoader})
                .code,
            0);
  // The second download fails with -4, yet the state check below shows the instrument back in its
  // shell rather than left in the loader.
  EXPECT_EQ(SendXModem(CurrentRun(), mot, 18).code, -4);
  EXPECT_EQ(instrument_->State(), sim::RunState::kShell);  // the loader was left all the same
}

}  // namespace
}  // namespace rl::test

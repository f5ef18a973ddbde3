// The service bench: several instruments found by one update's discovery, each updated by a run
// of its own, on the virtual clock with the scripted operator.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "e2e_fixture.h"
#include "update/bench.h"
#include "update/run_record.h"

namespace rl::test {
namespace {

class BenchTest : public E2eTest {
 protected:
  // `count` instruments, each on a converter and a port of its own; `faults` by instrument.
  void ConnectBench(int count, const std::map<int, std::string>& faults = {}) {
    std::vector<Converter> converters;
    for (int i = 0; i < count; ++i) {
      sim::InstrumentConfig config;
      config.serialNumber += i;
      config.usbSerialNumber = "FT4093B" + std::to_string(i + 1);
      if (const auto f = faults.find(i); f != faults.end()) config.AddFault(f->second);
      const std::string device = std::string(kDevice) + "-" + std::to_string(i + 1);
      const int port = RegisterPortPath(device);
      auto sim = std::make_shared<sim::Instrument>(config);
      backend_->Attach(port, sim);
      sims_[port] = sim;
      serials_.push_back(std::to_string(config.serialNumber));
      converters.push_back(sim::DescribeConverter(config, device));
    }
    InstallConverterLister(std::make_shared<InjectedLister>(std::move(converters)));
  }

  // The operator follows each pop-up on the instrument whose pop-up it is, after reading it for
  // `readingTime` seconds, and closes the bench once every run has ended.
  void OperatorFollowsEachInstrument(double readingTime = 3.0) {
    auto hold = [this](bool fourKeys) {
      RunContext* run = RunForPanel(ui_->TopPopup());
      if (run == nullptr) return;  // the connection instructions, before discovery
      if (fourKeys && run->flag_Reboot4T.load() != 1) return;
      const auto sim = sims_.find(run->line.portCom.load());
      ASSERT_NE(sim, sims_.end()) << "a key pop-up of a run without its instrument's port";
      if (fourKeys)
        sim->second->HoldFourKeys(clock_->Now());
      else
        sim->second->HoldOkKey(clock_->Now());
    };
    ui_->OnPopup(
        USBINSTR, readingTime, [hold] { hold(true); }, USBINSTR_NEXT);
    ui_->OnPopup(
        OKINSTR, readingTime, [hold] { hold(false); }, OKINSTR_NEXT);
    WhenThen([] { return CurrentBenchStage() == BenchStage::kOver; }, [] { CloseBench(); });
  }
  // ... and starts the update of the ticked instruments once all are prepared.
  void OperatorWorksTheBench(double readingTime = 3.0) {
    OperatorFollowsEachInstrument(readingTime);
    WhenThen([] { return CurrentBenchStage() == BenchStage::kChoosing; }, [] { StartBench(); });
  }

  // How many key pop-ups were up at once, and loaded at once (one waiting for its turn).
  std::pair<int, int> KeyPopupsAtOnce() const {
    int up = 0, maxUp = 0, loaded = 0, maxLoaded = 0;
    for (const auto& r : ui_->Records()) {
      if (r.resource != USBINSTR && r.resource != OKINSTR) continue;
      if (r.what == "popup") maxUp = std::max(maxUp, ++up);
      if (r.what == "remove") --up;
      if (r.what == "load") maxLoaded = std::max(maxLoaded, ++loaded);
      if (r.what == "discard") --loaded;
    }
    return {maxUp, maxLoaded};
  }

  std::map<int, std::shared_ptr<sim::Instrument>> sims_;  // by the loader's port
  std::vector<std::string> serials_;
};

// Three instruments, the second cancelling its data transfer: the other two are updated, each run
// keeps its own record and report, and the summary names the failing one with its cause.
TEST_F(BenchTest, OneInstrumentFailingLeavesTheOthersUpdatedEachWithItsOwnRecord) {
  ConnectBench(3, {{1, "can=150"}});
  // The operator takes half a minute over each pop-up: the instruments, which restart together,
  // all ask for their keys while the first one's pop-up is up.
  OperatorWorksTheBench(30.0);
  Press(PANEL_UPGRADE, 2.0);

  EXPECT_EQ(LoaderMain(), 0);

  const std::vector<BenchResult> results = LastBenchResults();
  ASSERT_EQ(results.size(), 3u);
  std::set<std::string> reports;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(results[i].name);
    EXPECT_NE(results[i].name.find(serials_[i]), std::string::npos) << "rows in the listing's order";
    ASSERT_FALSE(results[i].report.empty());
    EXPECT_TRUE(std::filesystem::exists(results[i].report));
    reports.insert(results[i].report);
    // The record beside the report is this instrument's.
    std::filesystem::path json = results[i].report;
    json.replace_extension(".json");
    std::ifstream in(json);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    RunRecord record;
    std::string error;
    ASSERT_TRUE(ParseRunRecord(text, &record, &error)) << json << ": " << error;
    ASSERT_TRUE(record.instrument.serial.has_value());
    EXPECT_EQ(std::to_string(*record.instrument.serial), serials_[i]);
    EXPECT_EQ(record.result, results[i].result);
  }
  EXPECT_EQ(reports.size(), 3u) << "each instrument has a report of its own";
  EXPECT_EQ(results[0].result, kResultSuccess);
  EXPECT_EQ(results[2].result, kResultSuccess);
  EXPECT_NE(results[1].result, kResultSuccess);
  EXPECT_NE(results[1].cause.find("hddimg"), std::string::npos) << results[1].cause;

  for (const auto& [port, sim] : sims_) {
    const bool failing = sim->Count().transfers < 2;
    EXPECT_EQ(sim->AdjustmentSurvived(), true);
    const auto data = sim->PartitionData("/dev/hd/hdd");
    const bool written = data.size() >= images_.data.size() &&
                         std::equal(images_.data.begin(), images_.data.end(), data.begin());
    EXPECT_EQ(written, !failing) << "port " << port;
  }

  // The summary names the failing instrument and its cause; no run showed an end box of its own.
  const auto messages = ui_->Messages();
  const auto summary = std::find_if(messages.begin(), messages.end(), [&](const auto& m) {
    return m.text.rfind(MsgWith(BancResume, {"2", "3"}), 0) == 0;
  });
  ASSERT_NE(summary, messages.end());
  EXPECT_NE(summary->text.find(results[1].name + ": " + results[1].cause), std::string::npos)
      << summary->text;
  EXPECT_FALSE(SuccessShown());

  // The operator dealt with one instrument's keys at a time, while others waited their turn, and
  // every key pop-up of the bench named its instrument.
  const auto [up, loaded] = KeyPopupsAtOnce();
  EXPECT_EQ(up, 1);
  EXPECT_GE(loaded, 2) << "two instruments asked for keys at once";
  int named = 0;
  for (const auto& r : ui_->Records()) {
    if ((r.resource != USBINSTR && r.resource != OKINSTR) || r.what != "title") continue;
    EXPECT_TRUE(std::any_of(serials_.begin(), serials_.end(),
                            [&](const std::string& s) { return r.text.find(s) != std::string::npos; }))
        << r.text;
    ++named;
  }
  EXPECT_GT(named, 3);
}

// An instrument left unticked is given back as it was found: nothing erased, its marker files
// gone, its record saying why it was not updated.
TEST_F(BenchTest, UntickedInstrumentIsGivenBackAsFound) {
  ConnectBench(2);
  OperatorFollowsEachInstrument();
  // The operator unticks the second row before starting.
  WhenThen([] { return CurrentBenchStage() == BenchStage::kChoosing; },
           [this] {
             // The check box turns to 0 under the operator's click, then tells the bench.
             const int bench = ui_->PanelHandle(BENCH);
             const int box = BenchRowControl(1, BenchColumn::kChosen);
             SetCtrlVal(bench, box, 0);
             FindCallback("Banc")(bench, box, EVENT_COMMIT, nullptr, 0, 0);
             StartBench();
           });
  Press(PANEL_UPGRADE, 2.0);

  EXPECT_EQ(LoaderMain(), 0);

  const std::vector<BenchResult> results = LastBenchResults();
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].result, kResultSuccess);
  EXPECT_EQ(results[1].result, kResultAborted);
  EXPECT_EQ(results[1].cause, Msg(BancNonChoisi));
  const auto second = std::find_if(sims_.begin(), sims_.end(),
                                   [](const auto& s) { return s.second->Count().erases == 0; });
  ASSERT_NE(second, sims_.end()) << "one instrument was never erased";
  EXPECT_FALSE(second->second->FileContents("/etc/.prod"));
  EXPECT_FALSE(second->second->FileContents("/etc/.no_mdbfsd"));
}

// Stopping one instrument asks, then stops that one only: the others go on to their success.
TEST_F(BenchTest, StoppingOneInstrumentStopsThatOneOnly) {
  ConnectBench(3);
  OperatorWorksTheBench();
  auto stopAsked = std::make_shared<bool>(false);
  WhenThen([] { return CurrentBenchStage() == BenchStage::kUpdating; },
           [this, stopAsked] {
             // The update has begun: the operator stops the second instrument.
             *stopAsked = true;
             FindCallback("Banc")(ui_->PanelHandle(BENCH), BenchRowControl(1, BenchColumn::kStop),
                                  EVENT_COMMIT, nullptr, 0, 0);
           },
           1.0);
  Press(PANEL_UPGRADE, 2.0);

  EXPECT_EQ(LoaderMain(), 0);

  ASSERT_TRUE(*stopAsked);
  const std::vector<BenchResult> results = LastBenchResults();
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].result, kResultSuccess);
  EXPECT_EQ(results[1].result, kResultAborted);
  EXPECT_EQ(results[1].cause, Msg(RecArretOperateur));
  EXPECT_EQ(results[2].result, kResultSuccess);
  const auto messages = ui_->Messages();
  EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [&](const auto& m) {
    return m.text == MsgWith(BancArretDemande, {results[1].name});
  })) << "the stop was asked for, naming the instrument";
}

}  // namespace
}  // namespace rl::test

// The run record a whole program run leaves beside its dated log: the JSON file, field by field,
// for a success, a bootloader run, each way a run can fail and a clean-up, and the summary block
// that ends the run's part of the log.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <regex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "e2e_fixture.h"
#include "platform/cp1252.h"
#include "platform/serial.h"
#include "platform/sha256.h"
#include "platform/sysinfo.h"
#include "update/run_record.h"
#include "update/worker.h"
#ifndef _WIN32
#include "tests/platform/held_port.h"
#include "tests/platform/pty_peer.h"
#endif

namespace rl::test {
namespace {

namespace fs = std::filesystem;

class RecordTest : public E2eTest {
 protected:
  // The records in the log folder, by name.
  std::vector<fs::path> Records() const {
    std::vector<fs::path> found;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(dir_ / "logs", ignored))
      if (entry.path().extension() == ".json") found.push_back(entry.path());
    std::sort(found.begin(), found.end());
    return found;
  }

  // The run's one record, as an independent JSON reader sees it and as the loader reads it back.
  void ReadOnlyRecord() {
    const std::vector<fs::path> records = Records();
    ASSERT_EQ(records.size(), 1u);
    path_ = records[0];
    const std::string text = ReadAll(path_);
    json_ = nlohmann::json::parse(text);
    std::string why;
    ASSERT_TRUE(ParseRunRecord(text, &record_, &why)) << why;
  }

  void RunUpdate(const sim::InstrumentConfig& config) {
    Connect(config);
    OperatorFollowsInstructions();
    Press(PANEL_UPGRADE, 2.0);
    EXPECT_EQ(LoaderMain(), 0);
    ReadOnlyRecord();
  }

  std::string FileSha256(std::string_view image) const {
    return Sha256File((dir_ / "version" / std::string(image)).string()).sha256;
  }

  std::vector<std::string> StepNames() const {
    std::vector<std::string> names;
    for (const RecordedStep& s : record_.steps) names.push_back(s.name);
    return names;
  }

  fs::path path_;
  nlohmann::json json_;
  RunRecord record_;
};

std::optional<VersionTriplet> V(int v, int r, int b) { return VersionTriplet{v, r, b}; }

void ExpectVersions(const InstrumentVersions& got, const InstrumentVersions& want) {
  EXPECT_EQ(got.bootloader, want.bootloader);
  EXPECT_EQ(got.application, want.application);
  EXPECT_EQ(got.data, want.data);
  EXPECT_EQ(got.coprocessor, want.coprocessor);
}

TEST_F(RecordTest, UpdateRecordsTheInstrumentItsVersionsAndTheImagesSent) {
  RunContext& run = CurrentRun();
  RunUpdate({});

  EXPECT_EQ(path_.filename().string(), fs::path(run.TitreLog.str()).stem().string() + ".json")
      << "beside the dated log, under its name";
  EXPECT_EQ(json_["result"], "success");
  EXPECT_EQ(json_["kind"], "update");
  EXPECT_EQ(json_["loader_version"], "6.20");
  EXPECT_EQ(json_["language"], "en");
  EXPECT_EQ(json_["port"], kDevice);
  EXPECT_EQ(json_["host"], HostName());
  const std::regex iso(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)");
  EXPECT_TRUE(std::regex_match(record_.started, iso)) << record_.started;
  EXPECT_TRUE(std::regex_match(record_.ended, iso)) << record_.ended;
  EXPECT_LT(record_.started, record_.ended);
  EXPECT_TRUE(json_["failure"].is_null());
  EXPECT_TRUE(json_["instrument_state"].is_null());
  EXPECT_TRUE(record_.warnings.empty());

  EXPECT_EQ(json_["instrument"]["serial"], 4093117);
  EXPECT_EQ(json_["instrument"]["model"], 4093);
  EXPECT_EQ(json_["instrument"]["usb_description"], std::string(sim::kDescription4093));
  EXPECT_EQ(json_["versions_before"]["application"], "2.0.20");
  ExpectVersions(record_.versions_before, {V(3, 0, 0), V(2, 0, 20), V(1, 0, 9), V(1, 4, 20)});
  // The demo's images carry the versions their names give; the data image, version 1.0.9.
  ExpectVersions(record_.versions_after, {V(3, 0, 0), V(2, 0, 20), V(1, 0, 9), V(1, 4, 20)});

  const std::vector<std::string_view> sent = {kImageApplication, kImageData, kImageCoprocessor};
  ASSERT_EQ(record_.images.size(), sent.size());
  for (std::size_t i = 0; i < sent.size(); ++i) {
    const RecordedImage& image = record_.images[i];
    EXPECT_EQ(image.name, sent[i]);
    EXPECT_EQ(image.size, fs::file_size(dir_ / "version" / std::string(sent[i])));
    EXPECT_EQ(image.sha256, FileSha256(sent[i]));
    EXPECT_TRUE(image.written) << image.name;
  }
  // What the instrument received: the recorded bytes, then the zero tail of the last block.
  for (const auto& [name, device] :
       {std::pair{kImageApplication, "/dev/hd/hdc"}, std::pair{kImageData, "/dev/hd/hdd"}}) {
    SCOPED_TRACE(name);
    const RecordedImage& image =
        *std::find_if(record_.images.begin(), record_.images.end(),
                      [&](const RecordedImage& i) { return i.name == name; });
    const std::vector<std::uint8_t> received = sim_->PartitionData(device);
    ASSERT_GE(received.size(), image.size);
    Sha256 sha;
    sha.Update(received.data(), image.size);
    EXPECT_EQ(sha.HexDigest(), image.sha256);
    EXPECT_TRUE(std::all_of(received.begin() + static_cast<std::ptrdiff_t>(image.size),
                            received.end(), [](std::uint8_t b) { return b == 0; }));
  }

  const std::vector<std::string> names = StepNames();
  for (std::string_view step : {kStepPreparation, kStepStart, kStepApplication, kStepData,
                                kStepCoprocessor, kStepRestoration})
    EXPECT_EQ(std::count(names.begin(), names.end(), step), 1) << step;
  EXPECT_EQ(std::count(names.begin(), names.end(), kStepRestart), 3);
  EXPECT_EQ(std::count(names.begin(), names.end(), kStepReboot4), 2);
  for (const RecordedStep& step : record_.steps) {
    EXPECT_EQ(step.result, "ok") << step.name;
    EXPECT_GE(step.seconds, 0.0) << step.name;
  }
  // A step lasts what it did: the data step holds the partition's whole erase.
  const auto data = std::find(names.begin(), names.end(), kStepData) - names.begin();
  EXPECT_GT(record_.steps[data].seconds, sim::InstrumentConfig{}.eraseSeconds["/dev/hd/hdd"]);

  // The operator is told where the service report is: the PDF beside the record, or the record
  // itself when no PDF could be made.
  fs::path report = path_;
  report.replace_extension(".pdf");
  if (!fs::exists(report)) report = path_;
  const std::string told = MsgWith(RecRapportDans, {report.string()});
  const auto messages = ui_->Messages();
  EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [&](const auto& m) {
    return m.text.rfind(Msg(OpFin), 0) == 0 && m.text.ends_with(told);
  }));
}

TEST_F(RecordTest, BootloaderRunRecordsTheBootloaderItWrote) {
  sim::InstrumentConfig config;
  config.AddFault("old-bootloader-1");
  RunUpdate(config);

  EXPECT_EQ(record_.result, "success") << (record_.warnings.empty() ? "" : record_.warnings[0]);
  EXPECT_EQ(record_.versions_before.bootloader, V(1, 5, 3));
  EXPECT_EQ(record_.versions_after.bootloader, V(3, 0, 0));
  ASSERT_EQ(record_.images.size(), 6u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(record_.images[i].name, std::vector<std::string_view>(
                                          {kImageBootStep1, kImageBootstrap, kImageBootloader})[i]);
    EXPECT_EQ(record_.images[i].sha256, FileSha256(record_.images[i].name));
    EXPECT_TRUE(record_.images[i].written);
  }
  const std::vector<std::string> names = StepNames();
  EXPECT_EQ(std::count(names.begin(), names.end(), kStepBootloader), 1);
  EXPECT_GE(std::count(names.begin(), names.end(), kStepRebootOk), 1);
}

// ---- A second run finishes what the first left -------------------------------------------------

// The first run is cancelled in the third bootloader step (the demo's bootloader images have 24, 8
// and 40 blocks: block 30 only comes in the third transfer). The partition no longer tells which
// steps it needs; the second run on the same instrument takes the first run's record as its
// journal, rewrites the whole bootloader, and succeeds. The first run is the update sequence on
// its own, on an instrument as the preparation leaves it, with its record kept as the program
// keeps it; the second is the whole program.
class RecoveryTest : public RecordTest {
 protected:
  // The first run: the update sequence on its own, cancelled in the third bootloader step, its
  // record kept as the program keeps it. Its record's file name and the instrument's state.
  void BreakOffBootloader(std::string* firstRecord, std::string* kept) {
    RunContext& run = CurrentRun();
    sim::InstrumentConfig first;
    first.AddFault("old-bootloader-1");
    first.AddFault("can=30");
    Connect(first);
    const int port = RegisterPortPath(kDevice);
    sim_->WriteFile("/etc/.no_mdbfsd", "");
    sim_->WriteFile("/etc/.prod", "");
    run.panel1 = LoadPanel(0, kUirFile, PANEL);
    run.RepBuff = dir_.string();
    fs::create_directories(dir_ / "logs");
    run.TitreLog = (dir_ / "logs" / "RL4093_12_15_10_00.log").string();
    OpenPort(port);
    BeginRunRecord(run, RunKind::kUpdate);
    RecordInstrument(run, port);
    RecordSerialAndModel(run, 4093117, 4093);
    run.flag_mdbfs = 1;
    run.ProgBoot = 1;
    run.ProgSans555 = 0;
    OperatorFollowsInstructions();
    run.flag_err = 99;  // the operator leaves without the closing message
    EXPECT_EQ(EnvoiRS(&run), 0);
    ASSERT_NO_FATAL_FAILURE(ReadOnlyRecord());
    ASSERT_EQ(record_.result, "aborted");
    EXPECT_EQ(record_.pieces.State(Piece::kBootloader), PieceState::kFailed);
    EXPECT_EQ(record_.pieces[Piece::kBootloader].image, kImageBootloader);
    EXPECT_EQ(record_.pieces.State(Piece::kBootstrap), PieceState::kWritten);
    EXPECT_EQ(record_.instrument_state->erased_not_rewritten,
              std::vector<std::string>{std::string(kPieceBootloader)});
    *firstRecord = path_.filename().string();
    *kept = sim_->SaveState();
  }

  // The program started again on the same instrument, without the fault.
  void RunAgain(const std::string& kept) {
    ResetLoader();
    ui_ = std::make_shared<HeadlessUi>();
    InstallUiBackend(ui_);
    backend_ = std::make_shared<InProcessSerialBackend>();
    InstallSerialBackend(backend_);
    ClearPortPaths();
    Connect({}, [&](std::shared_ptr<sim::Instrument> sim) {
      EXPECT_EQ(sim->LoadState(kept), "");
      return sim;
    });
    OperatorFollowsInstructions();
    Press(PANEL_UPGRADE, 2.0);
    EXPECT_EQ(LoaderMain(), 0);
  }

  // The second run's record: it succeeded, rewriting the whole bootloader because of `firstRecord`.
  void ExpectBootloaderRecovered(const std::string& firstRecord) {
    std::vector<fs::path> records = Records();
    std::erase_if(records, [&](const fs::path& p) { return p.filename() == firstRecord; });
    ASSERT_EQ(records.size(), 1u);
    std::string why;
    ASSERT_TRUE(ParseRunRecord(ReadAll(records[0]), &record_, &why)) << why;
    // Succeeded, telling the operator why the bootloader was rewritten.
    EXPECT_EQ(record_.result, "success-with-warnings");
    EXPECT_TRUE(SuccessShown());
    ASSERT_TRUE(record_.recovery.has_value());
    EXPECT_EQ(record_.recovery->record, firstRecord);
    EXPECT_NE(std::find(record_.recovery->pieces.begin(), record_.recovery->pieces.end(),
                        kPieceBootloader),
              record_.recovery->pieces.end());
    ASSERT_EQ(record_.warnings.size(), 1u);
    EXPECT_NE(record_.warnings[0].find(firstRecord), std::string::npos);
    // The whole sequence, its intermediate step included, written and checked.
    for (std::string_view image : {kImageBootStep1, kImageBootstrap, kImageBootloader}) {
      const auto it = std::find_if(record_.images.begin(), record_.images.end(),
                                   [&](const RecordedImage& i) { return i.name == image; });
      ASSERT_NE(it, record_.images.end()) << image;
      EXPECT_TRUE(it->written) << image;
    }
    EXPECT_EQ(record_.pieces.State(Piece::kBootloader), PieceState::kChecked);
    EXPECT_EQ(record_.pieces.State(Piece::kBootstrap), PieceState::kChecked);
    EXPECT_EQ(record_.versions_after.bootloader, V(3, 0, 0));
    EXPECT_TRUE(PartitionHolds("/dev/hd/hdb", images_.bootloader2));
  }
};

TEST_F(RecoveryTest, SecondRunRewritesTheBootloaderTheFirstLeftBrokenOff) {
  std::string firstRecord, kept;
  ASSERT_NO_FATAL_FAILURE(BreakOffBootloader(&firstRecord, &kept));
  RunAgain(kept);
  ASSERT_EQ(Records().size(), 2u);
  ExpectBootloaderRecovered(firstRecord);
}

// The first run's JSON file is gone (removed, or the run was made on another PC and only imported):
// the records folder's history still has it, tells the operator how that run ended, and the
// second run recovers from it just the same.
TEST_F(RecoveryTest, SecondRunRecoversFromTheHistoryWithoutTheFirstRecordsFile) {
  std::string firstRecord, kept;
  ASSERT_NO_FATAL_FAILURE(BreakOffBootloader(&firstRecord, &kept));
  ASSERT_TRUE(fs::remove(dir_ / "logs" / firstRecord));
  RunAgain(kept);
  ASSERT_EQ(Records().size(), 1u);
  ExpectBootloaderRecovered(firstRecord);
  const std::string log = ReadAll(CurrentRun().TitreLog.str());
  const std::string lastRun = Msg(HistDernierPassage);
  const std::size_t at = log.find(lastRun.substr(0, lastRun.find("%s")));
  ASSERT_NE(at, std::string::npos) << log;
  const std::string line = log.substr(at, log.find('\n', at) - at);
  EXPECT_NE(line.find(RunResultWord(kResultAborted)), std::string::npos) << line;
}

// ---- Failures ---------------------------------------------------------------------------------

struct Failed {
  const char* name;
  std::vector<const char*> faults;
  // The line goes silent after this command line, when given.
  const char* silentAfter;
  const char* result;
  std::string_view step;
  std::function<std::string()> cause;
  std::vector<std::string> erased;
  bool markersMayRemain;
  const char* adjustment;
  // What to do next, as the pieces left decide it.
  const MessageTable* advice;
};

void PrintTo(const Failed& f, std::ostream* os) { *os << f.name; }

class FailedRunTest : public RecordTest, public ::testing::WithParamInterface<Failed> {};

TEST_P(FailedRunTest, RecordsWhereItStoppedAndWhatTheInstrumentIsLeftWith) {
  const Failed& f = GetParam();
  sim::InstrumentConfig config;
  for (const char* fault : f.faults) config.AddFault(fault);
  if (f.silentAfter != nullptr)
    Connect(config, [&](auto sim) { return std::make_shared<SilentAfter>(sim, f.silentAfter); });
  else
    Connect(config);
  OperatorFollowsInstructions();
  Press(PANEL_UPGRADE, 2.0);
  // An aborted run leaves the program open: the operator then leaves it.
  WhenThen(
      [] {
        RunContext& run = CurrentRun();
        return run.finTrans.load() == 1;
      },
      [this] { ui_->Commit(ui_->PanelHandle(PANEL), PANEL_EXIT); });
  EXPECT_EQ(LoaderMain(), 0);
  ASSERT_NO_FATAL_FAILURE(ReadOnlyRecord());

  EXPECT_EQ(record_.result, f.result);
  ASSERT_TRUE(record_.failure.has_value());
  EXPECT_EQ(record_.failure->step, f.step);
  EXPECT_EQ(record_.failure->cause, f.cause());
  ASSERT_TRUE(record_.instrument_state.has_value());
  EXPECT_EQ(record_.instrument_state->erased_not_rewritten, f.erased);
  EXPECT_EQ(record_.instrument_state->markers_may_remain, f.markersMayRemain);
  EXPECT_EQ(record_.instrument_state->adjustment_file, f.adjustment);
  EXPECT_EQ(record_.instrument.serial, 4093117);
  // Each image is marked written exactly when the instrument got it.
  for (const RecordedImage& image : record_.images) {
    const bool got = image.name == kImageApplication
                         ? PartitionHolds("/dev/hd/hdc", images_.application)
                     : image.name == kImageData ? PartitionHolds("/dev/hd/hdd", images_.data)
                                                : sim_->Count().m16Downloads > 0;
    EXPECT_EQ(image.written, got) << image.name;
  }

  // The message that ends a failed update, and the trace, say the same in plain words: the
  // cause, what was erased and not rewritten, where the adjustment file is, what to do next.
  if (std::string_view(f.result) == "refused") return;
  std::string stop;
  // The last message of the run: the one that says what to do next.
  for (const auto& m : ui_->Messages())
    if (m.text.find(Msg(RapSuite) + " : ") != std::string::npos) stop = m.text;
  ASSERT_FALSE(stop.empty()) << "no abort message";
  std::vector<std::string> lines = {Msg(RapCause) + " : " + f.cause(),
                                    Msg(RapAjustement) + " : " + f.adjustment};
  if (!f.erased.empty()) {
    std::string names;
    for (const std::string& piece : f.erased)
      names += (names.empty() ? "" : ", ") + Msg(*RecordNameTable(piece));
    lines.push_back(Msg(RapEfface) + " : " + names);
  }
  lines.push_back(Msg(RapSuite) + " : " + Msg(*f.advice));
  if (f.markersMayRemain) lines.push_back(Msg(RapSuiteMarqueurs));
  // The adjustment file left only in /mnt: the pop-up gives the command that copies it back.
  if (std::string_view(f.adjustment) == "/mnt/.adjust") lines.push_back(Msg(RecAjustNonRestaure));
  // Firmware written and the restoration stopped: what was written, and what is left to do.
  if (f.advice == &RapSuiteImpossibleEcrit) {
    lines.push_back(Msg(RapEcrits) + " : ");
    lines.push_back(Msg(RapAFaire) + " : ");
  }
  // The window is gone once the program has exited: the trace is what was written into it.
  std::string trace;
  for (const auto& r : ui_->Records())
    if (r.what == "val" && r.control == "PANEL_TRACE") trace += r.text;
  for (const std::string& line : lines) {
    EXPECT_NE(stop.find(line), std::string::npos) << line << "\n---\n" << stop;
    EXPECT_NE(trace.find(line), std::string::npos) << line;
  }
}

// A converter refused for its USB identity after its shell answered leaves a record too.
TEST_F(RecordTest, IdentityRefusedAtDiscoveryIsRecorded) {
  sim::InstrumentConfig config;
  config.usbDescription = std::string(sim::kDescriptionGeneric);
  Connect(config);
  OperatorFollowsInstructions();
  Press(PANEL_UPGRADE, 2.0);
  EXPECT_EQ(LoaderMain(), 0);
  ASSERT_NO_FATAL_FAILURE(ReadOnlyRecord());
  EXPECT_EQ(record_.result, "refused");
  ASSERT_TRUE(record_.failure.has_value());
  EXPECT_EQ(record_.failure->cause, Msg(IdentUSB));
  EXPECT_EQ(record_.instrument.usb_description, sim::kDescriptionGeneric);
  for (const RecordedImage& image : record_.images) EXPECT_FALSE(image.written) << image.name;
}

INSTANTIATE_TEST_SUITE_P(
    Ends, FailedRunTest,
    ::testing::Values(
        // The application has 97 blocks, the data image 192: only the data transfer is cut.
        Failed{"DataTransferCancelled",
               {"can=150"},
               nullptr,
               "aborted",
               kStepData,
               // -2: the receiver cancelled.
               [] {
                 return MsgWith(RecImageNonEcrite, {kImageData, Msg(XfAnnule), "-2"});
               },
               {"data"},
               false,
               "/etc/.adjust",
               &RapSuiteEfface},
        Failed{"SiblingModel",
               {"model-4092"},
               nullptr,
               "refused",
               kStepPreparation,
               // The USB description was right: the model read through the shell refused.
               [] { return Msg(RecModele4092); },
               {},
               false,
               "/etc/.adjust",
               &RapSuiteRefus},
        Failed{"MountOfEtcRefused",
               {"error-mount=/etc"},
               nullptr,
               "impossible",
               kStepRestoration,
               [] { return MsgWith(RecCommandeEchouee, {"mount -t ufs /dev/hd/hdb /etc"}); },
               {},
               false,
               "/etc/.adjust",
               // The firmware was written: the advice says so, not that this loader cannot
               // update the instrument.
               &RapSuiteImpossibleEcrit},
        // "/etc" re-created and the line lost: the adjustment file is only in "/mnt", and the
        // markers could not be removed.
        Failed{"LineLostAfterEtcRecreated",
               {},
               "mkfs -t ufs -n 120",
               "impossible",
               kStepRestoration,
               [] {
                 return MsgWith(RecCommandeEchouee, {"mkfs -t ufs -n 120 -b 1000 -d /dev/hd/hdb"});
               },
               {},
               true,
               "/mnt/.adjust",
               &RapSuiteImpossibleEcrit}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RecordTest, OperatorsStopDuringTheRunIsTheCause) {
  Connect();
  OperatorFollowsInstructions();
  WhenThen(
      [] {
        RunContext& run = CurrentRun();
        return run.current_pool.load() == 1 && run.flag_transfert.load() == 1;
      },
      [] {
        RunContext& run = CurrentRun();
        Sortir(run.panel1.load(), EVENT_CLOSE, nullptr, 0, 0);
      });
  Press(PANEL_UPGRADE, 2.0);
  EXPECT_EQ(LoaderMain(), 0);
  ReadOnlyRecord();

  EXPECT_EQ(record_.result, "aborted");
  ASSERT_TRUE(record_.failure.has_value());
  EXPECT_EQ(record_.failure->cause, Msg(RecArretOperateur));
  ASSERT_TRUE(record_.instrument_state.has_value());
  EXPECT_FALSE(record_.instrument_state->markers_may_remain)
      << "the worker's end removed them, and the shell answered";
}

// ---- The image sent is the image checked -------------------------------------------------------

// An image file changed after the check that let the update begin: the run stops before the piece
// it rewrites is erased, and the record keeps what the check found.
struct ChangedImage {
  const char* name;
  std::string_view image;
  const char* heard;  // the file changes once the loader has written this to the instrument
  std::function<std::string(const std::string&)> change;
  std::string_view step;
  const char* device;  // the partition left as it was; nullptr: the co-processor's flash
  // How the cause gives the change, from the file's sizes before and after.
  std::function<std::string(std::size_t before, std::size_t after)> how;
};

void PrintTo(const ChangedImage& c, std::ostream* os) { *os << c.name; }

std::string SizeChanged(std::size_t before, std::size_t after) {
  return MsgWith(RecImageTaille, {std::to_string(after), std::to_string(before)});
}

class ImageChangedTest : public RecordTest, public ::testing::WithParamInterface<ChangedImage> {};

TEST_P(ImageChangedTest, RunStopsBeforeTheEraseAndNamesTheFile) {
  const ChangedImage& c = GetParam();
  const fs::path file = dir_ / "version" / std::string(c.image);
  // The data image's copy is made at start-up: the file is read as it was checked just before it
  // changes.
  std::string checked, checkedSha;
  Connect({}, [&](auto sim) {
    return std::make_shared<ActsOnHearing>(sim, c.heard, [&] {
      checked = ReadAll(file);
      checkedSha = FileSha256(c.image);
      std::ofstream(file, std::ios::binary | std::ios::trunc) << c.change(checked);
    });
  });
  const auto partition = c.device ? sim_->PartitionData(c.device) : std::vector<std::uint8_t>{};
  OperatorFollowsInstructions();
  Press(PANEL_UPGRADE, 2.0);
  WhenThen(
      [] {
        RunContext& run = CurrentRun();
        return run.finTrans.load() == 1;
      },
      [this] { ui_->Commit(ui_->PanelHandle(PANEL), PANEL_EXIT); });
  EXPECT_EQ(LoaderMain(), 0);
  ASSERT_NO_FATAL_FAILURE(ReadOnlyRecord());
  ASSERT_FALSE(checked.empty()) << "the file was not changed";

  if (c.device) {
    EXPECT_FALSE(sim_->PartitionErased(c.device));
    EXPECT_EQ(sim_->PartitionData(c.device), partition) << "the partition is as it was";
  } else {
    EXPECT_EQ(sim_->Count().m16Erases, 0) << "no co-processor block erased";
  }
  EXPECT_FALSE(SuccessShown());
  EXPECT_EQ(record_.result, "aborted");
  ASSERT_TRUE(record_.failure.has_value());
  EXPECT_EQ(record_.failure->step, c.step);
  const std::string cause =
      MsgWith(RecImageChangee, {c.image, c.how(checked.size(), c.change(checked).size())});
  EXPECT_EQ(record_.failure->cause, cause);
  ASSERT_TRUE(record_.instrument_state.has_value());
  EXPECT_TRUE(record_.instrument_state->erased_not_rewritten.empty());
  for (const RecordedImage& image : record_.images) {
    if (image.name != c.image) continue;
    EXPECT_FALSE(image.written);
    EXPECT_EQ(image.size, checked.size()) << "as the check found it";
    EXPECT_EQ(image.sha256, checkedSha);
  }
  const std::string log = Log();
  EXPECT_NE(log.find(Crlf(cause)), std::string::npos);
  EXPECT_NE(log.find(file.string()), std::string::npos);
  const auto messages = ui_->Messages();
  EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [&](const auto& m) {
    return m.text.find(Msg(RapSuite) + " : ") != std::string::npos &&
           m.text.find(cause) != std::string::npos;
  })) << "the operator is told";
}

INSTANTIATE_TEST_SUITE_P(
    AfterTheCheck, ImageChangedTest,
    ::testing::Values(
        // Once the application partition's erase has begun.
        ChangedImage{"DataImageTruncated", kImageData, "boot -e /dev/hd/hdc\r",
                     [](const std::string& s) { return s.substr(0, s.size() / 2); }, kStepData,
                     "/dev/hd/hdd", SizeChanged},
        ChangedImage{"DataImageEmptied", kImageData, "boot -e /dev/hd/hdc\r",
                     [](const std::string&) { return std::string(); }, kStepData, "/dev/hd/hdd",
                     SizeChanged},
        // While the instrument is being prepared, before the update's worker begins.
        ChangedImage{"ApplicationRewrittenDuringThePreparation", kImageApplication,
                     "touch /etc/.prod",
                     [](const std::string& s) {
                       std::string t = s;
                       t.back() = static_cast<char>(t.back() ^ 0x5A);
                       return t;
                     },
                     kStepApplication, "/dev/hd/hdc",
                     [](std::size_t, std::size_t) { return Msg(RecImageContenu); }},
        ChangedImage{"CoprocessorImageTruncated", kImageCoprocessor, "boot -e /dev/hd/hdd\r",
                     [](const std::string& s) { return s.substr(0, s.size() - 20); },
                     kStepCoprocessor, nullptr, SizeChanged}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Clean-up ---------------------------------------------------------------------------------

TEST_F(RecordTest, CleanUpHasItsRecordAndLogsItsOutcome) {
  Connect();
  OperatorFollowsInstructions();
  Press(PANEL_CLEANUP, 2.0);
  EXPECT_EQ(LoaderMain(), 0);
  ReadOnlyRecord();

  EXPECT_EQ(json_["kind"], "cleanup");
  EXPECT_EQ(json_["result"], "success");
  EXPECT_EQ(json_["port"], kDevice);
  EXPECT_TRUE(json_["versions_before"]["bootloader"].is_null());
  EXPECT_TRUE(record_.images.empty());
  ASSERT_EQ(record_.steps.size(), 1u);
  EXPECT_EQ(record_.steps[0].name, kStepCleanup);
  EXPECT_EQ(record_.steps[0].result, "ok");
  EXPECT_NE(Log().find(Crlf("\n" + Msg(RecNettoyageFait) + "\n")), std::string::npos);
}

// ---- Runs that find no instrument -------------------------------------------------------------

TEST_F(RecordTest, RunsThatFindNoInstrumentLeaveARecordWithTheirCause) {
  InstallConverterLister(std::make_shared<InjectedLister>(std::vector<Converter>{}));
  ui_->OnPopup(USBINSTR, 3.0, {}, USBINSTR_NEXT);
  Press(PANEL_UPGRADE, 2.0);
  // Then the converter is plugged in, its instrument not started in its bootloader: no prompt.
  ui_->Schedule(30.0, [this] {
    sim::InstrumentConfig halted;
    halted.start = sim::StartState::kHalted;
    Connect(halted);
  });
  Press(PANEL_UPGRADE, 40.0);
  Press(PANEL_EXIT, 120.0);
  EXPECT_EQ(LoaderMain(), 0);

  std::vector<std::pair<std::string, std::string>> causes;  // port, cause
  for (const fs::path& path : Records()) {
    RunRecord record;
    std::string why;
    ASSERT_TRUE(ParseRunRecord(ReadAll(path), &record, &why)) << why;
    EXPECT_EQ(record.kind, kKindUpdate);
    EXPECT_EQ(record.result, kResultAborted);
    ASSERT_TRUE(record.failure.has_value());
    EXPECT_EQ(record.failure->step, kStepIdentification);
    causes.emplace_back(record.port, record.failure->cause);
  }
  std::sort(causes.begin(), causes.end());
  const std::vector<std::pair<std::string, std::string>> expected{{"", Msg(RecAucunConvertisseur)},
                                                                  {kDevice, Msg(LogAucunShell)}};
  EXPECT_EQ(causes, expected);
}

#ifndef _WIN32
// A port another program holds, with its lock or without: the window and the log name the port,
// say it is in use by another program, which one, and what to do; the run's record has the cause.

class HeldPortTest : public RecordTest {
 protected:
  void RunWithPortHeld(bool lock) {
    test::PtyPeer line;
    ASSERT_TRUE(line.Ready());
    const std::string device = line.SlavePath();
    InstallSerialBackend(MakePosixSerialBackend());
    InstallConverterLister(std::make_shared<InjectedLister>(
        std::vector<Converter>{sim::DescribeConverter({}, device)}));
    test::HeldPort other(device, lock);
    ASSERT_TRUE(other.Held());
    const std::string pid = std::to_string(other.Pid());
    ui_->OnPopup(USBINSTR, 3.0, {}, USBINSTR_NEXT);
    Press(PANEL_UPGRADE, 2.0);
    Press(PANEL_EXIT, 60.0);

    EXPECT_EQ(LoaderMain(), 0);

    const std::vector<std::string> parts{device, "in use by another program",
                                         test::HeldPort::kProgram, pid};
    auto hasAll = [&](const std::string& text) {
      return std::all_of(parts.begin(), parts.end(),
                         [&](const std::string& p) { return text.find(p) != std::string::npos; });
    };
    const auto messages = ui_->Messages();
    const auto shown = std::find_if(messages.begin(), messages.end(),
                                    [&](const HeadlessUi::Message& m) { return hasAll(m.text); });
    ASSERT_NE(shown, messages.end()) << "no message names the port and its holder";
    EXPECT_EQ(shown->title, Msg(Erreur));
    EXPECT_NE(shown->text.find(Msg(PortOccupeConseil)), std::string::npos) << "what to do";
    EXPECT_FALSE(Shown(AucunCOM)) << "the port is not said to lack an instrument";
    const std::string log = Log();
    EXPECT_NE(log.find(Msg(Erreur) + " : " +
                       MsgWith(PortOccupePar, {device, test::HeldPort::kProgram, pid})),
              std::string::npos);
    EXPECT_EQ(ui_->CtrlDimmed(PANEL, PANEL_UPGRADE), 0) << "the program stays for another try";

    ReadOnlyRecord();
    EXPECT_EQ(json_["result"], "aborted");
    EXPECT_EQ(json_["port"], device);
    ASSERT_TRUE(record_.failure.has_value());
    EXPECT_EQ(record_.failure->step, kStepIdentification);
    EXPECT_TRUE(hasAll(record_.failure->cause)) << record_.failure->cause;
  }
};

TEST_F(HeldPortTest, PortHeldWithItsLockIsNamedInTheWindowTheLogAndTheRecord) {
  RunWithPortHeld(true);
}

TEST_F(HeldPortTest, PortHeldWithoutALockIsNamedInTheWindowTheLogAndTheRecord) {
  RunWithPortHeld(false);
}
#endif

// ---- The log ----------------------------------------------------------------------------------

TEST_F(RecordTest, SummaryBlockInTheRunsLanguage) {
  RunContext& run = CurrentRun();
  // The operator picks French before starting.
  ui_->Schedule(1.0, [this] { ui_->Commit(ui_->PanelHandle(PANEL), PANEL_LANG_FR); });
  RunUpdate({});
  ASSERT_EQ(run.langue.load(), 0);

  EXPECT_EQ(json_["language"], "fr");
  const std::string log = Log();
  // Each fact on a line of its own, the block starting on a new line.
  for (const char* line :
       {"===== Compte rendu de l'opération =====", "Opération : mise à jour", "Résultat : succès",
        "Numéro de série : 4093117", "Modèle : 4093", "Application : avant 2.0.20, après 2.0.20",
        "Co-processeur : avant 1.4.20, après 1.4.20", "Étape Données : début "}) {
    EXPECT_NE(log.find("\r\n" + Cp1252FromUtf8(line)), std::string::npos) << line;
  }
  EXPECT_NE(log.find(Crlf(MsgWith(RecFichier, {path_.string()}) + "\n")), std::string::npos);
  // The loader's own lines start on a line of their own too, even after an instrument's answer
  // logged without its line end.
  EXPECT_NE(log.find("\r\n" + Cp1252FromUtf8("Mémoire de mesures : 15558144 Ko") + "\r\n"),
            std::string::npos);
}

TEST_F(RecordTest, RecordThatCannotBeWrittenIsReported) {
  // Something that is not a folder stands where the log folder should be made.
  std::ofstream((dir_ / "blocked").string()) << "not a folder\n";
  SetLogFolderOverride((dir_ / "blocked" / "logs").string());
  Connect();
  OperatorFollowsInstructions();
  Press(PANEL_CLEANUP, 2.0);
  EXPECT_EQ(LoaderMain(), 0);

  const std::string prefix = Msg(RecNonEcrit).substr(0, Msg(RecNonEcrit).find("%s"));
  const std::string directoryLog = ReadAll(dir_ / "RL4093.log");
  EXPECT_NE(directoryLog.find(prefix + (dir_ / "blocked" / "logs").string()), std::string::npos)
      << directoryLog;
  const auto messages = ui_->Messages();
  EXPECT_TRUE(std::any_of(messages.begin(), messages.end(),
                          [&](const auto& m) { return m.text.rfind(prefix, 0) == 0; }));
}

}  // namespace
}  // namespace rl::test

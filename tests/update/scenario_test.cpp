// Whole update runs against the simulated instrument, on the virtual clock, with a scripted
// operator: every row starts from an instrument left as the preparation leaves it and checks the
// end the run took, what the operator saw, the record and the instrument afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/serial.h"
#include "platform/serial_peer.h"
#include "platform/ui.h"
#include "platform/ui_headless.h"
#include "platform/uir.h"
#include "shell/catalogue.h"
#include "shell/run_context.h"
#include "sim/instrument.h"
#include "tests/support/fixture.h"
#include "update/progress.h"
#include "update/restore.h"
#include "update/run_record.h"
#include "update/worker.h"

namespace rl {
namespace {

namespace fs = std::filesystem;

constexpr int kPort = 1;

// The line between the loader and the instrument, able to go deaf: from the moment a given
// command line is written, nothing more reaches the instrument and nothing comes back, for a
// number of further lines or until the operator's next four-key restart.
class DeafLine : public SerialPeer {
 public:
  explicit DeafLine(std::shared_ptr<sim::Instrument> sim) : sim_(std::move(sim)) {}

  // `forwardTrigger`: the instrument still gets the trigger line itself (it runs it, but its
  // answer is lost). `swallowLines`: further lines lost before the line comes back (0: only the
  // trigger is lost); -1 until Resume().
  void DeafAfter(std::string trigger, int occurrence, bool forwardTrigger, int swallowLines) {
    trigger_ = std::move(trigger);
    occurrence_ = occurrence;
    forwardTrigger_ = forwardTrigger;
    swallow_ = swallowLines;
  }
  void Resume() { deaf_ = false; }
  // Resume() has no effect on the next `n` calls (restarts that must still fail).
  void KeepDeafThroughResumes(int n) { resumesIgnored_ = n; }
  void ResumeFromOperator() {
    if (resumesIgnored_ > 0) {
      --resumesIgnored_;
      return;
    }
    Resume();
  }
  bool WentDeaf() const { return triggered_; }
  void Forward(const std::string& bytes, double now) {
    if (bytes.empty()) return;
    sim_->Receive(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                                bytes.size()),
                  now);
  }

  void OnOpen(double now) override { sim_->OnOpen(now); }
  void OnClose(double now) override { sim_->OnClose(now); }
  void Receive(std::span<const std::uint8_t> bytes, double now) override {
    for (std::uint8_t b : bytes) {
      const char c = static_cast<char>(b);
      if (deaf_) {
        if (c == '\r' && swallow_ > 0 && --swallow_ == 0) deaf_ = false;
        continue;
      }
      if (c == '\r') {
        if (!trigger_.empty() && line_ == trigger_ && occurrence_ > 0 && --occurrence_ == 0) {
          triggered_ = true;
          deaf_ = swallow_ != 0;
          if (forwardTrigger_) Forward(held_ + '\r', now);
          sim_->DiscardPending();
        } else {
          Forward(held_ + '\r', now);
        }
        held_.clear();
        line_.clear();
        continue;
      }
      if (c != '\n' && line_.size() < 200) line_ += c;
      // Bytes that may still become the trigger line are held back until the line ends.
      if (c != '\n' && occurrence_ > 0 && trigger_.starts_with(line_)) {
        held_ += c;
        continue;
      }
      held_ += c;
      Forward(held_, now);
      held_.clear();
    }
  }
  void Advance(double now) override {
    sim_->Advance(now);
    if (deaf_) sim_->DiscardPending();
  }
  std::size_t Take(std::span<std::uint8_t> out) override {
    if (deaf_) {
      sim_->DiscardPending();
      return 0;
    }
    return sim_->Take(out);
  }
  void DiscardPending() override { sim_->DiscardPending(); }
  double NextEventTime() const override { return sim_->NextEventTime(); }
  bool LinkUp() const override { return sim_->LinkUp(); }

 private:
  std::shared_ptr<sim::Instrument> sim_;
  std::string line_;
  std::string held_;
  std::string trigger_;
  int occurrence_ = 0;
  bool forwardTrigger_ = true;
  int swallow_ = 0;
  bool deaf_ = false;
  bool triggered_ = false;
  int resumesIgnored_ = 0;
};

std::string Bytes(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  unsigned x = seed;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  return s;
}

// The image with its version marker near its start, as a release build embeds it: the instrument
// then reports that version once the image is written.
std::string Marked(std::string bytes, const std::string& version) {
  const std::string marker = std::string(sim::kVersionMarker) + version + '\0';
  bytes.replace(16, marker.size(), marker);
  return bytes;
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << bytes;
}

// S2 records of `data` from `address`, with a header and an end record.
std::string SRecordImage(std::uint32_t address, const std::string& data) {
  auto record = [](char type, const std::vector<std::uint8_t>& body) {
    static const char* hex = "0123456789ABCDEF";
    std::string line = std::string("S") + type;
    unsigned sum = static_cast<unsigned>(body.size() + 1);
    std::vector<std::uint8_t> all{static_cast<std::uint8_t>(body.size() + 1)};
    all.insert(all.end(), body.begin(), body.end());
    for (std::uint8_t b : body) sum += b;
    all.push_back(static_cast<std::uint8_t>(~sum & 0xFF));
    for (std::uint8_t b : all) {
      line += hex[b >> 4];
      line += hex[b & 15];
    }
    return line + "\r\n";
  };
  std::string out = record('0', {0, 0, 'R', 'L'});
  for (std::size_t off = 0; off < data.size(); off += 32) {
    const std::uint32_t a = address + static_cast<std::uint32_t>(off);
    std::vector<std::uint8_t> body{static_cast<std::uint8_t>(a >> 16),
                                   static_cast<std::uint8_t>(a >> 8), static_cast<std::uint8_t>(a)};
    for (std::size_t i = off; i < std::min(data.size(), off + 32); ++i)
      body.push_back(static_cast<std::uint8_t>(data[i]));
    out += record('2', body);
  }
  out += record('8', {static_cast<std::uint8_t>(address >> 16),
                      static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address)});
  return out;
}

// The log is written in text mode: every line feed becomes CR LF.
std::string LogText(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

enum class End { kSuccess, kImpossibleEndLine, kImpossiblePanelHidden, kAbort };

struct Row {
  const char* name = "";
  std::vector<std::string> faults{};
  End end = End::kSuccess;
  int progBoot = 0;
  int progSans555 = 0;
  int keyCfg = 0;
  int flagErr = 0;
  bool supportMessage = false;  // a failure that shows the support message before the abort
  // The operator closes the window once this many partition transfers are done (0: never): the
  // close handling removes the markers, closes the port and tells the operator itself.
  int closeAfterTransfers = 0;
  // Set-up of the line or the instrument beyond the faults.
  std::function<void(sim::InstrumentConfig&)> configure{};
  std::function<void(DeafLine&)> line{};
  // Log lines that must (and must not) be in the record.
  std::vector<std::string> logged{};
  std::vector<std::string> notLogged{};
  // Further checks of the row.
  std::function<void(struct RunResult&)> check{};
  // The pieces the run left in another state than it found them: "piece=state ...", in the
  // pieces' order.
  std::string pieces = "";
};

// Rows are shown by their name in test names and failure messages.
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

struct RunResult {
  std::shared_ptr<sim::Instrument> sim;
  std::shared_ptr<HeadlessUi> ui;
  std::string log;
  std::string trace;
  std::vector<HeadlessUi::Message> messages;
  std::vector<int> phases;  // successive nbMin values the timer saw
  double elapsed = 0.0;
  double end = 0.0;  // program time at which the worker returned
  int popups4 = 0;
  int popupsOk = 0;
  bool HasMessage(const MessageTable& title, const MessageTable& text) const {
    return std::any_of(messages.begin(), messages.end(), [&](const HeadlessUi::Message& m) {
      // The end of a failed run follows its message with the cause and the instrument's state.
      return m.title == title[1] && (m.text == text[1] || m.text.rfind(text[1] + "\n\n", 0) == 0);
    });
  }
};

class UpdateScenario : public test::LoaderTest, public ::testing::WithParamInterface<Row> {
 protected:
  UpdateScenario() : LoaderTest(Panel::kNone) {}

  void SetUp() override {
    RunContext& run = CurrentRun();
    ASSERT_NO_FATAL_FAILURE(LoaderTest::SetUp());
    run.RepBuff = dir_.string();
    SetProjectDirOverride(dir_.string());
    SetLogFolderOverride((dir_ / "logs").string());
    fs::create_directories(dir_ / "logs");
    run.TitreLog = (dir_ / "logs" / "RL4093_12_15_10_00.log").string();
    run.langue = 1;

    appli_ = Marked(Bytes(5000, 1), "2.0.20");
    data_ = Marked(Bytes(3100, 2), "1.0.9");
    boot1_ = Marked(Bytes(1500, 3), "5.55.5");
    strap_ = Bytes(700, 4);
    boot3_ = Marked(Bytes(1300, 5), "3.0.0");
    m16_ = Marked(Bytes(600, 6), "1.4.20");
    const fs::path v = dir_ / "version";
    WriteFile(v / "application_v02r00b20.elf", appli_);
    WriteFile(v / "hddimg_a0568.bin", data_);
    WriteFile(v / "bootloader_V_5_55_5.elf", boot1_);
    WriteFile(v / "bootstrap-v2.bin", strap_);
    WriteFile(v / "bootloader_V_3_00_0.elf", boot3_);
    WriteFile(v / "tarvik_mixt_stdln-v01r04b20.mot", SRecordImage(sim::kM16FlashBase, m16_));
  }

  void TearDown() override {
    clock_->SetObserver(nullptr);
    LoaderTest::TearDown();
  }

  // The part of the controller's timer that the worker's progress depends on: one tick a second.
  void Tick(double now, RunResult& r) {
    RunContext& run = CurrentRun();
    if (closeAfterTransfers_ > 0 && sim_->Count().transfers >= closeAfterTransfers_) {
      closeAfterTransfers_ = 0;
      sim_->RemoveFile("/etc/.prod");
      sim_->RemoveFile("/etc/.no_mdbfsd");
      run.flag_err = 99;
      CloseCom(run.line.portCom.exchange(0));
    }
    while (nextTick_ <= now) {
      nextTick_ += 1.0;
      if (run.flag_transfert.load() == 1) ++run.val_chrono;
      const double ratio = run.RapportDureeFlash.load();
      const double db = ratio > 0 ? run.val_chrono.load() / ratio : 0.0;
      if (db > 102) run.val_chrono = 0;
      if (run.Flag_chrono.load() == 1 && db > 95) {
        run.val_chrono = 0;
        run.Flag_chrono = 22;
      }
    }
    const int minutes = run.nbMin.load();
    if (minutes != 0 && (r.phases.empty() || r.phases.back() != minutes))
      r.phases.push_back(minutes);
  }

  RunResult Run(const Row& row) {
    RunContext& run = CurrentRun();
    RunResult r;
    sim::InstrumentConfig config;
    config.clockStart = "2011-03-24 09:15:00";
    for (const std::string& f : row.faults) config.AddFault(f);
    if (row.configure) row.configure(config);
    r.sim = std::make_shared<sim::Instrument>(config);
    auto line = std::make_shared<DeafLine>(r.sim);
    if (row.line) row.line(*line);
    backend_->Attach(kPort, line);
    r.ui = ui_;

    // As the preparation leaves it: markers in place, shell at its prompt, panels up.
    r.sim->WriteFile("/etc/.no_mdbfsd", "");
    r.sim->WriteFile("/etc/.prod", "");
    if (row.keyCfg) r.sim->WriteFile("/etc/key.cfg", "");
    closeAfterTransfers_ = row.closeAfterTransfers;
    sim_ = r.sim.get();
    OpenPort(kPort);
    LoadMainPanel();
    run.panel5 = LoadPanel(0, kUirFile, WAITPANEL);
    DisplayPanel(run.panel5.load());
    run.flag_panel5 = 1;
    run.flag_mdbfs = 1;
    run.firstpass = 0;
    run.flag_key_cfg = row.keyCfg;
    run.flag_err = row.flagErr;
    run.ProgBoot = row.progBoot;
    run.ProgSans555 = row.progSans555;
    run.ProgAppli = 0;
    run.ProgData = 0;
    run.ProgM16C =
        1;  // the inventory found only the co-processor old: everything is rewritten anyway

    ui_->OnPopup(
        USBINSTR, 5.0,
        [this, &r, line] {
          ++r.popups4;
          line->ResumeFromOperator();
          r.sim->HoldFourKeys(clock_->Now());
        },
        USBINSTR_NEXT);
    ui_->OnPopup(
        OKINSTR, 5.0,
        [this, &r] {
          ++r.popupsOk;
          r.sim->HoldOkKey(clock_->Now());
        },
        OKINSTR_NEXT);
    nextTick_ = clock_->Now() + 1.0;
    clock_->SetObserver([this, &r](double now) { Tick(now, r); });

    const double start = clock_->Now();
    EXPECT_EQ(EnvoiRS(&run), 0);
    r.end = clock_->Now();
    r.elapsed = r.end - start;
    clock_->SetObserver(nullptr);

    r.log = Log();
    r.trace = Trace();
    r.messages = ui_->Messages();
    if (std::getenv("RL_UPDATE_DUMP")) std::fwrite(r.log.data(), 1, r.log.size(), stdout);
    return r;
  }

  // The checks name the line's backend so.
  std::shared_ptr<InProcessSerialBackend>& serial_ = backend_;
  double nextTick_ = 0.0;
  int closeAfterTransfers_ = 0;
  sim::Instrument* sim_ = nullptr;
  std::string appli_, data_, boot1_, strap_, boot3_, m16_;
};

// The partition holds the image, then at most one block of the sender's padding.
void ExpectImage(const std::vector<std::uint8_t>& partition, const std::string& image) {
  ASSERT_GE(partition.size(), image.size());
  EXPECT_LT(partition.size(), image.size() + 1024);
  EXPECT_TRUE(std::equal(image.begin(), image.end(), partition.begin(),
                         [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }));
}

TEST_P(UpdateScenario, Run) {
  RunContext& run = CurrentRun();
  const Row& row = GetParam();
  RunResult r = Run(row);
  const bool success = row.end == End::kSuccess;

  // The end signals and the port.
  EXPECT_EQ(run.finTrans.load(), 1);
  EXPECT_EQ(run.line.portCom.load(), 0);
  EXPECT_FALSE(serial_->IsOpen(kPort));
  EXPECT_EQ(run.finAppli.load(), success ? 1 : 0);
  EXPECT_EQ(run.EnvoiActif.load(), success ? 1 : 0);

  // Whatever the end, the instrument is left without its markers.
  EXPECT_FALSE(r.sim->FileContents("/etc/.prod").has_value()) << "production marker left";
  EXPECT_FALSE(r.sim->FileContents("/etc/.no_mdbfsd").has_value());

  const bool impossible =
      row.end == End::kImpossibleEndLine || row.end == End::kImpossiblePanelHidden;
  EXPECT_EQ(r.HasMessage(MsgAttention, MsgErreurUserBoot), impossible || row.supportMessage);
  EXPECT_EQ(r.trace.find(finOp[1]) != std::string::npos, row.end == End::kImpossibleEndLine);

  // Every failed run ends with the message that says what the instrument is left with, the exit
  // button's included, and logs it; the bare "interrupted, close the application" is gone.
  const MessageTable& header = impossible ? MsgErreurUserBoot : StatutArret;
  EXPECT_EQ(r.HasMessage(Erreur, header), !success);
  EXPECT_EQ(r.log.find(LogText("ERROR : " + header[1])) != std::string::npos, !success);
  EXPECT_FALSE(r.HasMessage(Erreur, OpStop));

  // The progress line on this run's steps, one tick a second from the worker's start (the run
  // has no preparation here): the figure never goes back, and every time left announced is
  // within 25 % of what really remained. At any end the line gives no time left.
  if (success) {
    constexpr double kEndSlack = 3.0;
    const RunRecord record = CurrentRunRecord(run);
    ASSERT_FALSE(record.steps.empty());
    ASSERT_EQ(record.steps.front().name, kStepStart);
    ProgressTracker tracker(PlanRun(CurrentPlanInput(run)), record.steps.front().at);
    double last = 0;
    for (double t = record.steps.front().at; t < r.end - 1; t += 1) {
      std::vector<RecordedStep> sofar;
      for (RecordedStep s : record.steps) {
        if (s.at > t) break;
        if (s.at + s.seconds > t) s.result.clear();  // still open at t
        sofar.push_back(s);
      }
      const OverallProgress p = tracker.Observe(sofar, t);
      EXPECT_GE(p.percent, last) << "at " << t - record.steps.front().at;
      last = p.percent;
      const double really = r.end - t;
      // In the last seconds the line counts whole seconds and the end waits on the operator's
      // answer to the final message: a few seconds either way.
      EXPECT_NEAR(AnnouncedSeconds(p.secondsLeft), really, std::max(0.25 * really, kEndSlack))
          << "at " << t - record.steps.front().at << " s";
    }
  } else {
    const std::string line = ui_->CtrlText(PANEL, PANEL_DURATION);
    EXPECT_EQ(line.rfind(MsgWith(AvancementArret, {"0", ""}), 0), 0u) << line;
  }

  if (success) {
    EXPECT_EQ(run.ProgAppli.load(), 1);
    EXPECT_EQ(run.ProgData.load(), 1);
    EXPECT_EQ(run.ProgM16C.load(), 1);
    ASSERT_FALSE(r.messages.empty());
    EXPECT_EQ(r.messages.back().title, procedure[1]);
    // OpFin, then the run's warnings (if any) and where its record is.
    EXPECT_EQ(r.messages.back().text.rfind(OpFin[1], 0), 0u) << r.messages.back().text;
    EXPECT_EQ(run.flag_green.load(), 1);
    EXPECT_EQ(ui_->CtrlText(PANEL, PANEL_DURATION),
              RecordedWarnings(run).empty() ? AvancementFin[1]
                                            : MsgWith(AvancementArret, {"100", RecResAvert[1]}));
    EXPECT_NE(r.log.find(LogText(procedure[1] + " : " + OpFin[1])), std::string::npos);
    EXPECT_DOUBLE_EQ(ui_->CtrlValue(PANEL, PANEL_GAUGE), 100.0);
    EXPECT_EQ(ui_->CtrlLabel(PANEL, PANEL_GAUGE), "100 %");
    ExpectImage(r.sim->PartitionData("/dev/hd/hdc"), appli_);
    ExpectImage(r.sim->PartitionData("/dev/hd/hdd"), data_);
    const auto flash = r.sim->M16Flash(sim::kM16FlashBase, m16_.size());
    EXPECT_EQ(std::string(flash.begin(), flash.end()), m16_);
    EXPECT_FALSE(r.sim->FileContents("/etc/key.cfg").has_value());
    EXPECT_TRUE(r.sim->FileContents("/etc/.setup").has_value()) << "settings not back";
    EXPECT_TRUE(r.sim->AdjustmentSurvived());
    EXPECT_TRUE(r.sim->FileContents("/etc/.oldadj").has_value());
    EXPECT_EQ(r.sim->ClockText(clock_->Now()).substr(0, 10), "2025-12-15");
    // Settings removed before the restarts: the log shows both removals twice.
    std::size_t removals = 0;
    for (std::size_t p = r.log.find("rm /etc/.setup"); p != std::string::npos;
         p = r.log.find("rm /etc/.setup", p + 1))
      ++removals;
    EXPECT_GE(removals, 2u);
    EXPECT_EQ(r.popups4, 2);
    EXPECT_EQ(r.log.find("WARNING"), std::string::npos);
  } else {
    // Every failure ends with the operator restarting the instrument with the four keys, unless
    // the window was closed.
    if (row.closeAfterTransfers == 0) {
      EXPECT_GE(r.popups4, 1);
    }
  }
  if (success || r.sim->Count().erases == 0) {
    EXPECT_EQ(r.log.find("has NOT been copied back"), std::string::npos);
  }

  for (const std::string& s : row.logged)
    EXPECT_NE(r.log.find(LogText(s)), std::string::npos) << "log lacks: " << s;
  for (const std::string& s : row.notLogged)
    EXPECT_EQ(r.log.find(LogText(s)), std::string::npos) << "log has: " << s;
  if (row.check) row.check(r);

  // The state of every piece at the end, as the record holds it: the pieces not named are as
  // the run found them.
  const PieceTable pieces = CurrentRunRecord(run).pieces;
  std::string got;
  for (std::size_t i = 0; i < kPieceCount; ++i) {
    const Piece piece = static_cast<Piece>(i);
    if (pieces.State(piece) == PieceState::kAsFound) continue;
    got += (got.empty() ? "" : " ") + std::string(PieceName(piece)) + "=" +
           std::string(PieceStateName(pieces.State(piece)));
  }
  EXPECT_EQ(got, row.pieces);
}

const std::string kAdjustWarning = "has NOT been copied back";

// A whole update: the three images read back, the restoration done, the markers removed.
const std::string kRestoration =
    "configuration=checked adjustment-file=checked adjustment-copy=checked "
    "measurement-memory=checked settings=checked markers=erased clock=written";
const std::string kUpdated =
    "application=checked data=checked co-processor=checked " + kRestoration;
// The three images written, the restoration stopped after the measurement memory and the
// settings.
const std::string kWrittenThree = "application=written data=written co-processor=written";
const std::string kRestoreStopped =
    kWrittenThree + " measurement-memory=checked settings=erased markers=erased";

std::vector<int> Phases(std::initializer_list<int> l) { return l; }

const Row kRows[] = {
    {.name = "SuccessWithoutBootloader",
     .faults = {},
     .end = End::kSuccess,
     .logged = {"boot -e /dev/hd/hdc", "boot -e /dev/hd/hdd", "m16lsh -r -f -p", "df /mem",
                "cp /mnt/.adjust /etc", "##### manual reboot #####", "date ",
                "The adjustment file .adjust and its copy .oldadj are in /etc."},
     .notLogged = {"boot -e /dev/hd/hdb", "boot -e /dev/hd/hdf", "production mode on"},
     .check =
         [](RunResult& r) {
           EXPECT_EQ(r.phases, Phases({68, 16, 10, 38, 3, 14, 3, 16}));
           EXPECT_EQ(r.popupsOk, 0);
           EXPECT_EQ(r.sim->Count().restarts, 8);
           EXPECT_EQ(r.sim->Count().m16Erases, 8);
           EXPECT_EQ(r.sim->Count().transfers, 2);
         },
     .pieces = kUpdated},
    {.name = "SuccessWithThreeStepBootloader",
     .faults = {"old-bootloader-1"},
     .end = End::kSuccess,
     .progBoot = 1,
     .logged = {"boot -e /dev/hd/hdb", "boot -e /dev/hd/hdf", "bootloader_V_5_55_5.elf",
                "bootloader_V_3_00_0.elf", "bootstrap-v2.bin", "production mode on"},
     .check =
         [](RunResult& r) {
           EXPECT_EQ(r.phases, Phases({83, 10, 5, 14, 16, 10, 38, 3, 14, 3, 16}));
           EXPECT_EQ(r.popupsOk, 1);
           EXPECT_EQ(r.sim->Count().transfers, 5);
           EXPECT_EQ(r.sim->Count().restarts, 9);
           EXPECT_EQ(r.ui->CtrlDimmed(PANEL, PANEL_STEP1_GRP), 0);
           EXPECT_EQ(r.ui->CtrlValue(PANEL, PANEL_STEP1_WRITE), 1.0);
           for (int c : {PANEL_STEP1_WRITE, PANEL_STEP3_WRITE, PANEL_M16C_WRITE}) {
             EXPECT_EQ(r.ui->CtrlValue(PANEL, c), 1.0);
             EXPECT_EQ(r.ui->CtrlAttributeInt(PANEL, c, ATTR_FILL_COLOR), VAL_GREEN);
           }
         },
     .pieces = "bootloader=checked bootstrap=checked " + kUpdated},
    {.name = "SuccessWithTwoStepBootloader",
     .faults = {"old-bootloader-2"},
     .end = End::kSuccess,
     .progBoot = 1,
     .progSans555 = 1,
     .logged = {"boot -e /dev/hd/hdf", "bootloader_V_3_00_0.elf"},
     .notLogged = {"bootloader_V_5_55_5.elf", "production mode on"},
     .check =
         [](RunResult& r) {
           EXPECT_EQ(r.phases, Phases({74, 5, 14, 16, 10, 38, 3, 14, 3, 16}));
           EXPECT_EQ(r.sim->Count().transfers, 4);
           for (int c :
                {PANEL_STEP1_GRP, PANEL_STEP1_ERASE, PANEL_STEP1_WRITE, PANEL_STEP1_CAPTION})
             EXPECT_EQ(r.ui->CtrlDimmed(PANEL, c), 1);
           EXPECT_EQ(r.ui->CtrlDimmed(PANEL, PANEL_STEP2_GRP), 0);
         },
     .pieces = "bootloader=checked bootstrap=checked " + kUpdated},
    {.name = "OkOfTheEraseSplitOverTwoReads",
     .faults = {"ok-split"},
     .end = End::kSuccess,
     .pieces = kUpdated},
    {.name = "KeyCfgRemovalFailsOnceThenSucceeds",
     .end = End::kSuccess,
     .keyCfg = 1,
     .line = [](DeafLine& l) { l.DeafAfter("rm /etc/key.cfg", 1, false, 1); },
     .check =
         [](RunResult&) {
           RunContext& run = CurrentRun();
           EXPECT_EQ(run.flag_key_cfg.load(), 0);
         },
     .pieces = kUpdated},
    {.name = "KeyCfgRemovalFailsTwice",
     .end = End::kAbort,
     .keyCfg = 1,
     .line = [](DeafLine& l) { l.DeafAfter("rm /etc/key.cfg", 1, false, -1); },
     .logged = {"/etc/key.cfg could not be removed"},
     .check =
         [](RunResult& r) {
           EXPECT_EQ(r.sim->Count().erases, 0);
           EXPECT_EQ(r.popups4, 1);
         },
     .pieces = "markers=erase-asked"},
    {.name = "EraseNotStarted",
     .faults = {"no-erase-device"},
     .end = End::kAbort,
     .logged = {"did not start the erase"},
     .check =
         [](RunResult& r) {
           EXPECT_EQ(r.ui->CtrlValue(PANEL, PANEL_APPLI_ERASE), 1.0);
           // Asked and never confirmed: not shown as erased once the run is over.
           EXPECT_EQ(r.ui->CtrlAttributeInt(PANEL, PANEL_APPLI_ERASE, ATTR_FILL_COLOR), VAL_RED);
           EXPECT_EQ(r.ui->CtrlValue(PANEL, PANEL_APPLI_WRITE), 0.0);
           EXPECT_EQ(r.sim->Count().transfers, 0);
         },
     .pieces = "application=erase-asked markers=erased"},
    {.name = "EraseNeverEnds",
     .end = End::kAbort,
     .configure = [](sim::InstrumentConfig& c) { c.eraseSeconds["/dev/hd/hdc"] = 70 * 60.0; },
     .logged = {"did not report the end of the erase"},
     .check =
         [](RunResult& r) {
           EXPECT_GE(r.elapsed, 3600.0);
           EXPECT_LT(r.elapsed, 2 * 3600.0);
         },
     .pieces = "application=erase-asked markers=erased"},
    {.name = "EraseOutputNeverEnds",
     .faults = {"erase-chatty"},
     .end = End::kAbort,
     .logged = {"the progress output of \"boot -e /dev/hd/hdc\" did not end within 600 s"},
     .check =
         [](RunResult& r) {
           // Bounded by twice the erase command's time-out, and the record says why.
           EXPECT_LT(r.elapsed, 900.0);
           EXPECT_EQ(r.sim->Count().transfers, 0);
           const RunRecord record = CurrentRunRecord(CurrentRun());
           ASSERT_TRUE(record.failure.has_value());
           EXPECT_NE(record.failure->cause.find("did not end within 600 s"), std::string::npos)
               << record.failure->cause;
         },
     .pieces = "application=erase-asked markers=erased"},
    {.name = "TransferCancelled",
     .faults = {"can=2"},
     .end = End::kAbort,
     .logged = {"was not written"},
     .check =
         [](RunResult& r) {
           // The "Writing ..." light of a transfer that broke off does not read as written.
           EXPECT_EQ(r.ui->CtrlValue(PANEL, PANEL_APPLI_WRITE), 1.0);
           EXPECT_EQ(r.ui->CtrlAttributeInt(PANEL, PANEL_APPLI_WRITE, ATTR_FILL_COLOR), VAL_RED);
           EXPECT_EQ(r.ui->CtrlAttributeInt(PANEL, PANEL_APPLI_ERASE, ATTR_FILL_COLOR), VAL_GREEN);
         },
     .pieces = "application=failed markers=erased"},
    {.name = "AbortAfterExitButton",
     .faults = {"can=2"},
     .end = End::kAbort,
     .flagErr = 99,
     .pieces = "application=failed markers=erased"},
    {.name = "WindowClosedDuringRun",
     .end = End::kAbort,
     .closeAfterTransfers = 1,
     .logged = {"the port was closed while it ran"},
     .check =
         [](RunResult& r) {
           EXPECT_EQ(r.popups4, 0);
           EXPECT_EQ(r.sim->Count().transfers, 1);
         },
     .pieces = "application=failed markers=erase-asked"},
    {.name = "NoPromptAfterRestart",
     .end = End::kAbort,
     .line = [](DeafLine& l) { l.DeafAfter("shutdown -r", 1, true, -1); },
     .check = [](RunResult& r) { EXPECT_EQ(r.sim->Count().erases, 0); },
     .pieces = "markers=erased"},
    {.name = "OkKeyRestartFailsTwice",
     .faults = {"old-bootloader-1", "no-prompt-after-restart=1"},
     .end = End::kAbort,
     .progBoot = 1,
     .logged = {"two restarts with the OK key"},
     .check = [](RunResult& r) { EXPECT_EQ(r.popupsOk, 2); },
     .pieces = "bootloader=written bootstrap=written markers=erased"},
    {.name = "CoprocessorLoaderWithoutMenu",
     .faults = {"m16-no-menu"},
     .end = End::kAbort,
     .supportMessage = true,
     .check =
         [](RunResult& r) {
           EXPECT_TRUE(r.HasMessage(MsgAttention, MsgErreurUserBoot));
           EXPECT_EQ(r.sim->Count().m16Erases, 0);
         },
     .pieces = "application=written data=written markers=erased"},
    {.name = "WatchdogDuringBlockErase",
     .end = End::kAbort,
     .configure = [](sim::InstrumentConfig& c) { c.m16EraseSecondsPerBlock = 100.0; },
     .logged = {"watchdog"},
     .check =
         [](RunResult& r) {
           RunContext& run = CurrentRun();
           EXPECT_EQ(run.Flag_chrono.load(), 22);
           EXPECT_LE(r.sim->Count().m16Erases, 2);
         },
     .pieces = "application=written data=written co-processor=erase-asked markers=erased"},
    {.name = "CoprocessorDownloadCancelled",
     .faults = {"m16-nak=1x10"},
     .end = End::kAbort,
     .logged = {"co-processor image was not written"},
     .pieces = "application=written data=written co-processor=failed markers=erased"},
    {.name = "MeasurementMemoryAtLimit",
     .faults = {"df-size=8300000"},
     .end = End::kSuccess,
     .check =
         [](RunResult& r) {
           RunContext& run = CurrentRun();
           EXPECT_EQ(run.Memmem.load(), 8300000);
           EXPECT_TRUE(r.HasMessage(Erreur, MessageErreurMEMSD));
         },
     .pieces = "application=checked data=checked co-processor=checked configuration=checked "
               "adjustment-file=checked adjustment-copy=checked measurement-memory=written "
               "settings=checked markers=erased clock=written"},
    {.name = "MeasurementMemoryAboveLimit",
     .faults = {"df-size=8300001"},
     .end = End::kSuccess,
     .check =
         [](RunResult& r) {
           RunContext& run = CurrentRun();
           EXPECT_EQ(run.Memmem.load(), 8300001);
           EXPECT_FALSE(r.HasMessage(Erreur, MessageErreurMEMSD));
         },
     .pieces = kUpdated},
    {.name = "MountOfEtcRefused",
     .faults = {"error-mount=/etc"},
     .end = End::kImpossibleEndLine,
     .notLogged = {"mkfs -t ufs -n 120", kAdjustWarning},
     .check = [](RunResult& r) { EXPECT_TRUE(r.sim->AdjustmentSurvived()); },
     .pieces = kRestoreStopped},
    {.name = "MountOfMntRefused",
     .faults = {"error-mount=/mnt"},
     .end = End::kImpossibleEndLine,
     .notLogged = {"mkfs -t ufs -n 120", kAdjustWarning},
     .check = [](RunResult& r) { EXPECT_TRUE(r.sim->AdjustmentSurvived()); },
     .pieces = kRestoreStopped},
    {.name = "CoprocessorToolLostDuringRestore",
     .end = End::kImpossibleEndLine,
     .line = [](DeafLine& l) { l.DeafAfter("m16lsh -r -f", 1, true, -1); },
     .notLogged = {kAdjustWarning},
     .check = [](RunResult& r) { EXPECT_TRUE(r.sim->AdjustmentSurvived()); },
     .pieces = kRestoreStopped},
    {.name = "UmountOfEtcUnanswered",
     .end = End::kImpossiblePanelHidden,
     .line = [](DeafLine& l) { l.DeafAfter("umount /etc", 1, true, -1); },
     .notLogged = {kAdjustWarning},
     .pieces = kRestoreStopped},
    {.name = "MkfsUnanswered",
     .end = End::kImpossiblePanelHidden,
     .line =
         [](DeafLine& l) { l.DeafAfter("mkfs -t ufs -n 120 -b 1000 -d /dev/hd/hdb", 1, true, -1); },
     .logged = {kAdjustWarning},
     .pieces = kWrittenThree +
               " configuration=erase-asked adjustment-file=erase-asked adjustment-copy=checked "
               "measurement-memory=checked settings=erased markers=erased"},
    {.name = "NoAdjustmentFileToRestore",
     .faults = {"no-adjust-in-mnt"},
     .end = End::kImpossiblePanelHidden,
     .logged = {"/mnt holds no adjustment file"},
     .notLogged = {"mkfs -t ufs -n 120", kAdjustWarning},
     .check = [](RunResult& r) { EXPECT_TRUE(r.sim->AdjustmentSurvived()); },
     .pieces = kRestoreStopped},
    {.name = "AdjustmentCopyLost",
     .end = End::kImpossiblePanelHidden,
     .line = [](DeafLine& l) { l.DeafAfter("cp /mnt/.adjust /etc", 1, false, 0); },
     .logged = {"does not show .adjust and .oldadj", kAdjustWarning},
     .pieces = kWrittenThree +
               " configuration=written adjustment-file=failed adjustment-copy=checked "
               "measurement-memory=checked settings=erased markers=erased"},
    {.name = "FourKeyRestartFailsTwice",
     .end = End::kAbort,
     .line =
         [](DeafLine& l) {
           l.DeafAfter("umount /mnt", 1, true, -1);
           l.KeepDeafThroughResumes(2);
         },
     .check =
         [](RunResult& r) {
           EXPECT_EQ(r.popups4, 3);
           EXPECT_TRUE(r.sim->AdjustmentSurvived());
         },
     .pieces = kWrittenThree +
               " configuration=checked adjustment-file=checked adjustment-copy=checked "
               "measurement-memory=checked settings=erased markers=erased"},
    {.name = "NakRetries", .faults = {"nak=2x3"}, .end = End::kSuccess, .pieces = kUpdated},
    {.name = "SlowRestarts",
     .end = End::kSuccess,
     .configure = [](sim::InstrumentConfig& c) { c.restartSeconds = 13.0; },
     .pieces = kUpdated},
};

INSTANTIATE_TEST_SUITE_P(Scenarios, UpdateScenario, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                           return std::string(info.param.name);
                         });

// The figure of the "df" answer: the second line, after the first number and its two tabs.
TEST(DfAnswer, SizeFigure) {
  struct Case {
    const char* answer;
    bool readable;
    int size;
  };
  const Case cases[] = {
      {" Inodes\t\t1K-blocks\t\tUsed\r\n13000\t\t15558144\t\t96\t\t/mem\r\ntarvik#2 $\n", true,
       15558144},
      {" header\r\n13000\t\t8300000\r\n", true, 8300000},
      {" df: cannot stat /mem: not mounted\r\ntarvik#2 $\n", false, 0},
      {" no line feed at all", false, 0},
      {" header\r\n13000\t8300000\r\n", false, 0},                 // one tab only
      {" header\r\n13000\t\t", false, 0},                          // answer cut after the tabs
      {" header\r\n13000\t\t99999999999999999999\r\n", false, 0},  // beyond any memory
  };
  for (const Case& c : cases) {
    int size = -1;
    EXPECT_EQ(ParseDfSize(c.answer, size), c.readable) << c.answer;
    if (c.readable) {
      EXPECT_EQ(size, c.size) << c.answer;
    }
  }
}

}  // namespace
}  // namespace rl

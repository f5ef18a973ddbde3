// Discovery over injected converter lists, with simulated instruments behind the ports.
#include "link/discovery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "link/boot.h"
#include "link/doctor.h"
#include "link/exchange.h"
#include "link/trace.h"
#include "platform/ftdi.h"
#include "platform/port_facts.h"
#include "platform/serial.h"
#include "shell/catalogue.h"
#include "shell/reporter.h"
#include "shell/run_context.h"
#include "sim/instrument.h"
#include "tests/link/link_fixture.h"

namespace rl::test {
namespace {

// By these cases, "USB <-> Serial" gives kind 1 in any letter case. A 4092 description gives kind
// 2 only when no "n" or "N" appears anywhere in it, which is why "Controller" and "Instrument"
// turn it to 0. Unmatched and empty descriptions give 0.
TEST(ClassifyDescription, KindsFollowTheUsbDescription) {
  struct Case {
    const char* description;
    int kind;
  };
  for (const Case& c : std::vector<Case>{{"R.L 4093 Installation Controller", 0},
                                         {"USB <-> Serial", 1},
                                         {"usb <-> serial Cable Adapter", 1},
                                         {"RL 4092", 2},
                                         {"RL 4092N", 0},
                                         {"RL 4092n", 0},
                                         {"R.L 4092 Instrument", 0},  // the "n" of Instrument
                                         {"R.L 4092 Controller", 0},
                                         {"R.L 4092 CTRL", 2},
                                         {"", 0}}) {
    EXPECT_EQ(ClassifyDescription(c.description), c.kind) << c.description;
  }
}

// Builds the converter list one instrument at a time and gives access to the message texts shown.
class DiscoveryTest : public LinkTest {
 protected:
  // An instrument behind the converter at `path`; the converters are listed in call order.
  std::shared_ptr<sim::Instrument> Add(const std::string& path, sim::InstrumentConfig config) {
    // Maps the path to a port number. Tests call it again with the same path to get that number
    // back.
    const int port = RegisterPortPath(path);
    converters_.push_back(sim::DescribeConverter(config, path));
    auto instrument = sim::AttachInstrument(*backend_, port, std::move(config));
    // The lister is reinstalled with the whole list on every call, so discovery sees all
    // converters added so far, in the order they were added.
    InstallConverterLister(std::make_shared<InjectedLister>(converters_));
    return instrument;
  }
  // Lists a converter whose port path is empty, with nothing attached behind it.
  void AddWithoutPort(const std::string& description) {
    converters_.push_back(Converter{description, "", "FT0", kFtdiVendorId, 0x6001});
    InstallConverterLister(std::make_shared<InjectedLister>(converters_));
  }
  std::vector<std::string> MessageTexts() const {
    std::vector<std::string> texts;
    for (const auto& m : ui_->Messages()) texts.push_back(m.text);
    return texts;
  }

  std::vector<Converter> converters_;
};

// With an empty converter list, discovery ends with kNoDevice. No port is chosen and the program
// stays open.
TEST_F(DiscoveryTest, NoConverterKeepsTheProgramOpen) {
  RunContext& run = CurrentRun();
  InstallConverterLister(std::make_shared<InjectedLister>(std::vector<Converter>{}));
  EXPECT_EQ(Discovery(run), DiscoveryEnd::kNoDevice);
  EXPECT_EQ(run.line.portCom.load(), 0);
  EXPECT_EQ(run.finAppli.load(), 0);
  ASSERT_EQ(ui_->Messages().size(), 1u);
  EXPECT_EQ(ui_->Messages()[0].title, Msg(Erreur));
  EXPECT_EQ(ui_->Messages()[0].text, Msg(AucunCOM));
  // The log holds just this one error line, title and text joined by " : ".
  EXPECT_EQ(Log(), Crlf(Msg(Erreur) + " : " + Msg(AucunCOM) + "\n"));
  EXPECT_EQ(ui_->WaitCursor(), 0);
}

// A generic converter, or a 4092 without an "n", answers the probe but is refused. Discovery sends
// "shutdown -r\r", closes the port and sets both end flags.
TEST_F(DiscoveryTest, RefusedIdentitiesThatAnswerAreRestartedAndEndTheProgram) {
  RunContext& run = CurrentRun();
  struct Case {
    std::string_view description;
    const MessageTable* message;
  };
  for (const Case& c : {Case{sim::kDescriptionGeneric, &IdentUSB},
                        // Without any "n": the simulator's own 4092 text has some.
                        Case{"R.L 4092", &Ident4092}}) {
    // Resetting the loader and clearing the list makes each case start from a fresh run with a
    // single converter.
    ResetLoader();
    converters_.clear();
    sim::InstrumentConfig config;
    config.usbDescription = std::string(c.description);
    auto instrument = Add("/dev/sim-refused", config);
    const int port = RegisterPortPath("/dev/sim-refused");

    EXPECT_EQ(Discovery(run), DiscoveryEnd::kFinished);
    EXPECT_EQ(run.line.portCom.load(), 0);
    EXPECT_FALSE(backend_->IsOpen(port));
    EXPECT_EQ(run.finAppli.load(), 1);
    EXPECT_EQ(run.finTrans.load(), 1);
    EXPECT_EQ(run.EnvoiActif.load(), 0);
    EXPECT_NE(instrument->ReceivedLog().find("shutdown -r\r"), std::string::npos);
    EXPECT_EQ(ui_->Messages().back().title, Msg(MsgAttention));
    EXPECT_EQ(ui_->Messages().back().text, Msg(*c.message));
    EXPECT_NE(Log().find(Crlf(Msg(Erreur) + " : " + Msg(*c.message) + "\n")), std::string::npos);
    // Even for a refused identity, the probe's exchange and the row of dots still reach the trace.
    EXPECT_NE(Trace().find("tarvik#2 $"), std::string::npos);
    EXPECT_NE(Trace().find("..................\n"), std::string::npos);
    // The boot LED and the port path are shown before the refusal, and they stay shown after it.
    EXPECT_EQ(ui_->CtrlLabel(PANEL, PANEL_BOOT_LED), "Boot : On");
    EXPECT_EQ(ui_->CtrlText(PANEL, PANEL_COMPORT), "/dev/sim-refused");
    EXPECT_NE(port, 0);
  }
}

// With flag_clean set, an accepted 4092N ends discovery with kFinished. Its port stays open as the
// run's port, and the only byte sent is the probe.
TEST_F(DiscoveryTest, A4092NIsAcceptedAndKeepsItsPortDuringACleanUp) {
  RunContext& run = CurrentRun();
  run.flag_clean = 1;
  sim::InstrumentConfig config;
  config.usbDescription = std::string(sim::kDescription4092N);
  auto instrument = Add("/dev/sim-4092n", config);
  EXPECT_EQ(Discovery(run), DiscoveryEnd::kFinished);
  const int port = RegisterPortPath("/dev/sim-4092n");
  EXPECT_EQ(run.line.portCom.load(), port);
  EXPECT_TRUE(backend_->IsOpen(port));
  EXPECT_EQ(run.finAppli.load(), 0);
  EXPECT_EQ(instrument->ReceivedLog(), "\r") << "only the prompt probe";
  EXPECT_TRUE(ui_->Messages().empty());
  EXPECT_EQ(ui_->CtrlText(PANEL, PANEL_STATUS), Msg(avert) + " ");
}

// Without flag_clean, an accepted 4093 is returned as kInstrument after two warnings. The upgrade
// and clean-up buttons are dimmed meanwhile.
TEST_F(DiscoveryTest, AnAcceptedInstrumentIsHandedBackDuringAnUpdate) {
  RunContext& run = CurrentRun();
  // Every message box the run shows is answered with 1.
  ui_->SetDefaultMessageAnswer(1);
  auto instrument = Add("/dev/sim-4093", {});
  EXPECT_EQ(Discovery(run), DiscoveryEnd::kInstrument);
  const std::vector<std::string> texts = MessageTexts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], Msg(RecoAppli));
  EXPECT_EQ(texts[1], Msg(chargeAppli));
  EXPECT_EQ(ui_->CtrlDimmed(PANEL, PANEL_UPGRADE), 1);
  EXPECT_EQ(ui_->CtrlDimmed(PANEL, PANEL_CLEANUP), 1);
  EXPECT_EQ(run.line.portCom.load(), RegisterPortPath("/dev/sim-4093"));
  EXPECT_EQ(instrument->ReceivedLog(), "\r") << "the controller prepares it, not discovery";
  EXPECT_EQ(run.finAppli.load(), 0);
}

// Some instruments interleave NUL bytes in their output. The prompt is found all the same, and the
// NUL bytes do not count toward the probe's 50 characters: here the reply takes 70 bytes on the
// line for 35 characters of text.
TEST_F(DiscoveryTest, APromptInterleavedWithNulBytesIsFound) {
  RunContext& run = CurrentRun();
  ui_->SetDefaultMessageAnswer(1);
  const std::string text = "RL4093 bootloader ready\r\ntarvik# ";
  std::string withNul;
  // Puts a NUL before each character. The closing "$" gets one too on the next line.
  for (char c : text) withNul += std::string(1, '\0') + c;
  auto shell = std::make_shared<ScriptShell>();
  shell->defaultReply = {{0.05, withNul + std::string(1, '\0') + "$"}};
  const int port = RegisterPortPath("/dev/sim-nul");
  // A scripted shell stands behind the port here instead of a simulated instrument, while the
  // default converter description is listed for it.
  backend_->Attach(port, shell);
  converters_.push_back(sim::DescribeConverter({}, "/dev/sim-nul"));
  InstallConverterLister(std::make_shared<InjectedLister>(converters_));

  EXPECT_EQ(Discovery(run), DiscoveryEnd::kInstrument);
  EXPECT_EQ(run.line.portCom.load(), port);
  EXPECT_NE(Trace().find("tarvik# $"), std::string::npos) << Trace();
  // NUL bytes are removed before the reply reaches the trace.
  EXPECT_EQ(Trace().find('\0'), std::string::npos);
  EXPECT_EQ(ui_->CtrlLabel(PANEL, PANEL_BOOT_LED), "Boot : On");
}

// A converter without a port, listed first, ends the program with AucunCOM even during a clean-up.
// The instrument listed after it receives nothing.
TEST_F(DiscoveryTest, AConverterWithoutComPortEndsTheProgramEvenBeforeTheInstrument) {
  RunContext& run = CurrentRun();
  run.flag_clean = 1;
  AddWithoutPort("R.L 4093 Installation Controller");
  auto instrument = Add("/dev/sim-late", {});
  EXPECT_EQ(Discovery(run), DiscoveryEnd::kFinished);
  EXPECT_EQ(run.line.portCom.load(), 0);
  EXPECT_EQ(instrument->ReceivedLog(), "") << "the instrument is never reached";
  ASSERT_EQ(ui_->Messages().size(), 1u);
  EXPECT_EQ(ui_->Messages()[0].text, Msg(AucunCOM));
  EXPECT_NE(Log().find(Crlf(Msg(Erreur) + " : " + Msg(AucunCOM))), std::string::npos);
}

// The port check's facts, fixed by the test in place of the system's, for as long as it lives.
class FixedFacts : public FactsGatherer {
 public:
  FixedFacts(SystemFacts system, PortFacts port)
      : system_(std::move(system)), port_(std::move(port)) {}
  SystemFacts System() override { return system_; }
  PortFacts Port(const std::string& device) override {
    PortFacts p = port_;
    p.device = device;
    return p;
  }

 private:
  SystemFacts system_;
  PortFacts port_;
};

// Installs the fixed facts for its lifetime and removes them on destruction. Copying is deleted so
// the removal happens only once.
struct FactsInstalled {
  FactsInstalled(SystemFacts system, PortFacts port) {
    InstallFactsGatherer(std::make_shared<FixedFacts>(std::move(system), std::move(port)));
  }
  FactsInstalled(const FactsInstalled&) = delete;
  FactsInstalled& operator=(const FactsInstalled&) = delete;
  ~FactsInstalled() { InstallFactsGatherer(nullptr); }
};

// A 4093 whose port cannot be opened. The facts add a missing access right, a running ModemManager
// with pid 812 and a 16 ms latency.
TEST_F(DiscoveryTest, APortThatDoesNotOpenIsExplainedInTheMessageTheLogAndTheCause) {
  RunContext& run = CurrentRun();
  // Language 1 is the one whose texts mustRead searches for.
  run.langue = 1;
  const std::string device = "/dev/ttyUSB0";
  RegisterPortPath(device);  // no instrument behind it: the port does not open
  converters_.push_back(
      Converter{std::string(sim::kDescription4093), device, "FT0", kFtdiVendorId, 0x6001});
  InstallConverterLister(std::make_shared<InjectedLister>(converters_));
  SystemFacts system;
  system.system = HostSystem::kLinux;
  system.modemManagerPid = 812;
  PortFacts port;
  port.present = true;
  port.mayOpen = false;
  port.group = "dialout";
  port.groupMayOpen = true;
  port.latencyMs = 16;
  port.latencyFile = "/sys/bus/usb-serial/devices/ttyUSB0/latency_timer";
  const FactsInstalled facts(system, port);

  DiscoveryOutcome outcome;
  EXPECT_EQ(Discovery(run, &outcome), DiscoveryEnd::kFinished);

  const std::vector<std::string> mustRead{"usermod -aG dialout", "ModemManager", "812", "16 ms"};
  ASSERT_FALSE(ui_->Messages().empty());
  const std::string shown = ui_->Messages().back().text;
  // rfind with position 0 tests for a prefix. The refusal text and a blank line must open the
  // message, with the findings after them.
  EXPECT_EQ(shown.rfind(Msg(AucunCOM) + "\n\n", 0), 0u) << "the refusal comes first";
  const std::string log = Log();
  EXPECT_NE(log.find(Crlf(Msg(Erreur) + " : " + Msg(AucunCOM) + "\n")), std::string::npos);
  EXPECT_EQ(outcome.port, RegisterPortPath(device));
  // The cause names the device first, then carries the same findings that the message and the log
  // carry.
  EXPECT_EQ(outcome.cause.rfind(MsgWith(RecPortNonOuvert, {device}), 0), 0u) << outcome.cause;
  for (const std::string& text : mustRead) {
    EXPECT_NE(shown.find(text), std::string::npos) << text;
    EXPECT_NE(log.find(text), std::string::npos) << text;
    EXPECT_NE(outcome.cause.find(text), std::string::npos) << text;
  }
}

// On Windows, with no usable converter but one listed without a driver, the message names that
// converter and the DriverUSB folder.
TEST_F(DiscoveryTest, NoConverterAddsAConverterWithoutDriverToItsMessage) {
  RunContext& run = CurrentRun();
  run.langue = 1;
  InstallConverterLister(std::make_shared<InjectedLister>(std::vector<Converter>{}));
  SystemFacts system;
  system.system = HostSystem::kWindows;
  system.withoutDriver = {std::string(sim::kDescription4093)};
  const FactsInstalled facts(system, PortFacts{});

  DiscoveryOutcome outcome;
  EXPECT_EQ(Discovery(run, &outcome), DiscoveryEnd::kNoDevice);
  ASSERT_EQ(ui_->Messages().size(), 1u);
  const std::string shown = ui_->Messages()[0].text;
  EXPECT_EQ(shown.rfind(Msg(AucunCOM) + "\n\n", 0), 0u);
  for (const std::string& text : {Log(), shown, outcome.cause}) {
    EXPECT_NE(text.find(sim::kDescription4093), std::string::npos) << text;
    EXPECT_NE(text.find("DriverUSB"), std::string::npos) << text;
  }
  // The message already sends the operator to the cable: no line says it again.
  EXPECT_EQ(shown.find(Msg(DocAucunConvertisseur)), std::string::npos);
}

// The first converter's instrument is halted and stays silent. The second one answers, so its port
// is kept and the silent port is closed.
TEST_F(DiscoveryTest, TheInstrumentThatAnswersKeepsThePortAmongTwoConverters) {
  RunContext& run = CurrentRun();
  run.flag_clean = 1;
  sim::InstrumentConfig halted;
  halted.start = sim::StartState::kHalted;
  Add("/dev/sim-a", halted);
  Add("/dev/sim-b", {});
  const int a = RegisterPortPath("/dev/sim-a");
  const int b = RegisterPortPath("/dev/sim-b");
  EXPECT_EQ(Discovery(run), DiscoveryEnd::kFinished);
  EXPECT_EQ(run.line.portCom.load(), b);
  EXPECT_TRUE(backend_->IsOpen(b));
  EXPECT_FALSE(backend_->IsOpen(a)) << "the silent converter's port is closed";
}

// The first converter answers, so the scan stops there and the second instrument never receives a
// byte.
TEST_F(DiscoveryTest, TheScanStopsAtTheInstrumentThatAnswered) {
  RunContext& run = CurrentRun();
  run.flag_clean = 1;
  sim::InstrumentConfig halted;
  halted.start = sim::StartState::kHalted;
  Add("/dev/sim-a", {});
  auto second = Add("/dev/sim-b", halted);
  const int a = RegisterPortPath("/dev/sim-a");
  EXPECT_EQ(Discovery(run), DiscoveryEnd::kFinished);
  EXPECT_EQ(run.line.portCom.load(), a);
  EXPECT_TRUE(backend_->IsOpen(a));
  EXPECT_EQ(second->ReceivedLog(), "");
}

// A halted generic converter answers nothing, so it is not refused. During a clean-up its port is
// kept open.
TEST_F(DiscoveryTest, ASilentConverterIsKeptOnlyForACleanUp) {
  RunContext& run = CurrentRun();
  sim::InstrumentConfig halted;
  halted.start = sim::StartState::kHalted;
  halted.usbDescription = std::string(sim::kDescriptionGeneric);
  Add("/dev/sim-silent", halted);
  run.flag_clean = 1;
  EXPECT_EQ(Discovery(run), DiscoveryEnd::kFinished);
  const int port = RegisterPortPath("/dev/sim-silent");
  EXPECT_EQ(run.line.portCom.load(), port);
  EXPECT_TRUE(backend_->IsOpen(port));
  EXPECT_EQ(run.finAppli.load(), 0);
  EXPECT_TRUE(ui_->Messages().empty()) << "a silent converter is not refused";
  EXPECT_NEAR(Now(), 3.0, 0.05) << "the probe read runs to its 3 s time-out";
}

// An update is never started on a port whose shell stayed silent: nothing tells what is behind it
// (an unrelated converter, or a 4092 described as such).
TEST_F(DiscoveryTest, AnUpdateFindsNothingBehindSilentConverters) {
  struct Case {
    const char* name;
    std::vector<std::string> descriptions;
  };
  for (const Case& c : std::vector<Case>{
           {"one unrelated converter", {"FT232R USB UART"}},
           {"a silent 4092", {"R.L 4092"}},
           {"a silent generic converter", {std::string(sim::kDescriptionGeneric)}},
           {"two silent converters", {"FT232R USB UART", std::string(sim::kDescription4093)}}}) {
    RunContext& run = CurrentRun();
    ResetLoader();
    converters_.clear();
    ui_->SetDefaultMessageAnswer(1);
    std::vector<int> ports;
    std::vector<std::shared_ptr<sim::Instrument>> instruments;
    for (std::size_t i = 0; i < c.descriptions.size(); ++i) {
      sim::InstrumentConfig halted;
      halted.start = sim::StartState::kHalted;
      halted.usbDescription = c.descriptions[i];
      const std::string path = "/dev/sim-silent" + std::to_string(i);
      instruments.push_back(Add(path, halted));
      ports.push_back(RegisterPortPath(path));
    }
    // Messages may pile up across cases, so only those added after this count are checked.
    const std::size_t before = ui_->Messages().size();

    EXPECT_EQ(Discovery(run), DiscoveryEnd::kNoInstrument) << c.name;
    EXPECT_EQ(run.line.portCom.load(), 0) << c.name;
    for (int port : ports) EXPECT_FALSE(backend_->IsOpen(port)) << c.name;
    // find_first_not_of('\r') gives npos when the log is empty or holds only carriage returns,
    // that is, probe bytes at most.
    for (const auto& instrument : instruments)
      EXPECT_EQ(instrument->ReceivedLog().find_first_not_of('\r'), std::string::npos)
          << c.name << ": nothing but the prompt probe";
    ASSERT_GT(ui_->Messages().size(), before) << c.name;
    EXPECT_EQ(ui_->Messages().back().title, Msg(Erreur));
    EXPECT_EQ(ui_->Messages().back().text, Msg(AucunCOM));
    EXPECT_EQ(run.finAppli.load(), 0) << c.name << ": the program stays open for another try";
    EXPECT_EQ(ui_->CtrlDimmed(PANEL, PANEL_UPGRADE), 0) << c.name;
    EXPECT_EQ(ui_->CtrlDimmed(PANEL, PANEL_CLEANUP), 0) << c.name;
    EXPECT_EQ(ui_->WaitCursor(), 0);
  }
}

// What the routines tell, heard by a subscriber of the reporter without any window: the calls in
// order, the trace as one text. It answers the key questions the way its hands say.
class Recorder : public Reporter {
 public:
  std::vector<std::string> calls;
  std::string trace;
  std::function<void(KeyRequest)> hands;  // none: it only listens to the questions

  void Trace(std::string_view text) override { trace += text; }
  void Light(Indicator which, int state) override {
    // Any indicator other than the boot LED and the port display is recorded as "buttons".
    const char* name = which == Indicator::kBootLed   ? "boot"
                       : which == Indicator::kComPort ? "port"
                                                      : "buttons";
    calls.push_back(std::string("light ") + name + " " + std::to_string(state));
  }
  void Status(std::string_view text) override { calls.push_back("status " + std::string(text)); }
  void RunEnded(std::string_view text) override { calls.push_back("end " + std::string(text)); }
  void Busy(bool on) override { calls.push_back(on ? "busy" : "idle"); }
  void Refresh() override {}
  void Notify(Severity severity, std::string_view text) override {
    calls.push_back((severity == Severity::kError ? "error " : "warning ") + std::string(text));
  }
  // Without hands, the key question gets no answer. With hands, they run first and the answer is
  // Next.
  std::optional<KeyAnswer> AskKeys(KeyRequest request) override {
    calls.push_back(request == KeyRequest::kFourKeys ? "keys four" : "keys ok");
    if (!hands) return std::nullopt;
    hands(request);
    return KeyAnswer::kNext;
  }
};

// Two runs in one process, each on its own instrument: what a routine tells goes to its own run's
// subscribers (the window listens to the current run) and never to the other run's.
TEST_F(DiscoveryTest, EachRunReportsToItsOwnSubscribersOnly) {
  RunContext& a = CurrentRun();
  auto heardA = std::make_shared<Recorder>();
  const ReporterHub::Subscription subscribedA = a.reporter.Subscribe(heardA);
  auto heardB = std::make_shared<Recorder>();
  // Made before run b: it outlives b's hub, and cancelling it afterwards does nothing.
  ReporterHub::Subscription subscribedB;
  RunContext b;
  b.TitreLog = dir_ + "/b.log";
  subscribedB = b.reporter.Subscribe(heardB);

  // Instruments are attached directly on ports 1 and 2. Each run then opens its own port at 115200
  // baud with a 3 s time-out.
  auto instrumentA = sim::AttachInstrument(*backend_, 1, {});
  auto instrumentB = sim::AttachInstrument(*backend_, 2, {});
  for (RunContext* run : {&a, &b}) {
    const int port = run == &a ? 1 : 2;
    ASSERT_EQ(OpenComConfig(port, "", kBaud115200, kNoParity, 8, 1, 2048, 2048), 0);
    SetComTime(port, 3.0);
    run->line.portCom = port;
  }

  EXPECT_EQ(EnvoiCommande(a, "touch /etc/a.cfg\r", {.timeout = 1.0}).code, kExchangeOk);
  EXPECT_EQ(EnvoiCommande(b, "touch /etc/b.cfg\r", {.timeout = 1.0}).code, kExchangeOk);
  // B's hands hold the four keys on instrument B at the current time. This lets Reboot4T(b) see it
  // restart into boot mode.
  heardB->hands = [&](KeyRequest) { instrumentB->HoldFourKeys(Now()); };
  EXPECT_EQ(Reboot4T(b), 0);
  EXPECT_TRUE(instrumentB->InBootMode());
  ShowEndStatus(a, "end of a");

  EXPECT_NE(heardA->trace.find("touch /etc/a.cfg"), std::string::npos);
  EXPECT_EQ(heardA->trace.find("touch /etc/b.cfg"), std::string::npos);
  // Run a's subscriber hears only its own end status: none of b's key question, busy state or
  // restart.
  EXPECT_EQ(heardA->calls, std::vector<std::string>{"end end of a"}) << "nothing of b's restart";
  EXPECT_NE(Trace().find("touch /etc/a.cfg"), std::string::npos) << "the window hears run a";
  EXPECT_EQ(Trace().find("touch /etc/b.cfg"), std::string::npos);

  EXPECT_NE(heardB->trace.find("touch /etc/b.cfg"), std::string::npos);
  EXPECT_EQ(heardB->trace.find("touch /etc/a.cfg"), std::string::npos);
  EXPECT_EQ(std::count(heardB->calls.begin(), heardB->calls.end(), "keys four"), 1);
  EXPECT_EQ(std::count(heardB->calls.begin(), heardB->calls.end(), "end end of a"), 0);

  // exchange(0) clears each run's port and hands the old number to CloseCom.
  for (RunContext* run : {&a, &b}) CloseCom(run->line.portCom.exchange(0));
}

// Discovery, a shell exchange and a four-key restart report everything to the reporter and
// nothing to the window, which is not subscribed: the routines run without a window at all.
TEST_F(DiscoveryTest, AReporterWithoutAWindowHearsDiscoveryExchangeAndRestart) {
  RunContext& run = CurrentRun();
  // Cancelling the window's subscription leaves the recorder as the only listener.
  window_.Cancel();
  auto recorder = std::make_shared<Recorder>();
  const ReporterHub::Subscription heard = run.reporter.Subscribe(recorder);

  InstallConverterLister(std::make_shared<InjectedLister>(std::vector<Converter>{}));
  EXPECT_EQ(Discovery(run), DiscoveryEnd::kNoDevice);
  auto instrument = Add("/dev/sim-4093", {});
  const int port = RegisterPortPath("/dev/sim-4093");
  EXPECT_EQ(Discovery(run), DiscoveryEnd::kInstrument);
  EXPECT_EQ(EnvoiCommande(run, "touch /etc/key.cfg\r", {.timeout = 1.0}).code, kExchangeOk);
  recorder->hands = [&](KeyRequest) { instrument->HoldFourKeys(Now()); };
  EXPECT_EQ(Reboot4T(run), 0);
  EXPECT_TRUE(instrument->InBootMode());
  EXPECT_EQ(run.flag_Reboot4T.load(), 0);

  // The first discovery gives busy, idle and its error. The second gives busy, the two warnings,
  // the lights and the status, then idle. The exchange adds only trace text, and the restart asks
  // for the keys, then turns busy on.
  const std::vector<std::string> expected{"busy",
                                          "idle",
                                          "error " + Msg(AucunCOM),
                                          "busy",
                                          "warning " + Msg(RecoAppli),
                                          "light buttons 0",
                                          "warning " + Msg(chargeAppli),
                                          "light boot 1",
                                          "light port " + std::to_string(port),
                                          "status " + Msg(avert) + " ",
                                          "idle",
                                          "keys four",
                                          "busy"};
  EXPECT_EQ(recorder->calls, expected);
  const std::string& trace = recorder->trace;
  const std::size_t probe = trace.find("tarvik#");
  const std::size_t command = trace.find("touch /etc/key.cfg\r");
  ASSERT_NE(probe, std::string::npos);
  ASSERT_NE(command, std::string::npos);
  EXPECT_LT(probe, command);
  // The restart's prompt, with its " $" marker, is the last thing traced.
  EXPECT_EQ(trace.substr(trace.size() - 2), " $") << "the restart's prompt comes last";

  // Nobody answers a listener's question: the restart fails, and the log says why.
  recorder->hands = nullptr;
  EXPECT_EQ(Reboot4T(run), -1);
  // The failed restart still asks for the keys, then turns busy on, and adds nothing after that.
  EXPECT_EQ(recorder->calls.back(), "busy");
  EXPECT_EQ(recorder->calls[recorder->calls.size() - 2], "keys four");
  EXPECT_NE(Log().find(Msg(LogPopupRedemarrage)), std::string::npos);

  // The window heard nothing: no trace, no messages, and no pop-up, cursor or attribute records.
  EXPECT_EQ(Trace(), "");
  EXPECT_TRUE(ui_->Messages().empty());
  for (const auto& r : ui_->Records())
    EXPECT_TRUE(r.what != "popup" && r.what != "cursor" && r.what != "attr") << r.what;
}

}  // namespace
}  // namespace rl::test

// The instrument preparation and its three outcomes.
#include "update/prepare.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/serial.h"
#include "shell/catalogue.h"
#include "shell/run_context.h"
#include "sim/instrument.h"
#include "tests/link/link_fixture.h"

namespace rl::test {
namespace {

// These tests use the simulated instrument through Sim(), and the scripted shell where an answer
// must be forced.
class PrepareTest : public LinkTest {
 protected:
  // The scripted operator holds the four keys and presses Next on every four-key pop-up.
  void OperatorRebootsWithFourKeys() {
    // The callback uses sim_, so Sim() must be called before this is set up. Each USBINSTR pop-up
    // makes the instrument see the four keys held at the current virtual time, and then Next is
    // pressed.
    ui_->OnPopup(
        USBINSTR, 20.0, [this] { sim_->HoldFourKeys(Now()); }, USBINSTR_NEXT);
  }
  // This counts the pop-up records the headless UI kept for one resource.
  int Popups(int resource) const {
    int n = 0;
    for (const auto& r : ui_->Records()) n += (r.what == "popup" && r.resource == resource);
    return n;
  }
};

TEST_F(PrepareTest, AnInstrumentThatAnswersIsPreparedAndLeftWithItsMarkers) {
  RunContext& run = CurrentRun();
  sim::Instrument& instrument = Sim();
  // When preparation succeeds, the port stays open as portCom, with /etc/.prod and /etc/.no_mdbfsd
  // on the instrument and /etc/key.cfg gone.
  EXPECT_EQ(PrepareInstrument(run), PrepareOutcome::kPrepared);
  EXPECT_EQ(run.line.portCom.load(), kPort);
  EXPECT_TRUE(backend_->IsOpen(kPort));
  EXPECT_TRUE(instrument.FileContents("/etc/.prod").has_value());
  EXPECT_TRUE(instrument.FileContents("/etc/.no_mdbfsd").has_value());
  EXPECT_FALSE(instrument.FileContents("/etc/key.cfg").has_value());
  EXPECT_EQ(run.flag_mdbfs.load(), 1);
  EXPECT_EQ(run.flag_key_cfg.load(), 0);
  EXPECT_EQ(run.firstpass.load(), 0);
  EXPECT_EQ(run.NumModel.load(), 4093);
  EXPECT_EQ(run.finAppli.load(), 0);
  EXPECT_EQ(run.flag_panel5.load(), 1);
  EXPECT_EQ(ui_->CtrlText(WAITPANEL, WAITPANEL_TEXT), Msg(attente_1));
  EXPECT_EQ(ui_->CtrlText(PANEL, PANEL_STATUS), Msg(attente_1) + " ");
  EXPECT_NE(Trace().find(Msg(procedure) + ".....\n"), std::string::npos);
  EXPECT_TRUE(ui_->Messages().empty());
  // Preparing the instrument restarts it at least three times.
  EXPECT_GE(instrument.Count().restarts, 3);
}

TEST_F(PrepareTest, SilenceAfterTheCoprocessorResetEndsTheProgram) {
  RunContext& run = CurrentRun();
  sim::InstrumentConfig config;
  // After the coprocessor reset the instrument stays silent, so preparation must go through the
  // four-key restart.
  config.AddFault("m16-silent");
  sim::Instrument& instrument = Sim(config);
  OperatorRebootsWithFourKeys();
  EXPECT_EQ(PrepareInstrument(run), PrepareOutcome::kProgramEnds);
  ASSERT_FALSE(ui_->Messages().empty());
  EXPECT_EQ(ui_->Messages()[0].title, Msg(MsgAttention));
  // The message, then that marker files may remain and that Clean-up removes them.
  EXPECT_EQ(ui_->Messages()[0].text.rfind(Msg(MsgErreurUserBoot) + "\n\n", 0), 0u);
  EXPECT_NE(ui_->Messages()[0].text.find(Msg(RapSuiteMarqueurs)), std::string::npos);
  // The four-key restart that follows is announced in it, and the run's end waits for OK.
  EXPECT_NE(ui_->Messages()[0].text.find(Msg(RedemarrageQuatreTouches)), std::string::npos);
  EXPECT_EQ(ui_->Messages().back().text.rfind(Msg(MsgErreurUserBoot) + "\n\n", 0), 0u);
  EXPECT_NE(ui_->Messages().back().text.find(Msg(FermeApresOK)), std::string::npos);
  // The operator is asked exactly once to restart with the four keys.
  EXPECT_EQ(Popups(USBINSTR), 1);
  EXPECT_EQ(run.line.portCom.load(), 0);
  EXPECT_FALSE(backend_->IsOpen(kPort));
  EXPECT_EQ(run.finAppli.load(), 1);
  EXPECT_EQ(run.finTrans.load(), 1);
  EXPECT_EQ(run.flag_mdbfs.load(), 0);
  EXPECT_FALSE(instrument.FileContents("/etc/.no_mdbfsd").has_value());
  // By the end, both marker files have been removed and the port is closed.
  EXPECT_FALSE(instrument.FileContents("/etc/.prod").has_value());
}

TEST_F(PrepareTest, TheSiblingModelIsRefusedRestartedAndEndsTheProgram) {
  RunContext& run = CurrentRun();
  sim::InstrumentConfig config;
  config.AddFault("model-4092");
  sim::Instrument& instrument = Sim(config);
  EXPECT_EQ(PrepareInstrument(run), PrepareOutcome::kProgramEnds);
  EXPECT_EQ(run.NumModel.load(), 4092);
  // Refusing the sibling model shows exactly one message.
  ASSERT_EQ(ui_->Messages().size(), 1u);
  EXPECT_EQ(ui_->Messages()[0].title, Msg(MsgAttention));
  // The message, then the cause: the model read through the shell, not the USB description.
  EXPECT_EQ(ui_->Messages()[0].text.rfind(Msg(Ident4092) + "\n\n" + Msg(RecModele4092), 0), 0u);
  EXPECT_NE(Log().find(Crlf(Msg(Erreur) + " : " + Msg(Ident4092) + "\n")), std::string::npos);
  const std::string received = instrument.ReceivedLog();
  const std::size_t lastRestart = received.rfind("shutdown -r\r");
  ASSERT_NE(lastRestart, std::string::npos);
  // The last restart comes after the removal of /etc/.no_mdbfsd, so the refused instrument is
  // restarted without its marker.
  EXPECT_GT(lastRestart, received.rfind("rm /etc/.no_mdbfsd\r")) << "restarted after the refusal";
  EXPECT_FALSE(instrument.FileContents("/etc/key.cfg").has_value());
  EXPECT_FALSE(instrument.FileContents("/etc/.no_mdbfsd").has_value());
  EXPECT_EQ(run.line.portCom.load(), 0);
  EXPECT_EQ(run.finAppli.load(), 1);
}

// Only the models this firmware is for are updated: an unknown model, one that cannot be read and
// one whose figure does not fit are refused like the sibling, before anything is written.
TEST_F(PrepareTest, ModelsThatAreNotKnownToBeA4093AreRefused) {
  struct Case {
    const char* name;
    const char* fsetup;  // nullptr: no setup file at all
    int model;           // NumModel as read: 0 for no model of ours
  };
  for (const Case& c :
       std::vector<Case>{{"unknown", "snum.val=1\nsetup.model=16532\n", 0},         // 0x4094
                         {"4093 in decimal", "snum.val=1\nsetup.model=4093\n", 0},  // 0xFFD
                         {"absent", nullptr, 0},
                         {"too large", "snum.val=1\nsetup.model=4294983827\n", 0}}) {
    RunContext& run = CurrentRun();
    // Each case starts from a reset loader and a removed log file, so Log() and the message count
    // only see this case.
    ResetLoader();
    std::filesystem::remove(run.TitreLog.str());
    sim::InstrumentConfig config;
    // For the absent case, the fault makes the setup file unreadable instead of writing one.
    if (c.fsetup == nullptr) config.AddFault("cannot-version-files=fsetup");
    sim::Instrument& instrument = Sim(config);
    if (c.fsetup != nullptr) instrument.WriteFile("/usr/share/btb/.fsetup", c.fsetup);
    // This count is taken beforehand, so the expectation below demands exactly one new message.
    const std::size_t messages = ui_->Messages().size();

    EXPECT_EQ(PrepareInstrument(run), PrepareOutcome::kProgramEnds) << c.name;
    EXPECT_EQ(run.NumModel.load(), c.model) << c.name;
    ASSERT_EQ(ui_->Messages().size(), messages + 1) << c.name;
    EXPECT_EQ(ui_->Messages().back().title, Msg(MsgAttention));
    EXPECT_EQ(ui_->Messages().back().text.rfind(Msg(ModelInconnu), 0), 0u);
    EXPECT_NE(Log().find(Crlf(Msg(Erreur) + " : " + Msg(ModelInconnu) + "\n")), std::string::npos);
    EXPECT_FALSE(instrument.FileContents("/etc/key.cfg").has_value()) << c.name;
    EXPECT_FALSE(instrument.FileContents("/etc/.no_mdbfsd").has_value()) << c.name;
    EXPECT_EQ(run.line.portCom.load(), 0);
    EXPECT_FALSE(backend_->IsOpen(kPort));
    EXPECT_EQ(run.finAppli.load(), 1);
    // No "boot -e" was sent, which shows the refusal happens before anything is erased.
    EXPECT_EQ(Count(instrument.ReceivedLog(), "boot -e"), 0);
  }
}

TEST_F(PrepareTest, AnUnreadableBootloaderVersionIsRecorded) {
  RunContext& run = CurrentRun();
  for (const bool readable : {true, false}) {
    ResetLoader();
    sim::InstrumentConfig config;
    config.AddFault("old-bootloader-1");
    // For the unreadable pass only, the bootloader version file cannot be read.
    if (!readable) config.AddFault("cannot-version-files=boot");
    Sim(config);
    EXPECT_EQ(PrepareInstrument(run), PrepareOutcome::kPrepared);
    // With a readable old bootloader, ProgBoot is set. With an unreadable one, flag_boot_inconnu
    // is set and ProgBoot is not.
    EXPECT_EQ(run.flag_boot_inconnu.load(), readable ? 0 : 1);
    EXPECT_EQ(run.ProgBoot.load(), readable ? 1 : 0);
    CloseCom(kPort);
  }
  // Only the unreadable pass logs the BootNonVerifie attention, so it appears once across both
  // passes.
  EXPECT_EQ(Count(Log(), Crlf(Msg(MsgAttention) + " : " + Msg(BootNonVerifie) + "\n")), 1);
}

TEST_F(PrepareTest, UnreadableVersionsForceTheApplicationAndCoprocessor) {
  RunContext& run = CurrentRun();
  ScriptShell& shell = Script();
  // The scripted shell answers only the model query. Other lines get the default prompt until the
  // mute line arrives.
  shell.On("btb -f /usr/share/btb/.fsetup setup.model", {{0.05, "setup.model=16531\r\ntarvik# "}});
  // From the removal of "/etc/key.cfg" on, the shell no longer answers.
  shell.muteOn = "rm /etc/key.cfg";
  // This callback is null, so Next is pressed and nothing else happens.
  ui_->OnPopup(USBINSTR, 20.0, nullptr, USBINSTR_NEXT);
  // The version reads fail after the mute, and kUpdateForced then sets both ProgAppli and
  // ProgM16C.
  EXPECT_EQ(PrepareInstrument(run), PrepareOutcome::kUpdateForced);
  EXPECT_EQ(Popups(USBINSTR), 1);
  EXPECT_EQ(run.ProgAppli.load(), 1);
  EXPECT_EQ(run.ProgM16C.load(), 1);
  EXPECT_EQ(run.line.portCom.load(), kPort);
  EXPECT_TRUE(backend_->IsOpen(kPort));
  EXPECT_EQ(run.flag_key_cfg.load(), 0);
  EXPECT_EQ(run.flag_mdbfs.load(), 0);
  EXPECT_EQ(run.finAppli.load(), 0);
  // The marker files are still asked to go after the failed inventory.
  int keyRemovals = 0;
  int mdbfsRemovals = 0;
  // The shell records every line before checking whether it is silent, so removals sent after the
  // mute are counted too.
  for (const auto& [time, line] : shell.lines) {
    keyRemovals += (line == "rm /etc/key.cfg");
    mdbfsRemovals += (line == "rm /etc/.no_mdbfsd");
  }
  EXPECT_EQ(keyRemovals, 2);
  EXPECT_EQ(mdbfsRemovals, 1);
}

}  // namespace
}  // namespace rl::test

// The prompt probe and the operator-guided reboots.
#include "link/boot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "platform/serial.h"
#include "shell/catalogue.h"
#include "shell/run_context.h"
#include "tests/link/link_fixture.h"

namespace rl::test {
namespace {

using BootTest = LinkTest;

// The carriage-return probe sends one bare "\r" and returns a positive value when the prompt is
// found. Afterwards the port's time-out must be back at the standing 3 s.
TEST_F(BootTest, ProbeFindsThePromptAndSetsTheStandingTimeoutBack) {
  ScriptShell& shell = Script();
  EXPECT_GT(ModeBoot(CurrentRun(), BootProbe::kCarriageReturn), 0);
  ASSERT_EQ(shell.lines.size(), 1u);
  EXPECT_EQ(shell.received, "\r");
  // The probe sets the port to 10 s for its own reads. This check shows the success path restores
  // 3 s before it returns.
  EXPECT_DOUBLE_EQ(GetComTime(kPort), 3.0);
  // The "$" read lasts its whole 10 s: the shell never prints a "$".
  EXPECT_NEAR(Now(), 10.0, 0.05);
  // The log keeps the prompt with the "$" marker added and a CRLF ending.
  EXPECT_NE(Log().find("tarvik# $\r\n"), std::string::npos);
}

// Probe kind kProd sends the word "prod" followed by a carriage return in place of the bare "\r".
// Here the shell answers 50 ms later with a prompt.
TEST_F(BootTest, CodeOneSendsProd) {
  ScriptShell& shell = Script();
  shell.On("prod", {{0.05, "production mode on\r\ntarvik# "}});
  EXPECT_GT(ModeBoot(CurrentRun(), BootProbe::kProd), 0);
  EXPECT_EQ(shell.received, "prod\r");
}

// A silent shell makes the probe return -1 after both of its reads have run out.
TEST_F(BootTest, ProbeWithoutAnswerFailsAfterTenSecondsAndLeavesTheLongTimeout) {
  ScriptShell& shell = Script();
  shell.silent = true;
  EXPECT_EQ(ModeBoot(CurrentRun(), BootProbe::kCarriageReturn), -1);
  EXPECT_NEAR(Now(), 13.0, 0.05);  // the echo read (3 s) and the 10 s read
  // On this failure the long 10 s time-out stays set. The success case, by contrast, restores 3 s.
  EXPECT_DOUBLE_EQ(GetComTime(kPort), 10.0);
}

// A reply that holds no prompt also fails the probe. Unlike the silent case, the standing 3 s
// time-out is restored here.
TEST_F(BootTest, ProbeWithoutPromptFails) {
  ScriptShell& shell = Script();
  shell.defaultReply = {{0.05, "login: "}};
  EXPECT_EQ(ModeBoot(CurrentRun(), BootProbe::kCarriageReturn), -1);
  EXPECT_DOUBLE_EQ(GetComTime(kPort), 3.0);
}

// With firstpass cleared, a reply containing "DONE" is left out of the trace. A second reply
// without it is traced in full.
TEST_F(BootTest, AnswerWithDoneInCapitalsIsNotShownAgain) {
  RunContext& run = CurrentRun();
  run.firstpass = 0;
  ScriptShell& shell = Script();
  shell.defaultReply = {{0.05, "mount DONE\r\ntarvik# "}};
  EXPECT_GT(ModeBoot(run, BootProbe::kCarriageReturn), 0);
  EXPECT_EQ(Trace().find("mount DONE"), std::string::npos);

  shell.defaultReply = {{0.05, "mounted\r\ntarvik# "}};
  EXPECT_GT(ModeBoot(run, BootProbe::kCarriageReturn), 0);
  // The trace starts the reply on a fresh line and puts the "$" marker after the prompt.
  EXPECT_NE(Trace().find("\nmounted\r\ntarvik# $"), std::string::npos);
}

TEST_F(BootTest, ProbeFindsAPromptInterleavedWithNulBytes) {
  ScriptShell& shell = Script();
  // The length argument keeps the embedded NUL bytes; built from a plain literal, the string would
  // stop at the first one. A NUL follows every letter of the prompt, so the match only succeeds if
  // NUL bytes are skipped.
  shell.defaultReply = {{0.05, std::string("t\0a\0r\0v\0i\0k\0#\0 ", 16)}};
  EXPECT_GT(ModeBoot(CurrentRun(), BootProbe::kCarriageReturn), 0);
}

// Counts calls to the handler registered for the panel's Next, so the test can prove the handler
// never ran.
std::atomic<int> nextHandlerCalls{0};
int CountingNext(int, int, int, void*, int, int) {
  ++nextHandlerCalls;
  return 0;
}

// The operator clicks elsewhere first; only the pop-up's own Next ends the wait, and the handler
// the panel binds to Next does not run.
TEST_F(BootTest, FourKeyRebootEndsOnlyOnItsOwnNext) {
  RunContext& run = CurrentRun();
  // The counting handler is bound under that callback name. A Next press routed to the panel would
  // therefore show up in the counter.
  RegisterCallback("Transfert", CountingNext);
  nextHandlerCalls = 0;
  ScriptShell& shell = Script();
  shell.silent = true;  // the instrument restarts only when the keys are pressed
  // panel5 is loaded and displayed so the test can check that the reboot leaves flag_panel5
  // cleared.
  run.panel5 = LoadPanel(0, kUirFile, WAITPANEL);
  DisplayPanel(run.panel5.load());
  int flagDuringWait = -1;
  std::string text, label;
  // The scripted operator waits 30 s on the USBINSTR pop-up, runs the lambda, then presses that
  // pop-up's Next. Inside the lambda, the two Commit calls are the clicks elsewhere that must not
  // end the wait.
  ui_->OnPopup(
      USBINSTR, 30.0,
      [&] {
        // flag_Reboot4T is read while the pop-up is up, where it must be 1. It must be back to 0
        // once Reboot4T returns.
        flagDuringWait = run.flag_Reboot4T.load();
        text = ui_->CtrlText(USBINSTR, USBINSTR_TEXT);
        label = ui_->CtrlLabel(USBINSTR, USBINSTR_NEXT);
        ui_->Commit(run.panel2.load(), USBINSTR_PICTURE);
        ui_->Commit(run.panel1.load(), PANEL_UPGRADE);
        // Stands in for the restarted instrument: its boot text and prompt arrive 3 s after the
        // operator's actions.
        shell_->Emit(Now() + 3.0, "booting...\r\nready\r\ntarvik# ");
      },
      USBINSTR_NEXT);

  EXPECT_EQ(Reboot4T(run), 0);
  EXPECT_EQ(flagDuringWait, 1);
  EXPECT_EQ(run.flag_Reboot4T.load(), 0);
  EXPECT_EQ(run.flag_panel5.load(), 0);
  EXPECT_EQ(nextHandlerCalls.load(), 0);
  EXPECT_EQ(text, Msg(Instruc4));
  EXPECT_EQ(label, Msg(MsgNext));
  // After Next the pop-up is gone and the wait cursor is set again.
  EXPECT_FALSE(ui_->PopupShown(USBINSTR));
  EXPECT_EQ(ui_->WaitCursor(), 1);
  // Next after 30 s, 5 s pause, then the 10 s read.
  EXPECT_NEAR(Now(), 45.0, 0.05);
  // Even after the manual reboot, the standing 3 s time-out is restored.
  EXPECT_DOUBLE_EQ(GetComTime(kPort), 3.0);
  const std::string log = Log();
  const std::size_t manual = log.find("##### manual reboot #####\r\r\n");
  ASSERT_NE(manual, std::string::npos);
  // The reply is searched for only after the manual-reboot banner. In the log it follows a space,
  // and each of its "\r\n" appears as "\r\r\n".
  EXPECT_NE(log.find(" booting...\r\r\nready\r\r\ntarvik# $\r\n", manual), std::string::npos);
  const std::string trace = Trace();
  // The trace must end with the boot text on a fresh line, closed by the prompt and its "$"
  // marker.
  const std::string tail = "\nbooting...\r\nready\r\ntarvik# $";
  ASSERT_GE(trace.size(), tail.size());
  EXPECT_EQ(trace.substr(trace.size() - tail.size()), tail);
}

// RebootT uses the OKINSTR pop-up and its Instruc1 text. Unlike the four-key case, its trace ends
// with a line break after the marker.
TEST_F(BootTest, OkKeyRebootShowsTheTextThenALineBreak) {
  ScriptShell& shell = Script();
  shell.silent = true;
  std::string text;
  ui_->OnPopup(
      OKINSTR, 10.0,
      [&] {
        text = ui_->CtrlText(OKINSTR, OKINSTR_TEXT);
        shell_->Emit(Now() + 2.0, "tarvik# ");
      },
      OKINSTR_NEXT);
  EXPECT_EQ(RebootT(CurrentRun()), 0);
  EXPECT_EQ(text, Msg(Instruc1));
  const std::string trace = Trace();
  // The last 10 bytes are exactly "tarvik# $\n": the prompt's 8 bytes, then "$" and the newline.
  EXPECT_EQ(trace.substr(trace.size() - 10), "tarvik# $\n");
}

// When no prompt follows the reboot, Reboot4T returns -1. Even so, it clears its flag and restores
// the 3 s time-out.
TEST_F(BootTest, RebootWithoutPromptFails) {
  RunContext& run = CurrentRun();
  ScriptShell& shell = Script();
  shell.silent = true;
  ui_->OnPopup(
      USBINSTR, 10.0, [&] { shell_->Emit(Now() + 2.0, "boot failed\r\n"); }, USBINSTR_NEXT);
  EXPECT_EQ(Reboot4T(run), -1);
  EXPECT_EQ(run.flag_Reboot4T.load(), 0);
  EXPECT_DOUBLE_EQ(GetComTime(kPort), 3.0);
}

}  // namespace
}  // namespace rl::test

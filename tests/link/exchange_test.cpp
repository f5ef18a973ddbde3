// The shell command exchange against a scripted shell on the virtual clock.
#include "link/exchange.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/result.h"
#include "platform/serial.h"
#include "shell/catalogue.h"
#include "shell/run_context.h"
#include "tests/link/link_fixture.h"
#include "tests/support/fresh_run.h"

namespace rl::test {
namespace {

using ExchangeTest = LinkTest;

// Lines of the log as written (each line feed stored as CR LF).
std::vector<std::string> LogLines(const std::string& log) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Each CR LF found closes one line, and the search resumes just past it. A CR on its own stays
  // inside the line, which is why the command logged as "rm /etc/.prod\r" plus CR LF reads back as
  // "rm /etc/.prod\r". Text after the last CR LF is not returned, so "a\r\nb" gives only {"a"}.
  for (std::size_t at = log.find("\r\n"); at != std::string::npos; at = log.find("\r\n", start)) {
    lines.push_back(log.substr(start, at - start));
    start = at + 2;
  }
  return lines;
}

TEST_F(ExchangeTest, WithoutPortEveryCallFailsAndSendsNothing) {
  RunContext& run = CurrentRun();
  // With portCom at 0 there is no open port, and the loop below expects each of the four modes to
  // fail with kExchangeNoPort.
  run.line.portCom = 0;
  for (const ExchangeMode mode : {ExchangeMode::kPrompt, ExchangeMode::kEcho,
                                  ExchangeMode::kProgress, ExchangeMode::kLoader}) {
    const Result result = EnvoiCommande(run, "rm /etc/.prod\r", {.timeout = 1, .mode = mode});
    EXPECT_EQ(result.code, kExchangeNoPort) << static_cast<int>(mode);
    EXPECT_EQ(result.cause, &ResAucunPort);
    // The detail holds the command with its trailing CR removed.
    EXPECT_EQ(result.detail, std::vector<std::string>{"rm /etc/.prod"});
  }
  // The m16lsh variant also fails when there is no port, even with the exit choice set.
  EXPECT_EQ(
      EnvoiCommande_m16lsh(run, "m16lsh -r -f -p\r", {.timeout = 3, .choice = kLoaderExitChoice})
          .code,
      kExchangeNoPort);
  // A failed call writes nothing to the log or the trace, and the virtual clock stays at 0.
  EXPECT_EQ(Log(), "");
  EXPECT_EQ(Trace(), "");
  EXPECT_EQ(Now(), 0.0);
}

TEST_F(ExchangeTest, PromptAnswerIsPacedKeptAndLoggedTwice) {
  RunContext& run = CurrentRun();
  ScriptShell& shell = Script();
  // With no rule set, the shell echoes the line and sends the default reply " tarvik# " 0.05 s
  // later.
  const Result result = EnvoiCommande(run, "rm /etc/.prod\r", {.timeout = 1});
  EXPECT_TRUE(result.ok());
  EXPECT_EQ(result.cause, nullptr);
  // 5 s before the echo, then the "$" read runs to its 1 s time-out.
  EXPECT_NEAR(Now(), 6.0, 0.01);
  // After the call the port's time-out reads 3 s, not the 1 s the call asked for.
  EXPECT_DOUBLE_EQ(GetComTime(kPort), 3.0);
  // The stored answer keeps its leading blank, and "$" and a line feed follow the prompt text.
  EXPECT_EQ(run.line.reponse, " tarvik# $\n");
  EXPECT_EQ(result.text, " tarvik# $\n");
  // Only the command reached the shell. The prompt was in the answer, so no probe line was sent.
  ASSERT_EQ(shell.lines.size(), 1u);
  EXPECT_EQ(shell.lines[0].second, "rm /etc/.prod");

  const std::vector<std::string> log = LogLines(Log());
  // There are four lines: the command as sent, the echo with a leading blank, and then the answer
  // twice. The test's name refers to this last pair.
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0], "rm /etc/.prod\r");
  EXPECT_EQ(log[1], " rm /etc/.prod\r");  // the echo, without its line feed
  EXPECT_EQ(log[2], "tarvik# $");
  EXPECT_EQ(log[3], "tarvik# $");
  // The echo is not shown; the command is.
  EXPECT_EQ(Trace().find("rm /etc/.prod\r"), 0u);
  EXPECT_EQ(Count(Trace(), "rm /etc/.prod"), 1);
}

TEST_F(ExchangeTest, AnswerIsShownTwiceOnlyAfterFirstPassOutsideCleanUpWithoutDone) {
  RunContext& run = CurrentRun();
  struct Case {
    int firstpass, clean;
    const char* answer;
    int shown;
  };
  // The answer is shown twice only in the second case: firstpass 0, flag_clean 0, and no "DONE" in
  // the answer. Setting either flag, or adding "DONE", brings the count down to one.
  for (const Case& c : std::vector<Case>{{1, 0, "tarvik# ", 1},
                                         {0, 0, "tarvik# ", 2},
                                         {0, 1, "tarvik# ", 1},
                                         {0, 0, "umount DONE\r\ntarvik# ", 1}}) {
    // The trace is emptied before each case, so each count covers only that case's exchange.
    ResetTextBox(run.panel1.load(), PANEL_TRACE, "");
    run.firstpass = c.firstpass;
    run.flag_clean = c.clean;
    ScriptShell& shell = Script();
    shell.defaultReply = {{0.05, c.answer}};
    EXPECT_EQ(EnvoiCommande(run, "umount /mnt\r", {.timeout = 1}).code, kExchangeOk);
    EXPECT_EQ(Count(Trace(), "tarvik# $"), c.shown) << c.firstpass << c.clean << c.answer;
    // Closing the port lets the next Script() call attach a fresh shell and open the port again.
    CloseCom(kPort);
  }
}

TEST_F(ExchangeTest, NulBytesAreRemovedAndThePromptIsFoundInAnyCase) {
  RunContext& run = CurrentRun();
  ScriptShell& shell = Script();
  // The explicit length of 14 keeps the two NUL bytes. Built from a plain const char*, the string
  // would stop at the first NUL.
  shell.defaultReply = {{0.05, std::string("ok\r\nT\0AR\0VIK# ", 14)}};
  std::string buffer = "touch /etc/key.cfg\r";
  // The same buffer passes the command in and receives the answer. The answer comes back with its
  // NULs removed, and the mixed-case "TARVIK#" still counts as the prompt.
  EXPECT_EQ(EnvoiCommande(run, buffer, {.timeout = 1}, &buffer).code, kExchangeOk);
  EXPECT_EQ(buffer, "ok\r\nTARVIK# $");
  EXPECT_EQ(run.line.reponse.str().find('\0'), std::string::npos);
  EXPECT_EQ(shell.lines.size(), 1u) << "no prompt probe was needed";
}

TEST_F(ExchangeTest, MountErrorInAnyCaseGivesMinus66) {
  // The mount-error marker is matched whatever its letter case. All three spellings must give
  // kExchangeMountError.
  for (const char* marker : {"error:mount", "ERROR:MOUNT", "Error:Mount"}) {
    ScriptShell& shell = Script();
    shell.defaultReply = {{0.05, std::string("mount: ") + marker + " /dev/hd/sd0\r\ntarvik# "}};
    const Result result =
        EnvoiCommande(CurrentRun(), "mount -t ufsx /dev/hd/sd0 /mem\r", {.timeout = 2});
    EXPECT_EQ(result.code, kExchangeMountError) << marker;
    EXPECT_EQ(result.cause, &ResMontage);
    EXPECT_EQ(result.detail.at(0), "mount -t ufsx /dev/hd/sd0 /mem");
    EXPECT_NE(result.text.find(marker), std::string::npos) << "the answer still comes back";
    // Even when the mount error is reported, the port's time-out ends at 3 s.
    EXPECT_DOUBLE_EQ(GetComTime(kPort), 3.0);
    CloseCom(kPort);
  }
}

TEST_F(ExchangeTest, ShortAnswerIsLoggedOnceProbedAndCopiedBack) {
  RunContext& run = CurrentRun();
  ScriptShell& shell = Script();
  // The empty reply means this rule sends only the echo, so no prompt arrives and the exchange has
  // to probe for it.
  shell.On("rm /etc/key.cfg", {});  // echo only: the shell is not at its prompt
  std::string buffer = "rm /etc/key.cfg\r";
  EXPECT_EQ(EnvoiCommande(run, buffer, {.timeout = 1}, &buffer).code, kExchangeOk);
  // After the probe, the copied-back answer is only "$". The stored answer is " $\n".
  EXPECT_EQ(buffer, "$");
  EXPECT_EQ(run.line.reponse, " $\n");
  ASSERT_EQ(shell.lines.size(), 2u);
  EXPECT_EQ(shell.lines[1].second, "") << "the prompt probe sends an empty line";
  int dollarLines = 0;
  // Exactly one log line is a bare "$", so the short answer is logged once, not twice as in the
  // prompt case.
  for (const std::string& l : LogLines(Log())) dollarLines += (l == "$");
  EXPECT_EQ(dollarLines, 1);
}

TEST_F(ExchangeTest, MissingPromptAndFailedProbeGiveMinus1AndLeaveTheProbeTimeout) {
  ScriptShell& shell = Script();
  shell.On("rm /etc/key.cfg", {});
  // Passing false for echo means the probe line gets neither an echo nor an answer.
  shell.On("", {}, -1, false);  // the probe gets nothing at all
  const Result result = EnvoiCommande(CurrentRun(), "rm /etc/key.cfg\r", {.timeout = 1});
  // The missing prompt is reported as kExchangeNoPort, with ResInviteAbsente as the cause.
  EXPECT_EQ(result.code, kExchangeNoPort);
  EXPECT_EQ(result.cause, &ResInviteAbsente);
  EXPECT_EQ(result.detail.at(0), "rm /etc/key.cfg");
  // 5 s, two empty 1 s reads, the probe's echo read (1 s) and its 10 s read.
  EXPECT_NEAR(Now(), 18.0, 0.05);
  // This path leaves the port at the probe's 10 s time-out rather than at 3 s.
  EXPECT_DOUBLE_EQ(GetComTime(kPort), 10.0);
}

TEST_F(ExchangeTest, EchoModeLeavesWhatFollowsToTheCaller) {
  RunContext& run = CurrentRun();
  ScriptShell& shell = Script();
  shell.On("xmodem -r -k /dev/hd/hdc", {{0.02, "C"}});
  EXPECT_EQ(
      EnvoiCommande(run, "xmodem -r -k /dev/hd/hdc\r", {.timeout = 3, .mode = ExchangeMode::kEcho})
          .code,
      kExchangeOk);
  // Echo mode stores nothing in reponse. Only the echo is consumed.
  EXPECT_EQ(run.line.reponse, "");
  EXPECT_NEAR(Now(), 5.0, 0.01);
  EXPECT_DOUBLE_EQ(GetComTime(kPort), 3.0);
  // The "C" sent after the echo is still waiting on the port for the caller to read.
  EXPECT_EQ(ComRdByte(kPort), 'C');
}

TEST_F(ExchangeTest, ProgressModeEndsAfterALongChunkAndWaitsAfterPleaseWait) {
  RunContext& run = CurrentRun();
  ScriptShell& shell = Script();
  shell.On(
      "boot -e /dev/hd/hdc",
      {{0.05, "erase device /dev/hd/hdc (4096 KB)\r\nplease wait some seconds."}, {0.5, "...."}});
  EXPECT_EQ(
      EnvoiCommande(run, "boot -e /dev/hd/hdc\r", {.timeout = 300, .mode = ExchangeMode::kProgress})
          .code,
      kExchangeOk);
  // Progress mode stores the command, a CR LF and the first chunk, which is read in a single
  // piece.
  EXPECT_EQ(run.line.reponse,
            "boot -e /dev/hd/hdc\r\nerase device /dev/hd/hdc (4096 KB)\r\nplease wait some "
            "seconds.");
  EXPECT_NEAR(Now(), 11.0, 0.01);  // 5 s, then 6 s after "please wait some seconds"
  EXPECT_DOUBLE_EQ(GetComTime(kPort), 3.0);
  // The later "...." chunk is still unread, so the first byte waiting on the port is '.'.
  EXPECT_EQ(ComRdByte(kPort), '.') << "one chunk only was read";
}

TEST_F(ExchangeTest, ProgressModeReadsAgainAfterAShortChunkAndItsLine) {
  RunContext& run = CurrentRun();
  ScriptShell& shell = Script();
  // The chunks are spaced so that the exchange reads "abc.", then its line, then "def." and "ok".
  // Each piece is appended to reponse, as the expectation below spells out.
  shell.On("boot -e /dev/hd/hdd", {{0.05, "abc."}, {0.1, "line\n"}, {0.2, "def."}, {0.3, "ok"}});
  const Result result =
      EnvoiCommande(run, "boot -e /dev/hd/hdd\r", {.timeout = 2, .mode = ExchangeMode::kProgress});
  EXPECT_EQ(result.code, kExchangeOk);
  // The second chunk's line read times out and ends the mode; what it got is kept.
  EXPECT_EQ(run.line.reponse, "boot -e /dev/hd/hdd\r\nabc.\nlinedef.\nok");
  // The result's text is a copy of what reponse holds.
  EXPECT_EQ(result.text, run.line.reponse.str());
  EXPECT_NEAR(Now(), 7.0, 0.01);
}

TEST_F(ExchangeTest, ProgressModeKeepsTheTextOfAReadWithoutPoint) {
  RunContext& run = CurrentRun();
  ScriptShell& shell = Script();
  // The last chunk has no point. Its text must still reach both reponse and the log, where it
  // appears after a blank.
  shell.On("boot -e /dev/hd/hdb", {{0.05, "abc."}, {0.1, "x\n"}, {0.2, "erase ok\r\ntarvik# "}});
  EXPECT_EQ(
      EnvoiCommande(run, "boot -e /dev/hd/hdb\r", {.timeout = 2, .mode = ExchangeMode::kProgress})
          .code,
      kExchangeOk);
  EXPECT_NE(run.line.reponse.str().find("erase ok"), std::string::npos);
  EXPECT_NE(Log().find(" erase ok"), std::string::npos);
}

TEST_F(ExchangeTest, LoaderModeWithChoice0LeavesTheMenuUp) {
  RunContext& run = CurrentRun();
  ScriptShell& shell = Script();
  shell.On("m16lsh -r -f -p", {{0.05, "m16lsh: reset M16C, please wait some seconds\r\n"}});
  // In loader mode the exchange sends one bare CR, and that empty line is answered with the loader
  // menu.
  shell.On("", {{0.05, "full transparent mode\r\nmenu\r\nBL#2> "}});
  EXPECT_EQ(
      EnvoiCommande(run, "m16lsh -r -f -p\r", {.timeout = 10, .mode = ExchangeMode::kLoader}).code,
      kExchangeOk);
  // With choice 0, only the command and the one CR reach the shell, and the menu stays up.
  ASSERT_EQ(shell.lines.size(), 2u) << "nothing is written after the first \\r";
  EXPECT_NEAR(Now(), 21.0, 0.01);  // 5 s, the 10 s read, 6 s after "full transparent mode"
  EXPECT_DOUBLE_EQ(GetComTime(kPort), 3.0);
  // The "BL" of the menu's prompt is found in rep_buf.
  EXPECT_NE(run.line.rep_buf.str().find("BL"), std::string::npos);
}

TEST_F(ExchangeTest, LoaderModeWithChoice9LeavesTheMenu) {
  ScriptShell& shell = Script();
  shell.On("m16lsh -r -f -p", {});
  // This rule answers the first empty line only; a later empty line falls back to the default
  // prompt reply.
  shell.On("", {{0.05, "menu\r\nBL#2> "}}, 1);
  shell.On("9", {{0.05, "tarvik# "}});
  EXPECT_EQ(
      EnvoiCommande(CurrentRun(), "m16lsh -r -f -p\r",
                    {.timeout = 10, .choice = kLoaderExitChoice, .mode = ExchangeMode::kLoader})
          .code,
      kExchangeOk);
  // Four lines reach the shell: the command, the empty line, "9", and a final empty line.
  ASSERT_EQ(shell.lines.size(), 4u);
  EXPECT_EQ(shell.lines[2].second, "9");
  // The choice goes out as "9" followed by CR LF, and then a lone CR. The shell records that CR as
  // the fourth, empty line.
  EXPECT_EQ(shell.received.substr(shell.received.find('9')), "9\r\n\r");
  EXPECT_NE(Trace().find("9\r\n"), std::string::npos);
  // The log shows the choice's echo with a leading blank.
  EXPECT_NE(Log().find(" 9\r\r\n\r\n"), std::string::npos);
  // 5 s, 10 s read, 5 s after the choice, 10 s read.
  EXPECT_NEAR(Now(), 30.0, 0.01);
  EXPECT_DOUBLE_EQ(GetComTime(kPort), 3.0);
}

TEST_F(ExchangeTest, LoaderModeWithoutMenuNeedsThePrompt) {
  {
    ScriptShell& shell = Script();
    // The reset text contains no menu prompt. The default reply to the next empty line then
    // supplies the shell prompt, and the call succeeds.
    shell.On("m16lsh -r -f", {{0.05, "reset\r\n"}});
    EXPECT_EQ(
        EnvoiCommande(CurrentRun(), "m16lsh -r -f\r",
                      {.timeout = 10, .choice = kLoaderExitChoice, .mode = ExchangeMode::kLoader})
            .code,
        kExchangeOk);
    EXPECT_NEAR(Now(), 20.0, 0.01);  // 5 s, 10 s read, 5 s wait
    EXPECT_EQ(shell.lines.size(), 2u);
    CloseCom(kPort);
  }
  ScriptShell& shell = Script();
  shell.On("m16lsh -r -f", {{0.05, "reset\r\n"}});
  // The probe now gets no echo and no answer, which gives kExchangeLoaderLost.
  shell.On("", {}, -1, false);
  const Result lost =
      EnvoiCommande(CurrentRun(), "m16lsh -r -f\r",
                    {.timeout = 10, .choice = kLoaderExitChoice, .mode = ExchangeMode::kLoader});
  EXPECT_EQ(lost.code, kExchangeLoaderLost);
  EXPECT_EQ(lost.cause, &XfInviteChargeur);
  EXPECT_EQ(lost.detail, std::vector<std::string>{"m16lsh -r -f"});
  // Failing this way leaves the port at the call's own 10 s time-out.
  EXPECT_DOUBLE_EQ(GetComTime(kPort), 10.0) << "the early -99 leaves the call's time-out";
}

TEST_F(ExchangeTest, M16lshNeedsTheMenuAndChoice9) {
  struct Case {
    bool menu;
    int choice, result;
    const MessageTable* cause;
  };
  // Only the menu together with choice 9 succeeds. Choice 0 leaves the menu up (ResMenuLaisse),
  // and a missing menu gives ResMenuAbsent.
  for (const Case& c : std::vector<Case>{{true, 9, kExchangeOk, nullptr},
                                         {true, 0, kExchangeLoaderLost, &ResMenuLaisse},
                                         {false, 9, kExchangeLoaderLost, &ResMenuAbsent}}) {
    ScriptShell& shell = Script();
    shell.On("m16lsh -r -f -p", {{0.05, "m16lsh: reset M16C, please wait some seconds\r\n"}});
    // Only the first empty line gets this answer, with or without the menu depending on the case.
    shell.On("", {{0.05, c.menu ? "full transparent mode\r\nBL#2> " : "..."}}, 1);
    shell.On("9", {{0.05, "tarvik# "}});
    const Result result =
        EnvoiCommande_m16lsh(CurrentRun(), "m16lsh -r -f -p\r", {.timeout = 3, .choice = c.choice});
    EXPECT_EQ(result.code, c.result) << c.menu << c.choice;
    EXPECT_EQ(result.cause, c.cause) << c.menu << c.choice;
    EXPECT_DOUBLE_EQ(GetComTime(kPort), 3.0);
    // The "9" and its CR LF are sent only in the successful case.
    EXPECT_EQ(Count(shell.received, "9\r\n"), c.result == kExchangeOk ? 1 : 0);
    CloseCom(kPort);
  }
}

TEST_F(ExchangeTest, LongAnswersAreCutToTheBuffers) {
  RunContext& run = CurrentRun();
  ScriptShell& shell = Script();
  shell.On("m16lsh -r -f -p", {});
  // The three chunks add up to 3000 bytes, far more than the buffers can hold.
  shell.On("", {{0.05, std::string(1000, 'x')},
                {0.1, std::string(1000, 'y')},
                {0.2, std::string(1000, 'z')}});
  EXPECT_EQ(
      EnvoiCommande_m16lsh(run, "m16lsh -r -f -p\r", {.timeout = 3, .choice = kLoaderExitChoice})
          .code,
      kExchangeLoaderLost);
  // reponse stops at 999 characters and still begins with the command and CR LF.
  EXPECT_EQ(run.line.reponse.size(), 999u);
  EXPECT_EQ(run.line.reponse.str().substr(0, 17), "m16lsh -r -f -p\r\n");
}

// The operator's sentence is the catalogue's text with the particulars in its markers, in the run's
// language; the particulars the markers do not take follow the cause.
TEST(ResultSentence, FillsTheMarkersInTheRunsLanguageAndAppendsTheRest) {
  RunContext& run = CurrentRun();
  test::FreshRun();
  for (const int language : {0, 1, 2}) {
    // The same expectations must hold for each of the languages 0, 1 and 2.
    run.langue = language;
    // XfBlocRefuse's markers take both particulars, so nothing is appended after the text.
    EXPECT_EQ(Sentence(run, Failed(-1, XfBlocRefuse, {"3", "6"})),
              MsgWith(XfBlocRefuse, {"3", "6"}));
    // XfAnnule's markers take none of the particulars, so they follow the text after ": ",
    // separated by ", ".
    EXPECT_EQ(Sentence(run, Failed(-4, XfAnnule, {"a", "b"})), Msg(XfAnnule) + ": a, b");
  }
  // A passed result gives an empty sentence, whatever its answer text.
  EXPECT_EQ(Sentence(run, Passed("tarvik# $")), "");
  // An answer goes into a detail on one line, and cut.
  EXPECT_EQ(Seen(std::string("a\r\n\0b\t\tc  ", 10)), "a b c");
  // An answer longer than kSeenLength is cut to that length, and "..." is appended.
  EXPECT_EQ(Seen(std::string(200, 'x')), std::string(kSeenLength, 'x') + "...");
}

TEST(TraducReponse, KeepsMarkersUpToTheFirstHash) {
  RunContext& run = CurrentRun();
  test::FreshRun();
  run.line.reponse = " ls -al\r\n-rw-r--r--  1 root  120 .setup\r\ntarvik#2 after";
  // The return value is the number of characters kept. The 47 characters before the first '#'
  // include 8 blanks, 2 CRs and 2 LFs; dropping those 12 leaves 35.
  EXPECT_EQ(traduc_reponse(run.line), 35);
  EXPECT_EQ(run.line.rep_buf, "ls-al-rw-r--r--1root120.setuptarvik");
}

TEST(TraducReponse, WithoutHashConsidersExactly133Characters) {
  RunContext& run = CurrentRun();
  test::FreshRun();
  run.line.reponse = std::string(132, 'a') + "bc" + std::string(50, 'd');
  // With no '#', only the first 133 characters are considered: 132 'a' and one 'b'. The 'c' and
  // the 'd' run are ignored.
  EXPECT_EQ(traduc_reponse(run.line), 133);
  EXPECT_EQ(run.line.rep_buf, std::string(132, 'a') + "b");
  run.line.reponse = "";
  // An empty answer gives 0 and an empty rep_buf.
  EXPECT_EQ(traduc_reponse(run.line), 0);
  EXPECT_EQ(run.line.rep_buf, "");
}

}  // namespace
}  // namespace rl::test

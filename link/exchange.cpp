// The shell command exchange. The shell echoes every command line, answers, and comes back to a
// prompt that holds "tarvik#" and never a "$": reads that end at "$" therefore normally last until
// their count is reached or the time-out runs out, which is how the instrument is paced.
#include "link/exchange.h"

#include <algorithm>
#include <string>

#include "link/boot.h"
#include "link/chatter.h"
#include "link/line_lock.h"
#include "link/shell_protocol.h"
#include "link/trace.h"
#include "platform/clock.h"
#include "platform/serial.h"
#include "platform/text.h"
#include "shell/catalogue.h"
#include "shell/log.h"
#include "shell/run_context.h"

namespace rl {
namespace {

constexpr int kLineFeed = '\n';
constexpr int kDollar = '$';
constexpr int kPoint = '.';

constexpr int kEchoMax = 100;             // the echo read
constexpr int kAnswerSize = 1000;         // the exchange's own answer buffer
constexpr int kLineMax = 100;             // the line read after a short progress chunk
constexpr int kShortChunk = 30;           // a progress chunk below this is followed by a line read
constexpr double kAfterCommand = 5.0;     // the shell needs this before its echo is read
constexpr double kPleaseWait = 6.0;       // after "please wait some seconds"
constexpr double kLoaderSettle = 5.0;     // after the loader's menu choice or a missing menu
constexpr double kM16lshSettle = 1.0;     // after the first "\r" to the loader tool
constexpr int kM16lshReads = 5;
constexpr char kExitChoice[] = "9\r\n";  // kLoaderExitChoice as typed to the loader tool

// Room for the "$" that closes a kept answer.
constexpr int kAnswerRead = static_cast<int>(Text<kAnswerSize>::kCapacity) - 1;

std::string Cat(std::string_view a, std::string_view b, std::string_view c = {}) {
  std::string s;
  s.reserve(a.size() + b.size() + c.size());
  s.append(a).append(b).append(c);
  return s;
}

// "$"-terminated read of up to `max` characters, done once more when nothing at all came; NUL
// bytes removed and "$" put back. Never longer than the exchange's answer buffer.
std::string ReadUpToDollar(int port, int max) {
  const int want = std::clamp(max, 0, kAnswerRead);
  std::string raw;
  int count = ComRdTerm(port, raw, want, kDollar);
  if (count <= 0) {
    raw.clear();
    count = ComRdTerm(port, raw, want, kDollar);
  }
  Text<kAnswerSize> kept(WithoutNul(raw));
  kept += '$';
  return kept.str();
}

// Writes "\r" and looks for the prompt once more after the loader tool. Nothing is shown or logged.
bool PromptRecoveryRead(int port, int maxLen) {
  ComWrt(port, "\r");
  return ContainsNoCase(ReadUpToDollar(port, maxLen), kPrompt);
}

// A read of up to 1000 characters within the standing time-out, kept in reponse and condensed.
std::string ReadLoaderScreen(RunContext& run, int port) {
  Line& line = run.line;
  std::string text;
  ComRd(port, text, kAnswerSize);
  line.reponse = text;
  traduc_reponse(line);
  Trace(run, Cat(text, "\n"));
  Write_Log(run, Cat(text, "\n"));
  return text;
}

// The loader tool was left (or not started) and the shell did not come back.
Result LoaderLost(std::string_view command) {
  return Failed(kExchangeLoaderLost, XfInviteChargeur, {CommandLine(command)});
}

// Leaves the co-processor loader's menu and checks that the shell came back; false when it did
// not, and the caller then leaves the time-out as the recovery read set it.
bool LoaderExitDialogue(RunContext& run, int port, int maxLen) {
  FlushInQ(port);
  FlushOutQ(port);
  ComWrt(port, kExitChoice);
  Trace(run, kExitChoice);
  Write_Log(run, Cat(" ", kExitChoice, "\n"));
  Delay(kLoaderSettle);
  FlushInQ(port);
  FlushOutQ(port);

  ComWrt(port, "\r");
  std::string text = ReadLoaderScreen(run, port);
  if (ContainsNoCase(text, kPrompt)) {
    text += '$';
    Write_Log(run, Cat(" ", text, "\n"));
    Trace(run, Cat(text, "\n"));
    return true;
  }
  return PromptRecoveryRead(port, maxLen);
}

Result ModePrompt(RunContext& run, int port, std::string_view command, std::string* answer,
                  int maxLen) {
  Line& line = run.line;
  const std::string kept = ReadUpToDollar(port, maxLen);
  // A bare "$" (or little more) carries nothing worth showing twice.
  if (kept.size() > 3) {
    Trace(run, Cat(kept, "\n"));
    Write_Log(run, Cat(kept, "\n"));
  }
  Trace(run, "\n");

  if (!ContainsNoCase(kept, kPrompt) && ModeBoot(run, BootProbe::kCarriageReturn) < 0)
    return Failed(kExchangeNoPort, ResInviteAbsente, {CommandLine(command), Seen(kept)});

  if (!ContainsNoCase(kept, "done") && run.flag_clean.load() == 0 && run.firstpass.load() == 0)
    Trace(run, Cat(kept, "\n"));
  run.reporter.Refresh();

  const bool mountError = ContainsNoCase(kept, "error:mount");
  Write_Log(run, Cat(kept, "\n"));
  line.reponse = Cat(" ", kept, "\n");
  if (answer != nullptr) *answer = kept;
  if (mountError) return Failed(kExchangeMountError, ResMontage, {CommandLine(command)});
  return Passed();
}

Result ModeProgress(RunContext& run, int port, std::string_view command, double timeout) {
  Line& line = run.line;
  const double limit = kProgressTimeouts * timeout;
  const double deadline = CurrentClock().Now() + limit;
  ChatterTrace chatter;
  for (;;) {
    if (!chatter.Exhausted()) Trace(run, "\n");
    std::string chunk;
    const int count = ComRdTerm(port, chunk, kAnswerSize, kPoint);
    if (GetRs232Err() < 0) {
      // No "." within the time-out: whatever did arrive (the end of the erase output) is still
      // kept in the log and in reponse, where the caller searches it.
      const bool shown = !chatter.Exhausted();
      const std::string_view kept = chatter.Take(chunk);
      if (shown) {
        Trace(run, "\n");
        Write_Log(run, Cat(" ", kept, "\n"));
      }
      line.reponse += chunk;
      chatter.Finish(run);
      return Passed();
    }
    if (count < kAnswerSize) {
      // The "." that ended the read goes back at the end of the chunk; an empty chunk stays empty.
      if (chunk.empty()) {
        chatter.Count(1);
      } else {
        chunk += '.';
      }
    }
    if (const std::string_view shown = chatter.Take(chunk); !shown.empty()) {
      Trace(run, Cat(shown, "\n"));
      Write_Log(run, Cat(shown, "\n"));
    }
    line.reponse += chunk;

    bool lineRead = false;
    if (static_cast<int>(chunk.size()) < kShortChunk) {
      std::string text;
      ComRdTerm(port, text, kLineMax, kLineFeed);
      lineRead = GetRs232Err() >= 0;
      const bool shown = !chatter.Exhausted();
      const std::string_view kept = chatter.Take(text);
      if (lineRead && text.size() < static_cast<std::size_t>(kLineMax)) chatter.Count(1);
      if (shown) Write_Log(run, Cat(" ", kept));
      line.reponse += Cat("\n", text);
    }
    if (ContainsNoCase(chunk, "please wait some seconds")) Delay(kPleaseWait);
    if (!lineRead) {
      chatter.Finish(run);
      return Passed();
    }
    if (CurrentClock().Now() >= deadline) {
      chatter.Finish(run);
      Result stuck = Failed(kExchangeNoEnd, EchProgressionSansFin,
                            {CommandLine(command), std::to_string(static_cast<int>(limit))});
      Write_LogLine(run, Sentence(run, stuck));
      return stuck;
    }
  }
}

Result ModeLoader(RunContext& run, int port, std::string_view command, int maxLen, int choice,
                  bool* recoveryFailed) {
  Line& line = run.line;
  ComWrt(port, "\r");
  const std::string text = ReadLoaderScreen(run, port);
  if (ContainsNoCase(text, "please wait some seconds") ||
      ContainsNoCase(text, "full transparent mode"))
    Delay(kPleaseWait);

  if (ContainsNoCase(line.rep_buf, "BL")) {
    if (choice != kLoaderExitChoice) return Passed();  // the caller drives the menu itself
    *recoveryFailed = !LoaderExitDialogue(run, port, maxLen);
    return *recoveryFailed ? LoaderLost(command) : Passed();
  }
  Delay(kLoaderSettle);
  if (ContainsNoCase(text, kPrompt)) return Passed();
  if (PromptRecoveryRead(port, maxLen)) return Passed();
  *recoveryFailed = true;
  return LoaderLost(command);
}

Result Exchange(RunContext& run, std::string_view command, std::string* answer,
                const ExchangeOptions& options) {
  Line& line = run.line;
  const double timeout = options.timeout;
  const int port = line.portCom.load();
  if (port == 0) return Failed(kExchangeNoPort, ResAucunPort, {CommandLine(command)});
  // The window's close handling may send its own commands while the worker runs: one exchange
  // at a time on the line.
  const LineGuard held = HoldLine(line);

  Trace(run, command);
  Write_Log(run, Cat(command, "\n"));
  ComWrt(port, command);
  SetComTime(port, timeout);
  Delay(kAfterCommand);

  std::string echo;
  ComRdTerm(port, echo, kEchoMax, kLineFeed);
  Write_Log(run, Cat(" ", echo, "\n"));
  line.reponse = Cat(echo, "\n");

  Result result;
  bool recoveryFailed = false;
  switch (options.mode) {
    case ExchangeMode::kPrompt:
      result = ModePrompt(run, port, command, answer, options.maxLength);
      // The prompt probe has left its own time-out behind.
      if (result.code == kExchangeNoPort) recoveryFailed = true;
      break;
    case ExchangeMode::kEcho:
      line.reponse.clear();
      break;
    case ExchangeMode::kProgress:
      result = ModeProgress(run, port, command, timeout);
      break;
    case ExchangeMode::kLoader:
      result = ModeLoader(run, port, command, options.maxLength, options.choice, &recoveryFailed);
      break;
  }
  if (!recoveryFailed) SetComTime(port, kStandingTimeout);
  result.text = line.reponse.str();
  return result;
}

}  // namespace

Result EnvoiCommande(RunContext& run, std::string_view commande, const ExchangeOptions& options) {
  return Exchange(run, commande, nullptr, options);
}

Result EnvoiCommande(RunContext& run, std::string_view commande, const ExchangeOptions& options,
                     std::string* answer) {
  // The line is sent from a copy: the answer may go into the command's own buffer. Only the
  // prompt mode keeps an answer to copy back.
  const std::string command(commande);
  return Exchange(run, command, options.mode == ExchangeMode::kPrompt ? answer : nullptr, options);
}

Result EnvoiCommande_m16lsh(RunContext& run, std::string_view commande,
                            const ExchangeOptions& options) {
  Line& line = run.line;
  const double timeout = options.timeout;
  const int port = line.portCom.load();
  if (port == 0) return Failed(kExchangeNoPort, ResAucunPort, {CommandLine(commande)});
  const LineGuard held = HoldLine(line);

  FlushInQ(port);
  FlushOutQ(port);
  Trace(run, commande);
  Write_Log(run, Cat(commande, "\n"));
  ComWrt(port, commande);
  Delay(kAfterCommand);
  SetComTime(port, timeout);

  std::string echo;
  ComRdTerm(port, echo, kEchoMax, kLineFeed);
  Write_Log(run, Cat(" ", echo, "\n"));
  Trace(run, Cat(echo, "\n", "\n"));
  line.reponse = Cat(echo, "\n");

  ComWrt(port, "\r");
  Delay(kM16lshSettle);

  bool menu = false;
  for (int i = 0; i < kM16lshReads && !menu; ++i) {
    std::string raw;
    if (ComRd(port, raw, kAnswerSize) < 1) continue;
    const std::string text = WithoutNul(raw);
    Trace(run, Cat(text, "\n"));
    Write_Log(run, Cat(text, "\n"));
    line.reponse += text;
    traduc_reponse(line);
    menu = ContainsNoCase(line.reponse, "BL");
  }

  // Without the exit choice the tool is left in its menu, which this exchange does not count as
  // having gone through.
  Result result =
      Failed(kExchangeLoaderLost, ResMenuAbsent, {CommandLine(commande), Seen(line.reponse)});
  bool recoveryFailed = false;
  if (menu && options.choice != kLoaderExitChoice) {
    result = Failed(kExchangeLoaderLost, ResMenuLaisse, {CommandLine(commande)});
  } else if (menu) {
    recoveryFailed = !LoaderExitDialogue(run, port, options.maxLength);
    result = recoveryFailed ? LoaderLost(commande) : Passed();
  }
  if (!recoveryFailed) SetComTime(port, kStandingTimeout);
  result.text = line.reponse.str();
  return result;
}

int traduc_reponse(Line& line) {
  line.rep_buf.clear();
  const std::string& src = line.reponse.str();
  const std::size_t hash = src.find('#');
  // Without a "#", the first 133 characters are considered.
  const std::size_t last = (hash == std::string::npos) ? 132 : hash;
  const std::size_t end = std::min(src.size(), last + 1);
  int kept = 0;
  for (std::size_t i = 0; i < end; ++i) {
    const char c = src[i];
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == ':' || c == '/' || c == '+' || c == '=' ||
                      c == '*';
    if (keep) {
      line.rep_buf += c;
      ++kept;
    }
  }
  return kept;
}

}  // namespace rl

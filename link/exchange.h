// The shell command exchange: every command to the instrument's shell goes through EnvoiCommande.
#pragma once

#include <string>
#include <string_view>

#include "link/result.h"
#include "link/shell_protocol.h"
#include "shell/run_context.h"

namespace rl {

// Result codes
constexpr int kExchangeOk = 0;
constexpr int kExchangeNoPort = -1;      // also: prompt missing and the prompt probe failed
constexpr int kExchangeNoEnd = -2;       // mode 2: the progress output outlasted its bound
constexpr int kExchangeMountError = -66;
constexpr int kExchangeLoaderLost = -99;

// The progress output of an erase may last this many times the command's own time-out; beyond
// that the far end is taken as stuck in its output, not slow.
constexpr double kProgressTimeouts = 2.0;

// How the answer to a command is collected. The values are the mode numbers the exchange has
// always been known by (the tool's --mode takes them).
enum class ExchangeMode {
  kPrompt = 0,    // the answer up to the prompt
  kEcho = 1,      // the echo only: the caller reads what follows (an XMODEM receiver's start)
  kProgress = 2,  // the progress output of an erase
  kLoader = 3,    // the co-processor loader tool's screen, its menu left or kept
};

// Every command's answer fits in this many characters; the copied-back queries are sized for it.
constexpr int kAnswerLength = 100;

struct ExchangeOptions {
  double timeout;                 // seconds; bounds every read of the exchange
  int maxLength = kAnswerLength;  // the count asked of the "$"-terminated reads (prompt, loader)
  int choice = 0;                 // loader only: kLoaderExitChoice leaves the tool's menu
  ExchangeMode mode = ExchangeMode::kPrompt;
};

// `commande` is the whole shell line, "\r" included, sent on `run.line`, e.g.
//   EnvoiCommande(run, "rm /etc/.prod\r", {.timeout = 1});
// The run also says how much of the answer the trace shows: in an update past its first restart
// (flag_clean and firstpass both 0) the prompt's answer is shown once more.
// The result's code is one of the kExchange codes, its text the answer the exchange kept (what it
// leaves in the line's reponse), its cause and detail why it did not go through (the command, and
// the answer seen where there was one).
Result EnvoiCommande(RunContext& run, std::string_view commande, const ExchangeOptions& options);
// Copy-back, for a query whose answer the caller parses (prompt mode): when the exchange reached
// its end, `*answer` receives the kept answer, ending with "$"; otherwise it is left as it was.
// `answer` may be the command's own buffer, as the queries keep it.
Result EnvoiCommande(RunContext& run, std::string_view commande, const ExchangeOptions& options,
                     std::string* answer);

// Starts the co-processor loader tool on `run.line` and walks its menu; the mode is not used (this
// is always the loader tool). The result as EnvoiCommande's.
Result EnvoiCommande_m16lsh(RunContext& run, std::string_view commande,
                            const ExchangeOptions& options);

// Condenses line.reponse into line.rep_buf; returns the number of characters kept.
int traduc_reponse(Line& line);

}  // namespace rl

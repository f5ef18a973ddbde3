// Probes of the instrument's configuration directory "/etc".
#include "inventory/probes.h"

#include <string>

#include "link/boot.h"
#include "link/exchange.h"
#include "link/shell_protocol.h"
#include "link/trace.h"
#include "platform/clock.h"
#include "platform/serial.h"
#include "platform/text.h"
#include "shell/log.h"
#include "shell/run_context.h"

namespace rl {
namespace {

constexpr int kCollect = 2000;
constexpr double kListingTimeout = 10.0;

// "cd /etc" then "ls -al": the listing, and the count its read returned.
int ListEtc(int port, std::string* listing) {
  std::string scratch;
  ComWrt(port, "cd /etc\r");
  ComRd(port, scratch, kCollect);
  ComWrt(port, "ls -al\r");
  listing->clear();
  return ComRd(port, *listing, kCollect);
}

// "MM-DD-YYYY" and "HH:MM:SS" give "date MMDDhhmmYYYY\r": the shell's date takes no seconds.
std::string ClockCommand(std::string_view date, std::string_view time) {
  auto part = [](std::string_view s, std::size_t pos, std::size_t len) {
    return pos < s.size() ? std::string(s.substr(pos, len)) : std::string();
  };
  return "date " + part(date, 0, 2) + part(date, 3, 2) + part(time, 0, 2) + part(time, 3, 2) +
         part(date, 6, 4) + "\r";
}

}  // namespace

int Lect_way(RunContext& run, std::string_view pattern) {
  const int port = run.line.portCom.load();
  FlushBoth(port);
  // The clock is set to the moment the probe started, not to when the listing has been read.
  run.heurecom = TimeStr();
  run.datecom = DateStr();
  SetComTime(port, kListingTimeout);

  std::string listing;
  if (ListEtc(port, &listing) <= 0 && ModeBoot(run, BootProbe::kCarriageReturn) <= 0) return -1;

  SetComTime(port, kStandingTimeout);
  listing = WithoutNul(listing);
  listing += '$';
  if (!ContainsNoCase(listing, kPrompt)) {
    // The shell is not at its prompt: nothing was confirmed and the clock was not set.
    Write_Log(run, " " + listing + "\n");
    return -1;
  }
  if (ContainsNoCase(listing, "cannot")) {
    Write_Log(run, " " + listing + "\n");
    return -1;
  }

  run.line.rep_buf.clear();
  run.line.reponse = listing;
  traduc_reponse(run.line);
  Trace(listing + "\n");
  Write_Log(run, run.line.rep_buf.str() + "\n");
  if (!ContainsNoCase(run.line.rep_buf, pattern)) return -1;

  const std::string command = ClockCommand(run.datecom, run.heurecom);
  ComWrt(port, command);
  Write_Log(run, command + "\n");
  std::string raw;
  const int count = ComRd(port, raw, kCollect);
  Write_Log(run, " " + raw);
  if (count <= 0) return -1;

  std::string answer = WithoutNul(raw);
  answer += '$';
  Trace(answer + "\n");
  Write_Log(run, answer + "\n");
  return ContainsNoCase(answer, kPrompt) ? 0 : -1;
}

int Lect_Presence_adj(RunContext& run) {
  const int port = run.line.portCom.load();
  FlushBoth(port);
  SetComTime(port, kStandingTimeout);
  std::string listing;
  ListEtc(port, &listing);
  // The instrument writes the name in lower case; anything else is not its adjustment file.
  if (listing.find(".adjust") != std::string::npos) {
    Trace(std::string("\n") + kSeparatorDots + "\n");
    return 0;
  }
  Write_Log(run, " " + listing);
  return -1;
}

}  // namespace rl

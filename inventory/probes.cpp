// Probes of the instrument's configuration directory "/etc".
#include "inventory/probes.h"

#include <string>

#include "link/boot.h"
#include "link/exchange.h"
#include "link/result.h"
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

constexpr int kNotConfirmed = -1;
constexpr int kCollect = 2000;
constexpr std::string_view kListing = "ls -al";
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

Result Lect_way(RunContext& run, std::string_view pattern) {
  const int port = run.line.portCom.load();
  FlushBoth(port);
  // The clock is set to the moment the probe started, not to when the listing has been read.
  run.heurecom = TimeStr();
  run.datecom = DateStr();
  SetComTime(port, kListingTimeout);

  std::string listing;
  if (ListEtc(port, &listing) <= 0 && ModeBoot(run, BootProbe::kCarriageReturn) <= 0)
    return Failed(kNotConfirmed, ResSansReponse, {"cd /etc; ls -al"});

  SetComTime(port, kStandingTimeout);
  listing = WithoutNul(listing);
  listing += '$';
  if (!ContainsNoCase(listing, kPrompt)) {
    // The shell is not at its prompt: nothing was confirmed and the clock was not set.
    Write_Log(run, " " + listing + "\n");
    return Failed(kNotConfirmed, ResInviteAbsente, {std::string(kListing), Seen(listing)});
  }
  if (ContainsNoCase(listing, "cannot")) {
    Write_Log(run, " " + listing + "\n");
    return Failed(kNotConfirmed, ResRefusShell, {std::string(kListing), Seen(listing)});
  }

  run.line.rep_buf.clear();
  run.line.reponse = listing;
  traduc_reponse(run.line);
  Trace(run, listing + "\n");
  Write_Log(run, run.line.rep_buf.str() + "\n");
  if (!ContainsNoCase(run.line.rep_buf, pattern))
    return Failed(kNotConfirmed, ResSansChamp, {std::string(kListing), std::string(pattern)});

  const std::string command = ClockCommand(run.datecom, run.heurecom);
  ComWrt(port, command);
  Write_Log(run, command + "\n");
  std::string raw;
  const int count = ComRd(port, raw, kCollect);
  Write_Log(run, " " + raw);
  if (count <= 0) return Failed(kNotConfirmed, ResSansReponse, {CommandLine(command)});

  std::string answer = WithoutNul(raw);
  answer += '$';
  Trace(run, answer + "\n");
  Write_Log(run, answer + "\n");
  if (!ContainsNoCase(answer, kPrompt))
    return Failed(kNotConfirmed, ResInviteAbsente, {CommandLine(command), Seen(answer)});
  return Passed();
}

Result Lect_Presence_adj(RunContext& run) {
  const int port = run.line.portCom.load();
  FlushBoth(port);
  SetComTime(port, kStandingTimeout);
  std::string listing;
  ListEtc(port, &listing);
  // The instrument writes the name in lower case; anything else is not its adjustment file.
  constexpr std::string_view kAdjustment = ".adjust";
  if (listing.find(kAdjustment) != std::string::npos) {
    Trace(run, std::string("\n") + kSeparatorDots + "\n");
    return Passed();
  }
  Write_Log(run, " " + listing);
  return Failed(kNotConfirmed, ResSansChamp, {std::string(kListing), std::string(kAdjustment)});
}

}  // namespace rl

// Reading the versions, serial number and model the instrument holds. Version fields sit at fixed
// positions of the compacted answer (its letters and digits only), so the echo of the command line
// and the file's own text decide where they are.
#include "inventory/versions.h"

#include <atomic>
#include <cstdio>
#include <string>
#include <string_view>

#include "link/boot.h"
#include "link/exchange.h"
#include "link/shell_protocol.h"
#include "link/trace.h"
#include "platform/checked_number.h"
#include "platform/clock.h"
#include "platform/serial.h"
#include "platform/text.h"
#include "shell/catalogue.h"
#include "shell/log.h"
#include "shell/run_context.h"

namespace rl {
namespace {

constexpr int kNotRead = -1;
constexpr int kCollect = 2000;
constexpr int kCatCollect = 1000;
constexpr double kIdm16cTimeout = 5.0;
constexpr double kOdPause = 2.0;

struct Triplet {
  int v, r, b;
};
constexpr Triplet kMinBoot{3, 0, 0};
constexpr Triplet kMinAppli{2, 2, 0};
constexpr Triplet kMinData{1, 0, 9};
constexpr Triplet kMinM16C{1, 4, 20};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Writes a command line and collects what arrives within the standing time-out.
int WriteAndCollect(int port, std::string_view line, std::string* out, int count) {
  ComWrt(port, line);
  out->clear();
  return ComRd(port, *out, count);
}

// The letters and digits of `text`, written from the start of the line's rep_buf.
void Compact(Line& line, std::string_view text) {
  line.rep_buf.clear();
  for (char c : text)
    if (IsDigit(c) || IsLetter(c)) line.rep_buf += c;
}

// Converts up to `width` digits at `pos` of the compacted text. A field that does not begin with
// a digit leaves the variable as it was.
void ReadField(const Line& line, std::size_t pos, std::size_t width, std::atomic<int>& var) {
  const std::string& s = line.rep_buf.str();
  if (pos >= s.size() || !IsDigit(s[pos])) return;
  int value = 0;
  for (std::size_t i = pos; i < s.size() && i < pos + width && IsDigit(s[i]); ++i)
    value = value * 10 + (s[i] - '0');
  var = value;
}

bool Below(int v, int r, int b, const Triplet& min) {
  if (v != min.v) return v < min.v;
  if (r != min.r) return r < min.r;
  return b < min.b;
}

std::string Numbers(int v, int r, int b) {
  // Built by appending: g++ 12 at -O3 takes the chain of temporaries for an overlapping copy.
  std::string text;
  for (const int n : {v, r, b}) {
    text += ' ';
    text += std::to_string(n);
  }
  return text;
}

// Directory command and listing; when the listing brings nothing the prompt is asked for once.
bool EnterDirectory(RunContext& run, int port, std::string_view directoryCommand) {
  std::string scratch;
  WriteAndCollect(port, directoryCommand, &scratch, kCollect);
  if (WriteAndCollect(port, "ls -al\r", &scratch, kCollect) > 0) return true;
  return ModeBoot(run, BootProbe::kCarriageReturn) > 0;
}

// Neither the listing nor the prompt probe after it brought anything.
Result NoListing(std::string_view directoryCommand) {
  return Failed(kNotRead, ResSansReponse, {CommandLine(directoryCommand) + "; ls -al"});
}

// A reading stopped by the exchange it made: its cause, with the reader's own code.
Result NotRead(Result exchange) {
  exchange.code = kNotRead;
  return exchange;
}

// Offset of the prompt in `text`, or npos.
std::size_t PromptOffset(std::string_view text) {
  const std::size_t length = std::string_view(kPrompt).size();
  for (std::size_t i = 0; i + length <= text.size(); ++i)
    if (ContainsNoCase(text.substr(i, length), kPrompt)) return i;
  return std::string_view::npos;
}

// What the shell said before its prompt: the answer to the command. What follows the prompt
// belongs to no command of ours and is never read as a field.
std::string_view BeforePrompt(std::string_view text) { return text.substr(0, PromptOffset(text)); }

// The entry "key=value" of a setup file as "btb" prints it: the value runs to the end of its line.
// `line` receives the entry as it came (for the log), `value` the text after "=".
bool FindEntry(std::string_view answer, std::string_view key, std::string_view* line,
               std::string_view* value) {
  const std::size_t at = answer.find(key);
  if (at == std::string_view::npos) return false;
  *line = answer.substr(at, answer.find_first_of("\r\n$", at) - at);
  *value = line->substr(key.size());
  return true;
}

// A figure of the setup file, in decimal as the instrument writes it. The whole value must be one
// number that an int holds: a wrapped or cut figure could pass for a real model or serial number.
NumberFault ReadEntryNumber(std::string_view value, int* number) {
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  return ParseInteger(value, number, 0);
}

// The log line of a figure that was refused: the key, the entry as it came, what is done with it.
void LogRefused(RunContext& run, NumberFault fault, std::string_view key, std::string_view line,
                std::string_view effect) {
  const MessageTable& why = fault == NumberFault::kOutOfRange ? LogTropGrand : LogPasUnNombre;
  Write_LogLine(run, " " + MsgWith(why, {key, line, effect}) + "\n");
}

// A query whose answer is copied back. The answer is only there when the exchange reached its
// end; otherwise the buffer would still hold the command, which names the key it asks for.
Result Query(RunContext& run, std::string& buffer, double timeout) {
  return EnvoiCommande(run, buffer, {.timeout = timeout}, &buffer);
}

// A mount error still brings the answer.
bool Answered(const Result& query) { return query.ok() || query.code == kExchangeMountError; }

struct BuildReader {
  const char* directoryCommand;
  const char* query;
  bool appli;
  std::atomic<int>& v;
  std::atomic<int>& r;
  std::atomic<int>& b;
  std::atomic<int>& flag;
  Triplet min;
};

Result ReadBuild(RunContext& run, const BuildReader& rd) {
  const int port = run.line.portCom.load();
  FlushBoth(port);
  SetComTime(port, kStandingTimeout);
  if (!EnterDirectory(run, port, rd.directoryCommand)) return NoListing(rd.directoryCommand);

  ComWrt(port, rd.query);
  Write_Log(run, std::string(rd.appli ? " " : "") + rd.query + "\n");
  std::string answer;
  ComRd(port, answer, kCatCollect);
  Write_Log(run, " " + answer);

  const std::size_t prompt = PromptOffset(answer);
  if (prompt == std::string::npos) {
    Write_Log(run, " " + answer);
    return Failed(kNotRead, ResInviteAbsente, {CommandLine(rd.query), Seen(answer)});
  }
  const std::string_view reply = std::string_view(answer).substr(0, prompt);
  // A missing build file is an answer: the versions stay as they were.
  if (ContainsNoCase(reply, "cannot")) {
    Write_Log(run, " " + answer);
    return Passed();
  }

  // The echoed "cat" line gives the first 14 characters; the ".build" text follows.
  Compact(run.line, reply);
  ReadField(run.line, 21, 2, rd.v);
  ReadField(run.line, 24, 2, rd.r);
  ReadField(run.line, 27, 2, rd.b);
  const std::string line = std::string(rd.appli ? "\nAppli v" : "Data v") +
                           Numbers(rd.v.load(), rd.r.load(), rd.b.load()) + "\n";
  Trace(run, line);
  Write_Log(run, " " + line);

  rd.flag = Below(rd.v.load(), rd.r.load(), rd.b.load(), rd.min) ? 1 : 0;
  // Revision 5 of the application is always rewritten, whatever its version and build.
  if (rd.appli && rd.r.load() == 5) rd.flag = 1;
  Write_Log(run, " " + run.line.rep_buf.str());
  return Passed();
}

}  // namespace

Result Lect_Num_Bootloader(RunContext& run) {
  const int port = run.line.portCom.load();
  FlushBoth(port);
  run.reporter.Busy(true);
  SetComTime(port, kStandingTimeout);
  std::string scratch;
  WriteAndCollect(port, "cd /usr/share/btb\r", &scratch, kCollect);
  WriteAndCollect(port, "ls -al\r", &scratch, kCollect);
  scratch = "\r\n";
  Trace(run, scratch);

  constexpr std::string_view kQuery = "btb -f /usr/share/btb/.boot boot.version\r";
  std::string answer(kQuery);
  const Result query = Query(run, answer, kStandingTimeout);
  const std::string_view reply = BeforePrompt(answer);
  if (!Answered(query) || reply.find("boot.version") == std::string_view::npos) {
    Write_Log(run, " " + scratch);
    if (!Answered(query)) return NotRead(query);
    return Failed(kNotRead, ResSansChamp, {CommandLine(kQuery), "boot.version", Seen(reply)});
  }

  // "boot.version" takes positions 0-10; position 11 is the first character after it.
  Compact(run.line, reply.substr(0, 25));
  const std::string& c = run.line.rep_buf.str();
  if (c.size() > 15 && IsLetter(c[15])) {
    // A letter where the build digit stands: a bootloader too old to report its version.
    run.ProgBoot = 1;
  } else {
    ReadField(run.line, 12, 1, run.versBootV);
    ReadField(run.line, 13, 2, run.versBootR);
    ReadField(run.line, 15, 1, run.versBootB);
    const std::string line =
        "BootLoader v" + Numbers(run.versBootV.load(), run.versBootR.load(), run.versBootB.load()) +
        "\n";
    Trace(run, line);
    Write_Log(run, " " + line);
    const bool below =
        Below(run.versBootV.load(), run.versBootR.load(), run.versBootB.load(), kMinBoot);
    run.ProgBoot = below ? 1 : 0;
    // The version-2 bootloaders are replaced without the 5.55 intermediate step.
    if (below) run.ProgSans555 = (run.versBootV.load() == 2) ? 1 : 0;
  }
  Trace(run, std::string("\n") + kSeparatorDots + "\n");
  return Passed();
}

Result Lect_Num_Appli(RunContext& run) {
  return ReadBuild(run, {"cd /usr/etc\r", "cat /usr/etc/.build\r", true, run.versAppliV,
                         run.versAppliR, run.versAppliB, run.ProgAppli, kMinAppli});
}

Result Lect_Num_Data(RunContext& run) {
  return ReadBuild(run, {"cd /mnt/etc\r", "cat /mnt/etc/.build\r", false, run.versDataV,
                         run.versDataR, run.versDataB, run.ProgData, kMinData});
}

Result Lect_Num_idm16C(RunContext& run) {
  constexpr std::string_view kDirectory = "cd /var\r";
  constexpr std::string_view kDump = "od -hc /var/.idm16c\r";
  const int port = run.line.portCom.load();
  SetComTime(port, kIdm16cTimeout);
  FlushBoth(port);
  if (!EnterDirectory(run, port, kDirectory)) return NoListing(kDirectory);
  FlushBoth(port);
  Trace(run, std::string("\n") + kSeparatorDots + "\n");

  ComWrt(port, kDump);
  Delay(kOdPause);
  std::string raw;
  if (ComRdTerm(port, raw, kCollect, '$') <= 0)
    return Failed(kNotRead, ResSansReponse, {CommandLine(kDump)});
  SetComTime(port, kStandingTimeout);
  std::string text = WithoutNul(raw);
  text += '$';
  Write_Log(run, " " + text);

  const std::size_t prompt = PromptOffset(text);
  const std::string_view reply = std::string_view(text).substr(0, prompt);
  if (prompt == std::string::npos || ContainsNoCase(reply, "cannot")) {
    Write_Log(run, " " + text);
    return Failed(kNotRead, prompt == std::string::npos ? ResInviteAbsente : ResRefusShell,
                  {CommandLine(kDump), Seen(text)});
  }

  // Only the dump before the prompt is scanned: positions in the compacted text are not offsets
  // in the answer, so the prompt's offset cannot bound the scan.
  Compact(run.line, reply);
  const std::string& c = run.line.rep_buf.str();
  auto field = [&](std::size_t& i, char letter, std::atomic<int>& var) {
    if (i >= c.size() || c[i] != letter) return false;
    ++i;  // the letter is consumed even when no digit follows
    if (i >= c.size() || !IsDigit(c[i])) return false;
    ReadField(run.line, i, 2, var);
    i += 2;
    return true;
  };
  for (std::size_t i = 0; i < c.size(); ++i) {
    field(i, 'v', run.versM16CV);
    field(i, 'r', run.versM16CR);
    if (field(i, 'b', run.versM16CB)) break;
  }

  const std::string line =
      "\n version M16C = " +
      Numbers(run.versM16CV.load(), run.versM16CR.load(), run.versM16CB.load()) + "\n";
  Trace(run, line);
  Write_Log(run, " " + line);
  run.ProgM16C =
      Below(run.versM16CV.load(), run.versM16CR.load(), run.versM16CB.load(), kMinM16C) ? 1 : 0;
  Trace(run, std::string(kSeparatorDots) + "\n");
  return Passed();
}

Result Recup_num_versions(RunContext& run) {
  const int port = run.line.portCom.load();
  FlushBoth(port);
  EnvoiCommande(run, "touch /etc/key.cfg\r", {.timeout = 1.0});
  run.flag_key_cfg = 1;
  FlushBoth(port);
  EnvoiCommande(run, "touch /etc/.no_mdbfsd\r", {.timeout = 3.0});
  run.flag_mdbfs = 1;
  FlushBoth(port);
  Delay(1.0);
  run.firstpass = 0;
  run.reporter.Busy(true);

  // The instrument restarts with the marker files in place.
  EnvoiCommande(run, "shutdown -r\r", {.timeout = 1.0});
  Trace(run, kRestartDots);
  Delay(kAfterRestart);

  FlushBoth(port);
  SetComTime(port, kStandingTimeout);
  const std::string cd = "cd /usr/share/btb\r";
  ComWrt(port, cd);
  Write_Log(run, cd + "\n");
  std::string answer;
  ComRd(port, answer, kCollect);
  Write_Log(run, " " + answer);

  std::string serial = "btb -f /usr/share/btb/.fsetup snum.val\r";
  std::string_view entry, value;
  if (Answered(Query(run, serial, kStandingTimeout)) &&
      FindEntry(BeforePrompt(serial), "snum.val=", &entry, &value)) {
    int number = 0;
    const NumberFault fault = ReadEntryNumber(value, &number);
    if (fault != NumberFault::kNone) {
      LogRefused(run, fault, "snum.val", entry, Msg(LogNumSerieIllisible));
    } else {
      run.NumSerie = number;
      Trace(run, Msg(ValSNum) + " " + std::to_string(number) + " \n");
    }
  }

  run.NumModel = 0;
  std::string model = "btb -f /usr/share/btb/.fsetup setup.model\r";
  if (Answered(Query(run, model, kStandingTimeout)) &&
      FindEntry(BeforePrompt(model), "setup.model=", &entry, &value)) {
    int number = 0;
    const NumberFault fault = ReadEntryNumber(value, &number);
    if (fault != NumberFault::kNone) {
      LogRefused(run, fault, "setup.model", entry, Msg(LogModeleIllisible));
    } else {
      // The setup file holds a number whose hexadecimal digits spell the model: 16531 (0x4093)
      // for a 4093. Only those digits, whole, name a model; any other number is no model of ours.
      char hex[16];
      std::snprintf(hex, sizeof hex, "%X", static_cast<unsigned>(number));
      Trace(run, "  \n");
      Trace(run, Msg(ValModel) + " " + hex + " ");
      run.reporter.Busy(false);

      const std::string_view spelled = hex;
      const char* shown = nullptr;
      if (spelled == "4091") {
        run.NumModel = 4091;
        shown = "4092N";
      } else if (spelled == "4093") {
        run.NumModel = 4093;
        shown = "4093";
      } else if (spelled == "4092") {
        run.NumModel = 4092;
        shown = "4092";
      }
      if (shown != nullptr) {
        const std::string line = Msg(ValModel) + " " + shown + " ";
        Trace(run, line);
        Write_Log(run, " " + line);
        run.reporter.Busy(true);
        if (Lect_Num_Appli(run).code != kNotRead && Lect_Num_Data(run).code != kNotRead)
          Lect_Num_idm16C(run);
      } else {
        Write_LogLine(
            run,
            " " + MsgWith(LogModeleInconnu, {"setup.model", entry, hex, Msg(LogModeleIllisible)}) +
                "\n");
        run.reporter.Busy(true);
      }
    }
  }

  Result result = EnvoiCommande(run, "rm /etc/key.cfg\r", {.timeout = 1.0});
  // Only a removal that went through clears the flag: otherwise the failure paths still have to
  // remove the file.
  if (result.ok()) run.flag_key_cfg = 0;
  run.reporter.Busy(false);
  return result;
}

}  // namespace rl

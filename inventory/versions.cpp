// Reading the versions, serial number and model the instrument holds. Version fields sit at fixed
// positions of the compacted answer (its letters and digits only), so the echo of the command line
// and the file's own text decide where they are.
#include "inventory/versions.h"

#include <atomic>
#include <cstdio>
#include <limits>
#include <string>
#include <string_view>

#include "link/boot.h"
#include "link/exchange.h"
#include "link/trace.h"
#include "platform/clock.h"
#include "platform/serial.h"
#include "platform/text.h"
#include "platform/ui.h"
#include "platform/uir.h"
#include "shell/catalogue.h"
#include "shell/log.h"
#include "shell/state.h"

namespace rl {
namespace {

constexpr char kPrompt[] = "tarvik#";
constexpr int kCollect = 2000;
constexpr int kCatCollect = 1000;
constexpr double kStandingTimeout = 3.0;
constexpr double kIdm16cTimeout = 5.0;
constexpr double kOdPause = 2.0;
constexpr double kAfterRestart = 5.0;
constexpr char kTenPoints[] = "..........";
constexpr char kEighteenPoints[] = "..................\n";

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

// The letters and digits of `text`, written from the start of rep_buf.
void Compact(std::string_view text) {
  rep_buf.clear();
  for (char c : text)
    if (IsDigit(c) || IsLetter(c)) rep_buf += c;
}

// Converts up to `width` digits at `pos` of the compacted text. A field that does not begin with
// a digit leaves the variable as it was.
void ReadField(std::size_t pos, std::size_t width, std::atomic<int>& var) {
  const std::string& s = rep_buf.str();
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
bool EnterDirectory(int port, std::string_view directoryCommand) {
  std::string scratch;
  WriteAndCollect(port, directoryCommand, &scratch, kCollect);
  if (WriteAndCollect(port, "ls -al\r", &scratch, kCollect) > 0) return true;
  return ModeBoot(5) > 0;
}

enum class NumberRead { kRead, kAbsent, kTooLarge };

// The number written after `key` in an answer copied back by the exchange. Unchanged when no
// digit follows the key; a number too large for the variable is refused whole rather than
// wrapped (a wrapped figure could pass for a real model or serial number).
NumberRead ReadNumberAfter(const std::string& answer, std::string_view key, std::atomic<int>& var) {
  const std::size_t at = answer.find(key);
  if (at == std::string::npos) return NumberRead::kAbsent;
  std::size_t i = at + key.size();
  if (i >= answer.size() || !IsDigit(answer[i])) return NumberRead::kAbsent;
  long long value = 0;
  for (; i < answer.size() && IsDigit(answer[i]); ++i) {
    value = value * 10 + (answer[i] - '0');
    if (value > std::numeric_limits<int>::max()) return NumberRead::kTooLarge;
  }
  var = static_cast<int>(value);
  return NumberRead::kRead;
}

// The log line of a figure that does not fit: the answer as it came, and what is done with it.
void LogTooLarge(std::string_view key, const std::string& answer, std::string_view effect) {
  Write_LogLine(" " + MsgWith(LogTropGrand, {key, answer.substr(0, answer.find_first_of("\r\n$")),
                                             effect}) +
                "\n");
}

// A query whose answer is copied back. The answer is only there when the exchange reached its
// end; otherwise the buffer would still hold the command, which names the key it asks for.
bool Query(std::string& buffer, double timeout) {
  const int result = EnvoiCommande(buffer, timeout, 100, 0, 1, kModePrompt);
  return result == kExchangeOk || result == kExchangeMountError;
}

// Offset of the prompt in `text`, or npos.
std::size_t PromptOffset(std::string_view text) {
  for (std::size_t i = 0; i + 7 <= text.size(); ++i)
    if (ContainsNoCase(text.substr(i, 7), kPrompt)) return i;
  return std::string_view::npos;
}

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

int ReadBuild(const BuildReader& rd) {
  const int port = portCom.load();
  FlushBoth(port);
  SetComTime(port, kStandingTimeout);
  if (!EnterDirectory(port, rd.directoryCommand)) return -1;

  ComWrt(port, rd.query);
  Write_Log(std::string(rd.appli ? " " : "") + rd.query + "\n");
  std::string answer;
  ComRd(port, answer, kCatCollect);
  Write_Log(" " + answer);

  const std::size_t prompt = PromptOffset(answer);
  if (prompt == std::string::npos) {
    Write_Log(" " + answer);
    return -1;
  }
  if (ContainsNoCase(answer, "cannot")) {
    Write_Log(" " + answer);
    return 0;
  }

  // The echoed "cat" line gives the first 14 characters; the ".build" text follows.
  Compact(std::string_view(answer).substr(0, prompt));
  ReadField(21, 2, rd.v);
  ReadField(24, 2, rd.r);
  ReadField(27, 2, rd.b);
  const std::string line = std::string(rd.appli ? "\nAppli v" : "Data v") +
                           Numbers(rd.v.load(), rd.r.load(), rd.b.load()) + "\n";
  Trace(line);
  Write_Log(" " + line);

  rd.flag = Below(rd.v.load(), rd.r.load(), rd.b.load(), rd.min) ? 1 : 0;
  // Revision 5 of the application is always rewritten, whatever its version and build.
  if (rd.appli && rd.r.load() == 5) rd.flag = 1;
  Write_Log(" " + rep_buf.str());
  return 0;
}

}  // namespace

int Lect_Num_Bootloader() {
  const int port = portCom.load();
  FlushBoth(port);
  SetWaitCursor(1);
  SetComTime(port, kStandingTimeout);
  std::string scratch;
  WriteAndCollect(port, "cd /usr/share/btb\r", &scratch, kCollect);
  WriteAndCollect(port, "ls -al\r", &scratch, kCollect);
  scratch = "\r\n";
  Trace(scratch);

  std::string answer = "btb -f /usr/share/btb/.boot boot.version\r";
  if (!Query(answer, kStandingTimeout) || answer.find("boot.version") == std::string::npos) {
    Write_Log(" " + scratch);
    return -1;
  }

  // "boot.version" takes positions 0-10; position 11 is the first character after it.
  Compact(std::string_view(answer).substr(0, 25));
  const std::string& c = rep_buf.str();
  if (c.size() > 15 && IsLetter(c[15])) {
    // A letter where the build digit stands: a bootloader too old to report its version.
    ProgBoot = 1;
  } else {
    ReadField(12, 1, versBootV);
    ReadField(13, 2, versBootR);
    ReadField(15, 1, versBootB);
    const std::string line =
        "BootLoader v" + Numbers(versBootV.load(), versBootR.load(), versBootB.load()) + "\n";
    Trace(line);
    Write_Log(" " + line);
    const bool below = Below(versBootV.load(), versBootR.load(), versBootB.load(), kMinBoot);
    ProgBoot = below ? 1 : 0;
    // The version-2 bootloaders are replaced without the 5.55 intermediate step.
    if (below) ProgSans555 = (versBootV.load() == 2) ? 1 : 0;
  }
  Trace(std::string("\n") + kTenPoints + "\n");
  return 0;
}

int Lect_Num_Appli() {
  return ReadBuild({"cd /usr/etc\r", "cat /usr/etc/.build\r", true, versAppliV, versAppliR,
                    versAppliB, ProgAppli, kMinAppli});
}

int Lect_Num_Data() {
  return ReadBuild({"cd /mnt/etc\r", "cat /mnt/etc/.build\r", false, versDataV, versDataR,
                    versDataB, ProgData, kMinData});
}

int Lect_Num_idm16C() {
  const int port = portCom.load();
  SetComTime(port, kIdm16cTimeout);
  FlushBoth(port);
  if (!EnterDirectory(port, "cd /var\r")) return -1;
  FlushBoth(port);
  Trace(std::string("\n") + kTenPoints + "\n");

  ComWrt(port, "od -hc /var/.idm16c\r");
  Delay(kOdPause);
  std::string raw;
  if (ComRdTerm(port, raw, kCollect, '$') <= 0) return -1;
  SetComTime(port, kStandingTimeout);
  std::string text = WithoutNul(raw);
  text += '$';
  Write_Log(" " + text);

  const std::size_t prompt = PromptOffset(text);
  if (prompt == std::string::npos || ContainsNoCase(text, "cannot")) {
    Write_Log(" " + text);
    return -1;
  }

  Compact(text);
  const std::string& c = rep_buf.str();
  auto field = [&](std::size_t& i, char letter, std::atomic<int>& var) {
    if (i >= c.size() || c[i] != letter) return false;
    ++i;  // the letter is consumed even when no digit follows
    if (i >= c.size() || !IsDigit(c[i])) return false;
    ReadField(i, 2, var);
    i += 2;
    return true;
  };
  for (std::size_t i = 0; i < prompt && i < c.size(); ++i) {
    field(i, 'v', versM16CV);
    field(i, 'r', versM16CR);
    if (field(i, 'b', versM16CB)) break;
  }

  const std::string line =
      "\n version M16C = " + Numbers(versM16CV.load(), versM16CR.load(), versM16CB.load()) + "\n";
  Trace(line);
  Write_Log(" " + line);
  ProgM16C = Below(versM16CV.load(), versM16CR.load(), versM16CB.load(), kMinM16C) ? 1 : 0;
  Trace(std::string(kTenPoints) + "\n");
  return 0;
}

int Recup_num_versions() {
  const int port = portCom.load();
  FlushBoth(port);
  EnvoiCommande("touch /etc/key.cfg\r", 1.0, 100, 0, 0, kModePrompt);
  flag_key_cfg = 1;
  FlushBoth(port);
  EnvoiCommande("touch /etc/.no_mdbfsd\r", 3.0, 100, 0, 0, kModePrompt);
  flag_mdbfs = 1;
  FlushBoth(port);
  Delay(1.0);
  firstpass = 0;
  SetWaitCursor(1);

  // The instrument restarts with the marker files in place.
  EnvoiCommande("shutdown -r\r", 1.0, 100, 0, 0, kModePrompt);
  Trace(kEighteenPoints);
  Delay(kAfterRestart);

  FlushBoth(port);
  SetComTime(port, kStandingTimeout);
  const std::string cd = "cd /usr/share/btb\r";
  ComWrt(port, cd);
  Write_Log(cd + "\n");
  std::string answer;
  ComRd(port, answer, kCollect);
  Write_Log(" " + answer);

  std::string serial = "btb -f /usr/share/btb/.fsetup snum.val\r";
  if (Query(serial, kStandingTimeout) && serial.find("snum.val") != std::string::npos) {
    if (ReadNumberAfter(serial, "snum.val=", NumSerie) == NumberRead::kTooLarge)
      LogTooLarge("snum.val", serial, Msg(LogNumSerieIllisible));
    else
      Trace(Msg(ValSNum) + " " + std::to_string(NumSerie.load()) + " \n");
  }

  NumModel = 0;
  std::string model = "btb -f /usr/share/btb/.fsetup setup.model\r";
  const bool modelAnswered =
      Query(model, kStandingTimeout) && model.find("setup.model") != std::string::npos;
  const bool modelFits =
      modelAnswered && ReadNumberAfter(model, "setup.model=", NumModel) != NumberRead::kTooLarge;
  if (modelAnswered && !modelFits)
    LogTooLarge("setup.model", model, Msg(LogModeleIllisible));
  if (modelFits) {
    // The setup file holds a number whose hexadecimal digits spell the model.
    char hex[16];
    std::snprintf(hex, sizeof hex, "%X", static_cast<unsigned>(NumModel.load()));
    const std::string modelText = Msg(ValModel) + " " + hex + " ";
    Trace("  \n");
    Trace(modelText);
    SetWaitCursor(0);

    const char* shown = nullptr;
    if (modelText.find("4091") != std::string::npos) {
      NumModel = 4091;
      shown = "4092N";
    } else if (modelText.find("4093") != std::string::npos) {
      NumModel = 4093;
      shown = "4093";
    } else if (modelText.find("4092") != std::string::npos) {
      NumModel = 4092;
      shown = "4092";
    }
    if (shown != nullptr) {
      const std::string line = Msg(ValModel) + " " + shown + " ";
      Trace(line);
      Write_Log(" " + line);
    }

    SetWaitCursor(1);
    if (Lect_Num_Appli() != -1 && Lect_Num_Data() != -1) Lect_Num_idm16C();
  }

  const int result = EnvoiCommande("rm /etc/key.cfg\r", 1.0, 100, 0, 0, kModePrompt);
  // Only a removal that went through clears the flag: otherwise the failure paths still have to
  // remove the file.
  if (result == kExchangeOk) flag_key_cfg = 0;
  SetWaitCursor(0);
  return result;
}

}  // namespace rl

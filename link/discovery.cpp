// Finding the instrument among the attached converters. The converter's USB description tells
// whether the instrument's identity allows an update; the shell's prompt on its port tells that
// the instrument is really there.
#include "link/discovery.h"

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "link/doctor.h"
#include "link/exchange.h"
#include "link/shell_protocol.h"
#include "link/trace.h"
#include "platform/clock.h"
#include "platform/ftdi.h"
#include "platform/port_facts.h"
#include "platform/serial.h"
#include "platform/text.h"
#include "shell/catalogue.h"
#include "shell/log.h"
#include "shell/run_context.h"

namespace rl {
namespace {

constexpr int kMaxDevices = 10;
constexpr unsigned long kListFlags = FT_LIST_ALL | FT_OPEN_BY_DESCRIPTION;  // 0x20000002
constexpr int kProbeMax = 50;
constexpr int kQueueSize = 2048;

IdentityRefusalHook g_refusalHook = nullptr;

void LogError(RunContext& run, const MessageTable& table) {
  Write_Log(run, Msg(Erreur) + " : " + Msg(table) + "\n");
}

void SetOutcome(DiscoveryOutcome* outcome, int port, std::string cause) {
  if (outcome == nullptr) return;
  outcome->port = port;
  outcome->cause = std::move(cause);
}

// The port, that it is in use by another program, and which program when the system said.
std::string BusyPortText(int port) {
  const PortHolder holder = BusyPortHolder(port);
  if (holder.pid <= 0) return MsgWith(PortOccupe, {PortDisplayName(port)});
  return MsgWith(PortOccupePar,
                 {PortDisplayName(port), holder.program.empty() ? "?" : holder.program,
                  std::to_string(holder.pid)});
}

// What the port check finds on a port discovery could not use; "" when nothing. A refusal that
// named the program holding the port already says that much.
std::string PortCheck(int port, bool holderSaid) {
  std::vector<Finding> findings = CheckPort(PortDisplayName(port));
  if (holderSaid) std::erase_if(findings, [](const Finding& f) { return f.check == Check::kHeld; });
  return FindingsBlock(findings);
}

// `text`, and the port check's findings on lines after it when there are any.
std::string WithFindings(std::string text, const std::string& findings, const char* gap) {
  if (!findings.empty()) text += gap + findings;
  return text;
}

// The probe's reply: what the converter's side of the line sent back after the carriage return,
// up to the "$" that ends the prompt. Some instruments interleave NUL bytes in their output: they
// are removed before the prompt is looked for, and do not count toward the probe's length.
std::string ReadProbeReply(int port) {
  std::string kept;
  for (int want = kProbeMax; want > 0; want = kProbeMax - static_cast<int>(kept.size())) {
    std::string raw;
    const int got = ComRdTerm(port, raw, want, '$');
    kept += WithoutNul(raw);
    // Only a read that stopped at its count may have more of the reply behind it.
    if (got < want || GetRs232Err() < 0) break;
  }
  return kept;
}

// Ports this run opened for converters whose shell stayed silent. Only one port may stay open
// when discovery ends: the instrument's, or the last silent one when no shell answered.
class SilentPorts {
 public:
  void Add(int port) { ports_.push_back(port); }
  // Closes every recorded port except `keep`.
  void CloseAllBut(int keep) {
    for (int port : ports_)
      if (port != keep) CloseCom(port);
    ports_.clear();
  }

 private:
  std::vector<int> ports_;
};

// The converter's COM port number through the driver, 0 when it has none.
int ComPortOfDevice(int index) {
  FT_HANDLE handle = nullptr;
  long number = -1;
  if (FT_Open(index, &handle) == FT_OK) {
    FT_GetComPortNumber(handle, &number);
    FT_Close(handle);
  }
  return number > 0 ? static_cast<int>(number) : 0;
}

// A refused identity whose shell answered: the instrument goes back to its normal operation and
// the program ends.
void RefuseInstrument(RunContext& run, Reporter& reporter, int kind) {
  Line& line = run.line;
  const MessageTable& text = (kind == 1) ? IdentUSB : Ident4092;
  reporter.Busy(false);
  ShowEndStatus(run, reporter, Msg(StatutRefus));
  LogError(run, text);
  if (g_refusalHook == nullptr || !g_refusalHook(run, kind))
    reporter.Notify(Severity::kWarning, Msg(text));
  EnvoiCommande(run, "shutdown -r\r", {.timeout = 1.0});
  reporter.Trace(kRestartDots);
  reporter.Busy(false);
  Delay(kAfterRestart);
  CloseCom(line.portCom.load());
  line.portCom = 0;
  run.EnvoiActif = 0;
  run.finTrans = 1;
  run.finAppli = 1;
}

// The accepted converters from `from` on whose shell answers the prompt probe: each port is
// opened, probed and closed again; nothing else is sent. A port that cannot be opened (held by
// another program) is left out.
template <class Descriptions>
std::vector<int> OtherInstruments(RunContext& run, Descriptions& descriptions, int from, int to) {
  std::vector<int> found;
  for (int index = from; index < to; ++index) {
    descriptions[index].back() = '\0';
    if (ClassifyDescription(descriptions[index].data()) != 0) continue;
    const int port = ComPortOfDevice(index);
    if (port == 0 || OpenInstrumentPort(port) != 0) continue;
    ComWrtByte(port, '\r');
    const std::string reply = ReadProbeReply(port);
    CloseCom(port);
    if (!ContainsNoCase(reply, kPrompt)) continue;
    found.push_back(port);
    Write_LogLine(run, MsgWith(LogAutreInstrument, {PortDisplayName(port)}));
  }
  return found;
}

}  // namespace

void SetIdentityRefusalHook(IdentityRefusalHook hook) { g_refusalHook = hook; }

int OpenInstrumentPort(int port) {
  const int opened = OpenComConfig(port, "", kBaud115200, kNoParity, 8, 1, kQueueSize, kQueueSize);
  if (opened != 0) return opened;
  SetComTime(port, kStandingTimeout);
  SetXMode(port, 0);
  SetCTSMode(port, 0);
  FlushInQ(port);
  FlushOutQ(port);
  return 0;
}

int ClassifyDescription(const char* description) {
  const std::string_view d = description ? std::string_view(description) : std::string_view();
  if (ContainsNoCase(d, "USB <-> Serial")) return 1;
  // "4092N" (and any description with an "n" in it, such as "Instrument") is not the sibling.
  if (ContainsNoCase(d, "4092") && !ContainsNoCase(d, "n")) return 2;
  return 0;
}

DiscoveryEnd Discovery(RunContext& run, DiscoveryOutcome* outcome) {
  return Discovery(run, run.reporter, outcome);
}

DiscoveryEnd Discovery(RunContext& run, Reporter& reporter, DiscoveryOutcome* outcome) {
  Line& line = run.line;
  SetOutcome(outcome, 0, "");
  reporter.Busy(true);
  std::array<std::array<char, kFtDescriptionSize>, kMaxDevices> descriptions{};
  std::array<char*, kMaxDevices + 1> list{};
  for (int i = 0; i < kMaxDevices; ++i) list[i] = descriptions[i].data();
  list[kMaxDevices] = nullptr;
  std::uint32_t count = 0;
  // A listing that fails is taken as no converter at all.
  if (FT_ListDevices(list.data(), &count, kListFlags) != FT_OK) count = 0;

  if (count == 0) {
    line.portCom = 0;
    // The message already sends the operator to the cable and the power: the port check adds what
    // it says beyond that (a converter attached without its driver).
    SystemFacts facts = GatherFacts({});
    facts.convertersSought = true;
    std::vector<Finding> found = Diagnose(facts);
    std::erase_if(found, [](const Finding& f) { return f.check == Check::kNoConverter; });
    const std::string findings = FindingsBlock(found);
    reporter.Busy(false);
    reporter.Notify(Severity::kError, WithFindings(Msg(AucunCOM), findings, "\n\n"));
    LogError(run, AucunCOM);
    if (!findings.empty()) Write_LogLine(run, findings);
    SetOutcome(outcome, 0, WithFindings(Msg(RecAucunConvertisseur), findings, "\n"));
    return DiscoveryEnd::kNoDevice;
  }

  const bool update = run.flag_clean.load() == 0;
  SilentPorts silent;
  int lastProbed = 0;
  const int examined = count < kMaxDevices ? static_cast<int>(count) : kMaxDevices;
  for (int index = 0; index < examined; ++index) {
    descriptions[index].back() = '\0';
    const int kind = ClassifyDescription(descriptions[index].data());

    if (kind == 0 && update) {
      reporter.Notify(Severity::kWarning, Msg(RecoAppli));
      reporter.Light(Indicator::kStartButtons, 0);
      reporter.Notify(Severity::kWarning, Msg(chargeAppli));
    }

    const int port = ComPortOfDevice(index);
    line.portCom = port;
    const int opened = port == 0 ? kRs232OpenFailed : OpenInstrumentPort(port);
    if (opened == kRs232PortBusy) {
      // Another program has the line: the operator is told which port, which program when the
      // system names it, and what to do. Nothing was sent; the program stays for another try.
      reporter.Busy(false);
      silent.CloseAllBut(0);
      line.portCom = 0;
      const std::string busy = BusyPortText(port);
      // The refusal names the holder already; the port check tells what else stands in the way.
      const std::string findings = PortCheck(port, true);
      const std::string text =
          WithFindings(busy + "\n\n" + Msg(PortOccupeConseil), findings, "\n\n");
      reporter.Light(Indicator::kStartButtons, 1);
      reporter.Notify(Severity::kError, text);
      Write_Log(run, Msg(Erreur) + " : " + text + "\n");
      SetOutcome(outcome, port, WithFindings(busy, findings, "\n"));
      return DiscoveryEnd::kNoInstrument;
    }
    if (opened != 0) {
      reporter.Busy(false);
      if (port != 0) CloseCom(port);
      silent.CloseAllBut(0);
      line.portCom = 0;
      // Why the port did not open (no right to it, a device gone) is the port check's to say.
      const std::string findings = port == 0 ? std::string() : PortCheck(port, false);
      reporter.Notify(Severity::kError, WithFindings(Msg(AucunCOM), findings, "\n\n"));
      LogError(run, AucunCOM);
      if (!findings.empty()) Write_LogLine(run, findings);
      SetOutcome(outcome, port,
                 port == 0 ? Msg(RecSansPortSerie)
                           : WithFindings(MsgWith(RecPortNonOuvert, {PortDisplayName(port)}),
                                          findings, "\n"));
      return DiscoveryEnd::kFinished;
    }
    lastProbed = port;

    Text<100> reply;
    ComWrtByte(port, '\r');
    reply = ReadProbeReply(port);

    if (!ContainsNoCase(reply, kPrompt)) {
      // A clean-up may go on with a silent converter's port (it only removes marker files). An
      // update never does: nothing tells what is behind a port whose shell stayed silent, and a
      // refused identity stays refused whether or not its shell answered.
      if (update && kind != 0) {
        CloseCom(port);
        line.portCom = 0;
      } else {
        silent.Add(port);
      }
      continue;
    }

    // The instrument answered: ports opened for converters before it are not the instrument's.
    silent.CloseAllBut(port);
    reply += '$';
    reporter.Trace(reply);
    Write_Log(run, reply.str() + "\r\n");
    reporter.Light(Indicator::kBootLed, 1);
    reporter.Light(Indicator::kComPort, port);
    reporter.Status(Msg(avert) + " ");

    if (kind == 1 || kind == 2) {
      RefuseInstrument(run, reporter, kind);
      return DiscoveryEnd::kFinished;
    }
    // The run serves the first accepted instrument whose shell answered, and portCom stays its
    // port. Accepted instruments on the converters after it can go to a bench of their own.
    if (update && outcome != nullptr)
      outcome->others = OtherInstruments(run, descriptions, index + 1, examined);
    return update ? DiscoveryEnd::kInstrument : DiscoveryEnd::kFinished;
  }

  if (update) {
    // No shell answered: nothing on the list may be updated. The operator can start the
    // instrument in its bootloader and try again.
    silent.CloseAllBut(0);
    line.portCom = 0;
    reporter.Busy(false);
    reporter.Light(Indicator::kStartButtons, 1);
    reporter.Notify(Severity::kError, Msg(AucunCOM));
    LogError(run, AucunCOM);
    Write_LogLine(run, Msg(LogAucunShell));
    SetOutcome(outcome, lastProbed, Msg(LogAucunShell));
    return DiscoveryEnd::kNoInstrument;
  }
  // A clean-up goes on with the last silent converter's port.
  silent.CloseAllBut(line.portCom.load());
  return DiscoveryEnd::kFinished;
}

}  // namespace rl

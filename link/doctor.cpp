// The port check's judgement: the facts of the system and of each port examined, turned into
// findings. No system is asked anything here; the facts come from platform/port_facts.
#include "link/doctor.h"

#include <string>
#include <vector>

#include "link/discovery.h"
#include "shell/catalogue.h"

namespace rl {

namespace {

// A converter's latency timer at this value is fine: every short exchange waits it out.
constexpr int kBestLatencyMs = 1;

// The group whose members may not be told to join it (root's group gives nothing to a user).
constexpr char kRootGroup[] = "root";

void Add(std::vector<Finding>* findings, Check check, std::string text) {
  findings->push_back(Finding{check, std::move(text)});
}

std::string AccessText(const PortFacts& port) {
  if (port.ruleInstalled) return MsgWith(DocAccesRegle, {port.device});
  const bool groupHelps = port.groupMayOpen && !port.group.empty() && port.group != kRootGroup;
  if (groupHelps && port.listedInGroup && !port.inGroup)
    return MsgWith(DocAccesSession, {port.device, port.group});
  if (groupHelps) return MsgWith(DocAccesGroupe, {port.device, port.group, port.group});
  return MsgWith(DocAccesAdmin, {port.device});
}

void JudgeConverters(const SystemFacts& facts, std::vector<Finding>* findings) {
  if (!facts.convertersSought) return;
  bool instrument = false;
  bool refused = false;
  for (const std::string& description : facts.withoutDriver)
    if (ClassifyDescription(description.c_str()) == 0) {
      instrument = true;
      Add(findings, Check::kNoDriver, MsgWith(DocSansPilote, {description}));
    }
  for (const ListedConverter& c : facts.converters) {
    const int kind = ClassifyDescription(c.description.c_str());
    if (kind == 0 && c.device.empty()) {
      instrument = true;
      Add(findings, Check::kNoDriver, MsgWith(DocSansPilote, {c.description}));
    } else if (kind == 0) {
      instrument = true;
    } else {
      refused = true;
      Add(findings, Check::kRefusedIdentity,
          MsgWith(kind == 1 ? DocIdentGenerique : DocIdent4092, {c.device, c.description}));
    }
  }
  // A refused converter is attached: saying that none is would send the technician to the cable.
  if (!instrument && !refused)
    findings->insert(findings->begin(), Finding{Check::kNoConverter, Msg(DocAucunConvertisseur)});
}

void JudgePort(const SystemFacts& facts, const PortFacts& port, std::vector<Finding>* findings) {
  if (!port.present) {
    Add(findings, Check::kPortMissing, MsgWith(DocPortAbsent, {port.device}));
    return;
  }
  if (!port.mayOpen) Add(findings, Check::kAccess, AccessText(port));
  if (facts.modemManagerPid > 0 && !port.modemManagerIgnores)
    Add(findings, Check::kModemManager,
        MsgWith(DocModemManager, {std::to_string(facts.modemManagerPid), port.device}));
  if (port.holder && port.holder->pid > 0) {
    Add(findings, Check::kHeld,
        MsgWith(DocOccupePar,
                {port.device, port.holder->program.empty() ? "?" : port.holder->program,
                 std::to_string(port.holder->pid)}));
  } else if (port.holder || port.held) {
    Add(findings, Check::kHeld, MsgWith(DocOccupe, {port.device}));
  }
  if (port.latencyMs > kBestLatencyMs)
    Add(findings, Check::kLatency,
        MsgWith(DocLatence, {port.device, std::to_string(port.latencyMs), port.latencyFile}));
}

}  // namespace

std::vector<Finding> Diagnose(const SystemFacts& facts) {
  std::vector<Finding> findings;
  JudgeConverters(facts, &findings);
  for (const PortFacts& port : facts.ports) JudgePort(facts, port, &findings);
  return findings;
}

std::string AllIsWell(const SystemFacts& facts) {
  std::string examined;
  for (const PortFacts& port : facts.ports) {
    if (!examined.empty()) examined += ", ";
    examined += port.device;
    for (const ListedConverter& c : facts.converters)
      if (c.device == port.device && !c.description.empty()) examined += " (" + c.description + ")";
  }
  return MsgWith(DocToutVaBien, {examined});
}

std::vector<Finding> CheckPort(const std::string& device) {
  return Diagnose(GatherFacts({device}));
}

std::string FindingsBlock(const std::vector<Finding>& findings) {
  if (findings.empty()) return {};
  std::string block = Msg(DocConstats);
  for (const Finding& f : findings) block += "\n" + f.text;
  return block;
}

}  // namespace rl

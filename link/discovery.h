// Finding the instrument among the attached converters and opening its serial link.
#pragma once

#include <string>
#include <vector>

#include "shell/reporter.h"
#include "shell/run_context.h"

namespace rl {

enum class DiscoveryEnd {
  kNoDevice,      // no converter listed: the controller's callback ends, the program stays idle
  kNoInstrument,  // an update found no accepted converter whose shell answered, or a port was
                  // held by another program: the operator has been told, every port opened is
                  // closed, the program stays idle
  kInstrument,    // an update found an accepted instrument whose shell answered: portCom is its
                  // port, and the controller prepares it before anything else
  kFinished,      // the controller's end-of-discovery step follows (portCom holds the port or 0)
};

// Why discovery found no instrument to work on: what the run's record gives as its cause.
struct DiscoveryOutcome {
  int port = 0;       // the port concerned, 0 when none was reached
  std::string cause;  // in the operator's language; "" when discovery found a port to work on
  // An update that found its instrument also looks at the converters listed after it: the ports
  // of the other accepted instruments whose shell answered (closed again), in the listing's order.
  std::vector<int> others;
};

// Lists the converters, refuses wrong identities and probes each port for the shell's prompt.
// During an update only an accepted converter whose shell answered is ever handed back; a
// clean-up goes on with a silent converter's port, as it only removes marker files. `outcome`,
// when given, receives why nothing was found.
// `run` says whether this is a clean-up (flag_clean) and receives the port in run.line.portCom; a
// refused instrument ends the run (EnvoiActif 0, finTrans and finAppli 1).
// What the operator is told goes to `reporter` (the run's own, run.reporter, when none is given).
DiscoveryEnd Discovery(RunContext& run, DiscoveryOutcome* outcome = nullptr);
DiscoveryEnd Discovery(RunContext& run, Reporter& reporter, DiscoveryOutcome* outcome = nullptr);

// Called when a converter whose shell answered is refused for its identity (kind 1 or 2), before
// the instrument is asked to restart: the update keeps its record of the run and tells the
// operator why, with the run's report, this way. Returns whether it told the operator; when it
// did not (or none is installed, the default) the refusal goes to the reporter.
using IdentityRefusalHook = bool (*)(RunContext& run, int kind);
void SetIdentityRefusalHook(IdentityRefusalHook hook);

// Opens an instrument's port as discovery does: 115200 baud 8N1, no flow control, the shell's
// standing time-out, both queues emptied. The open's status (0, or the serial code's error).
int OpenInstrumentPort(int port);

// Kind of a converter from its USB description: 0 accepted, 1 generic identity, 2 sibling 4092.
int ClassifyDescription(const char* description);

}  // namespace rl

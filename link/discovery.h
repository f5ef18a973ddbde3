// Finding the instrument among the attached converters and opening its serial link.
#pragma once

namespace rl {

enum class DiscoveryEnd {
  kNoDevice,   // no converter listed: the controller's callback ends, the program stays idle
  kFinished,   // the controller's end-of-discovery step follows (portCom holds the port or 0)
};

DiscoveryEnd Discovery();

// Kind of a converter from its USB description: 0 accepted, 1 generic identity, 2 sibling 4092.
int ClassifyDescription(const char* description);

}  // namespace rl

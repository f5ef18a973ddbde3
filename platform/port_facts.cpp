// The installed gatherer of the port check's facts.
#include "platform/port_facts.h"

#include <mutex>
#include <utility>

namespace rl {

namespace {

struct GathererState {
  std::mutex mutex;
  std::shared_ptr<FactsGatherer> gatherer;
};

GathererState& State() {
  static GathererState state;
  return state;
}

// Creates the system's gatherer on first use, or on the first use after nullptr was installed; the
// mutex keeps two threads from both creating one.
std::shared_ptr<FactsGatherer> Current() {
  GathererState& s = State();
  const std::lock_guard<std::mutex> lock(s.mutex);
  if (!s.gatherer) s.gatherer = MakeSystemFactsGatherer();
  return s.gatherer;
}

}  // namespace

void InstallFactsGatherer(std::shared_ptr<FactsGatherer> gatherer) {
  GathererState& s = State();
  const std::lock_guard<std::mutex> lock(s.mutex);
  s.gatherer = std::move(gatherer);
}

SystemFacts GatherFacts(const std::vector<std::string>& devices) {
  // Holding its own shared pointer keeps this gatherer alive if another thread installs a new one
  // meanwhile; the lock is not held while gathering.
  const std::shared_ptr<FactsGatherer> gatherer = Current();
  SystemFacts facts = gatherer->System();
  // One entry per named device, in the given order; a device named twice is gathered twice.
  for (const std::string& device : devices) facts.ports.push_back(gatherer->Port(device));
  return facts;
}

}  // namespace rl

/*
 * Builds an Instrument from the config, attaches it to the backend at the given port, and returns
 * it.
 */
#include "sim/instrument.h"

namespace rl::sim {

std::shared_ptr<Instrument> AttachInstrument(InProcessSerialBackend& backend, int port,
                                             InstrumentConfig config) {
  auto instrument = std::make_shared<Instrument>(std::move(config));
  backend.Attach(port, instrument);
  return instrument;
}

}  // namespace rl::sim

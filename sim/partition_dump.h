// What the instrument holds in its partitions, handed back as files: a test that sent an image
// compares it byte for byte with what arrived.
#pragma once

#include <string>

#include "sim/instrument.h"

namespace rl::sim {

// Writes the boot area of each partition into DIR/<partition>.bin ("hdc.bin" for /dev/hd/hdc):
// every byte it holds, the padding of the last block as it was received, nothing for an erased
// one. The folder is made when missing. Each file is written under a temporary name and then
// renamed, so a reader never finds half of one. Returns "" or what went wrong.
std::string DumpPartitions(const Instrument& instrument, const std::string& dir);

}  // namespace rl::sim

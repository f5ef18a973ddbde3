// Rewriting one flash partition of the main processor: erase by the shell, then the image through
// the instrument's XMODEM receiver.
#pragma once

#include <string>
#include <string_view>

#include "xfer/image_file.h"

namespace rl {

struct RunContext;

// The application partition "/dev/hd/hdc" and the data partition "/dev/hd/hdd".
// 0 on success, -1 on any failure (logged; the caller tells the operator).
int flash_Appli(RunContext& run);
int flash_DATA(RunContext& run);

// One erase-and-write of a partition, as the partition steps and the bootloader programming do it.
struct EraseWriteStep {
  std::string_view eraseCommand;    // "boot -e /dev/hd/hdX\r"
  std::string_view receiveCommand;  // "xmodem -r -k /dev/hd/hdX\r"
  std::string_view imageFile;       // name in the "version" folder
  int eraseMinutes = 0;            // timed phase of the erase wait
  int transferFlag = 1;            // flag_transfert while the transfer starts
  int estimate = 0;                // duration estimate handed to the sender
  std::string_view receiveLogEnd;  // what follows the receive command in the log
};

// Expects reponse cleared by the caller. 0 when the image was written, -1 otherwise.
int EraseAndWrite(RunContext& run, const EraseWriteStep& step);

// Reads the image `name` of the "version" folder whole, just before the piece it rewrites is
// erased, and compares it with the size and SHA-256 the run's record holds for it (those of the
// check the update passed). true with `image` holding the bytes to send and `sha256` their digest;
// false when the file cannot be read or has changed, with the run's cause naming the file: the
// caller then erases nothing.
bool ReadImageAsChecked(RunContext& run, std::string_view name, ImageBytes& image,
                        std::string& sha256);

}  // namespace rl

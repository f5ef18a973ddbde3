// Rewriting one flash partition of the main processor: erase by the shell, then the image through
// the instrument's XMODEM receiver.
#pragma once

#include <string_view>

namespace rl {

// The application partition "/dev/hd/hdc" and the data partition "/dev/hd/hdd".
// 0 on success, -1 on any failure (logged; the caller tells the operator).
int flash_Appli();
int flash_DATA();

// One erase-and-write of a partition, as the partition steps and the bootloader programming do it.
struct EraseWriteStep {
  std::string_view eraseCommand;    // "boot -e /dev/hd/hdX\r"
  std::string_view receiveCommand;  // "xmodem -r -k /dev/hd/hdX\r"
  std::string_view imageFile;       // name in the "version" folder
  int eraseLed = 0;
  int writeLed = 0;
  int eraseMinutes = 0;            // timed phase of the erase wait
  int transferFlag = 1;            // flag_transfert while the transfer starts
  int estimate = 0;                // duration estimate handed to the sender
  std::string_view receiveLogEnd;  // what follows the receive command in the log
};

// Expects reponse cleared by the caller. 0 when the image was written, -1 otherwise.
int EraseAndWrite(const EraseWriteStep& step);

}  // namespace rl

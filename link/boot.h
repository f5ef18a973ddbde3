// Prompt probe and operator-guided reboots.
#pragma once

namespace rl {

// Code 5 sends "\r", code 1 sends "prod\r"; non-negative when the prompt came back, -1 otherwise.
int ModeBoot(int code);
// OK-key reboot (OKINSTR pop-up); 0 when the prompt came back, -1 otherwise.
int RebootT();
// Four-key reboot (USBINSTR pop-up); 0 when the prompt came back, -1 otherwise.
int Reboot4T();

}  // namespace rl

// Small helpers shared by everything that talks to the instrument.
#pragma once

#include <string_view>

#include "platform/serial.h"
#include "platform/ui.h"
#include "platform/uir.h"
#include "shell/state.h"

namespace rl {

// Appends text to the main window's trace box.
inline void Trace(std::string_view text) { SetCtrlVal(panel1.load(), PANEL_TRACE, text); }

// The end of a run: the clock stops, the blinking warning is over and the status line says how the
// run ended.
inline void ShowEndStatus(std::string_view text) {
  const int main = panel1.load();
  SetCtrlAttribute(main, PANEL_TIMER, ATTR_ENABLED, 0);
  bit_warnin = 1;
  SetCtrlVal(main, PANEL_STATUS, text);
}

// Discards both queues of a port, input first, so that an answer is never mixed with an older one.
inline void FlushBoth(int port) {
  FlushInQ(port);
  FlushOutQ(port);
}

}  // namespace rl

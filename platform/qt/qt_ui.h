// The operator interface on Qt widgets.
//
// Every call may come from the GUI thread or from the update worker. The worker's calls are
// carried out on the GUI thread: display changes are queued in order, calls whose answer the
// worker needs (values, loading a panel, pop-ups, waiting for a button) block the worker only,
// while the GUI thread goes on serving the timer and repainting. Once the event loop has ended the
// worker's calls return at once (a pop-up with its first button), so exit can wait for it.
//
// Every window and control carries its name as its Qt object name ("PANEL", "PANEL_GAUGE", ...).
#pragma once

#include <memory>

#include "platform/ui.h"

namespace rl {

// Creates the QApplication (or uses the one that exists) and keeps it for the backend's life.
std::shared_ptr<UiBackend> MakeQtUiBackend(int& argc, char** argv);

}  // namespace rl

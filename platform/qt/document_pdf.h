// The document writer on Qt: lays a document description out on A4 pages with QTextDocument and
// writes it with QPdfWriter.
#pragma once

#include <memory>

#include "platform/document.h"

namespace rl {

// Needs the program's QGuiApplication (or QApplication) to exist while it writes; without one it
// refuses with a reason. May be called from any thread.
std::shared_ptr<DocumentWriter> MakeQtDocumentWriter();

}  // namespace rl

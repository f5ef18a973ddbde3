// The document writer without a toolkit: lays a document description out on A4 pages in the PDF
// standard fonts (Helvetica, Helvetica-Bold, Courier), which every PDF viewer has and which print
// the Windows-1252 texts as they are. Nothing but the C++ library: it serves where no toolkit is
// (the Windows programs, the build's notice tool).
#pragma once

#include <memory>
#include <string>

#include "platform/document.h"

namespace rl {

// May be called from any thread; writers share nothing.
std::shared_ptr<DocumentWriter> MakePdfWriter();

// The PDF file's bytes for `document`, as the writer above lays it out.
std::string PdfBytes(const Document& document);

}  // namespace rl

// Windows-1252 is the loader's text encoding (messages, log, settings). The message catalogue is
// written in UTF-8 source and converted once; the windows convert back for display.
#pragma once

#include <string>
#include <string_view>

namespace rl {

// UTF-8 to Windows-1252; characters the code page lacks become '?'.
std::string Cp1252FromUtf8(std::string_view utf8);
// Windows-1252 to UTF-8; the five undefined bytes become U+FFFD.
std::string Utf8FromCp1252(std::string_view cp1252);
// The text with every control byte other than tab, CR and LF shown as a token: the transfer's
// bytes by their names ("<ACK>", "<NAK>", "<EOT>", ...), the others in hexadecimal ("<0x07>").
// For display only: a window shows no empty boxes; the log keeps the bytes as they came.
std::string ControlBytesShown(std::string_view text);

}  // namespace rl

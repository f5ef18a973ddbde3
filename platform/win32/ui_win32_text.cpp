// The loader's texts as the windows take them: Windows-1252 made wide for the W calls, with the
// line ends the edit control and DrawText want, and the trace's control bytes made visible.
#include <string>
#include <string_view>

#include "platform/cp1252.h"
#include "platform/win32/ui_win32_private.h"
#include "platform/win32/wide.h"

namespace rl::win32 {

namespace {

// Line ends as the edit control and DrawText want them: CR LF, whether the loader's text has
// CR LF, a lone CR or a lone LF. NUL bytes are dropped. `afterCr` carries a CR that ended the
// previous piece of the same text, whose LF may start this one.
std::string CrLf(std::string_view s, bool* afterCr) {
  std::string out;
  out.reserve(s.size() + s.size() / 16);
  bool cr = afterCr ? *afterCr : false;
  for (const char ch : s) {
    if (ch == '\0') continue;
    if (ch == '\n') {
      if (!cr) out += "\r\n";
      cr = false;
      continue;
    }
    cr = ch == '\r';
    if (cr) {
      out += "\r\n";
    } else {
      out.push_back(ch);
    }
  }
  if (afterCr) *afterCr = cr;
  return out;
}

}  // namespace

std::wstring Wide(std::string_view cp1252) {
  return win32::Widen(Utf8FromCp1252(CrLf(cp1252, nullptr)), win32::kUtf8);
}

std::wstring TraceShown(std::string_view cp1252, bool* afterCr) {
  return win32::Widen(Utf8FromCp1252(CrLf(ControlBytesShown(cp1252), afterCr)), win32::kUtf8);
}

}  // namespace rl::win32

// The fonts of the windows: the system's message and caption fonts at each monitor's DPI, never
// smaller than 9 points, and a monospaced face for the trace and the clock that really is one;
// the text measurements the layout is made from; the font each control is given.
#include <algorithm>
#include <cmath>
#include <cwchar>
#include <string>
#include <vector>

#include "platform/win32/ui_win32_private.h"

namespace rl::win32 {

namespace {

// Draws "iii" and "WWW" in the font and compares their widths. A fixed-pitch face gives both the
// same width, while a proportional one draws "iii" narrower. A zero width counts as not
// monospaced, and the DC's previous font is put back before returning.
bool IsMonospaced(HDC dc, HFONT font) {
  HGDIOBJ old = SelectObject(dc, font);
  SIZE narrow{}, wide{};
  GetTextExtentPoint32W(dc, L"iii", 3, &narrow);
  GetTextExtentPoint32W(dc, L"WWW", 3, &wide);
  SelectObject(dc, old);
  return narrow.cx > 0 && narrow.cx == wide.cx;
}

}  // namespace

Fonts::~Fonts() {
  for (auto& [key, font] : fonts_) DeleteObject(font);
}

// Fonts are cached per (dpi, kind) pair and created only on the first request. The cache owns them
// and its destructor deletes every one, so callers must not delete a returned HFONT.
HFONT Fonts::Get(UINT dpi, FontKind kind) {
  const auto key = std::make_pair(dpi, kind);
  auto it = fonts_.find(key);
  if (it != fonts_.end()) return it->second;
  // Only kCaption starts from the caption font; every other kind starts from the message font.
  LOGFONTW lf = Base(dpi, kind == FontKind::kCaption);
  switch (kind) {
    case FontKind::kBold:
      lf.lfWeight = FW_BOLD;
      break;
    case FontKind::kBig:
      lf.lfWeight = FW_BOLD;
      // lfHeight is negative here, so scaling grows the magnitude: -16 times 1.15 is -18.4, which
      // rounds to -18.
      lf.lfHeight = static_cast<LONG>(std::lround(lf.lfHeight * 1.15));
      break;
    case FontKind::kWait:
      lf.lfWeight = FW_BOLD;
      lf.lfHeight = static_cast<LONG>(std::lround(lf.lfHeight * 1.2));
      break;
    case FontKind::kMono:
    case FontKind::kChrono:
    case FontKind::kChronoBold:
      // kChrono and kChronoBold are 1.4 times the base height (-16 becomes -22), while kMono keeps
      // the base height.
      if (kind != FontKind::kMono) lf.lfHeight = static_cast<LONG>(std::lround(lf.lfHeight * 1.4));
      if (kind == FontKind::kChronoBold) lf.lfWeight = FW_BOLD;
      lf.lfPitchAndFamily = FIXED_PITCH | FF_MODERN;
      wcsncpy(lf.lfFaceName, MonoFace(lf).c_str(), LF_FACESIZE - 1);
      break;
    default:
      break;
  }
  HFONT font = CreateFontIndirectW(&lf);
  fonts_[key] = font;
  return font;
}

LOGFONTW Fonts::Base(UINT dpi, bool caption) {
  NONCLIENTMETRICSW m{};
  m.cbSize = sizeof m;
  using Fn = BOOL(WINAPI*)(UINT, UINT, PVOID, UINT, UINT);
  static const Fn forDpi = UserFunction<Fn>("SystemParametersInfoForDpi");
  LOGFONTW lf{};
  // SystemParametersInfoForDpi is looked up by name once and used when present, since it returns
  // metrics already at the requested dpi.
  if (forDpi && forDpi(SPI_GETNONCLIENTMETRICS, sizeof m, &m, 0, dpi)) {
    lf = caption ? m.lfCaptionFont : m.lfMessageFont;
  } else if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof m, &m, 0)) {
    lf = caption ? m.lfCaptionFont : m.lfMessageFont;
    // This fallback gives metrics at the system DPI, so the height is rescaled. For example, -12
    // at 96 dpi on a 144 dpi monitor becomes MulDiv(-12, 144, 96) = -18.
    lf.lfHeight = MulDiv(lf.lfHeight, static_cast<int>(dpi), static_cast<int>(SystemDpi()));
  } else {
    wcsncpy(lf.lfFaceName, L"Tahoma", LF_FACESIZE - 1);
    lf.lfHeight = -Scale(12, dpi);
  }
  // Characters of at least 9 points: some systems (Wine) offer 8, too small for this window.
  if (lf.lfHeight > 0) lf.lfHeight = -lf.lfHeight;
  // Heights are negative, so min keeps the larger character. Against a floor of -12, a system
  // height of -11 becomes -12, while -15 stays -15.
  lf.lfHeight = std::min(lf.lfHeight, static_cast<LONG>(-Scale(12, dpi)));
  lf.lfQuality = CLEARTYPE_QUALITY;
  return lf;
}

// A face whose characters really are all as wide: the system's answer to "fixed pitch" is not
// always one, so the usual faces are tried in turn.
std::wstring Fonts::MonoFace(const LOGFONTW& like) {
  // The face is chosen once per process and kept in a static. Later calls return it whatever
  // `like` holds, so only the first request's height and weight are probed.
  static std::wstring chosen;
  if (!chosen.empty()) return chosen;
  HDC dc = GetDC(nullptr);
  for (const wchar_t* face : {L"Consolas", L"Lucida Console", L"Courier New", L"DejaVu Sans Mono",
                              L"Liberation Mono", L"Courier"}) {
    LOGFONTW lf = like;
    wcsncpy(lf.lfFaceName, face, LF_FACESIZE - 1);
    HFONT font = CreateFontIndirectW(&lf);
    wchar_t got[LF_FACESIZE] = {};
    HGDIOBJ old = SelectObject(dc, font);
    // GetTextFaceW reports the face GDI actually selected. A substituted face under another name
    // fails the case-insensitive comparison below.
    GetTextFaceW(dc, LF_FACESIZE, got);
    SelectObject(dc, old);
    const bool ok = _wcsicmp(got, face) == 0 && IsMonospaced(dc, font);
    DeleteObject(font);
    if (ok) {
      chosen = face;
      break;
    }
  }
  ReleaseDC(nullptr, dc);
  // When no candidate passes both tests, Courier New is used without being checked.
  if (chosen.empty()) chosen = L"Courier New";
  return chosen;
}

// The DC's font at construction is remembered so the destructor can restore it before releasing.
// Every method selects its font into dc_ without putting the old one back.
Measure::Measure(HWND hwnd)
    : hwnd_(hwnd), dc_(GetDC(hwnd)), original_(GetCurrentObject(dc_, OBJ_FONT)) {}

Measure::~Measure() {
  SelectObject(dc_, original_);
  ReleaseDC(hwnd_, dc_);
}

// DT_CALCRECT makes DrawTextW only measure. Without DT_WORDBREAK, the rect grows to the text's
// extent, with tabs expanded and '&' counted as a plain character.
int Measure::Width(HFONT font, const std::wstring& text) {
  if (text.empty()) return 0;
  SelectObject(dc_, font);
  RECT r{0, 0, 0, 0};
  DrawTextW(dc_, text.c_str(), static_cast<int>(text.size()), &r,
            DT_CALCRECT | DT_NOPREFIX | DT_EXPANDTABS);
  return r.right - r.left;
}

int Measure::LineHeight(HFONT font) {
  SelectObject(dc_, font);
  TEXTMETRICW tm{};
  GetTextMetricsW(dc_, &tm);
  return tm.tmHeight;
}

// Here the width stays fixed and the text wraps at word breaks. The returned height covers every
// wrapped line.
int Measure::Height(HFONT font, const std::wstring& text, int width) {
  SelectObject(dc_, font);
  RECT r{0, 0, width, 0};
  DrawTextW(dc_, text.c_str(), static_cast<int>(text.size()), &r,
            DT_CALCRECT | DT_WORDBREAK | DT_EDITCONTROL | DT_NOPREFIX | DT_EXPANDTABS);
  return r.bottom - r.top;
}

// Unlike Width, tabs are not expanded: this is the raw extent of the characters.
int Measure::LineWidth(HFONT font, const std::wstring& line) {
  if (line.empty()) return 0;
  SelectObject(dc_, font);
  SIZE size{};
  GetTextExtentPoint32W(dc_, line.c_str(), static_cast<int>(line.size()), &size);
  return size.cx;
}

// Splits the text at '\n' into paragraphs, dropping a trailing '\r' and turning each tab into one
// space. Each paragraph is then broken into lines no wider than `width` pixels, and an empty
// paragraph yields one empty line.
std::vector<std::wstring> Measure::Lines(HFONT font, const std::wstring& text, int width) {
  SelectObject(dc_, font);
  std::vector<std::wstring> lines;
  std::size_t from = 0;
  for (;;) {
    const std::size_t end = text.find(L'\n', from);
    std::wstring paragraph = text.substr(from, end == std::wstring::npos ? end : end - from);
    if (!paragraph.empty() && paragraph.back() == L'\r') paragraph.pop_back();
    std::replace(paragraph.begin(), paragraph.end(), L'\t', L' ');
    std::size_t start = 0;
    do {
      const std::wstring rest = paragraph.substr(start);
      int fit = 0;
      SIZE size{};
      // `fit` receives how many leading characters fit in the width. The width is raised to at
      // least 1.
      GetTextExtentExPointW(dc_, rest.c_str(), static_cast<int>(rest.size()), std::max(width, 1),
                            &fit, nullptr, &size);
      if (static_cast<std::size_t>(fit) >= rest.size()) {
        lines.push_back(rest);
        break;
      }
      // The line ends at the last space where the text still fits; the spaces there are dropped.
      std::size_t cut = rest.rfind(L' ', static_cast<std::size_t>(fit));
      std::size_t next = cut;
      // With no space before the fit point, or only leading spaces, the word is cut at `fit`
      // characters, at least one, so the loop always advances. For "hello world" with fit 7, the
      // space is at 5, giving the line "hello" and a next start at "world".
      if (cut == std::wstring::npos || rest.find_first_not_of(L' ') > cut) {
        cut = next = static_cast<std::size_t>(std::max(fit, 1));
      } else {
        while (next < rest.size() && rest[next] == L' ') ++next;
      }
      std::wstring line = rest.substr(0, cut);
      while (!line.empty() && line.back() == L' ') line.pop_back();
      lines.push_back(std::move(line));
      start += next;
    } while (start < paragraph.size());
    if (end == std::wstring::npos) break;
    from = end + 1;
  }
  // A text that ends its last line adds no empty line under it.
  while (lines.size() > 1 && lines.back().empty()) lines.pop_back();
  return lines;
}

// Bold is a flag on the control: kChrono and kNormal switch to their bold kinds when it is set,
// and other kinds ignore it.
HFONT Win32Ui::FontOf(const ControlView& c, UINT dpi) {
  switch (c.font) {
    case FontKind::kChrono:
      return fonts_.Get(dpi, c.bold ? FontKind::kChronoBold : FontKind::kChrono);
    case FontKind::kNormal:
      return fonts_.Get(dpi, c.bold ? FontKind::kBold : FontKind::kNormal);
    default:
      return fonts_.Get(dpi, c.font);
  }
}

// The fonts of the system's controls (the painted ones choose theirs as they paint).
void Win32Ui::ApplyFonts(PanelView& p) {
  // Text boxes get the monospaced font and the upgrade control the big bold font, whatever its
  // kind. Buttons, radios and flags get their own font, and other controls keep theirs. TRUE in
  // WM_SETFONT asks for an immediate redraw.
  for (auto& [id, c] : p.ctrls) {
    if (!c->hwnd) continue;
    HFONT font = nullptr;
    if (c->kind == CtrlKind::kTextBox) {
      font = fonts_.Get(p.dpi, FontKind::kMono);
    } else if (id == PANEL_UPGRADE) {
      font = fonts_.Get(p.dpi, FontKind::kBig);
    } else if (c->kind == CtrlKind::kButton || c->kind == CtrlKind::kRadio ||
               c->kind == CtrlKind::kFlag) {
      font = FontOf(*c, p.dpi);
    }
    if (font) SendMessageW(c->hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  }
}

}  // namespace rl::win32

// The controls' windows: made for each control of a panel, brought up to the model's state at
// every change (texts, colours, values, greying, tooltips, timers, the trace's appended text),
// and painted where the system has no control of the kind (texts, lamps, gauge, group markers,
// the instrument's front, the flags and the buttons with an icon).
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>
#include <string>

#include "platform/greyed.h"
#include "platform/win32/ui_win32_private.h"
#include "platform/win32/win32_paint.h"

namespace rl::win32 {

namespace {

// A greyed text, faded towards `back` as far as it stays readable (the same rule as every window).
COLORREF Greyed(COLORREF text, COLORREF back) {
  const Rgb greyed = GreyedText({GetRValue(text), GetGValue(text), GetBValue(text)},
                                {GetRValue(back), GetGValue(back), GetBValue(back)});
  return RGB(greyed.r, greyed.g, greyed.b);
}
// The trace window keeps about this many characters; the oldest lines go first. The edit control
// slows down with megabytes of text, and the whole trace is in the log anyway.
constexpr std::size_t kShownTraceLimit = 1u << 20;
// Tooltips of greyed controls hang on the panel (a greyed window receives no mouse messages):
// those tools are numbered from here.
constexpr UINT_PTR kAreaToolBase = 0x10000;

bool IsCaption(int id) {
  for (const OperationGroup& g :
       {kGroupStep1, kGroupStep2, kGroupStep3, kGroupData, kGroupAppli, kGroupM16C})
    if (g.caption == id) return true;
  return false;
}

win32::Glyph GlyphOf(int id) {
  switch (id) {
    case PANEL_ABOUT:
      return win32::Glyph::kAbout;
    case PANEL_HELP:
      return win32::Glyph::kHelp;
    case PANEL_EXIT:
      return win32::Glyph::kExit;
    default:
      return win32::Glyph::kReport;
  }
}

bool HasGlyph(int id) {
  return id == PANEL_ABOUT || id == PANEL_HELP || id == PANEL_EXIT || id == PANEL_REPORT;
}

int FlagLanguage(int id) { return id == PANEL_FLAG_FR ? 0 : id == PANEL_FLAG_DE ? 2 : 1; }

// A bench row's texts that stay on their one line, cut to its width.
bool IsCutToItsLine(int id) {
  const BenchColumn column = BenchColumnOf(id);
  return column == BenchColumn::kName || column == BenchColumn::kVersions ||
         column == BenchColumn::kStep;
}

}  // namespace

void Win32Ui::CreateControl(PanelView& p, const CtrlDef& d) {
  auto view = std::make_unique<ControlView>();
  ControlView& c = *view;
  c.owner = &p;
  c.id = d.id;
  c.kind = d.kind;
  const wchar_t* cls = nullptr;
  DWORD style = WS_CHILD | WS_VISIBLE;
  DWORD ex = 0;
  switch (d.kind) {
    case CtrlKind::kButton:
      cls = L"BUTTON";
      if (d.id == USBINSTR_NEXT || d.id == OKINSTR_NEXT) p.defaultButton = d.id;
      style |= WS_TABSTOP | (HasGlyph(d.id)            ? BS_OWNERDRAW
                             : p.defaultButton == d.id ? BS_DEFPUSHBUTTON
                                                       : BS_PUSHBUTTON);
      break;
    case CtrlKind::kRadio:
      cls = L"BUTTON";
      // A bench row's choice is on or off on its own: a check box says so.
      style |=
          WS_TABSTOP | (BenchColumnOf(d.id) == BenchColumn::kChosen ? BS_CHECKBOX : BS_RADIOBUTTON);
      break;
    case CtrlKind::kFlag:
      cls = L"BUTTON";
      style |= WS_TABSTOP | BS_OWNERDRAW;
      break;
    case CtrlKind::kTextBox:
      cls = L"EDIT";
      style |= WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL;
      ex = WS_EX_CLIENTEDGE;
      break;
    case CtrlKind::kGauge:
      cls = kGaugeClass;
      break;
    case CtrlKind::kText:
      cls = kTextClass;
      break;
    case CtrlKind::kLed:
      cls = kLedClass;
      break;
    case CtrlKind::kGroup:
      cls = kMarkerClass;
      break;
    case CtrlKind::kPicture:
      cls = kPictureClass;
      break;
    case CtrlKind::kTimer:
      break;  // no window: SetTimer on the panel's
  }
  // How texts lie in their rectangles
  if (IsCaption(d.id)) c.font = FontKind::kBold;
  switch (d.id) {
    case PANEL_CHRONO:
      // The clock's digits must not shift as they change.
      c.font = FontKind::kChrono;
      c.format = DT_CENTER | DT_SINGLELINE;
      break;
    case PANEL_COMPORT:
      c.format = DT_RIGHT | DT_SINGLELINE;
      break;
    case USBINSTR_TEXT:
    case OKINSTR_TEXT:
      c.vcenter = false;
      break;
    case WAITPANEL_TEXT:
      c.font = FontKind::kWait;
      c.format = DT_CENTER | DT_WORDBREAK;
      break;
    default:
      if (IsCutToItsLine(d.id)) c.format = DT_LEFT | DT_SINGLELINE | DT_END_ELLIPSIS;
      if (BenchColumnOf(d.id) == BenchColumn::kTimeLeft) c.format = DT_LEFT | DT_SINGLELINE;
      break;
  }
  if (cls) {
    c.hwnd = CreateWindowExW(ex, cls, L"", style, 0, 0, 0, 0, p.hwnd,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(d.id)), instance_, &c);
    if (d.kind == CtrlKind::kTextBox) SendMessageW(c.hwnd, EM_SETLIMITTEXT, 0, 0);
  }
  p.ctrls[d.id] = std::move(view);
}

bool Win32Ui::AffectsLayout(const PanelView& p, const ControlView& c) const {
  if (p.resource == PANEL)
    return c.kind == CtrlKind::kButton || c.kind == CtrlKind::kRadio || c.kind == CtrlKind::kLed ||
           IsCaption(c.id) || c.id == PANEL_COMPORT;
  // The bench's names and times left set their columns' widths, its heading its height; the
  // steps and versions are cut to theirs, so that a running update never moves the rows.
  if (p.resource == BENCH)
    return c.kind == CtrlKind::kButton || c.kind == CtrlKind::kLed || c.id == BENCH_HEADING ||
           BenchColumnOf(c.id) == BenchColumn::kName ||
           BenchColumnOf(c.id) == BenchColumn::kTimeLeft;
  return c.kind == CtrlKind::kButton;
}

// Brings a control's window up to the model's state.
void Win32Ui::SyncControl(PanelView& p, int id) {
  ControlView* cv = FindControl(p, id);
  if (!cv) return;
  ControlView& c = *cv;
  if (c.kind == CtrlKind::kTimer) {
    SyncTimer(p, c, false);
    return;
  }
  const std::optional<CtrlState> st = ReadCtrl(p.handle, id);
  if (!st || !c.hwnd) return;
  HWND h = c.hwnd;
  const bool enabled = st->dimmed == 0;
  if ((IsWindowEnabled(h) != FALSE) != enabled) EnableWindow(h, enabled);
  const bool visible = st->visible != 0;
  bool relayout = false;
  if (((GetWindowLongPtrW(h, GWL_STYLE) & WS_VISIBLE) != 0) != visible) {
    ShowWindow(h, visible ? SW_SHOWNA : SW_HIDE);
    // The rows of the bench's instruments not found give their room to the trace.
    relayout = BenchColumnOf(id) != BenchColumn::kCount;
  }
  // A text cut to its line is offered whole as its tooltip, unless the program gave one.
  std::string tip = st->tooltip;
  if (tip.empty() && IsCutToItsLine(id)) tip = st->text;
  SyncTooltip(p, c, Wide(tip));
  if (c.kind == CtrlKind::kTextBox) {
    SyncTextBox(c);
    if (relayout && !p.building) LayOut(p);
    return;
  }

  bool changed = false;
  const std::wstring text = Wide(c.kind == CtrlKind::kText ? st->text : st->label);
  if (text != c.text) {
    c.text = text;
    SetWindowTextW(h, text.c_str());
    changed = true;
    relayout = relayout || AffectsLayout(p, c);
  }
  const int textColor = st->textColor;
  const bool bold = st->bold != 0;
  if (bold != c.bold) {
    c.bold = bold;
    changed = true;
    relayout = relayout || AffectsLayout(p, c);
    if (c.kind == CtrlKind::kButton || c.kind == CtrlKind::kRadio) ApplyFonts(p);
  }
  if (st->value != c.value || textColor != c.textColor || st->fillColor != c.fillColor) {
    // The gauge moves only when its value changes.
    c.value = st->value;
    c.textColor = textColor;
    c.fillColor = st->fillColor;
    changed = true;
  }
  if (c.kind == CtrlKind::kRadio) {
    const LRESULT check = c.value != 0 ? BST_CHECKED : BST_UNCHECKED;
    if (SendMessageW(h, BM_GETCHECK, 0, 0) != check)
      SendMessageW(h, BM_SETCHECK, static_cast<WPARAM>(check), 0);
  }
  if (changed) InvalidateRect(h, nullptr, FALSE);
  if (relayout && !p.building) LayOut(p);
}

// Shows what the model's text box holds beyond what is shown already, or all of it anew when
// the contents were replaced.
void Win32Ui::SyncTextBox(ControlView& c) {
  if (!c.hwnd) return;
  bool found = false, reset = false;
  std::string add;
  Model().Read([&](const std::map<int, PanelState>& panels) {
    auto p = panels.find(c.owner->handle);
    if (p == panels.end()) return;
    auto it = p->second.ctrls.find(c.id);
    if (it == p->second.ctrls.end()) return;
    found = true;
    const CtrlState& s = it->second;
    if (!c.shownAny || s.textGeneration != c.generation || s.text.size() < c.shownBytes) {
      reset = true;
      std::size_t from = 0;
      if (s.text.size() > kShownTraceLimit) {
        from = s.text.find('\n', s.text.size() - kShownTraceLimit);
        from = from == std::string::npos ? s.text.size() - kShownTraceLimit : from + 1;
      }
      add = s.text.substr(from);
    } else if (s.text.size() > c.shownBytes) {
      add = s.text.substr(c.shownBytes);
    }
    c.shownAny = true;
    c.generation = s.textGeneration;
    c.shownBytes = s.text.size();
  });
  if (!found) return;
  if (reset) c.afterCr = false;
  const std::wstring shown = TraceShown(add, &c.afterCr);
  if (reset) {
    SetWindowTextW(c.hwnd, shown.c_str());
  } else if (!shown.empty()) {
    const auto length = static_cast<std::size_t>(GetWindowTextLengthW(c.hwnd));
    if (length + shown.size() > 2 * kShownTraceLimit) {
      // The oldest lines make room, a whole line at a time.
      const auto cut = static_cast<WPARAM>(length + shown.size() - kShownTraceLimit);
      const LRESULT line = SendMessageW(c.hwnd, EM_LINEFROMCHAR, cut, 0);
      const LRESULT start = SendMessageW(c.hwnd, EM_LINEINDEX, static_cast<WPARAM>(line + 1), 0);
      SendMessageW(c.hwnd, EM_SETSEL, 0, start >= 0 ? start : static_cast<LPARAM>(cut));
      SendMessageW(c.hwnd, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(L""));
    }
    const int end = GetWindowTextLengthW(c.hwnd);
    SendMessageW(c.hwnd, EM_SETSEL, end, end);
    SendMessageW(c.hwnd, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(shown.c_str()));
  } else {
    return;
  }
  const int end = GetWindowTextLengthW(c.hwnd);
  SendMessageW(c.hwnd, EM_SETSEL, end, end);
  SendMessageW(c.hwnd, EM_SCROLLCARET, 0, 0);
}

// Runs a timer control's timer at the model's interval while it is enabled. A timer already
// running at that interval goes on counting unless `restart`.
void Win32Ui::SyncTimer(PanelView& p, ControlView& c, bool restart) {
  const std::optional<CtrlState> st = ReadCtrl(p.handle, c.id);
  if (!st) return;
  const UINT ms = st->enabled ? static_cast<UINT>(TimerMilliseconds(st->interval)) : 0;
  if (ms == c.timerMs && !restart) return;
  if (ms == 0) {
    KillTimer(p.hwnd, static_cast<UINT_PTR>(c.id));
  } else {
    SetTimer(p.hwnd, static_cast<UINT_PTR>(c.id), ms, nullptr);
  }
  c.timerMs = ms;
}

TTTOOLINFOW Win32Ui::ToolInfo(const PanelView& p, const ControlView& c, bool area) const {
  TTTOOLINFOW ti{};
  // The size every version of the common controls accepts.
  ti.cbSize = static_cast<UINT>(offsetof(TTTOOLINFOW, lParam) + sizeof(LPARAM));
  ti.hwnd = p.hwnd;
  if (area) {
    ti.uFlags = TTF_SUBCLASS;
    ti.uId = kAreaToolBase + static_cast<UINT_PTR>(c.id);
    ti.rect = c.rect;
  } else {
    ti.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    ti.uId = reinterpret_cast<UINT_PTR>(c.hwnd);
  }
  return ti;
}

void Win32Ui::SyncTooltip(PanelView& p, ControlView& c, const std::wstring& tip) {
  if (tip == c.tooltip) return;
  const bool had = !c.tooltip.empty();
  c.tooltip = tip;
  if (!p.tooltip) {
    if (tip.empty()) return;
    p.tooltip =
        CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                        WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, CW_USEDEFAULT, CW_USEDEFAULT,
                        CW_USEDEFAULT, CW_USEDEFAULT, p.hwnd, nullptr, instance_, nullptr);
    if (!p.tooltip) return;
    SendMessageW(p.tooltip, TTM_SETMAXTIPWIDTH, 0, Scale(400, p.dpi));
  }
  // Over the control while it takes the mouse, over its area of the panel while it is greyed.
  for (const bool area : {false, true}) {
    TTTOOLINFOW ti = ToolInfo(p, c, area);
    if (tip.empty()) {
      SendMessageW(p.tooltip, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
    } else {
      ti.lpszText = const_cast<wchar_t*>(c.tooltip.c_str());
      SendMessageW(p.tooltip, had ? TTM_UPDATETIPTEXTW : TTM_ADDTOOLW, 0,
                   reinterpret_cast<LPARAM>(&ti));
    }
  }
}

void Win32Ui::SetWait(bool on) {
  waitCursor_ = on;
  // The cursor changes at once where it stands, not at the next move of the mouse.
  POINT pt{};
  GetCursorPos(&pt);
  HWND under = WindowFromPoint(pt);
  if (under && GetWindowThreadProcessId(under, nullptr) == threadId_)
    SendMessageW(under, WM_SETCURSOR, reinterpret_cast<WPARAM>(under),
                 MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
}

void Win32Ui::PaintControl(ControlView& c, HDC dc, const RECT& rc) {
  const UINT dpi = c.owner->dpi;
  auto S = [dpi](int v) { return Scale(v, dpi); };
  const COLORREF back = GetSysColor(COLOR_BTNFACE);
  const bool enabled = IsWindowEnabled(c.hwnd) != FALSE;
  HBRUSH backBrush = GetSysColorBrush(COLOR_BTNFACE);
  FillRect(dc, &rc, backBrush);
  SetBkMode(dc, TRANSPARENT);
  HGDIOBJ oldFont = SelectObject(dc, FontOf(c, dpi));
  const int w = rc.right - rc.left, h = rc.bottom - rc.top;
  switch (c.kind) {
    case CtrlKind::kText: {
      // A greyed text (the captions of the steps out of the run, the warning lines) is faded
      // towards the background as far as it stays readable.
      COLORREF color = ColorOf(c.textColor);
      if (!enabled) color = Greyed(color, back);
      SetTextColor(dc, color);
      UINT format = c.format | DT_NOPREFIX | DT_EXPANDTABS;
      RECT r = rc;
      if (format & DT_WORDBREAK) format |= DT_EDITCONTROL;
      if (c.vcenter) {
        if (format & DT_SINGLELINE) {
          format |= DT_VCENTER;
        } else {
          RECT calc = rc;
          DrawTextW(dc, c.text.c_str(), -1, &calc, format | DT_CALCRECT);
          const int th = calc.bottom - calc.top;
          if (th < h) r.top += (h - th) / 2;
        }
      }
      DrawTextW(dc, c.text.c_str(), -1, &r, format);
      break;
    }
    case CtrlKind::kLed: {
      const int d = std::min(h - S(4), S(16));
      const RECT lamp{rc.left + S(2), rc.top + (h - d) / 2, rc.left + S(2) + d,
                      rc.top + (h - d) / 2 + d};
      win32::DrawLamp(dc, lamp, c.value != 0, ColorOf(c.fillColor), enabled, back);
      SetTextColor(dc, enabled ? ColorOf(c.textColor) : Greyed(ColorOf(c.textColor), back));
      RECT label{lamp.right + S(6), rc.top, rc.right, rc.bottom};
      DrawTextW(dc, c.text.c_str(), -1, &label, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
      break;
    }
    case CtrlKind::kGauge: {
      HBRUSH trough = CreateSolidBrush(RGB(0xF4, 0xF5, 0xF7));
      HPEN edge = CreatePen(PS_SOLID, 1, RGB(0x8A, 0x8F, 0x96));
      HGDIOBJ oldBrush = SelectObject(dc, trough);
      HGDIOBJ oldPen = SelectObject(dc, edge);
      RoundRect(dc, rc.left, rc.top, rc.right, rc.bottom, S(6), S(6));
      SelectObject(dc, oldPen);
      SelectObject(dc, oldBrush);
      DeleteObject(edge);
      DeleteObject(trough);
      const double part = std::clamp(c.value, 0.0, 100.0) / 100.0;
      RECT chunk{rc.left + 2, rc.top + 2,
                 rc.left + 2 + static_cast<int>(std::lround((w - 4) * part)), rc.bottom - 2};
      if (chunk.right > chunk.left) {
        COLORREF fill = ColorOf(c.fillColor);
        if (!enabled) fill = Blend(fill, back, 0.5);
        HBRUSH brush = CreateSolidBrush(fill);
        FillRect(dc, &chunk, brush);
        DeleteObject(brush);
      }
      SetTextColor(dc, enabled ? ColorOf(c.textColor) : Greyed(ColorOf(c.textColor), back));
      RECT r = rc;
      DrawTextW(dc, c.text.c_str(), -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
      break;
    }
    case CtrlKind::kGroup: {
      const int d = std::min({w, h, S(18)});
      const RECT mark{rc.left, rc.top + (h - d) / 2, rc.left + d, rc.top + (h - d) / 2 + d};
      win32::DrawMarker(dc, mark, c.value != 0, enabled, back);
      break;
    }
    case CtrlKind::kPicture:
      win32::DrawInstrument(dc, rc, c.id == USBINSTR_PICTURE, back);
      break;
    default:
      break;
  }
  SelectObject(dc, oldFont);
}

// The flags and the buttons with an icon.
void Win32Ui::DrawButton(PanelView& p, const DRAWITEMSTRUCT& d) {
  ControlView* c = FindControl(p, static_cast<int>(d.CtlID));
  if (!c) return;
  auto S = [&p](int v) { return Scale(v, p.dpi); };
  HDC dc = d.hDC;
  const RECT r = d.rcItem;
  const bool pushed = (d.itemState & ODS_SELECTED) != 0;
  const bool enabled = (d.itemState & ODS_DISABLED) == 0;
  const bool focus = (d.itemState & ODS_FOCUS) != 0;
  const COLORREF face = GetSysColor(COLOR_BTNFACE);
  const int shift = pushed ? S(1) : 0;
  const int w = r.right - r.left, h = r.bottom - r.top;
  if (c->kind == CtrlKind::kFlag) {
    FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
    const int fw = S(36), fh = S(24);
    RECT flag{r.left + (w - fw) / 2 + shift, r.top + (h - fh) / 2 + shift, 0, 0};
    flag.right = flag.left + fw;
    flag.bottom = flag.top + fh;
    win32::DrawFlag(dc, flag, FlagLanguage(c->id), enabled);
    if (focus) {
      RECT f = flag;
      InflateRect(&f, S(2), S(2));
      DrawFocusRect(dc, &f);
    }
    return;
  }
  RECT frame = r;
  DrawFrameControl(dc, &frame, DFC_BUTTON, DFCS_BUTTONPUSH | (pushed ? DFCS_PUSHED : 0));
  HGDIOBJ oldFont = SelectObject(dc, FontOf(*c, p.dpi));
  RECT calc{0, 0, 0, 0};
  DrawTextW(dc, c->text.c_str(), -1, &calc, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
  const int icon = S(20), gap = S(6);
  const int total = icon + gap + (calc.right - calc.left);
  const int x = r.left + std::max(S(4), (w - total) / 2) + shift;
  const int cy = r.top + h / 2 + shift;
  win32::DrawGlyph(dc, {x, cy - icon / 2, x + icon, cy - icon / 2 + icon}, GlyphOf(c->id), enabled,
                   face);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, enabled ? GetSysColor(COLOR_BTNTEXT)
                           : Greyed(GetSysColor(COLOR_BTNTEXT), GetSysColor(COLOR_BTNFACE)));
  RECT text{x + icon + gap, r.top + shift, r.right, r.bottom + shift};
  DrawTextW(dc, c->text.c_str(), -1, &text, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  SelectObject(dc, oldFont);
  if (focus) {
    RECT f = r;
    InflateRect(&f, -S(4), -S(4));
    DrawFocusRect(dc, &f);
  }
}

}  // namespace rl::win32

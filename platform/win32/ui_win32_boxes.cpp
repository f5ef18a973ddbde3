// Message boxes of the loader's own, in place of the system's: every text is the catalogue's, the
// buttons carry the loader's labels (up to three), the box is sized to its text and title at the
// monitor's DPI, and it is modal over the loader's windows while the timer goes on running.
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/win32/ui_win32_private.h"

namespace rl::win32 {

namespace {

// Button numbers of a message box are its buttons' control identifiers less this.
constexpr int kBoxButtonBase = 100;

}  // namespace

void Win32Ui::ShowMessageBox(const UiMessageBox& box, std::function<void(int)> answered) {
  auto view = std::make_unique<BoxView>();
  BoxView& b = *view;
  b.ui = this;
  b.id = nextBox_++;
  b.title = Wide(box.title);
  b.text = Wide(box.text);
  b.answered = std::move(answered);
  HWND owner = FrontWindow();
  // Made where it will stand, so that it takes the DPI of that monitor.
  POINT at{CW_USEDEFAULT, CW_USEDEFAULT};
  if (owner) {
    RECT r{};
    GetWindowRect(owner, &r);
    at = {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  }
  b.hwnd = CreateWindowExW(WS_EX_DLGMODALFRAME, win32::kMessageBoxClass, b.title.c_str(),
                           WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN, at.x, at.y, 10, 10,
                           owner, nullptr, instance_, &b);
  if (!b.hwnd) {
    // Nobody could answer a box that cannot be shown: the caller gets what Enter would give.
    if (b.answered) b.answered(box.enter);
    return;
  }
  b.enter = box.enter;
  b.escape = box.escape;
  b.first = 0;
  for (int i = 0; i < 3; ++i) {
    if (box.labels[i].empty()) continue;
    AddBoxButton(b, i + 1, Wide(box.labels[i]));
    if (!b.first) b.first = i + 1;
  }
  LayOutBox(b);
  CentreOver(b.hwnd, MainWindow() ? MainWindow() : owner);
  boxes_[b.id] = std::move(view);
  modal_.push_back(b.hwnd);
  ApplyModality();
  ShowWindow(b.hwnd, SW_SHOW);
  SetForegroundWindow(b.hwnd);
  if (HWND focus = BoxButton(b, b.enter)) SetFocus(focus);
}

void Win32Ui::HideMessageBoxes() {
  std::map<int, std::unique_ptr<BoxView>> boxes;
  boxes.swap(boxes_);
  for (auto& [id, box] : boxes) {
    std::erase(modal_, box->hwnd);
    DestroyWindow(box->hwnd);
    deadBoxes_.push_back(std::move(box));
  }
  ApplyModality();
  ActivateFront();
}

BoxView* Win32Ui::BoxOf(HWND hwnd) {
  for (auto& [id, b] : boxes_)
    if (b->hwnd == hwnd) return b.get();
  return nullptr;
}

LRESULT Win32Ui::OnBoxMessage(BoxView& b, HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  switch (msg) {
    case WM_COMMAND:
      if (HIWORD(w) == BN_CLICKED && l != 0) {
        PostMessageW(queue_, kAnswer, static_cast<WPARAM>(b.id),
                     static_cast<LPARAM>(LOWORD(w)) - kBoxButtonBase);
        return 0;
      }
      break;
    case WM_CLOSE:
      PostMessageW(queue_, kAnswer, static_cast<WPARAM>(b.id), b.escape);
      return 0;
    case WM_SETCURSOR:
      if (waitCursor_) {
        SetCursor(LoadCursorW(nullptr, IDC_WAIT));
        return TRUE;
      }
      break;
    case WM_ACTIVATE:
      if (LOWORD(w) != WA_INACTIVE) {
        HWND focus = GetFocus();
        if (!focus || !IsChild(hwnd, focus))
          if (HWND button = BoxButton(b, b.enter)) SetFocus(button);
      }
      return 0;
    case WM_DPICHANGED: {
      const auto* r = reinterpret_cast<const RECT*>(l);
      SetWindowPos(hwnd, nullptr, r->left, r->top, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      LayOutBox(b);
      return 0;
    }
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      HGDIOBJ old = SelectObject(dc, fonts_.Get(DpiOf(hwnd), FontKind::kNormal));
      SetBkMode(dc, TRANSPARENT);
      SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
      // Line by line as measured: nothing is broken or clipped behind the layout's back.
      int y = b.textRect.top;
      for (const std::wstring& line : b.lines) {
        TextOutW(dc, b.textRect.left, y, line.c_str(), static_cast<int>(line.size()));
        y += b.lineHeight;
      }
      SelectObject(dc, old);
      EndPaint(hwnd, &ps);
      return 0;
    }
    default:
      break;
  }
  return DefWindowProcW(hwnd, msg, w, l);
}

void Win32Ui::Answer(int id, int number) {
  auto it = boxes_.find(id);
  if (it == boxes_.end()) return;  // a second click on a box already answered
  std::unique_ptr<BoxView> box = std::move(it->second);
  boxes_.erase(it);
  std::erase(modal_, box->hwnd);
  // The others are enabled first, or Windows would activate another program's window.
  ApplyModality();
  DestroyWindow(box->hwnd);
  ActivateFront();
  std::function<void(int)> answered = std::move(box->answered);
  deadBoxes_.push_back(std::move(box));
  if (answered) answered(number);
}

HWND Win32Ui::BoxButton(const BoxView& b, int number) const {
  for (const auto& [n, hwnd] : b.buttons)
    if (n == number) return hwnd;
  return nullptr;
}

void Win32Ui::AddBoxButton(BoxView& b, int number, const std::wstring& label) {
  const DWORD style =
      WS_CHILD | WS_VISIBLE | WS_TABSTOP | (number == b.enter ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
  HWND button = CreateWindowExW(
      0, L"BUTTON", label.c_str(), style, 0, 0, 0, 0, b.hwnd,
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(kBoxButtonBase + number)), instance_, nullptr);
  b.buttons.emplace_back(number, button);
}

void Win32Ui::LayOutBox(BoxView& b) {
  const UINT dpi = DpiOf(b.hwnd);
  auto S = [dpi](int v) { return Scale(v, dpi); };
  HFONT font = fonts_.Get(dpi, FontKind::kNormal);
  Measure measure(b.hwnd);
  const int margin = S(20), gap = S(8), buttonH = S(30);
  // The text is broken into lines no wider than this, measured in the font it is drawn with;
  // the box is as wide as its widest line, and at least as wide as its title, or the title bar
  // would cut it.
  b.lines = measure.Lines(font, b.text, S(520));
  b.lineHeight = measure.LineHeight(font);
  int textW = 0;
  for (const std::wstring& line : b.lines) textW = std::max(textW, measure.LineWidth(font, line));
  std::vector<int> widths;
  int buttonsW = 0;
  for (const auto& [number, hwnd] : b.buttons) {
    wchar_t label[256] = {};
    GetWindowTextW(hwnd, label, 256);
    widths.push_back(std::max(S(88), measure.Width(font, label) + S(24)));
    buttonsW += widths.back() + (buttonsW ? gap : 0);
  }
  const int titleW = measure.Width(fonts_.Get(dpi, FontKind::kCaption), b.title) + S(120);
  const int clientW = std::max({textW + 2 * margin, buttonsW + 2 * margin, titleW});
  textW = clientW - 2 * margin;
  const int textH = static_cast<int>(b.lines.size()) * b.lineHeight;
  b.textRect = {margin, margin, margin + textW, margin + textH};
  const int buttonsY = margin + textH + margin;
  const int clientH = buttonsY + buttonH + S(14);
  int x = clientW - margin - buttonsW;
  for (std::size_t i = 0; i < b.buttons.size(); ++i) {
    HWND button = b.buttons[i].second;
    SendMessageW(button, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    SetWindowPos(button, nullptr, x, buttonsY, widths[i], buttonH, SWP_NOZORDER | SWP_NOACTIVATE);
    x += widths[i] + gap;
  }
  const SIZE outer = OuterSize({clientW, clientH}, b.hwnd, dpi);
  SetWindowPos(b.hwnd, nullptr, 0, 0, outer.cx, outer.cy,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  InvalidateRect(b.hwnd, nullptr, TRUE);
}

}  // namespace rl::win32

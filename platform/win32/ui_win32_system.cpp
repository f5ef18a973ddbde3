// What the windows need of the system that older systems (and Wine) may lack: the DPI of a
// window or of the screen, per-monitor DPI awareness and window sizes for a DPI. Each newer
// function is looked up in user32.dll at run time, with the older call as the fallback.
#include <cstdint>

#include "platform/win32/ui_win32_private.h"

namespace rl::win32 {

UINT SystemDpi() {
  HDC dc = GetDC(nullptr);
  const int dpi = GetDeviceCaps(dc, LOGPIXELSY);
  ReleaseDC(nullptr, dc);
  return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

UINT DpiOf(HWND hwnd) {
  using Fn = UINT(WINAPI*)(HWND);
  static const Fn forWindow = UserFunction<Fn>("GetDpiForWindow");
  if (forWindow && hwnd)
    if (const UINT dpi = forWindow(hwnd)) return dpi;
  return SystemDpi();
}

void MakeDpiAware() {
  using Fn = BOOL(WINAPI*)(HANDLE);
  static const Fn setContext = UserFunction<Fn>("SetProcessDpiAwarenessContext");
  // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2
  const auto perMonitorV2 = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-4));
  if (setContext && setContext(perMonitorV2)) return;
  SetProcessDPIAware();
}

int Scale(int v, UINT dpi) { return MulDiv(v, static_cast<int>(dpi), 96); }

SIZE OuterSize(SIZE client, HWND hwnd, UINT dpi) {
  const auto style = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE));
  const auto ex = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE));
  RECT r{0, 0, client.cx, client.cy};
  using Fn = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
  static const Fn forDpi = UserFunction<Fn>("AdjustWindowRectExForDpi");
  if (!forDpi || !forDpi(&r, style, FALSE, ex, dpi)) AdjustWindowRectEx(&r, style, FALSE, ex);
  return {r.right - r.left, r.bottom - r.top};
}

SIZE Scaled(SIZE s, UINT dpi) { return {Scale(s.cx, dpi), Scale(s.cy, dpi)}; }

}  // namespace rl::win32

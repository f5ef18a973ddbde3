// The operator interface on Win32 windows: the loader's panels drawn from the control model,
// their layout computed here for every size and DPI, the worker's changes carried over to the
// window thread, modal pop-ups and message boxes of the loader's own, and the demo's pictures.
#include "platform/win32/ui_win32.h"

// The W calls throughout, the resource names (IDC_ARROW, ...) included.
#ifndef UNICODE
#define UNICODE
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// The common controls, COM and the imaging component need windows.h first.
#include <commctrl.h>
#include <objbase.h>
#include <wincodec.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/cp1252.h"
#include "platform/ui_model.h"
#include "platform/uir.h"
#include "platform/win32/wide.h"
#include "platform/win32/win32_paint.h"
#include "platform/windowed_ui.h"

namespace rl {

namespace {

using win32::Blend;
using win32::ColorOf;

// Messages of the window thread's own hidden window.
constexpr UINT kRunQueued = WM_APP + 1;  // run what other threads queued
constexpr UINT kWake = WM_APP + 2;       // only wakes a loop waiting for a message
constexpr UINT kPress = WM_APP + 3;      // wParam panel, lParam control | (radio value + 1) << 16
constexpr UINT kClose = WM_APP + 4;      // wParam panel
constexpr UINT kAnswer = WM_APP + 5;     // wParam box, lParam button number
static_assert(win32::kShownValueMessage == WM_APP + 0x40);

constexpr wchar_t kQueueClass[] = L"RlQueue";
constexpr wchar_t kPanelClass[] = L"RlPanel";
constexpr wchar_t kTextClass[] = L"RlText";
constexpr wchar_t kLedClass[] = L"RlLed";
constexpr wchar_t kGaugeClass[] = L"RlGauge";
constexpr wchar_t kMarkerClass[] = L"RlMarker";
constexpr wchar_t kPictureClass[] = L"RlInstrument";

// Client sizes at 96 dpi: as the windows open, and the smallest the operator can make them.
constexpr SIZE kMainSize{1060, 660}, kMainMinimum{820, 540};
constexpr SIZE kInstructionsSize{720, 400}, kInstructionsMinimum{580, 280};
constexpr SIZE kWaitSize{420, 140}, kWaitMinimum{400, 128};
// A greyed text goes only this far towards the background, so that it stays readable.
constexpr double kDimming = 0.2;
// The trace window keeps about this many characters; the oldest lines go first. The edit control
// slows down with megabytes of text, and the whole trace is in the log anyway.
constexpr std::size_t kShownTraceLimit = 1u << 20;
// Button numbers of a message box are its buttons' control identifiers less this.
constexpr int kBoxButtonBase = 100;
// Tooltips of greyed controls hang on the panel (a greyed window receives no mouse messages):
// those tools are numbered from here.
constexpr UINT_PTR kAreaToolBase = 0x10000;
// How long the demo's pictures wait for a window on its way or a blinking line, real time.
constexpr DWORD kPatienceMs = 3000;
constexpr DWORD kPollMs = 20;

// ---- System functions that older systems (and Wine) may lack --------------------------------

template <class F>
F UserFunction(const char* name) {
  const FARPROC p = GetProcAddress(GetModuleHandleW(L"user32.dll"), name);
  return reinterpret_cast<F>(reinterpret_cast<void (*)()>(p));
}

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

// The outer size of a window whose client area is `client`.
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

// ---- Text -----------------------------------------------------------------------------------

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

// The loader's Windows-1252 text, for the W calls.
std::wstring Wide(std::string_view cp1252) {
  return win32::Widen(Utf8FromCp1252(CrLf(cp1252, nullptr)), win32::kUtf8);
}

// A piece of the trace as the trace window shows it.
std::wstring TraceShown(std::string_view cp1252, bool* afterCr) {
  return win32::Widen(Utf8FromCp1252(CrLf(ControlBytesShown(cp1252), afterCr)), win32::kUtf8);
}

// ---- Fonts ----------------------------------------------------------------------------------

enum class FontKind { kNormal, kBold, kBig, kWait, kMono, kChrono, kChronoBold, kCaption };

bool IsMonospaced(HDC dc, HFONT font) {
  HGDIOBJ old = SelectObject(dc, font);
  SIZE narrow{}, wide{};
  GetTextExtentPoint32W(dc, L"iii", 3, &narrow);
  GetTextExtentPoint32W(dc, L"WWW", 3, &wide);
  SelectObject(dc, old);
  return narrow.cx > 0 && narrow.cx == wide.cx;
}

class Fonts {
 public:
  Fonts() = default;
  Fonts(const Fonts&) = delete;
  Fonts& operator=(const Fonts&) = delete;
  ~Fonts() {
    for (auto& [key, font] : fonts_) DeleteObject(font);
  }

  HFONT Get(UINT dpi, FontKind kind) {
    const auto key = std::make_pair(dpi, kind);
    auto it = fonts_.find(key);
    if (it != fonts_.end()) return it->second;
    LOGFONTW lf = Base(dpi, kind == FontKind::kCaption);
    switch (kind) {
      case FontKind::kBold:
        lf.lfWeight = FW_BOLD;
        break;
      case FontKind::kBig:
        lf.lfWeight = FW_BOLD;
        lf.lfHeight = static_cast<LONG>(std::lround(lf.lfHeight * 1.15));
        break;
      case FontKind::kWait:
        lf.lfWeight = FW_BOLD;
        lf.lfHeight = static_cast<LONG>(std::lround(lf.lfHeight * 1.2));
        break;
      case FontKind::kMono:
      case FontKind::kChrono:
      case FontKind::kChronoBold:
        if (kind != FontKind::kMono)
          lf.lfHeight = static_cast<LONG>(std::lround(lf.lfHeight * 1.4));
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

 private:
  static LOGFONTW Base(UINT dpi, bool caption) {
    NONCLIENTMETRICSW m{};
    m.cbSize = sizeof m;
    using Fn = BOOL(WINAPI*)(UINT, UINT, PVOID, UINT, UINT);
    static const Fn forDpi = UserFunction<Fn>("SystemParametersInfoForDpi");
    LOGFONTW lf{};
    if (forDpi && forDpi(SPI_GETNONCLIENTMETRICS, sizeof m, &m, 0, dpi)) {
      lf = caption ? m.lfCaptionFont : m.lfMessageFont;
    } else if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof m, &m, 0)) {
      lf = caption ? m.lfCaptionFont : m.lfMessageFont;
      lf.lfHeight = MulDiv(lf.lfHeight, static_cast<int>(dpi), static_cast<int>(SystemDpi()));
    } else {
      wcsncpy(lf.lfFaceName, L"Tahoma", LF_FACESIZE - 1);
      lf.lfHeight = -Scale(12, dpi);
    }
    // Characters of at least 9 points: some systems (Wine) offer 8, too small for this window.
    if (lf.lfHeight > 0) lf.lfHeight = -lf.lfHeight;
    lf.lfHeight = std::min(lf.lfHeight, static_cast<LONG>(-Scale(12, dpi)));
    lf.lfQuality = CLEARTYPE_QUALITY;
    return lf;
  }

  // A face whose characters really are all as wide: the system's answer to "fixed pitch" is not
  // always one, so the usual faces are tried in turn.
  static std::wstring MonoFace(const LOGFONTW& like) {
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
    if (chosen.empty()) chosen = L"Courier New";
    return chosen;
  }

  std::map<std::pair<UINT, FontKind>, HFONT> fonts_;
};

// Measures text on a window's screen.
class Measure {
 public:
  explicit Measure(HWND hwnd)
      : hwnd_(hwnd), dc_(GetDC(hwnd)), original_(GetCurrentObject(dc_, OBJ_FONT)) {}
  Measure(const Measure&) = delete;
  Measure& operator=(const Measure&) = delete;
  ~Measure() {
    SelectObject(dc_, original_);
    ReleaseDC(hwnd_, dc_);
  }
  int Width(HFONT font, const std::wstring& text) {
    if (text.empty()) return 0;
    SelectObject(dc_, font);
    RECT r{0, 0, 0, 0};
    DrawTextW(dc_, text.c_str(), static_cast<int>(text.size()), &r,
              DT_CALCRECT | DT_NOPREFIX | DT_EXPANDTABS);
    return r.right - r.left;
  }
  int LineHeight(HFONT font) {
    SelectObject(dc_, font);
    TEXTMETRICW tm{};
    GetTextMetricsW(dc_, &tm);
    return tm.tmHeight;
  }
  // Height of `text` broken into lines of `width`.
  int Height(HFONT font, const std::wstring& text, int width) {
    SelectObject(dc_, font);
    RECT r{0, 0, width, 0};
    DrawTextW(dc_, text.c_str(), static_cast<int>(text.size()), &r,
              DT_CALCRECT | DT_WORDBREAK | DT_EDITCONTROL | DT_NOPREFIX | DT_EXPANDTABS);
    return r.bottom - r.top;
  }

 private:
  HWND hwnd_;
  HDC dc_;
  HGDIOBJ original_;
};

// ---- What the windows show ------------------------------------------------------------------

class Win32Ui;
struct PanelView;

// A control's window and what it shows: a cache of the model's state, brought up to date at
// every change of the control.
struct ControlView {
  PanelView* owner = nullptr;
  int id = 0;
  CtrlKind kind = CtrlKind::kText;
  HWND hwnd = nullptr;
  RECT rect{};        // in the panel's client area
  std::wstring text;  // a text control's text, every other kind's label
  std::wstring tooltip;
  double value = 0.0;
  int textColor = VAL_BLACK;
  int fillColor = VAL_RED;
  bool bold = false;
  // How a text lies in its rectangle
  FontKind font = FontKind::kNormal;
  UINT format = DT_LEFT | DT_WORDBREAK;
  bool vcenter = true;
  // A text box: which generation of the model's contents is shown, and how many of its bytes
  bool shownAny = false;
  unsigned generation = 0;
  std::size_t shownBytes = 0;
  bool afterCr = false;
  // A timer: its running interval in real milliseconds, 0 while stopped
  UINT timerMs = 0;
};

struct PanelView {
  Win32Ui* ui = nullptr;
  int handle = 0;
  int resource = 0;
  HWND hwnd = nullptr;
  UINT dpi = 96;
  std::map<int, std::unique_ptr<ControlView>> ctrls;
  std::vector<RECT> frames;  // etched boxes around groups of controls
  std::vector<RECT> rules;   // etched lines between them
  HWND tooltip = nullptr;
  HWND lastFocus = nullptr;
  int defaultButton = 0;
  bool placed = false;    // positioned once before it was first shown
  bool building = false;  // controls being created: laid out once at the end
};

struct BoxView {
  Win32Ui* ui = nullptr;
  int id = 0;
  HWND hwnd = nullptr;
  std::wstring title, text;
  RECT textRect{};
  std::vector<std::pair<int, HWND>> buttons;  // button number (1-3), window
  int first = 1;
  int escape = 1;
  std::function<void(int)> answered;
};

// A picture of windows, 0x00RRGGBB pixels from the top row down.
struct Image {
  int width = 0, height = 0;
  std::vector<std::uint32_t> pixels;
};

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

bool IsPushButton(HWND hwnd) {
  wchar_t cls[16] = {};
  GetClassNameW(hwnd, cls, 16);
  if (_wcsicmp(cls, L"Button") != 0) return false;
  const auto type = GetWindowLongPtrW(hwnd, GWL_STYLE) & BS_TYPEMASK;
  return type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON || type == BS_OWNERDRAW;
}

void CentreOver(HWND hwnd, HWND over) {
  RECT wr{};
  GetWindowRect(hwnd, &wr);
  RECT target{};
  HMONITOR monitor = nullptr;
  if (over && IsWindowVisible(over)) {
    GetWindowRect(over, &target);
    monitor = MonitorFromRect(&target, MONITOR_DEFAULTTONEAREST);
  } else {
    monitor = MonitorFromWindow(hwnd, MONITOR_DEFAULTTOPRIMARY);
  }
  MONITORINFO mi{};
  mi.cbSize = sizeof mi;
  GetMonitorInfoW(monitor, &mi);
  if (!over || !IsWindowVisible(over)) target = mi.rcWork;
  const int w = wr.right - wr.left, h = wr.bottom - wr.top;
  int x = target.left + (target.right - target.left - w) / 2;
  int y = target.top + (target.bottom - target.top - h) / 2;
  x = std::max<int>(mi.rcWork.left, std::min<int>(x, mi.rcWork.right - w));
  y = std::max<int>(mi.rcWork.top, std::min<int>(y, mi.rcWork.bottom - h));
  SetWindowPos(hwnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// ---- Pictures -------------------------------------------------------------------------------

// The client area of a window as it is on the screen, its child windows included.
bool Capture(HWND hwnd, Image* image) {
  if (!hwnd || !IsWindowVisible(hwnd)) return false;
  RedrawWindow(hwnd, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
  RECT rc{};
  GetClientRect(hwnd, &rc);
  const int w = rc.right, h = rc.bottom;
  if (w <= 0 || h <= 0) return false;
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = w;
  bi.bmiHeader.biHeight = -h;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  HDC screen = GetDC(hwnd);
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  bool ok = false;
  if (bitmap && bits) {
    HDC mem = CreateCompatibleDC(screen);
    HGDIOBJ old = SelectObject(mem, bitmap);
    ok = BitBlt(mem, 0, 0, w, h, screen, 0, 0, SRCCOPY) != FALSE;
    GdiFlush();
    image->width = w;
    image->height = h;
    const auto* px = static_cast<const std::uint32_t*>(bits);
    image->pixels.assign(px, px + static_cast<std::size_t>(w) * h);
    for (auto& p : image->pixels) p &= 0xFFFFFF;
    SelectObject(mem, old);
    DeleteDC(mem);
  }
  if (bitmap) DeleteObject(bitmap);
  ReleaseDC(hwnd, screen);
  return ok;
}

// Lays `top` over `base` with its corner at (x, y) of `base`.
void Paste(Image* base, const Image& top, int x, int y) {
  for (int row = 0; row < top.height; ++row) {
    const int by = y + row;
    if (by < 0 || by >= base->height) continue;
    for (int col = 0; col < top.width; ++col) {
      const int bx = x + col;
      if (bx < 0 || bx >= base->width) continue;
      base->pixels[static_cast<std::size_t>(by) * base->width + bx] =
          top.pixels[static_cast<std::size_t>(row) * top.width + col];
    }
  }
}

template <class T>
struct Com {
  T* p = nullptr;
  Com() = default;
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  ~Com() {
    if (p) p->Release();
  }
  T** operator&() { return &p; }  // NOLINT(google-runtime-operator)
  T* operator->() const { return p; }
};

bool WritePng(const std::string& path, const Image& image) {
  if (image.width <= 0 || image.height <= 0) return false;
  const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  bool ok = false;
  {
    // Rows of 24-bit BGR, each padded to four bytes.
    const UINT stride = (static_cast<UINT>(image.width) * 3 + 3) & ~3u;
    std::vector<BYTE> rows(static_cast<std::size_t>(stride) * image.height);
    for (int y = 0; y < image.height; ++y) {
      BYTE* out = rows.data() + static_cast<std::size_t>(y) * stride;
      for (int x = 0; x < image.width; ++x) {
        const std::uint32_t p = image.pixels[static_cast<std::size_t>(y) * image.width + x];
        out[x * 3] = static_cast<BYTE>(p & 0xFF);
        out[x * 3 + 1] = static_cast<BYTE>((p >> 8) & 0xFF);
        out[x * 3 + 2] = static_cast<BYTE>((p >> 16) & 0xFF);
      }
    }
    Com<IWICImagingFactory> factory;
    Com<IWICStream> stream;
    Com<IWICBitmapEncoder> encoder;
    Com<IWICBitmapFrameEncode> frame;
    Com<IPropertyBag2> options;
    const std::wstring file = win32::Widen(path);
    WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
    ok = SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_IWICImagingFactory, reinterpret_cast<void**>(&factory))) &&
         SUCCEEDED(factory->CreateStream(&stream)) &&
         SUCCEEDED(stream->InitializeFromFilename(file.c_str(), GENERIC_WRITE)) &&
         SUCCEEDED(factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, &encoder)) &&
         SUCCEEDED(encoder->Initialize(stream.p, WICBitmapEncoderNoCache)) &&
         SUCCEEDED(encoder->CreateNewFrame(&frame, &options)) &&
         SUCCEEDED(frame->Initialize(options.p)) &&
         SUCCEEDED(
             frame->SetSize(static_cast<UINT>(image.width), static_cast<UINT>(image.height))) &&
         SUCCEEDED(frame->SetPixelFormat(&format)) &&
         IsEqualGUID(format, GUID_WICPixelFormat24bppBGR) &&
         SUCCEEDED(frame->WritePixels(static_cast<UINT>(image.height), stride,
                                      static_cast<UINT>(rows.size()), rows.data())) &&
         SUCCEEDED(frame->Commit()) && SUCCEEDED(encoder->Commit());
  }
  if (SUCCEEDED(init)) CoUninitialize();
  return ok;
}

// ---- The backend ----------------------------------------------------------------------------

class Win32Ui;

std::mutex gActiveMutex;
Win32Ui* gActive = nullptr;  // the backend the demo's functions reach, under gActiveMutex

class Win32Ui : public WindowedUi {
 public:
  Win32Ui() : threadId_(GetCurrentThreadId()), instance_(GetModuleHandleW(nullptr)) {
    MakeDpiAware();
    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_WIN95_CLASSES};
    InitCommonControlsEx(&icc);
    RegisterClasses();
    queue_ =
        CreateWindowExW(0, kQueueClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance_, this);
    std::lock_guard<std::mutex> guard(gActiveMutex);
    gActive = this;
  }

  Win32Ui(const Win32Ui&) = delete;
  Win32Ui& operator=(const Win32Ui&) = delete;

  ~Win32Ui() override {
    Shutdown();
    {
      std::lock_guard<std::mutex> guard(gActiveMutex);
      if (gActive == this) gActive = nullptr;
    }
    // Windows belong to their thread: from another one they are only cut off from this object.
    const bool mine = OnWindowThread();
    auto release = [mine](HWND hwnd) {
      if (!hwnd) return;
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      if (mine) DestroyWindow(hwnd);
    };
    for (auto& [id, box] : boxes_) release(box->hwnd);
    for (auto& [handle, panel] : panels_) {
      for (auto& [id, c] : panel->ctrls)
        if (c->hwnd) SetWindowLongPtrW(c->hwnd, GWLP_USERDATA, 0);
      if (panel->resource != PANEL) release(panel->hwnd);
    }
    for (auto& [handle, panel] : panels_)
      if (panel->resource == PANEL) release(panel->hwnd);
    release(queue_);
  }

  // ---- For the demo's functions and the tests ------------------------------------------------

  bool IsWindowThread() const { return OnWindowThread(); }
  void Post(std::function<void()> fn) { PostToWindowThread(std::move(fn)); }

  // Window thread: runs `fn` after `ms` real milliseconds.
  void Later(UINT ms, std::function<void()> fn) {
    const UINT_PTR id = nextLater_++;
    later_[id] = std::move(fn);
    SetTimer(queue_, id, std::max<UINT>(ms, USER_TIMER_MINIMUM), nullptr);
  }

  HWND PanelWindow(int handle) {
    PanelView* p = FindPanel(handle);
    return p ? p->hwnd : nullptr;
  }

  HWND ControlWindow(int handle, int control) {
    ControlView* c = FindControl(handle, control);
    return c ? c->hwnd : nullptr;
  }

  HWND MainWindow() const {
    HWND main = nullptr;
    for (const auto& [handle, p] : panels_)
      if (p->resource == PANEL) main = p->hwnd;  // the latest one
    return main;
  }

  bool SaveMain(const std::string& path) {
    Drain();
    Image image;
    return Capture(MainWindow(), &image) && WritePng(path, image);
  }

  bool SaveScreen(const std::string& path) {
    Drain();
    HWND main = MainWindow();
    Image screen;
    if (!Capture(main, &screen)) return false;
    POINT origin{0, 0};
    ClientToScreen(main, &origin);
    // The other panels, then the modal windows from the back to the front
    std::vector<HWND> over;
    for (const auto& [handle, p] : panels_)
      if (p->hwnd != main && IsWindowVisible(p->hwnd) &&
          std::find(modal_.begin(), modal_.end(), p->hwnd) == modal_.end())
        over.push_back(p->hwnd);
    over.insert(over.end(), modal_.begin(), modal_.end());
    for (HWND hwnd : over) {
      Image picture;
      if (!Capture(hwnd, &picture)) continue;
      POINT at{0, 0};
      ClientToScreen(hwnd, &at);
      Paste(&screen, picture, at.x - origin.x, at.y - origin.y);
    }
    return WritePng(path, screen);
  }

  bool SaveAtMinimumSize(const std::string& path) {
    Drain();
    HWND main = MainWindow();
    if (!main || !IsWindowVisible(main)) return false;
    RECT before{};
    GetWindowRect(main, &before);
    const UINT dpi = DpiOf(main);
    const SIZE smallest = OuterSize(Scaled(kMainMinimum, dpi), main, dpi);
    SetWindowPos(main, nullptr, 0, 0, smallest.cx, smallest.cy,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    Pump(kPollMs);
    Image image;
    const bool saved = Capture(main, &image) && WritePng(path, image);
    SetWindowPos(main, nullptr, 0, 0, before.right - before.left, before.bottom - before.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    Pump(kPollMs);
    return saved;
  }

  bool SaveModal(const std::string& path, bool blinking) {
    const ULONGLONG start = GetTickCount64();
    auto waited = [start] { return GetTickCount64() - start >= kPatienceMs; };
    Drain();
    while ((modal_.empty() || !IsWindowVisible(modal_.back())) && !waited()) Pump(kPollMs);
    if (modal_.empty()) return false;
    HWND front = modal_.back();
    if (blinking) {
      // A blinking hint is pictured while it shows.
      PanelView* p = PanelOf(front);
      ControlView* hint = p ? FindControl(*p, USBINSTR_HINT) : nullptr;
      HWND line = hint ? hint->hwnd : nullptr;
      while (line && !IsWindowVisible(line) && !waited()) Pump(kPollMs);
    }
    Image image;
    return Capture(front, &image) && WritePng(path, image);
  }

  // Window thread: waits for a box, pictures it and answers it with its first button.
  void SaveAndAnswer(const std::string& path, int triesLeft) {
    Drain();
    BoxView* box = nullptr;
    for (HWND hwnd : modal_)
      if (BoxView* b = BoxOf(hwnd)) box = b;
    if (!box) {
      if (triesLeft > 0)
        Later(kPollMs, [this, path, triesLeft] { SaveAndAnswer(path, triesLeft - 1); });
      return;
    }
    Image image;
    if (Capture(box->hwnd, &image)) WritePng(path, image);
    Answer(box->id, box->first);
  }

 protected:
  // ---- WindowedUi ----------------------------------------------------------------------------

  bool OnWindowThread() const override { return GetCurrentThreadId() == threadId_; }

  void PostToWindowThread(std::function<void()> fn) override {
    bool post = false;
    {
      std::lock_guard<std::mutex> guard(queueMutex_);
      queued_.push_back(std::move(fn));
      post = !posted_;
      posted_ = true;
    }
    if (post) PostMessageW(queue_, kRunQueued, 0, 0);
  }

  void Render(const UiChange& change) override {
    using K = UiChange::Kind;
    switch (change.kind) {
      case K::kLoad:
        CreatePanel(change.panel);
        break;
      case K::kDiscard:
        DestroyPanel(change.panel);
        break;
      case K::kDisplay:
        ShowPanelWindow(change.panel, false);
        break;
      case K::kPopup:
        ShowPanelWindow(change.panel, true);
        break;
      case K::kHide:
      case K::kRemove:
        HidePanelWindow(change.panel);
        break;
      case K::kActivate:
        if (PanelView* p = FindPanel(change.panel);
            p && IsWindowVisible(p->hwnd) && (modal_.empty() || modal_.back() == p->hwnd))
          SetForegroundWindow(p->hwnd);
        break;
      case K::kAppend:
        // Appends come in bursts: the trace window takes them all once the burst is over.
        if (dirtyTextBoxes_.empty()) PostToWindowThread(nullptr);
        dirtyTextBoxes_.insert({change.panel, change.control});
        break;
      case K::kValue:
      case K::kText:
      case K::kAttribute:
        if (PanelView* p = FindPanel(change.panel)) SyncControl(*p, change.control);
        break;
      case K::kTitle:
        if (PanelView* p = FindPanel(change.panel))
          if (auto st = Model().Panel(change.panel))
            SetWindowTextW(p->hwnd, Wide(st->title).c_str());
        break;
      case K::kCursor:
        SetWait(change.value != 0);
        break;
    }
  }

  void RestartTimer(int panel, int control) override {
    for (auto& [handle, p] : panels_) {
      if (panel != 0 && handle != panel) continue;
      for (auto& [id, c] : p->ctrls)
        if (c->kind == CtrlKind::kTimer && (control == 0 || id == control)) SyncTimer(*p, *c, true);
    }
  }

  void ShowMessageBox(const std::string& title, const std::string& text,
                      const std::string (&labels)[3], std::function<void(int)> answered) override {
    auto view = std::make_unique<BoxView>();
    BoxView& b = *view;
    b.ui = this;
    b.id = nextBox_++;
    b.title = Wide(title);
    b.text = Wide(text);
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
                             WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN, at.x, at.y, 10,
                             10, owner, nullptr, instance_, &b);
    if (!b.hwnd) {
      // Nobody could answer a box that cannot be shown: the caller gets its first answer.
      if (b.answered) b.answered(1);
      return;
    }
    int second = 0;
    b.first = 0;
    for (int i = 0; i < 3; ++i) {
      if (labels[i].empty()) continue;
      AddBoxButton(b, i + 1, Wide(labels[i]));
      if (!b.first) {
        b.first = i + 1;
      } else if (!second) {
        second = i + 1;
      }
    }
    if (!b.first) {
      AddBoxButton(b, 1, L"OK");
      b.first = 1;
    }
    b.escape = second ? second : b.first;
    LayOutBox(b);
    CentreOver(b.hwnd, MainWindow() ? MainWindow() : owner);
    boxes_[b.id] = std::move(view);
    modal_.push_back(b.hwnd);
    ApplyModality();
    ShowWindow(b.hwnd, SW_SHOW);
    SetForegroundWindow(b.hwnd);
    if (!b.buttons.empty()) SetFocus(b.buttons.front().second);
  }

  void HideMessageBoxes() override {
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

  int RunEventLoop() override {
    MSG msg{};
    while (!exitLoop_.load()) {
      const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
      if (got == 0) {
        exitCode_ = static_cast<int>(msg.wParam);
        break;
      }
      if (got < 0) break;
      Dispatch(msg);
    }
    exitLoop_ = false;
    return exitCode_.load();
  }

  void ExitEventLoop(int code) override {
    exitCode_ = code;
    exitLoop_ = true;
    PostMessageW(queue_, kWake, 0, 0);
  }

  void RunEventsUntil(const std::function<bool()>& done) override {
    MSG msg{};
    while (!done()) {
      const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
      if (got == 0) {
        // The quit is left for the outer loop.
        PostQuitMessage(static_cast<int>(msg.wParam));
        return;
      }
      if (got < 0) return;
      Dispatch(msg);
    }
  }

  void WakeNestedLoops() override { PostMessageW(queue_, kWake, 0, 0); }

  void RepaintAll() override {
    Drain();
    for (auto& [handle, p] : panels_)
      if (IsWindowVisible(p->hwnd))
        RedrawWindow(p->hwnd, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
    for (auto& [id, b] : boxes_) RedrawWindow(b->hwnd, nullptr, nullptr, RDW_UPDATENOW);
  }

 private:
  // ---- Window classes and procedures --------------------------------------------------------

  void RegisterClasses() {
    static std::once_flag once;
    std::call_once(once, [this] {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof wc;
      wc.hInstance = instance_;
      wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);

      wc.lpfnWndProc = &Win32Ui::QueueProc;
      wc.lpszClassName = kQueueClass;
      RegisterClassExW(&wc);

      wc.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
      wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
      wc.lpfnWndProc = &Win32Ui::PanelProc;
      wc.lpszClassName = kPanelClass;
      RegisterClassExW(&wc);
      wc.lpfnWndProc = &Win32Ui::BoxProc;
      wc.lpszClassName = win32::kMessageBoxClass;
      RegisterClassExW(&wc);

      wc.hIcon = nullptr;
      wc.hbrBackground = nullptr;
      wc.style = CS_HREDRAW | CS_VREDRAW;
      wc.lpfnWndProc = &Win32Ui::ControlProc;
      for (const wchar_t* name :
           {kTextClass, kLedClass, kGaugeClass, kMarkerClass, kPictureClass}) {
        wc.lpszClassName = name;
        RegisterClassExW(&wc);
      }
    });
  }

  template <class T>
  static T* Attach(HWND hwnd, UINT msg, LPARAM l) {
    if (msg == WM_NCCREATE) {
      const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(l);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    }
    auto* t = reinterpret_cast<T*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (msg == WM_NCDESTROY) SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    return t;
  }

  static LRESULT CALLBACK QueueProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
    Win32Ui* self = Attach<Win32Ui>(hwnd, msg, l);
    if (!self) return DefWindowProcW(hwnd, msg, w, l);
    switch (msg) {
      case kRunQueued:
        self->Drain();
        return 0;
      case kWake:
        return 0;
      case kPress: {
        const int radio = HIWORD(l);
        self->OperatorPressed(static_cast<int>(w), LOWORD(l),
                              radio ? std::optional<int>(radio - 1) : std::nullopt);
        return 0;
      }
      case kClose:
        self->OperatorClosed(static_cast<int>(w));
        return 0;
      case kAnswer:
        self->Answer(static_cast<int>(w), static_cast<int>(l));
        return 0;
      case WM_TIMER: {
        KillTimer(hwnd, w);
        auto it = self->later_.find(w);
        if (it == self->later_.end()) return 0;
        std::function<void()> fn = std::move(it->second);
        self->later_.erase(it);
        if (fn) fn();
        return 0;
      }
      default:
        return DefWindowProcW(hwnd, msg, w, l);
    }
  }

  static LRESULT CALLBACK PanelProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
    PanelView* p = Attach<PanelView>(hwnd, msg, l);
    if (!p || !p->ui) return DefWindowProcW(hwnd, msg, w, l);
    return p->ui->OnPanelMessage(*p, hwnd, msg, w, l);
  }

  static LRESULT CALLBACK BoxProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
    BoxView* b = Attach<BoxView>(hwnd, msg, l);
    if (!b || !b->ui) return DefWindowProcW(hwnd, msg, w, l);
    return b->ui->OnBoxMessage(*b, hwnd, msg, w, l);
  }

  static LRESULT CALLBACK ControlProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
    ControlView* c = Attach<ControlView>(hwnd, msg, l);
    if (!c || !c->owner || !c->owner->ui) return DefWindowProcW(hwnd, msg, w, l);
    Win32Ui& ui = *c->owner->ui;
    switch (msg) {
      case WM_ERASEBKGND:
        return 1;
      case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        RECT rc{};
        GetClientRect(hwnd, &rc);
        // Drawn off the screen first, so that a lamp or the gauge does not flicker.
        HDC mem = CreateCompatibleDC(dc);
        HBITMAP bitmap =
            CreateCompatibleBitmap(dc, std::max(1L, rc.right), std::max(1L, rc.bottom));
        HGDIOBJ old = SelectObject(mem, bitmap);
        ui.PaintControl(*c, mem, rc);
        BitBlt(dc, 0, 0, rc.right, rc.bottom, mem, 0, 0, SRCCOPY);
        SelectObject(mem, old);
        DeleteObject(bitmap);
        DeleteDC(mem);
        EndPaint(hwnd, &ps);
        return 0;
      }
      case WM_PRINTCLIENT: {
        RECT rc{};
        GetClientRect(hwnd, &rc);
        ui.PaintControl(*c, reinterpret_cast<HDC>(w), rc);
        return 0;
      }
      case WM_SETTEXT:
      case WM_ENABLE: {
        const LRESULT r = DefWindowProcW(hwnd, msg, w, l);
        InvalidateRect(hwnd, nullptr, FALSE);
        return r;
      }
      case win32::kShownValueMessage:
        return static_cast<LRESULT>(std::llround(c->value * 1000.0));
      default:
        return DefWindowProcW(hwnd, msg, w, l);
    }
  }

  LRESULT OnPanelMessage(PanelView& p, HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
    switch (msg) {
      case WM_COMMAND:
        if (HIWORD(w) == BN_CLICKED && l != 0) {
          // Taken up once the button has finished with its click: the program may discard
          // this very window in the callback.
          const int id = LOWORD(w);
          int radio = 0;
          if (ControlView* c = FindControl(p, id); c && c->kind == CtrlKind::kRadio) {
            // A radio button of the loader switches on and off like the other toolkit's; the
            // program keeps one language chosen on its own.
            const bool checked = SendMessageW(c->hwnd, BM_GETCHECK, 0, 0) == BST_CHECKED;
            radio = checked ? 1 : 2;
          }
          PostMessageW(queue_, kPress, static_cast<WPARAM>(p.handle),
                       MAKELPARAM(static_cast<WORD>(id), static_cast<WORD>(radio)));
          return 0;
        }
        break;
      case WM_DRAWITEM:
        DrawButton(p, *reinterpret_cast<const DRAWITEMSTRUCT*>(l));
        return TRUE;
      case WM_CTLCOLORSTATIC: {
        // The read-only trace keeps the white of a text field.
        HWND child = reinterpret_cast<HWND>(l);
        ControlView* c = FindControl(p, GetDlgCtrlID(child));
        if (c && c->kind == CtrlKind::kTextBox) {
          HDC dc = reinterpret_cast<HDC>(w);
          SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
          SetBkColor(dc, GetSysColor(COLOR_WINDOW));
          return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
        }
        break;
      }
      case WM_TIMER: {
        const int handle = p.handle;
        TimerTicked(handle, static_cast<int>(w));  // may discard this panel: `p` is not used after
        return 0;
      }
      case WM_CLOSE:
        // The program decides what closing means.
        PostMessageW(queue_, kClose, static_cast<WPARAM>(p.handle), 0);
        return 0;
      case WM_SIZE:
        LayOut(p);
        return 0;
      case WM_GETMINMAXINFO: {
        const SIZE least = OuterSize(Scaled(MinimumSize(p.resource), p.dpi), hwnd, p.dpi);
        reinterpret_cast<MINMAXINFO*>(l)->ptMinTrackSize = {least.cx, least.cy};
        return 0;
      }
      case WM_DPICHANGED: {
        p.dpi = HIWORD(w);
        ApplyFonts(p);
        if (p.tooltip) SendMessageW(p.tooltip, TTM_SETMAXTIPWIDTH, 0, Scale(400, p.dpi));
        const auto* r = reinterpret_cast<const RECT*>(l);
        SetWindowPos(hwnd, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        LayOut(p);
        RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
        return 0;
      }
      case WM_SETCURSOR:
        if (waitCursor_) {
          SetCursor(LoadCursorW(nullptr, IDC_WAIT));
          return TRUE;
        }
        if (LOWORD(l) == HTCLIENT) {
          ControlView* c = FindControl(p, GetDlgCtrlID(reinterpret_cast<HWND>(w)));
          if (c && c->kind == CtrlKind::kFlag && c->hwnd == reinterpret_cast<HWND>(w)) {
            SetCursor(LoadCursorW(nullptr, IDC_HAND));
            return TRUE;
          }
        }
        break;
      case WM_ACTIVATE:
        if (LOWORD(w) == WA_INACTIVE) {
          HWND focus = GetFocus();
          if (focus && IsChild(hwnd, focus)) p.lastFocus = focus;
        } else {
          FocusInside(p);
        }
        return 0;
      case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        for (RECT r : p.frames) DrawEdge(dc, &r, EDGE_ETCHED, BF_RECT);
        for (RECT r : p.rules) DrawEdge(dc, &r, EDGE_ETCHED, BF_TOP);
        EndPaint(hwnd, &ps);
        return 0;
      }
      default:
        break;
    }
    return DefWindowProcW(hwnd, msg, w, l);
  }

  LRESULT OnBoxMessage(BoxView& b, HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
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
        if (LOWORD(w) != WA_INACTIVE && !b.buttons.empty()) {
          HWND focus = GetFocus();
          if (!focus || !IsChild(hwnd, focus)) SetFocus(b.buttons.front().second);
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
        RECT r = b.textRect;
        DrawTextW(dc, b.text.c_str(), static_cast<int>(b.text.size()), &r,
                  DT_WORDBREAK | DT_EDITCONTROL | DT_NOPREFIX | DT_EXPANDTABS);
        SelectObject(dc, old);
        EndPaint(hwnd, &ps);
        return 0;
      }
      default:
        break;
    }
    return DefWindowProcW(hwnd, msg, w, l);
  }

  // ---- Events --------------------------------------------------------------------------------

  void Dispatch(MSG& msg) {
    ++dispatchDepth_;
    if (!HandleKey(msg)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    --dispatchDepth_;
    // Views of closed windows are let go only once no window procedure can be using them.
    if (dispatchDepth_ == 0) {
      deadPanels_.clear();
      deadBoxes_.clear();
    }
  }

  // Runs events for `ms` real milliseconds.
  void Pump(DWORD ms) {
    const ULONGLONG end = GetTickCount64() + ms;
    for (ULONGLONG now = GetTickCount64(); now < end; now = GetTickCount64()) {
      MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(end - now), QS_ALLINPUT,
                                  MWMO_INPUTAVAILABLE);
      MSG msg{};
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
          PostQuitMessage(static_cast<int>(msg.wParam));
          return;
        }
        Dispatch(msg);
      }
    }
  }

  // Keys that a dialog box would handle: the message boxes and the panels are plain windows.
  bool HandleKey(const MSG& msg) {
    if (msg.message != WM_KEYDOWN) return false;
    HWND root = GetAncestor(msg.hwnd, GA_ROOT);
    if (!root) return false;
    const WPARAM key = msg.wParam;
    if (key == VK_TAB) {
      if (!BoxOf(root) && !PanelOf(root)) return false;
      const bool back = GetKeyState(VK_SHIFT) < 0;
      if (HWND next = GetNextDlgTabItem(root, GetFocus(), back)) SetFocus(next);
      return true;
    }
    if (BoxView* b = BoxOf(root)) {
      // Enter answers the first button, Escape the second (or the only one).
      if (key == VK_RETURN || key == VK_ESCAPE) {
        PostMessageW(queue_, kAnswer, static_cast<WPARAM>(b->id),
                     key == VK_RETURN ? b->first : b->escape);
        return true;
      }
      return false;
    }
    PanelView* p = PanelOf(root);
    if (!p || key != VK_RETURN) return false;
    // Enter presses the button that has the focus, else the pop-up's default button.
    HWND target = nullptr;
    HWND focus = GetFocus();
    if (focus && IsChild(root, focus) && IsPushButton(focus)) {
      target = focus;
    } else if (ControlView* c = FindControl(*p, p->defaultButton)) {
      target = c->hwnd;
    }
    if (!target || !IsWindowEnabled(target) || !IsWindowVisible(target)) return false;
    SendMessageW(target, BM_CLICK, 0, 0);
    return true;
  }

  void FocusInside(PanelView& p) {
    HWND focus = GetFocus();
    if (focus && IsChild(p.hwnd, focus)) return;
    HWND target = p.lastFocus && IsWindow(p.lastFocus) && IsWindowVisible(p.lastFocus) &&
                          IsWindowEnabled(p.lastFocus)
                      ? p.lastFocus
                      : nullptr;
    if (!target)
      if (ControlView* c = FindControl(p, p.defaultButton)) target = c->hwnd;
    if (!target) target = GetNextDlgTabItem(p.hwnd, nullptr, FALSE);
    if (target) SetFocus(target);
  }

  void Drain() {
    {
      std::lock_guard<std::mutex> guard(queueMutex_);
      posted_ = false;
    }
    // One at a time: a queued call that runs events (a message box on this thread) lets the
    // next ones run from there, still in order.
    for (;;) {
      std::function<void()> fn;
      {
        std::lock_guard<std::mutex> guard(queueMutex_);
        if (queued_.empty()) break;
        fn = std::move(queued_.front());
        queued_.pop_front();
      }
      if (fn) fn();
    }
    auto dirty = std::move(dirtyTextBoxes_);
    dirtyTextBoxes_.clear();
    for (const auto& [handle, id] : dirty)
      if (ControlView* c = FindControl(handle, id)) SyncTextBox(*c);
  }

  void Answer(int id, int number) {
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

  // ---- Panels --------------------------------------------------------------------------------

  static SIZE DefaultSize(int resource) {
    return resource == PANEL ? kMainSize : resource == WAITPANEL ? kWaitSize : kInstructionsSize;
  }

  static SIZE MinimumSize(int resource) {
    return resource == PANEL       ? kMainMinimum
           : resource == WAITPANEL ? kWaitMinimum
                                   : kInstructionsMinimum;
  }

  PanelView* FindPanel(int handle) {
    auto it = panels_.find(handle);
    return it == panels_.end() ? nullptr : it->second.get();
  }

  PanelView* PanelOf(HWND hwnd) {
    for (auto& [handle, p] : panels_)
      if (p->hwnd == hwnd) return p.get();
    return nullptr;
  }

  BoxView* BoxOf(HWND hwnd) {
    for (auto& [id, b] : boxes_)
      if (b->hwnd == hwnd) return b.get();
    return nullptr;
  }

  static ControlView* FindControl(PanelView& p, int id) {
    auto it = p.ctrls.find(id);
    return it == p.ctrls.end() ? nullptr : it->second.get();
  }

  ControlView* FindControl(int handle, int id) {
    PanelView* p = FindPanel(handle);
    return p ? FindControl(*p, id) : nullptr;
  }

  // The window in front: the latest modal one, else the main window.
  HWND FrontWindow() const { return modal_.empty() ? MainWindow() : modal_.back(); }

  void ActivateFront() {
    HWND front = FrontWindow();
    if (front && IsWindowVisible(front)) SetForegroundWindow(front);
  }

  // While a pop-up or a message box is up, the other windows take no input.
  void ApplyModality() {
    std::erase_if(modal_, [](HWND h) { return !IsWindow(h); });
    HWND front = modal_.empty() ? nullptr : modal_.back();
    auto enable = [front](HWND h) {
      const bool on = !front || h == front;
      if ((IsWindowEnabled(h) != FALSE) != on) EnableWindow(h, on);
    };
    for (auto& [handle, p] : panels_) enable(p->hwnd);
    for (auto& [id, b] : boxes_) enable(b->hwnd);
  }

  // The control's state without a text box's contents (which can be megabytes).
  std::optional<CtrlState> ReadCtrl(int handle, int id) {
    std::optional<CtrlState> out;
    Model().Read([&](const std::map<int, PanelState>& panels) {
      auto p = panels.find(handle);
      if (p == panels.end()) return;
      auto c = p->second.ctrls.find(id);
      if (c == p->second.ctrls.end()) return;
      const CtrlState& s = c->second;
      CtrlState copy;
      copy.def = s.def;
      if (!s.def || s.def->kind != CtrlKind::kTextBox) copy.text = s.text;
      copy.label = s.label;
      copy.tooltip = s.tooltip;
      copy.value = s.value;
      copy.dimmed = s.dimmed;
      copy.visible = s.visible;
      copy.textColor = s.textColor;
      copy.bold = s.bold;
      copy.fillColor = s.fillColor;
      copy.interval = s.interval;
      copy.enabled = s.enabled;
      copy.textGeneration = s.textGeneration;
      out = std::move(copy);
    });
    return out;
  }

  void CreatePanel(int handle) {
    if (panels_.count(handle)) return;
    const std::optional<PanelState> st = Model().Panel(handle);
    if (!st || !st->def) return;  // discarded since
    auto view = std::make_unique<PanelView>();
    PanelView& p = *view;
    p.ui = this;
    p.handle = handle;
    p.resource = st->def->resource;
    p.building = true;
    DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
    if (p.resource == PANEL) {
      style |= WS_OVERLAPPEDWINDOW;
    } else if (p.resource != WAITPANEL) {
      style |= WS_THICKFRAME;
    }
    HWND owner = p.resource == PANEL ? nullptr : MainWindow();
    p.hwnd = CreateWindowExW(0, kPanelClass, Wide(st->title).c_str(), style, CW_USEDEFAULT,
                             CW_USEDEFAULT, 200, 200, owner, nullptr, instance_, &p);
    if (!p.hwnd) return;
    p.dpi = DpiOf(p.hwnd);
    panels_[handle] = std::move(view);

    // Creation order is the order of the Tab key.
    std::vector<int> order;
    if (p.resource == PANEL) {
      order = {PANEL_UPGRADE, PANEL_CLEANUP, PANEL_ABOUT,   PANEL_HELP,
               PANEL_EXIT,    PANEL_FLAG_FR, PANEL_LANG_FR, PANEL_FLAG_EN,
               PANEL_LANG_EN, PANEL_FLAG_DE, PANEL_LANG_DE};
      for (const OperationGroup& g :
           {kGroupStep1, kGroupStep2, kGroupStep3, kGroupData, kGroupAppli, kGroupM16C})
        order.insert(order.end(), {g.marker, g.caption, g.erase, g.write});
      order.insert(order.end(), {PANEL_BOOT_LED, PANEL_COMPORT, PANEL_DURATION, PANEL_REPORT,
                                 PANEL_TRACE, PANEL_GAUGE, PANEL_CHRONO, PANEL_STATUS});
    }
    for (const CtrlDef& d : st->def->controls)
      if (std::find(order.begin(), order.end(), d.id) == order.end()) order.push_back(d.id);
    for (int id : order) {
      auto c = st->ctrls.find(id);
      if (c != st->ctrls.end() && c->second.def) CreateControl(p, *c->second.def);
    }
    ApplyFonts(p);
    for (int id : order) SyncControl(p, id);
    p.building = false;
    const SIZE outer = OuterSize(Scaled(DefaultSize(p.resource), p.dpi), p.hwnd, p.dpi);
    SetWindowPos(p.hwnd, nullptr, 0, 0, outer.cx, outer.cy,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    LayOut(p);
  }

  void CreateControl(PanelView& p, const CtrlDef& d) {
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
        style |= WS_TABSTOP | BS_RADIOBUTTON;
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
        break;
    }
    if (cls) {
      c.hwnd = CreateWindowExW(ex, cls, L"", style, 0, 0, 0, 0, p.hwnd,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(d.id)), instance_, &c);
      if (d.kind == CtrlKind::kTextBox) SendMessageW(c.hwnd, EM_SETLIMITTEXT, 0, 0);
    }
    p.ctrls[d.id] = std::move(view);
  }

  HFONT FontOf(const ControlView& c, UINT dpi) {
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
  void ApplyFonts(PanelView& p) {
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

  void ShowPanelWindow(int handle, bool popup) {
    PanelView* p = FindPanel(handle);
    if (!p) return;
    const std::optional<PanelState> st = Model().Panel(handle);
    if (!st || !st->displayed) return;  // hidden again since
    if (popup && !Model().IsPopup(handle)) popup = false;
    HWND main = MainWindow();
    if (p->resource != PANEL && !IsWindowVisible(p->hwnd)) {
      HWND owner = FrontWindow();
      if (owner == p->hwnd) owner = main;
      SetWindowLongPtrW(p->hwnd, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(owner));
      // Pop-ups open over the main window, wherever the operator has moved it.
      if (popup || !p->placed) CentreOver(p->hwnd, main);
    } else if (!p->placed) {
      CentreOver(p->hwnd, nullptr);
    }
    p->placed = true;
    if (popup) {
      std::erase(modal_, p->hwnd);
      modal_.push_back(p->hwnd);
    }
    ApplyModality();
    ShowWindow(p->hwnd, SW_SHOW);
    if (popup || modal_.empty()) {
      SetForegroundWindow(p->hwnd);
      FocusInside(*p);
    }
  }

  void HidePanelWindow(int handle) {
    PanelView* p = FindPanel(handle);
    if (!p) return;
    const std::optional<PanelState> st = Model().Panel(handle);
    if (!Model().IsPopup(handle)) std::erase(modal_, p->hwnd);
    ApplyModality();
    if (st && st->displayed) return;  // shown again since
    ShowWindow(p->hwnd, SW_HIDE);
    ActivateFront();
  }

  void DestroyPanel(int handle) {
    auto it = panels_.find(handle);
    if (it == panels_.end()) return;
    std::unique_ptr<PanelView> view = std::move(it->second);
    panels_.erase(it);
    std::erase(modal_, view->hwnd);
    std::erase_if(dirtyTextBoxes_, [handle](const auto& c) { return c.first == handle; });
    for (auto& [id, c] : view->ctrls)
      if (c->timerMs) KillTimer(view->hwnd, id);
    // Windows it owns would go with it.
    for (auto& [h, other] : panels_)
      if (GetWindow(other->hwnd, GW_OWNER) == view->hwnd)
        SetWindowLongPtrW(other->hwnd, GWLP_HWNDPARENT, 0);
    for (auto& [id, b] : boxes_)
      if (GetWindow(b->hwnd, GW_OWNER) == view->hwnd)
        SetWindowLongPtrW(b->hwnd, GWLP_HWNDPARENT, 0);
    ApplyModality();
    const bool wasVisible = IsWindowVisible(view->hwnd);
    DestroyWindow(view->hwnd);
    deadPanels_.push_back(std::move(view));
    if (wasVisible) ActivateFront();
  }

  // ---- Controls ------------------------------------------------------------------------------

  bool AffectsLayout(const PanelView& p, const ControlView& c) const {
    if (p.resource == PANEL)
      return c.kind == CtrlKind::kButton || c.kind == CtrlKind::kRadio ||
             c.kind == CtrlKind::kLed || IsCaption(c.id) || c.id == PANEL_COMPORT;
    return c.kind == CtrlKind::kButton;
  }

  // Brings a control's window up to the model's state.
  void SyncControl(PanelView& p, int id) {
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
    if (((GetWindowLongPtrW(h, GWL_STYLE) & WS_VISIBLE) != 0) != visible)
      ShowWindow(h, visible ? SW_SHOWNA : SW_HIDE);
    SyncTooltip(p, c, Wide(st->tooltip));
    if (c.kind == CtrlKind::kTextBox) {
      SyncTextBox(c);
      return;
    }

    bool changed = false, relayout = false;
    const std::wstring text = Wide(c.kind == CtrlKind::kText ? st->text : st->label);
    if (text != c.text) {
      c.text = text;
      SetWindowTextW(h, text.c_str());
      changed = true;
      relayout = AffectsLayout(p, c);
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
  void SyncTextBox(ControlView& c) {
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
  void SyncTimer(PanelView& p, ControlView& c, bool restart) {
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

  TTTOOLINFOW ToolInfo(const PanelView& p, const ControlView& c, bool area) const {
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

  void SyncTooltip(PanelView& p, ControlView& c, const std::wstring& tip) {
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

  void SetWait(bool on) {
    waitCursor_ = on;
    // The cursor changes at once where it stands, not at the next move of the mouse.
    POINT pt{};
    GetCursorPos(&pt);
    HWND under = WindowFromPoint(pt);
    if (under && GetWindowThreadProcessId(under, nullptr) == threadId_)
      SendMessageW(under, WM_SETCURSOR, reinterpret_cast<WPARAM>(under),
                   MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
  }

  // ---- Painting ------------------------------------------------------------------------------

  void PaintControl(ControlView& c, HDC dc, const RECT& rc) {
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
        COLORREF color = ColorOf(c.textColor);
        if (!enabled) color = Blend(color, back, kDimming);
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
        SetTextColor(dc, enabled ? ColorOf(c.textColor) : GetSysColor(COLOR_GRAYTEXT));
        RECT label{lamp.right + S(6), rc.top, rc.right, rc.bottom};
        DrawTextW(dc, c.text.c_str(), -1, &label,
                  DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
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
        SetTextColor(dc, enabled ? ColorOf(c.textColor) : GetSysColor(COLOR_GRAYTEXT));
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
  void DrawButton(PanelView& p, const DRAWITEMSTRUCT& d) {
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
    win32::DrawGlyph(dc, {x, cy - icon / 2, x + icon, cy - icon / 2 + icon}, GlyphOf(c->id),
                     enabled, face);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
    RECT text{x + icon + gap, r.top + shift, r.right, r.bottom + shift};
    DrawTextW(dc, c->text.c_str(), -1, &text, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    SelectObject(dc, oldFont);
    if (focus) {
      RECT f = r;
      InflateRect(&f, -S(4), -S(4));
      DrawFocusRect(dc, &f);
    }
  }

  // ---- Layout --------------------------------------------------------------------------------

  void Place(PanelView& p, int id, int x, int y, int w, int h) {
    ControlView* c = FindControl(p, id);
    if (!c || !c->hwnd) return;
    c->rect = {x, y, x + std::max(0, w), y + std::max(0, h)};
    SetWindowPos(c->hwnd, nullptr, x, y, std::max(0, w), std::max(0, h),
                 SWP_NOZORDER | SWP_NOACTIVATE);
    if (p.tooltip && !c->tooltip.empty()) {
      TTTOOLINFOW ti = ToolInfo(p, *c, true);
      SendMessageW(p.tooltip, TTM_NEWTOOLRECTW, 0, reinterpret_cast<LPARAM>(&ti));
    }
  }

  std::wstring TextOf(PanelView& p, int id) {
    ControlView* c = FindControl(p, id);
    return c ? c->text : std::wstring();
  }

  void LayOut(PanelView& p) {
    if (p.building) return;
    RECT client{};
    GetClientRect(p.hwnd, &client);
    const int w = client.right, h = client.bottom;
    if (w <= 0 || h <= 0) return;
    p.frames.clear();
    p.rules.clear();
    switch (p.resource) {
      case PANEL:
        LayOutMain(p, w, h);
        break;
      case USBINSTR:
        LayOutInstructions(p, w, h, USBINSTR_PICTURE, USBINSTR_TEXT, USBINSTR_HINT, USBINSTR_NEXT);
        break;
      case OKINSTR:
        LayOutInstructions(p, w, h, OKINSTR_PICTURE, OKINSTR_TEXT, 0, OKINSTR_NEXT);
        break;
      default: {
        const int m = Scale(9, p.dpi);
        Place(p, WAITPANEL_TEXT, m, m, w - 2 * m, h - 2 * m);
        break;
      }
    }
    InvalidateRect(p.hwnd, nullptr, TRUE);
  }

  void LayOutMain(PanelView& p, int W, int H) {
    auto S = [&p](int v) { return Scale(v, p.dpi); };
    Measure measure(p.hwnd);
    HFONT normal = fonts_.Get(p.dpi, FontKind::kNormal);
    HFONT bold = fonts_.Get(p.dpi, FontKind::kBold);
    auto width = [&](int id, HFONT font) { return measure.Width(font, TextOf(p, id)); };
    const int m = S(9), sp = S(6);

    // Actions on the first row, languages on the second: on one row they do not fit the
    // smallest window. A button is never given less room than its text needs.
    const int rowH = S(44);
    int y = m;
    const int upgradeW = std::max(
        S(240), measure.Width(fonts_.Get(p.dpi, FontKind::kBig), TextOf(p, PANEL_UPGRADE)) + S(32));
    Place(p, PANEL_UPGRADE, m, y, upgradeW, rowH);
    Place(p, PANEL_CLEANUP, m + upgradeW + sp, y,
          std::max(S(88), width(PANEL_CLEANUP, normal) + S(32)), rowH);
    int right = W - m;
    for (const int id : {PANEL_EXIT, PANEL_HELP, PANEL_ABOUT}) {
      const int w = std::max(S(88), S(20) + S(6) + width(id, normal) + S(28));
      right -= w;
      Place(p, id, right, y, w, rowH);
      right -= sp;
    }
    y += rowH + sp;

    const int langH = S(40), flagW = S(44), flagH = S(32), radioH = S(24);
    int x = m + S(8);
    const int pairs[3][2] = {{PANEL_FLAG_FR, PANEL_LANG_FR},
                             {PANEL_FLAG_EN, PANEL_LANG_EN},
                             {PANEL_FLAG_DE, PANEL_LANG_DE}};
    for (const auto& pair : pairs) {
      Place(p, pair[0], x, y + (langH - flagH) / 2, flagW, flagH);
      x += flagW + S(2);
      const int radioW = width(pair[1], normal) + S(24);
      Place(p, pair[1], x, y + (langH - radioH) / 2, radioW, radioH);
      x += radioW + S(14);
    }
    p.frames.push_back({m, y, x - S(6), y + langH});
    y += langH + sp;

    // Progress and status at the bottom
    const int statusH = 2 * measure.LineHeight(bold) + S(4);
    const int statusY = H - m - statusH;
    Place(p, PANEL_STATUS, m, statusY, W - 2 * m, statusH);
    HFONT chrono = fonts_.Get(p.dpi, FontKind::kChronoBold);
    const int chronoW = std::max(S(80), measure.Width(chrono, L"00:00:00") + S(12));
    const int gaugeH = std::max(S(26), measure.LineHeight(chrono) + S(4));
    const int gaugeY = statusY - sp - gaugeH;
    Place(p, PANEL_CHRONO, W - m - chronoW, gaugeY, chronoW, gaugeH);
    Place(p, PANEL_GAUGE, m, gaugeY, W - 2 * m - chronoW - sp, gaugeH);
    const int middleTop = y, middleBottom = gaugeY - sp;

    // Operation groups, the link and the run's outcome on the left; the trace takes the rest.
    const int lineH = measure.LineHeight(normal);
    const int ledH = std::max(lineH, S(16)) + S(4);
    auto ledWidth = [&](int id) { return ledH + S(6) + width(id, normal) + S(4); };
    const OperationGroup groups[] = {kGroupStep1, kGroupStep2, kGroupStep3,
                                     kGroupData,  kGroupAppli, kGroupM16C};
    int captionW = S(90), eraseW = 0, writeW = 0;
    for (const OperationGroup& g : groups) {
      captionW = std::max(captionW, width(g.caption, bold) + S(4));
      eraseW = std::max(eraseW, ledWidth(g.erase));
      writeW = std::max(writeW, ledWidth(g.write));
    }
    const int pad = S(10), colSp = S(12), markerW = S(18), rowStep = S(28), ruleH = S(12);
    const int groupsW = pad + markerW + colSp + captionW + colSp + eraseW + colSp + writeW + pad;
    const int comW = std::max(S(60), width(PANEL_COMPORT, normal) + S(8));
    const int linkW = pad + ledWidth(PANEL_BOOT_LED) + S(20) + comW + pad;
    const int leftW = std::max({groupsW, linkW, S(300)});
    const int groupsH = pad + 6 * rowStep + ruleH + pad;
    p.frames.push_back({m, middleTop, m + leftW, middleTop + groupsH});
    int rowY = middleTop + pad;
    for (int i = 0; i < 6; ++i) {
      if (i == 3) {
        p.rules.push_back({m + pad, rowY + ruleH / 2, m + leftW - pad, rowY + ruleH / 2 + 2});
        rowY += ruleH;
      }
      const OperationGroup& g = groups[i];
      int cx = m + pad;
      Place(p, g.marker, cx, rowY + (rowStep - markerW) / 2, markerW, markerW);
      cx += markerW + colSp;
      Place(p, g.caption, cx, rowY, captionW, rowStep);
      cx += captionW + colSp;
      Place(p, g.erase, cx, rowY + (rowStep - ledH) / 2, eraseW, ledH);
      cx += eraseW + colSp;
      Place(p, g.write, cx, rowY + (rowStep - ledH) / 2, writeW, ledH);
      rowY += rowStep;
    }
    const int linkY = middleTop + groupsH + sp, linkH = S(36);
    p.frames.push_back({m, linkY, m + leftW, linkY + linkH});
    Place(p, PANEL_BOOT_LED, m + pad, linkY + (linkH - ledH) / 2, ledWidth(PANEL_BOOT_LED), ledH);
    Place(p, PANEL_COMPORT, m + leftW - pad - comW, linkY + S(3), comW, linkH - S(6));
    // The run's duration and its report, read together once the run has ended.
    const int outcomeY = linkY + linkH + sp;
    const int reportW = std::max(S(88), S(20) + S(6) + width(PANEL_REPORT, normal) + S(28));
    const int reportH = S(36);
    const int outcomeH = std::max(reportH, 3 * lineH + S(4));
    Place(p, PANEL_DURATION, m, outcomeY, leftW - reportW - sp, outcomeH);
    Place(p, PANEL_REPORT, m + leftW - reportW, outcomeY + (outcomeH - reportH) / 2, reportW,
          reportH);
    const int traceX = m + leftW + sp;
    Place(p, PANEL_TRACE, traceX, middleTop, W - m - traceX, middleBottom - middleTop);
  }

  void LayOutInstructions(PanelView& p, int W, int H, int picture, int text, int hint, int next) {
    auto S = [&p](int v) { return Scale(v, p.dpi); };
    Measure measure(p.hwnd);
    const int m = S(9), sp = S(6);
    const int pictureW = std::clamp(W * 35 / 100, S(190), S(250));
    Place(p, picture, m, m, pictureW, H - 2 * m);
    const int x = m + pictureW + sp, w = W - m - x;
    const int nextW = std::max(
        S(120), measure.Width(fonts_.Get(p.dpi, FontKind::kNormal), TextOf(p, next)) + S(32));
    const int nextH = S(36);
    const int nextY = H - m - nextH;
    Place(p, next, W - m - nextW, nextY, nextW, nextH);
    int bottom = nextY - sp;
    if (hint) {
      const int hintH = 2 * measure.LineHeight(fonts_.Get(p.dpi, FontKind::kBold)) + S(4);
      bottom -= hintH;
      Place(p, hint, x, bottom, w, hintH);
      bottom -= sp;
    }
    Place(p, text, x, m, w, bottom - m);
  }

  // ---- Message boxes -------------------------------------------------------------------------

  void AddBoxButton(BoxView& b, int number, const std::wstring& label) {
    const DWORD style =
        WS_CHILD | WS_VISIBLE | WS_TABSTOP | (b.buttons.empty() ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
    HWND button = CreateWindowExW(
        0, L"BUTTON", label.c_str(), style, 0, 0, 0, 0, b.hwnd,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(kBoxButtonBase + number)), instance_, nullptr);
    b.buttons.emplace_back(number, button);
  }

  void LayOutBox(BoxView& b) {
    const UINT dpi = DpiOf(b.hwnd);
    auto S = [dpi](int v) { return Scale(v, dpi); };
    HFONT font = fonts_.Get(dpi, FontKind::kNormal);
    Measure measure(b.hwnd);
    const int margin = S(20), gap = S(8), buttonH = S(30);
    // The text is broken into lines no wider than this; the box is at least as wide as its
    // title, or the title bar would cut it.
    const int natural = measure.Width(font, b.text);
    int textW = std::min(natural, S(520));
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
    const int textH = measure.Height(font, b.text, textW);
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

  // ---- State ---------------------------------------------------------------------------------

  const DWORD threadId_;
  const HINSTANCE instance_;
  HWND queue_ = nullptr;

  std::mutex queueMutex_;
  std::deque<std::function<void()>> queued_;  // under queueMutex_
  bool posted_ = false;                       // a kRunQueued is on its way; under queueMutex_

  std::atomic<bool> exitLoop_{false};
  std::atomic<int> exitCode_{0};

  // Window thread only
  Fonts fonts_;
  std::map<int, std::unique_ptr<PanelView>> panels_;
  std::map<int, std::unique_ptr<BoxView>> boxes_;
  int nextBox_ = 1;
  std::vector<HWND> modal_;  // installed pop-ups and message boxes, the front one last
  std::set<std::pair<int, int>> dirtyTextBoxes_;
  std::vector<std::unique_ptr<PanelView>> deadPanels_;
  std::vector<std::unique_ptr<BoxView>> deadBoxes_;
  int dispatchDepth_ = 0;
  bool waitCursor_ = false;
  std::map<UINT_PTR, std::function<void()>> later_;
  UINT_PTR nextLater_ = 1;
};

// Runs `fn` with the active backend, under the lock that keeps it alive meanwhile.
template <class F>
auto WithUi(F fn, decltype(fn(std::declval<Win32Ui&>())) whenNone) {
  std::lock_guard<std::mutex> guard(gActiveMutex);
  return gActive ? fn(*gActive) : whenNone;
}

// The active backend, on its window thread only.
Win32Ui* UiOnThisThread() {
  std::lock_guard<std::mutex> guard(gActiveMutex);
  return gActive && gActive->IsWindowThread() ? gActive : nullptr;
}

}  // namespace

std::shared_ptr<UiBackend> MakeWin32UiBackend() { return std::make_shared<Win32Ui>(); }

namespace win32 {

void LaterOnWindowThread(double programSeconds, std::function<void()> fn) {
  const double real = CurrentClock().RealSeconds(programSeconds);
  const auto ms = static_cast<UINT>(std::max(0L, std::lround(real * 1000.0)));
  WithUi(
      [&](Win32Ui& ui) {
        ui.Post([&ui, ms, fn = std::move(fn)]() mutable { ui.Later(ms, std::move(fn)); });
        return true;
      },
      false);
}

void OnWindowThreadAndWait(const std::function<void()>& fn) {
  if (UiOnThisThread()) {
    fn();
    return;
  }
  struct Done {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
  };
  auto done = std::make_shared<Done>();
  const bool posted = WithUi(
      [&](Win32Ui& ui) {
        // Queued behind the display changes already sent, so that a picture shows them.
        ui.Post([&fn, done] {
          fn();
          std::lock_guard<std::mutex> guard(done->m);
          done->done = true;
          done->cv.notify_all();
        });
        return true;
      },
      false);
  if (!posted) return;
  std::unique_lock<std::mutex> lock(done->m);
  done->cv.wait(lock, [&] { return done->done; });
}

bool SaveMainWindow(const std::string& path) {
  Win32Ui* ui = UiOnThisThread();
  return ui && ui->SaveMain(path);
}

bool SaveScreen(const std::string& path) {
  Win32Ui* ui = UiOnThisThread();
  return ui && ui->SaveScreen(path);
}

bool SaveAtMinimumSize(const std::string& path) {
  Win32Ui* ui = UiOnThisThread();
  return ui && ui->SaveAtMinimumSize(path);
}

bool SaveModal(const std::string& path, bool blinking) {
  Win32Ui* ui = UiOnThisThread();
  return ui && ui->SaveModal(path, blinking);
}

void SaveAndAnswerBox(const std::string& path) {
  WithUi(
      [&](Win32Ui& ui) {
        ui.Post([&ui, path] { ui.SaveAndAnswer(path, static_cast<int>(kPatienceMs / kPollMs)); });
        return true;
      },
      false);
}

void* PanelWindow(int panel) {
  Win32Ui* ui = UiOnThisThread();
  return ui ? ui->PanelWindow(panel) : nullptr;
}

void* ControlWindow(int panel, int control) {
  Win32Ui* ui = UiOnThisThread();
  return ui ? ui->ControlWindow(panel, control) : nullptr;
}

}  // namespace win32
}  // namespace rl

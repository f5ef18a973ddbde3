// What the files of the Win32 window backend share, and nothing outside them includes; the rest of
// the program sees platform/win32/ui_win32.h. The backend is one class whose members are defined
// by subject, the file named over each group below: ui_win32.cpp the backend itself (as
// qt/qt_ui.cpp is Qt's), ui_win32_controls.cpp the controls' windows and their painting,
// ui_win32_fonts.cpp, ui_win32_layout.cpp, ui_win32_boxes.cpp the message boxes and
// ui_win32_pictures.cpp the demo's pictures; ui_win32_system.cpp and ui_win32_text.cpp hold what
// they all need of the system and of the loader's texts, and win32_paint.cpp the GDI drawings (as
// qt/widgets.cpp paints Qt's).
#pragma once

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
// The common controls need windows.h first.
#include <commctrl.h>

#include <atomic>
#include <cstddef>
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

#include "platform/ui.h"
#include "platform/ui_model.h"
#include "platform/uir.h"
#include "platform/win32/ui_win32.h"
#include "platform/windowed_ui.h"

namespace rl::win32 {

// The windows of their own, which the others (pop-ups, the please-wait panel) open over: the main
// window and the service bench.
inline bool IsMainWindow(int resource) { return resource == PANEL || resource == BENCH; }

// The column of a bench row's control, or kCount for any other control.
inline BenchColumn BenchColumnOf(int control) {
  int row = 0;
  BenchColumn column = BenchColumn::kCount;
  return BenchRowOf(control, &row, &column) ? column : BenchColumn::kCount;
}

// Messages of the window thread's own hidden window.
constexpr UINT kRunQueued = WM_APP + 1;  // run what other threads queued
constexpr UINT kWake = WM_APP + 2;       // only wakes a loop waiting for a message
constexpr UINT kPress = WM_APP + 3;      // wParam panel, lParam control | (radio value + 1) << 16
constexpr UINT kClose = WM_APP + 4;      // wParam panel
constexpr UINT kAnswer = WM_APP + 5;     // wParam box, lParam button number
static_assert(kShownValueMessage == WM_APP + 0x40);

constexpr wchar_t kQueueClass[] = L"RlQueue";
constexpr wchar_t kPanelClass[] = L"RlPanel";
constexpr wchar_t kTextClass[] = L"RlText";
constexpr wchar_t kLedClass[] = L"RlLed";
constexpr wchar_t kGaugeClass[] = L"RlGauge";
constexpr wchar_t kMarkerClass[] = L"RlMarker";
constexpr wchar_t kPictureClass[] = L"RlInstrument";

// How long the demo's pictures wait for a window on its way or a blinking line, real time.
constexpr DWORD kPatienceMs = 3000;
constexpr DWORD kPollMs = 20;

// ---- System functions that older systems (and Wine) may lack (ui_win32_system.cpp) ----------

template <class F>
F UserFunction(const char* name) {
  const FARPROC p = GetProcAddress(GetModuleHandleW(L"user32.dll"), name);
  return reinterpret_cast<F>(reinterpret_cast<void (*)()>(p));
}

UINT SystemDpi();
UINT DpiOf(HWND hwnd);
void MakeDpiAware();
int Scale(int v, UINT dpi);
// The outer size of a window whose client area is `client`.
SIZE OuterSize(SIZE client, HWND hwnd, UINT dpi);
SIZE Scaled(SIZE s, UINT dpi);

// ---- Text (ui_win32_text.cpp) ---------------------------------------------------------------

// The loader's Windows-1252 text, for the W calls.
std::wstring Wide(std::string_view cp1252);
// A piece of the trace as the trace window shows it; `afterCr` carries a CR that ended the
// previous piece of the same text.
std::wstring TraceShown(std::string_view cp1252, bool* afterCr);

// ---- Fonts (ui_win32_fonts.cpp) -------------------------------------------------------------

enum class FontKind { kNormal, kBold, kBig, kWait, kMono, kChrono, kChronoBold, kCaption };

// The fonts of the windows, made once for each DPI and kind.
class Fonts {
 public:
  Fonts() = default;
  Fonts(const Fonts&) = delete;
  Fonts& operator=(const Fonts&) = delete;
  ~Fonts();

  HFONT Get(UINT dpi, FontKind kind);

 private:
  static LOGFONTW Base(UINT dpi, bool caption);
  static std::wstring MonoFace(const LOGFONTW& like);

  std::map<std::pair<UINT, FontKind>, HFONT> fonts_;
};

// Measures text on a window's screen.
class Measure {
 public:
  explicit Measure(HWND hwnd);
  Measure(const Measure&) = delete;
  Measure& operator=(const Measure&) = delete;
  ~Measure();
  int Width(HFONT font, const std::wstring& text);
  int LineHeight(HFONT font);
  // Height of `text` broken into lines of `width`.
  int Height(HFONT font, const std::wstring& text, int width);
  // `text` as lines no wider than `width`: broken at its line ends, and within a line after the
  // last word that fits (a word wider than `width` on its own at the last character that fits).
  // Measured as TextOutW draws them, so a line drawn whole is never cut.
  std::vector<std::wstring> Lines(HFONT font, const std::wstring& text, int width);
  int LineWidth(HFONT font, const std::wstring& line);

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
  std::vector<std::wstring> lines;  // the text as laid out, drawn one line at a time
  int lineHeight = 0;
  std::vector<std::pair<int, HWND>> buttons;  // button number (1-3), window
  // The first button shown; what Enter answers while no button has the focus; what Escape and
  // the close box answer.
  int first = 1;
  int enter = 1;
  int escape = 1;
  std::function<void(int)> answered;
};

// ---- Layout (ui_win32_layout.cpp) -----------------------------------------------------------

// Centres `hwnd` over `over`, or on its monitor's work area when `over` is not shown; always
// within the work area.
void CentreOver(HWND hwnd, HWND over);

// ---- The backend ----------------------------------------------------------------------------

class Win32Ui : public WindowedUi {
 public:
  Win32Ui();
  Win32Ui(const Win32Ui&) = delete;
  Win32Ui& operator=(const Win32Ui&) = delete;
  ~Win32Ui() override;

  // ---- For the demo's functions and the tests (ui_win32.cpp) ---------------------------------

  bool IsWindowThread() const { return OnWindowThread(); }
  void Post(std::function<void()> fn) { PostToWindowThread(std::move(fn)); }
  void Later(UINT ms, std::function<void()> fn);
  HWND PanelWindow(int handle);
  HWND ControlWindow(int handle, int control);
  // The main window, else the bench when it stands alone.
  HWND MainWindow() const;

  // ---- Pictures (ui_win32_pictures.cpp) ------------------------------------------------------

  bool SaveMain(const std::string& path);
  bool SaveScreen(const std::string& path);
  bool SaveAtMinimumSize(const std::string& path);
  bool SaveModal(const std::string& path, bool blinking);
  void SaveAndAnswer(const std::string& path, int triesLeft);

 protected:
  // ---- WindowedUi (ui_win32.cpp; the message boxes in ui_win32_boxes.cpp) --------------------

  bool OnWindowThread() const override { return GetCurrentThreadId() == threadId_; }
  void PostToWindowThread(std::function<void()> fn) override;
  void Render(const UiChange& change) override;
  void RestartTimer(int panel, int control) override;
  void ShowMessageBox(const UiMessageBox& box, std::function<void(int)> answered) override;
  void HideMessageBoxes() override;
  int RunEventLoop() override;
  void ExitEventLoop(int code) override;
  void RunEventsUntil(const std::function<bool()>& done) override;
  void WakeNestedLoops() override { PostMessageW(queue_, kWake, 0, 0); }
  void RepaintAll() override;

 private:
  // ---- Window classes and procedures (ui_win32.cpp) ------------------------------------------

  void RegisterClasses();
  template <class T>
  static T* Attach(HWND hwnd, UINT msg, LPARAM l);
  static LRESULT CALLBACK QueueProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l);
  static LRESULT CALLBACK PanelProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l);
  static LRESULT CALLBACK BoxProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l);
  static LRESULT CALLBACK ControlProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l);
  LRESULT OnPanelMessage(PanelView& p, HWND hwnd, UINT msg, WPARAM w, LPARAM l);

  // ---- Events (ui_win32.cpp) -----------------------------------------------------------------

  void Dispatch(MSG& msg);
  void Pump(DWORD ms);
  bool HandleKey(const MSG& msg);
  void FocusInside(PanelView& p);
  void Drain();

  // ---- Panels (ui_win32.cpp) -----------------------------------------------------------------

  PanelView* FindPanel(int handle);
  PanelView* PanelOf(HWND hwnd);
  static ControlView* FindControl(PanelView& p, int id);
  ControlView* FindControl(int handle, int id);
  // The window in front: the latest modal one, else the main window.
  HWND FrontWindow() const { return modal_.empty() ? MainWindow() : modal_.back(); }
  void ActivateFront();
  void ApplyModality();
  std::optional<CtrlState> ReadCtrl(int handle, int id);
  void CreatePanel(int handle);
  void ShowPanelWindow(int handle, bool popup);
  void HidePanelWindow(int handle);
  void DestroyPanel(int handle);

  // ---- Controls: made, brought up to the model and painted (ui_win32_controls.cpp) -----------

  void CreateControl(PanelView& p, const CtrlDef& d);
  bool AffectsLayout(const PanelView& p, const ControlView& c) const;
  void SyncControl(PanelView& p, int id);
  void SyncTextBox(ControlView& c);
  void SyncTimer(PanelView& p, ControlView& c, bool restart);
  TTTOOLINFOW ToolInfo(const PanelView& p, const ControlView& c, bool area) const;
  void SyncTooltip(PanelView& p, ControlView& c, const std::wstring& tip);
  void SetWait(bool on);
  void PaintControl(ControlView& c, HDC dc, const RECT& rc);
  void DrawButton(PanelView& p, const DRAWITEMSTRUCT& d);

  // ---- Fonts (ui_win32_fonts.cpp) ------------------------------------------------------------

  HFONT FontOf(const ControlView& c, UINT dpi);
  void ApplyFonts(PanelView& p);

  // ---- Layout (ui_win32_layout.cpp) ----------------------------------------------------------

  static SIZE DefaultSize(int resource);
  static SIZE MinimumSize(int resource);
  void Place(PanelView& p, int id, int x, int y, int w, int h);
  std::wstring TextOf(PanelView& p, int id);
  void LayOut(PanelView& p);
  void LayOutMain(PanelView& p, int W, int H);
  void LayOutInstructions(PanelView& p, int W, int H, int picture, int text, int hint, int next);
  void LayOutBench(PanelView& p, int W, int H);

  // ---- Message boxes (ui_win32_boxes.cpp) ----------------------------------------------------

  BoxView* BoxOf(HWND hwnd);
  LRESULT OnBoxMessage(BoxView& b, HWND hwnd, UINT msg, WPARAM w, LPARAM l);
  void Answer(int id, int number);
  void AddBoxButton(BoxView& b, int number, const std::wstring& label);
  HWND BoxButton(const BoxView& b, int number) const;
  void LayOutBox(BoxView& b);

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

}  // namespace rl::win32

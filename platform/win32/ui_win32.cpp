// The operator interface on Win32 windows: the backend that draws the loader's panels from the
// control model, carries the worker's changes over to the window thread, runs the event loops and
// keeps pop-ups modal; the operator's clicks, keys and close boxes go back to the model. The
// controls, fonts, layout, message boxes and pictures are in ui_win32_*.cpp files of their own,
// listed in ui_win32_private.h.
#include "platform/win32/ui_win32.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/win32/ui_win32_private.h"

namespace rl {

namespace win32 {

namespace {

// Guards gActive. WithUi and UiOnThisThread hold it while reading the pointer, and the destructor
// takes it to clear the pointer.
std::mutex gActiveMutex;
Win32Ui* gActive = nullptr;  // the backend the demo's functions reach, under gActiveMutex

// A Tab-stop button that Enter may click. Check boxes and radio buttons are excluded, so Enter on
// them falls back to the default button. Owner-drawn buttons count, because DrawButton paints them
// through WM_DRAWITEM.
bool IsPushButton(HWND hwnd) {
  // A class name longer than the buffer is cut short and then fails the comparison, so such a
  // window is not a push button.
  wchar_t cls[16] = {};
  GetClassNameW(hwnd, cls, 16);
  if (_wcsicmp(cls, L"Button") != 0) return false;
  const auto type = GetWindowLongPtrW(hwnd, GWL_STYLE) & BS_TYPEMASK;
  return type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON || type == BS_OWNERDRAW;
}

}  // namespace

// Records the creating thread as the window thread, so the object must be built on the thread that
// will run the event loop.
Win32Ui::Win32Ui() : threadId_(GetCurrentThreadId()), instance_(GetModuleHandleW(nullptr)) {
  MakeDpiAware();
  INITCOMMONCONTROLSEX icc{sizeof icc, ICC_WIN95_CLASSES};
  InitCommonControlsEx(&icc);
  RegisterClasses();
  // A message-only window that is never shown. It receives the queued-call wake-ups, the Later
  // timers and the operator's posted events. `this` goes in as the creation parameter, which
  // Attach stores for QueueProc.
  queue_ =
      CreateWindowExW(0, kQueueClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance_, this);
  // The backend is published only after its queue window exists, so a caller that finds it through
  // gActive can post to it.
  std::lock_guard<std::mutex> guard(gActiveMutex);
  gActive = this;
}

Win32Ui::~Win32Ui() {
  // The pointer is cleared only if no later backend has replaced it.
  Shutdown();
  {
    std::lock_guard<std::mutex> guard(gActiveMutex);
    if (gActive == this) gActive = nullptr;
  }
  // Windows belong to their thread: from another one they are only cut off from this object.
  const bool mine = OnWindowThread();
  // Clearing the user data makes the window procedures fall back to DefWindowProc, so a message
  // that arrives later never reaches a freed view.
  auto release = [mine](HWND hwnd) {
    if (!hwnd) return;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    if (mine) DestroyWindow(hwnd);
  };
  for (auto& [id, box] : boxes_) release(box->hwnd);
  for (auto& [handle, panel] : panels_) {
    for (auto& [id, c] : panel->ctrls)
      if (c->hwnd) SetWindowLongPtrW(c->hwnd, GWLP_USERDATA, 0);
    // Owned panels are released before the main windows, since destroying an owner also destroys
    // the windows it owns.
    if (!IsMainWindow(panel->resource)) release(panel->hwnd);
  }
  for (auto& [handle, panel] : panels_)
    if (IsMainWindow(panel->resource)) release(panel->hwnd);
  release(queue_);
}

// Window thread: runs `fn` after `ms` real milliseconds.
void Win32Ui::Later(UINT ms, std::function<void()> fn) {
  // Each callback gets its own timer id on the queue window. QueueProc kills the timer on its
  // first tick, so the timer fires once. A delay of 0 becomes USER_TIMER_MINIMUM.
  const UINT_PTR id = nextLater_++;
  later_[id] = std::move(fn);
  SetTimer(queue_, id, std::max<UINT>(ms, USER_TIMER_MINIMUM), nullptr);
}

// Null when the panel is unknown or its window was never created.
HWND Win32Ui::PanelWindow(int handle) {
  PanelView* p = FindPanel(handle);
  return p ? p->hwnd : nullptr;
}

HWND Win32Ui::ControlWindow(int handle, int control) {
  ControlView* c = FindControl(handle, control);
  return c ? c->hwnd : nullptr;
}

HWND Win32Ui::MainWindow() const {
  // The main window shown, else the bench shown (a bench's instruments have main windows that are
  // never shown), else the latest of either.
  HWND main = nullptr, bench = nullptr, shownMain = nullptr, shownBench = nullptr;
  // Each match overwrites the one before, so the last panel iterated of each kind is the one kept.
  for (const auto& [handle, p] : panels_) {
    const bool shown = p->hwnd != nullptr && IsWindowVisible(p->hwnd);
    if (p->resource == PANEL) {
      main = p->hwnd;
      if (shown) shownMain = p->hwnd;
    }
    if (p->resource == BENCH) {
      bench = p->hwnd;
      if (shown) shownBench = p->hwnd;
    }
  }
  if (shownMain) return shownMain;
  if (shownBench) return shownBench;
  return main ? main : bench;
}

// Only the first post after a Drain sends kRunQueued. Later posts ride on the same message until
// Drain clears posted_. For example, three posts before the window thread wakes give one message
// and three queued calls. A null call only triggers a Drain.
void Win32Ui::PostToWindowThread(std::function<void()> fn) {
  bool post = false;
  {
    std::lock_guard<std::mutex> guard(queueMutex_);
    queued_.push_back(std::move(fn));
    post = !posted_;
    posted_ = true;
  }
  // Posted outside the lock, so the window thread can take queueMutex_ meanwhile.
  if (post) PostMessageW(queue_, kRunQueued, 0, 0);
}

void Win32Ui::Render(const UiChange& change) {
  using K = UiChange::Kind;
  switch (change.kind) {
    case K::kLoad:
      // A panel that was already created or has been discarded in the model since is skipped by
      // CreatePanel itself.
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
    // Removal and hiding look the same on screen: the window is hidden and kept until kDiscard.
    case K::kRemove:
      HidePanelWindow(change.panel);
      break;
    case K::kActivate:
      // A panel is raised only while visible, and while a pop-up is up only if it is that top
      // pop-up, so activation never jumps past a modal window.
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
        if (auto st = Model().Panel(change.panel)) SetWindowTextW(p->hwnd, Wide(st->title).c_str());
      break;
    case K::kCursor:
      SetWait(change.value != 0);
      break;
  }
}

void Win32Ui::RestartTimer(int panel, int control) {
  for (auto& [handle, p] : panels_) {
    if (panel != 0 && handle != panel) continue;
    for (auto& [id, c] : p->ctrls)
      if (c->kind == CtrlKind::kTimer && (control == 0 || id == control)) SyncTimer(*p, *c, true);
  }
}

// Stops on ExitEventLoop's flag, on WM_QUIT (taking its code from wParam), or on a GetMessage
// error. The flag is reset afterwards so the loop can run again.
int Win32Ui::RunEventLoop() {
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

// GetMessage blocks until a message arrives, so kWake, which does nothing else, is posted to make
// the loop see the flag now.
void Win32Ui::ExitEventLoop(int code) {
  exitCode_ = code;
  exitLoop_ = true;
  PostMessageW(queue_, kWake, 0, 0);
}

// `done` is checked only between messages, so it must turn true as a result of a dispatched
// message, or be followed by one.
void Win32Ui::RunEventsUntil(const std::function<bool()>& done) {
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

void Win32Ui::RepaintAll() {
  // Pending changes are applied first, so the forced paint shows them.
  Drain();
  for (auto& [handle, p] : panels_)
    if (IsWindowVisible(p->hwnd))
      RedrawWindow(p->hwnd, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
  for (auto& [id, b] : boxes_) RedrawWindow(b->hwnd, nullptr, nullptr, RDW_UPDATENOW);
}

void Win32Ui::RegisterClasses() {
  // Classes are registered once per process, with the instance of the first backend built.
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
    // The +1 is the Win32 convention for naming a system colour as a class brush.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
    wc.lpfnWndProc = &Win32Ui::PanelProc;
    wc.lpszClassName = kPanelClass;
    RegisterClassExW(&wc);
    wc.lpfnWndProc = &Win32Ui::BoxProc;
    wc.lpszClassName = win32::kMessageBoxClass;
    RegisterClassExW(&wc);

    // The custom controls paint every pixel themselves: they have no background brush,
    // WM_ERASEBKGND is swallowed, and the redraw styles repaint them whole on each resize.
    wc.hIcon = nullptr;
    wc.hbrBackground = nullptr;
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = &Win32Ui::ControlProc;
    for (const wchar_t* name : {kTextClass, kLedClass, kGaugeClass, kMarkerClass, kPictureClass}) {
      wc.lpszClassName = name;
      RegisterClassExW(&wc);
    }
  });
}

// WM_NCCREATE is a window's first message, so the creation parameter is stored before anything
// else can use it. At WM_NCDESTROY the link is cut, yet this last message still gets the pointer.
// Messages sent before WM_NCCREATE, such as WM_GETMINMAXINFO for a top-level window, get null.
template <class T>
T* Win32Ui::Attach(HWND hwnd, UINT msg, LPARAM l) {
  if (msg == WM_NCCREATE) {
    const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(l);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
  }
  auto* t = reinterpret_cast<T*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (msg == WM_NCDESTROY) SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
  return t;
}

LRESULT CALLBACK Win32Ui::QueueProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  Win32Ui* self = Attach<Win32Ui>(hwnd, msg, l);
  if (!self) return DefWindowProcW(hwnd, msg, w, l);
  switch (msg) {
    case kRunQueued:
      self->Drain();
      return 0;
    case kWake:
      return 0;
    case kPress: {
      // The high word carries the radio state: 0 for no radio button, 1 for checked, 2 for
      // unchecked. These become no value, 0 and 1.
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
      // Killed first, so each Later callback runs once.
      KillTimer(hwnd, w);
      auto it = self->later_.find(w);
      if (it == self->later_.end()) return 0;
      // Moved out and erased before the call, so the callback may call Later and add to later_
      // safely.
      std::function<void()> fn = std::move(it->second);
      self->later_.erase(it);
      if (fn) fn();
      return 0;
    }
    default:
      return DefWindowProcW(hwnd, msg, w, l);
  }
}

LRESULT CALLBACK Win32Ui::PanelProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  PanelView* p = Attach<PanelView>(hwnd, msg, l);
  // Messages that arrive before the view is attached, or after it is cut off, get the default
  // handling.
  if (!p || !p->ui) return DefWindowProcW(hwnd, msg, w, l);
  return p->ui->OnPanelMessage(*p, hwnd, msg, w, l);
}

LRESULT CALLBACK Win32Ui::BoxProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  BoxView* b = Attach<BoxView>(hwnd, msg, l);
  if (!b || !b->ui) return DefWindowProcW(hwnd, msg, w, l);
  return b->ui->OnBoxMessage(*b, hwnd, msg, w, l);
}

LRESULT CALLBACK Win32Ui::ControlProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  ControlView* c = Attach<ControlView>(hwnd, msg, l);
  // A control's view reaches the backend through its panel, and both links must still be set.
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
      // At least 1 by 1, so a control laid out with zero width or height still gets a valid
      // bitmap.
      HBITMAP bitmap = CreateCompatibleBitmap(dc, std::max(1L, rc.right), std::max(1L, rc.bottom));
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
      // Printing draws straight into the DC given in wParam, with no off-screen copy.
      ui.PaintControl(*c, reinterpret_cast<HDC>(w), rc);
      return 0;
    }
    case WM_SETTEXT:
    case WM_ENABLE: {
      // The default handling stores the text or state. The control is then invalidated, since only
      // its own painting shows the change.
      const LRESULT r = DefWindowProcW(hwnd, msg, w, l);
      InvalidateRect(hwnd, nullptr, FALSE);
      return r;
    }
    case win32::kShownValueMessage:
      // Reports the value as shown, in thousandths and rounded: for example 0.4567 gives 457.
      return static_cast<LRESULT>(std::llround(c->value * 1000.0));
    default:
      return DefWindowProcW(hwnd, msg, w, l);
  }
}

LRESULT Win32Ui::OnPanelMessage(PanelView& p, HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  switch (msg) {
    case WM_COMMAND:
      // A non-zero lParam means the command comes from a child control, not from a menu or an
      // accelerator.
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
        // The control id and the radio state share lParam as its low and high words, and QueueProc
        // splits them again.
        PostMessageW(queue_, kPress, static_cast<WPARAM>(p.handle),
                     MAKELPARAM(static_cast<WORD>(id), static_cast<WORD>(radio)));
        return 0;
      }
      break;
    case WM_DRAWITEM:
      // Only owner-drawn buttons send this, and DrawButton paints them.
      DrawButton(p, *reinterpret_cast<const DRAWITEMSTRUCT*>(l));
      return TRUE;
    case WM_CTLCOLORSTATIC: {
      // The read-only trace keeps the white of a text field.
      HWND child = reinterpret_cast<HWND>(l);
      // Only the trace text box is recoloured. Other static-coloured children keep the default
      // colours.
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
      // The timer id is the control's id: DestroyPanel kills timers by that same id.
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
      // The minimum size is scaled to the panel's DPI and grown to the full window size, frame and
      // caption included.
      const SIZE least = OuterSize(Scaled(MinimumSize(p.resource), p.dpi), hwnd, p.dpi);
      reinterpret_cast<MINMAXINFO*>(l)->ptMinTrackSize = {least.cx, least.cy};
      return 0;
    }
    case WM_DPICHANGED: {
      // The high word holds the new vertical DPI. Fonts are changed before the resize, so that
      // LayOut measures with the new ones.
      p.dpi = HIWORD(w);
      ApplyFonts(p);
      if (p.tooltip) SendMessageW(p.tooltip, TTM_SETMAXTIPWIDTH, 0, Scale(400, p.dpi));
      const auto* r = reinterpret_cast<const RECT*>(l);
      // Moves to the rectangle the system suggests for the new DPI.
      SetWindowPos(hwnd, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      LayOut(p);
      RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
      return 0;
    }
    case WM_SETCURSOR:
      // While busy, the wait cursor covers the whole panel, controls included.
      if (waitCursor_) {
        SetCursor(LoadCursorW(nullptr, IDC_WAIT));
        return TRUE;
      }
      if (LOWORD(l) == HTCLIENT) {
        ControlView* c = FindControl(p, GetDlgCtrlID(reinterpret_cast<HWND>(w)));
        // The hand shows only when the cursor is over the flag's own window.
        if (c && c->kind == CtrlKind::kFlag && c->hwnd == reinterpret_cast<HWND>(w)) {
          SetCursor(LoadCursorW(nullptr, IDC_HAND));
          return TRUE;
        }
      }
      break;
    case WM_ACTIVATE:
      // The focused child is remembered when the panel loses activation and restored when it
      // regains it. Returning 0 keeps DefWindowProc from moving the focus to the panel itself.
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
      // Group frames and separator rules are drawn on the panel, since they are not windows.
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

void Win32Ui::Dispatch(MSG& msg) {
  // The depth counts nested loops: a message box or RunEventsUntil may dispatch from inside a
  // window procedure.
  ++dispatchDepth_;
  if (!HandleKey(msg)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  --dispatchDepth_;
  // Views of closed windows are let go only once no window procedure can be using them.
  if (dispatchDepth_ == 0) {
    // DestroyPanel parks views here because a procedure further up the stack may still hold a
    // reference to them, as WM_TIMER does through TimerTicked.
    deadPanels_.clear();
    deadBoxes_.clear();
  }
}

// Runs events for `ms` real milliseconds.
void Win32Ui::Pump(DWORD ms) {
  // A deadline in real milliseconds. Each wait lasts at most the time that is left.
  const ULONGLONG end = GetTickCount64() + ms;
  for (ULONGLONG now = GetTickCount64(); now < end; now = GetTickCount64()) {
    // MWMO_INPUTAVAILABLE also wakes for input that is already queued but has been seen, so a
    // waiting message is not missed.
    MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(end - now), QS_ALLINPUT,
                                MWMO_INPUTAVAILABLE);
    MSG msg{};
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        // The quit is posted again for the outer loop, and pumping ends early.
        PostQuitMessage(static_cast<int>(msg.wParam));
        return;
      }
      Dispatch(msg);
    }
  }
}

// Keys that a dialog box would handle: the message boxes and the panels are plain windows.
bool Win32Ui::HandleKey(const MSG& msg) {
  if (msg.message != WM_KEYDOWN) return false;
  HWND root = GetAncestor(msg.hwnd, GA_ROOT);
  if (!root) return false;
  const WPARAM key = msg.wParam;
  // Tab is handled only in the loader's own panels and boxes. A negative GetKeyState means Shift
  // is held, which moves backwards.
  if (key == VK_TAB) {
    if (!BoxOf(root) && !PanelOf(root)) return false;
    const bool back = GetKeyState(VK_SHIFT) < 0;
    if (HWND next = GetNextDlgTabItem(root, GetFocus(), back)) SetFocus(next);
    return true;
  }
  if (BoxView* b = BoxOf(root)) {
    // Enter answers the button that has the focus, as in the system's dialogs (the default one
    // has it at first); Escape the box's escape button.
    if (key == VK_RETURN || key == VK_ESCAPE) {
      // Escape always gives the box's escape answer. Enter starts from the default answer and
      // takes the focused button's number if one of them has the focus.
      int answer = key == VK_RETURN ? b->enter : b->escape;
      if (key == VK_RETURN)
        for (const auto& [number, button] : b->buttons)
          if (button == GetFocus()) answer = number;
      // The answer is posted, not given at once, so it is handled after this key message is over.
      PostMessageW(queue_, kAnswer, static_cast<WPARAM>(b->id), answer);
      return true;
    }
    return false;
  }
  PanelView* p = PanelOf(root);
  // On a panel only Enter is taken. Every other key goes on to normal dispatch.
  if (!p || key != VK_RETURN) return false;
  // Enter presses the button that has the focus, else the pop-up's default button.
  HWND target = nullptr;
  HWND focus = GetFocus();
  if (focus && IsChild(root, focus) && IsPushButton(focus)) {
    target = focus;
  } else if (ControlView* c = FindControl(*p, p->defaultButton)) {
    target = c->hwnd;
  }
  // A disabled or hidden target lets the key through unhandled.
  if (!target || !IsWindowEnabled(target) || !IsWindowVisible(target)) return false;
  // BM_CLICK leads to the same BN_CLICKED path as a mouse click, and so to kPress.
  SendMessageW(target, BM_CLICK, 0, 0);
  return true;
}

void Win32Ui::FocusInside(PanelView& p) {
  HWND focus = GetFocus();
  // Focus already inside the panel is left where it is.
  if (focus && IsChild(p.hwnd, focus)) return;
  // In order: the last focused child if it still exists and can take focus, then the default
  // button, then the first tab stop.
  HWND target = p.lastFocus && IsWindow(p.lastFocus) && IsWindowVisible(p.lastFocus) &&
                        IsWindowEnabled(p.lastFocus)
                    ? p.lastFocus
                    : nullptr;
  if (!target)
    if (ControlView* c = FindControl(p, p.defaultButton)) target = c->hwnd;
  if (!target) target = GetNextDlgTabItem(p.hwnd, nullptr, FALSE);
  if (target) SetFocus(target);
}

void Win32Ui::Drain() {
  {
    std::lock_guard<std::mutex> guard(queueMutex_);
    // Cleared before draining, so a post made while draining sends a new wake-up message.
    posted_ = false;
  }
  // One at a time: a queued call that runs events (a message box on this thread) lets the
  // next ones run from there, still in order.
  for (;;) {
    std::function<void()> fn;
    {
      // The lock is held only to take one call. Each call runs unlocked, so it may post more work.
      std::lock_guard<std::mutex> guard(queueMutex_);
      if (queued_.empty()) break;
      fn = std::move(queued_.front());
      queued_.pop_front();
    }
    if (fn) fn();
  }
  auto dirty = std::move(dirtyTextBoxes_);
  // A moved-from container is only valid, not certainly empty, so it is cleared. The boxes are
  // synced after the queued calls, so the text they show includes those calls' changes.
  dirtyTextBoxes_.clear();
  for (const auto& [handle, id] : dirty)
    if (ControlView* c = FindControl(handle, id)) SyncTextBox(*c);
}

PanelView* Win32Ui::FindPanel(int handle) {
  auto it = panels_.find(handle);
  return it == panels_.end() ? nullptr : it->second.get();
}

PanelView* Win32Ui::PanelOf(HWND hwnd) {
  // A linear search by window handle, used for windows that come from messages.
  for (auto& [handle, p] : panels_)
    if (p->hwnd == hwnd) return p.get();
  return nullptr;
}

ControlView* Win32Ui::FindControl(PanelView& p, int id) {
  auto it = p.ctrls.find(id);
  return it == p.ctrls.end() ? nullptr : it->second.get();
}

ControlView* Win32Ui::FindControl(int handle, int id) {
  PanelView* p = FindPanel(handle);
  return p ? FindControl(*p, id) : nullptr;
}

void Win32Ui::ActivateFront() {
  HWND front = FrontWindow();
  if (front && IsWindowVisible(front)) SetForegroundWindow(front);
}

// While a pop-up or a message box is up, the other windows take no input.
void Win32Ui::ApplyModality() {
  // Windows destroyed since they were added are dropped first. The last one left is the active
  // modal window.
  std::erase_if(modal_, [](HWND h) { return !IsWindow(h); });
  HWND front = modal_.empty() ? nullptr : modal_.back();
  auto enable = [front](HWND h) {
    // With no modal window, every panel and box is enabled. Otherwise only the front one is.
    const bool on = !front || h == front;
    // EnableWindow is called only when the state differs, which avoids repeated WM_ENABLE
    // messages.
    if ((IsWindowEnabled(h) != FALSE) != on) EnableWindow(h, on);
  };
  for (auto& [handle, p] : panels_) enable(p->hwnd);
  for (auto& [id, b] : boxes_) enable(b->hwnd);
}

// The control's state without a text box's contents (which can be megabytes).
std::optional<CtrlState> Win32Ui::ReadCtrl(int handle, int id) {
  std::optional<CtrlState> out;
  // The copy is made inside the model's Read callback. Text is skipped only when the definition is
  // a text box; with no definition, the text is copied.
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
    // The text generation is kept, even without the text, so a caller can tell whether the text
    // has changed.
    copy.textGeneration = s.textGeneration;
    out = std::move(copy);
  });
  return out;
}

void Win32Ui::CreatePanel(int handle) {
  if (panels_.count(handle)) return;
  const std::optional<PanelState> st = Model().Panel(handle);
  // A panel that the model no longer defines creates no window.
  if (!st || !st->def) return;  // discarded since
  auto view = std::make_unique<PanelView>();
  PanelView& p = *view;
  p.ui = this;
  p.handle = handle;
  p.resource = st->def->resource;
  // Set during construction and cleared once every control exists and has been synced.
  p.building = true;
  DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
  if (IsMainWindow(p.resource)) {
    style |= WS_OVERLAPPEDWINDOW;
  } else if (p.resource != WAITPANEL) {
    style |= WS_THICKFRAME;
  }
  // Secondary panels are owned by the current main window. ShowPanelWindow may change the owner
  // later.
  HWND owner = IsMainWindow(p.resource) ? nullptr : MainWindow();
  p.hwnd = CreateWindowExW(0, kPanelClass, Wide(st->title).c_str(), style, CW_USEDEFAULT,
                           CW_USEDEFAULT, 200, 200, owner, nullptr, instance_, &p);
  // If creation fails, the view is freed and the panel stays unknown.
  if (!p.hwnd) return;
  p.dpi = DpiOf(p.hwnd);
  panels_[handle] = std::move(view);

  // Creation order is the order of the Tab key.
  std::vector<int> order;
  // Only the main panel has a fixed order. In every panel, controls not listed follow in
  // definition order.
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
    // Only controls that still have a state with a definition in the model are created.
    if (c != st->ctrls.end() && c->second.def) CreateControl(p, *c->second.def);
  }
  ApplyFonts(p);
  for (int id : order) SyncControl(p, id);
  p.building = false;
  // The default size is scaled to the window's DPI and grown by the frame before LayOut places the
  // controls.
  const SIZE outer = OuterSize(Scaled(DefaultSize(p.resource), p.dpi), p.hwnd, p.dpi);
  SetWindowPos(p.hwnd, nullptr, 0, 0, outer.cx, outer.cy,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  LayOut(p);
}

void Win32Ui::ShowPanelWindow(int handle, bool popup) {
  PanelView* p = FindPanel(handle);
  if (!p) return;
  const std::optional<PanelState> st = Model().Panel(handle);
  // The model is checked again because the change may be stale.
  if (!st || !st->displayed) return;  // hidden again since
  // A panel the model no longer counts as a pop-up is shown as a plain window.
  if (popup && !Model().IsPopup(handle)) popup = false;
  HWND main = MainWindow();
  if (!IsMainWindow(p->resource) && !IsWindowVisible(p->hwnd)) {
    HWND owner = FrontWindow();
    // The owner is the current front window, or the main window if the front window is the panel
    // itself, so no panel owns itself.
    if (owner == p->hwnd) owner = main;
    // For a top-level window, GWLP_HWNDPARENT sets the owner, not a parent.
    SetWindowLongPtrW(p->hwnd, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(owner));
    // Pop-ups open over the main window, wherever the operator has moved it.
    if (popup || !p->placed) CentreOver(p->hwnd, main);
  } else if (!p->placed) {
    // A main window is centred on the screen the first time only.
    CentreOver(p->hwnd, nullptr);
  }
  p->placed = true;
  if (popup) {
    // Removed first, so each window appears once in modal_ and a popup that is shown again comes
    // to the end.
    std::erase(modal_, p->hwnd);
    modal_.push_back(p->hwnd);
  }
  ApplyModality();
  ShowWindow(p->hwnd, SW_SHOW);
  // A plain panel shown while a pop-up is up does not take the foreground.
  if (popup || modal_.empty()) {
    SetForegroundWindow(p->hwnd);
    FocusInside(*p);
  }
}

void Win32Ui::HidePanelWindow(int handle) {
  PanelView* p = FindPanel(handle);
  if (!p) return;
  const std::optional<PanelState> st = Model().Panel(handle);
  // A panel still marked as a pop-up stays modal, even while it is hidden.
  if (!Model().IsPopup(handle)) std::erase(modal_, p->hwnd);
  ApplyModality();
  // Modality is updated even when the panel is shown again, but the window is then left visible.
  if (st && st->displayed) return;  // shown again since
  ShowWindow(p->hwnd, SW_HIDE);
  ActivateFront();
}

void Win32Ui::DestroyPanel(int handle) {
  // The view is taken out of panels_ first, so that lookups made while the window is destroyed no
  // longer find it.
  auto it = panels_.find(handle);
  if (it == panels_.end()) return;
  std::unique_ptr<PanelView> view = std::move(it->second);
  panels_.erase(it);
  std::erase(modal_, view->hwnd);
  std::erase_if(dirtyTextBoxes_, [handle](const auto& c) { return c.first == handle; });
  // Only controls with a running interval have a timer, killed by the control id it uses.
  for (auto& [id, c] : view->ctrls)
    if (c->timerMs) KillTimer(view->hwnd, id);
  // Windows it owns would go with it.
  for (auto& [h, other] : panels_)
    if (GetWindow(other->hwnd, GW_OWNER) == view->hwnd)
      SetWindowLongPtrW(other->hwnd, GWLP_HWNDPARENT, 0);
  for (auto& [id, b] : boxes_)
    if (GetWindow(b->hwnd, GW_OWNER) == view->hwnd) SetWindowLongPtrW(b->hwnd, GWLP_HWNDPARENT, 0);
  ApplyModality();
  const bool wasVisible = IsWindowVisible(view->hwnd);
  DestroyWindow(view->hwnd);
  // Freed only when Dispatch is back at depth zero.
  deadPanels_.push_back(std::move(view));
  // Activation passes on only if the window was on screen.
  if (wasVisible) ActivateFront();
}

namespace {

// Runs `fn` with the active backend, under the lock that keeps it alive meanwhile.
template <class F>
auto WithUi(F fn, decltype(fn(std::declval<Win32Ui&>())) whenNone) {
  std::lock_guard<std::mutex> guard(gActiveMutex);
  return gActive ? fn(*gActive) : whenNone;
}

// The active backend, on its window thread only.
Win32Ui* UiOnThisThread() {
  std::lock_guard<std::mutex> guard(gActiveMutex);
  // Null when there is no backend or when called off its window thread.
  return gActive && gActive->IsWindowThread() ? gActive : nullptr;
}

}  // namespace

void LaterOnWindowThread(double programSeconds, std::function<void()> fn) {
  // Program seconds become real seconds through the current clock. A negative result is clamped to
  // 0, and 0.25 real seconds gives 250 ms.
  const double real = CurrentClock().RealSeconds(programSeconds);
  const auto ms = static_cast<UINT>(std::max(0L, std::lround(real * 1000.0)));
  WithUi(
      [&](Win32Ui& ui) {
        // Later is called on the window thread, where later_ and the queue window's timers belong.
        // With no backend, `fn` is dropped.
        ui.Post([&ui, ms, fn = std::move(fn)]() mutable { ui.Later(ms, std::move(fn)); });
        return true;
      },
      false);
}

void OnWindowThreadAndWait(const std::function<void()>& fn) {
  // On the window thread the call runs at once, since waiting there would block the only thread
  // that could run it.
  if (UiOnThisThread()) {
    fn();
    return;
  }
  struct Done {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
  };
  // Shared, so the flag and its condition variable live as long as the posted call, whichever side
  // finishes last.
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
  // With no backend, the call returns without running `fn`.
  if (!posted) return;
  std::unique_lock<std::mutex> lock(done->m);
  done->cv.wait(lock, [&] { return done->done; });
}

bool SaveMainWindow(const std::string& path) {
  // Works only on the window thread. Any other thread gets false.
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
        // The number of tries is the patience divided by the poll interval, as an integer.
        ui.Post([&ui, path] { ui.SaveAndAnswer(path, static_cast<int>(kPatienceMs / kPollMs)); });
        return true;
      },
      false);
}

void* PanelWindow(int panel) {
  // Null off the window thread or for an unknown panel.
  Win32Ui* ui = UiOnThisThread();
  return ui ? ui->PanelWindow(panel) : nullptr;
}

void* ControlWindow(int panel, int control) {
  Win32Ui* ui = UiOnThisThread();
  return ui ? ui->ControlWindow(panel, control) : nullptr;
}

}  // namespace win32

// The backend takes the calling thread as its window thread, so it must be made on the thread that
// will run its event loop.
std::shared_ptr<UiBackend> MakeWin32UiBackend() { return std::make_shared<win32::Win32Ui>(); }

}  // namespace rl

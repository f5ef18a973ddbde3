// The Win32 windows, read back through Windows itself: what the controls show, message boxes
// answered from the keyboard and by a click while a worker waits, the timer ticking behind a
// modal pop-up, the close box, and the pictures of the windows.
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
// after windows.h
#include <commctrl.h>
#include <gtest/gtest.h>
#include <objbase.h>
#include <wincodec.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/ui.h"
#include "platform/uir.h"
#include "platform/win32/ui_win32.h"

namespace rl {
namespace {

// Counters bumped by the callbacks below. SetUp resets the first two before each test, and
// RunUntil predicates poll them to know when an event has arrived.
std::atomic<int> gTicks{0};
std::atomic<int> gCloses{0};

// Timer callback for TimerTicksWhileAModalPopupIsUp: it counts only EVENT_TIMER_TICK, ignores
// every other event and always returns 0.
int CountTick(int, int, int event, void*, int, int) {
  if (event == EVENT_TIMER_TICK) ++gTicks;
  return 0;
}

// Registered as "Sortir" in SetUp before the main panel is loaded; it counts only EVENT_CLOSE.
int CountClose(int, int event, void*, int, int) {
  if (event == EVENT_CLOSE) ++gCloses;
  return 0;
}

// gBenchControl keeps the control of the latest commit, and gBenchEvents counts commits, so a test
// can wait for the first (> 0) and then the second (> 1).
std::atomic<int> gBenchControl{0}, gBenchEvents{0};

// The control is stored before the count rises, so once a waiter sees the count go up,
// gBenchControl already names the control that committed.
int RecordBench(int, int control, int event, void*, int, int) {
  if (event != EVENT_COMMIT) return 0;
  gBenchControl = control;
  ++gBenchEvents;
  return 0;
}

// The buffer holds the length plus the terminator. GetWindowTextW returns the characters copied
// without the terminator, and resize trims to that count. An empty window text gives a 1-character
// buffer and an empty result.
std::wstring TextOf(HWND hwnd) {
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(hwnd)) + 1, L'\0');
  text.resize(
      static_cast<std::size_t>(GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()))));
  return text;
}

// EnumChildWindows also walks grandchildren, so this returns the first descendant whose text
// matches exactly, or nullptr when none does.
HWND ChildWithText(HWND parent, const std::wstring& text) {
  struct Search {
    std::wstring text;
    HWND found = nullptr;
  } search{text};
  EnumChildWindows(
      parent,
      [](HWND child, LPARAM l) -> BOOL {
        // The lambda captures nothing, so it converts to the plain callback pointer; its state
        // arrives through the LPARAM. Returning FALSE stops the walk at the first match.
        auto* s = reinterpret_cast<Search*>(l);
        if (TextOf(child) != s->text) return TRUE;
        s->found = child;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// The tooltip text a window's tooltip control has for one of its child windows.
std::wstring TooltipOf(HWND owner, HWND control) {
  struct Search {
    HWND owner;
    HWND found = nullptr;
  } search{owner};
  // Tooltip controls are top-level windows owned by their window, so they are looked for among
  // this thread's top-level windows rather than among its children.
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND hwnd, LPARAM l) -> BOOL {
        auto* s = reinterpret_cast<Search*>(l);
        wchar_t cls[64] = {};
        // The class name is compared case-insensitively; the window must also be owned by `owner`,
        // so another window's tooltip is skipped.
        GetClassNameW(hwnd, cls, 64);
        if (_wcsicmp(cls, TOOLTIPS_CLASSW) != 0 || GetWindow(hwnd, GW_OWNER) != s->owner)
          return TRUE;
        s->found = hwnd;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  // A marker text rather than an empty one, so a missing tooltip control reads differently from an
  // empty tooltip in a failed expectation.
  if (!search.found) return L"(no tooltip control)";
  wchar_t text[256] = {};
  TTTOOLINFOW ti{};
  // The size counts the structure only up to and including lParam, leaving out the trailing field.
  ti.cbSize = static_cast<UINT>(offsetof(TTTOOLINFOW, lParam) + sizeof(LPARAM));
  ti.hwnd = owner;
  // The tool is looked up by its owner window and by the control's handle as its id, so only tools
  // registered that way are found.
  ti.uId = reinterpret_cast<UINT_PTR>(control);
  ti.lpszText = text;
  // wParam gives the buffer size in characters, matching `text`. If no tool matches, the zeroed
  // buffer comes back as an empty string.
  SendMessageW(search.found, TTM_GETTEXTW, 256, reinterpret_cast<LPARAM>(&ti));
  return text;
}

// The centre is in screen coordinates, halved with integer division, so tests allow 2 pixels of
// slack when comparing centres.
POINT Centre(HWND hwnd) {
  RECT r{};
  GetWindowRect(hwnd, &r);
  return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

// A PNG file's pixels as 0x00RRGGBB, read with Windows' own decoder.
struct Picture {
  // Width, height and pixels stay zero or empty when the file cannot be decoded, so Count then
  // returns 0.
  UINT width = 0, height = 0;
  std::vector<std::uint32_t> pixels;
  int Count(COLORREF c) const {
    // COLORREF keeps red in its low byte, so the channels are repacked into 0xRRGGBB to match the
    // pixels; RGB(230, 120, 20) becomes 0xE67814.
    const std::uint32_t rgb = (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c);
    int n = 0;
    // The top byte is masked off because the 32bppBGR format leaves it unspecified; each match
    // adds 1 through the bool.
    for (std::uint32_t p : pixels) n += (p & 0xFFFFFF) == rgb;
    return n;
  }
};

Picture ReadPng(const std::filesystem::path& path) {
  Picture pic;
  // Paired with CoUninitialize at the end, so each call brackets its own COM use.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  IWICImagingFactory* factory = nullptr;
  IWICBitmapDecoder* decoder = nullptr;
  IWICBitmapFrameDecode* frame = nullptr;
  IWICFormatConverter* converter = nullptr;
  // The && chain stops at the first failing step and leaves the picture empty. The conversion to
  // 32bppBGR gives 4 bytes a pixel whatever the file stored.
  if (SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                 IID_IWICImagingFactory, reinterpret_cast<void**>(&factory))) &&
      SUCCEEDED(factory->CreateDecoderFromFilename(path.wstring().c_str(), nullptr, GENERIC_READ,
                                                   WICDecodeMetadataCacheOnDemand, &decoder)) &&
      SUCCEEDED(decoder->GetFrame(0, &frame)) &&
      SUCCEEDED(factory->CreateFormatConverter(&converter)) &&
      SUCCEEDED(converter->Initialize(frame, GUID_WICPixelFormat32bppBGR, WICBitmapDitherTypeNone,
                                      nullptr, 0.0, WICBitmapPaletteTypeCustom)) &&
      SUCCEEDED(converter->GetSize(&pic.width, &pic.height))) {
    // The buffer is sized before the copy. For 800 by 600 that is 480000 pixels, a stride of 3200
    // bytes and 1920000 bytes in all.
    pic.pixels.resize(static_cast<std::size_t>(pic.width) * pic.height);
    if (FAILED(converter->CopyPixels(nullptr, pic.width * 4,
                                     static_cast<UINT>(pic.pixels.size() * 4),
                                     reinterpret_cast<BYTE*>(pic.pixels.data()))))
      pic.pixels.clear();
  }
  // Objects are released in reverse order of creation; those never created are still null and are
  // skipped.
  for (IUnknown* u : std::initializer_list<IUnknown*>{converter, frame, decoder, factory})
    if (u) u->Release();
  CoUninitialize();
  return pic;
}

class Win32UiTest : public ::testing::Test {
 protected:
  // The clock, the "Sortir" callback, the counters and the backend are all set up before the main
  // panel is loaded and shown. A failed ASSERT here stops the test before its body runs.
  void SetUp() override {
    InstallClock(std::make_shared<RealClock>());
    RegisterPanelCallback("Sortir", CountClose);
    gTicks = 0;
    gCloses = 0;
    InstallUiBackend(MakeWin32UiBackend());
    main_ = LoadPanel(0, kUirFile, PANEL);
    ASSERT_GT(main_, 0);
    ASSERT_EQ(DisplayPanel(main_), UIE_NO_ERROR);
  }

  // Installing a null backend removes the Win32 one between tests.
  void TearDown() override { InstallUiBackend(nullptr); }

  // The backend hands out opaque handles; these helpers cast them to HWND for the Windows calls.
  HWND Window(int panel) { return static_cast<HWND>(win32::PanelWindow(panel)); }
  HWND Control(int panel, int control) {
    return static_cast<HWND>(win32::ControlWindow(panel, control));
  }
  // The control answers kShownValueMessage with an integer read as thousandths: a reply of 42500
  // gives 42.5.
  double Shown(int control) {
    return static_cast<double>(
               SendMessageW(Control(main_, control), win32::kShownValueMessage, 0, 0)) /
           1000.0;
  }

  // Runs the event loop, calling `step` every few milliseconds on the window thread until it
  // returns true. The limit only keeps a fault from hanging the test; nothing is timed.
  bool RunUntil(std::function<bool()> step) {
    // `poll` reschedules itself every 0.01 s until `step` returns true or 60 s have gone, then
    // quits the loop. Its captured locals stay alive because RunUserInterface returns only after a
    // quit.
    const auto start = std::chrono::steady_clock::now();
    bool done = false;
    std::function<void()> poll = [&] {
      done = step();
      if (done || std::chrono::steady_clock::now() - start > std::chrono::seconds(60)) {
        QuitUserInterface(0);
        return;
      }
      win32::LaterOnWindowThread(0.01, poll);
    };
    win32::LaterOnWindowThread(0, poll);
    RunUserInterface();
    // This is false when the time limit ended the loop, or when another QuitUserInterface ended it
    // before `step` returned true.
    return done;
  }

  int main_ = 0;
};

TEST_F(Win32UiTest, ControlsShowTheModel) {
  // Windows-1252 texts, whatever their line ends
  ASSERT_EQ(SetCtrlVal(main_, PANEL_COMPORT, "COM5 \xE9t\xE9 \x80"), UIE_NO_ERROR);
  // In Windows-1252, bytes E9 and 80 are é and €, and the control must show them so.
  EXPECT_EQ(TextOf(Control(main_, PANEL_COMPORT)), L"COM5 \u00E9t\u00E9 \u20AC");
  SetCtrlVal(main_, PANEL_STATUS, "one\rtwo\nthree\r\nfour");
  // A lone CR, a lone LF and a CR LF each come back as one CR LF.
  EXPECT_EQ(TextOf(Control(main_, PANEL_STATUS)), L"one\r\ntwo\r\nthree\r\nfour");
  SetCtrlAttribute(main_, PANEL_UPGRADE, ATTR_LABEL_TEXT, "Mise \xE0 jour");
  EXPECT_EQ(TextOf(Control(main_, PANEL_UPGRADE)), L"Mise \u00E0 jour");
  SetPanelAttribute(main_, ATTR_TITLE, "Chargeur R.L 4093");
  EXPECT_EQ(TextOf(Window(main_)), L"Chargeur R.L 4093");
  SetCtrlToolTipAttribute(main_, PANEL_HELP, "Aide \xE0 la mise \xE0 jour");
  EXPECT_EQ(TooltipOf(Window(main_), Control(main_, PANEL_HELP)),
            L"Aide \u00E0 la mise \u00E0 jour");
  // Clearing with an empty text leaves the tool with an empty text read back.
  SetCtrlToolTipAttribute(main_, PANEL_HELP, "");
  EXPECT_EQ(TooltipOf(Window(main_), Control(main_, PANEL_HELP)), L"");

  // What the painted controls show
  const struct {
    int control;
    double value;
  } values[] = {{PANEL_STEP1_ERASE, 1}, {PANEL_GAUGE, 42.5}, {PANEL_STEP2_GRP, 1},
                {PANEL_BOOT_LED, 1},    {PANEL_BOOT_LED, 0}, {PANEL_GAUGE, 100}};
  for (const auto& v : values) {
    // Adds the control id to any failure inside this loop pass.
    SCOPED_TRACE(v.control);
    ASSERT_EQ(SetCtrlVal(main_, v.control, v.value), UIE_NO_ERROR);
    EXPECT_DOUBLE_EQ(Shown(v.control), v.value);
  }

  SetCtrlVal(main_, PANEL_LANG_DE, 1);
  EXPECT_EQ(SendMessageW(Control(main_, PANEL_LANG_DE), BM_GETCHECK, 0, 0), BST_CHECKED);
  SetCtrlVal(main_, PANEL_LANG_DE, 0);
  EXPECT_EQ(SendMessageW(Control(main_, PANEL_LANG_DE), BM_GETCHECK, 0, 0), BST_UNCHECKED);

  EXPECT_FALSE(IsWindowEnabled(Control(main_, PANEL_REPORT)));  // greyed from the start
  // One control is un-dimmed while another is dimmed; ATTR_DIMMED shows as the window's enabled
  // state.
  SetCtrlAttribute(main_, PANEL_REPORT, ATTR_DIMMED, 0);
  SetCtrlAttribute(main_, PANEL_CLEANUP, ATTR_DIMMED, 1);
  EXPECT_TRUE(IsWindowEnabled(Control(main_, PANEL_REPORT)));
  EXPECT_FALSE(IsWindowEnabled(Control(main_, PANEL_CLEANUP)));
  SetCtrlAttribute(main_, PANEL_DURATION, ATTR_VISIBLE, 0);
  EXPECT_FALSE(IsWindowVisible(Control(main_, PANEL_DURATION)));
  SetCtrlAttribute(main_, PANEL_DURATION, ATTR_VISIBLE, 1);
  EXPECT_TRUE(IsWindowVisible(Control(main_, PANEL_DURATION)));
}

// The darkest channel value of a control as it paints itself.
int DarkestChannel(HWND control) {
  // The control paints into an off-screen 32-bit bitmap through WM_PRINTCLIENT, so the result does
  // not depend on what covers it on screen.
  RECT rc{};
  GetClientRect(control, &rc);
  HDC screen = GetDC(control);
  HDC dc = CreateCompatibleDC(screen);
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = rc.right;
  // A negative height makes the bitmap top-down, so pixel i is row i / width, column i % width.
  bi.bmiHeader.biHeight = -rc.bottom;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(dc, bitmap);
  SendMessageW(control, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT);
  // Lets GDI finish drawing into the bitmap before its bits are read.
  GdiFlush();
  // Starts at 255, so an empty client area reports 255.
  int darkest = 255;
  const auto* px = static_cast<const std::uint32_t*>(bits);
  // Only the blue, green and red bytes are checked; the top byte is skipped. A pixel 0x00C0C0C0
  // gives 0xC0.
  for (LONG i = 0; i < rc.right * rc.bottom; ++i)
    for (int shift : {0, 8, 16})
      darkest = std::min(darkest, static_cast<int>((px[i] >> shift) & 0xFF));
  // The old bitmap is put back before the bitmap is deleted, and each handle is freed in turn.
  SelectObject(dc, old);
  DeleteObject(bitmap);
  DeleteDC(dc);
  ReleaseDC(control, screen);
  return darkest;
}

// A step out of the run shows its caption in the system's grey, a step in it in black.
TEST_F(Win32UiTest, AGreyedStepCaptionIsGreyYetReadable) {
  SetCtrlAttribute(main_, PANEL_STEP1_CAPTION, ATTR_DIMMED, 0);
  SetCtrlAttribute(main_, PANEL_STEP2_CAPTION, ATTR_DIMMED, 1);
  // The step that is in the run must paint something nearly black; the dimmed one's darkest
  // channel must be lighter than 0x40.
  EXPECT_LT(DarkestChannel(Control(main_, PANEL_STEP1_CAPTION)), 0x30);
  const int dimmed = DarkestChannel(Control(main_, PANEL_STEP2_CAPTION));
  EXPECT_GT(dimmed, 0x40) << "not greyed";
  // The usual floor for ordinary text: 4.5:1 against the panel's face.
  auto luminance = [](int channel) {
    const double c = channel / 255.0;
    // sRGB channel to linear light, as used for relative luminance.
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  const COLORREF face = GetSysColor(COLOR_BTNFACE);
  const double back = 0.2126 * luminance(GetRValue(face)) + 0.7152 * luminance(GetGValue(face)) +
                      0.0722 * luminance(GetBValue(face));
  // The grey is taken as equal channels of `dimmed`. With a face of 0xF0F0F0 (luminance 0.871), a
  // grey of 0x6D (0.153) gives 0.921 / 0.203 = 4.54, which passes.
  EXPECT_GE((back + 0.05) / (luminance(dimmed) + 0.05), 4.5) << "grey " << dimmed;
}

TEST_F(Win32UiTest, TraceTakesAppendsAcrossLineEndsAndIsReplacedByAReset) {
  HWND trace = Control(main_, PANEL_TRACE);
  ASSERT_NE(trace, nullptr);
  SetCtrlVal(main_, PANEL_TRACE, "a\rb\r");
  // Each read follows ProcessDrawEvents, so pending drawing has run before the window text is
  // read.
  ProcessDrawEvents();
  EXPECT_EQ(TextOf(trace), L"a\r\nb\r\n");
  // The LF of the CR LF that the previous piece cut in two adds no line; control bytes show.
  SetCtrlVal(main_, PANEL_TRACE, "\nc\x06");
  SetCtrlVal(main_, PANEL_TRACE, "\x15\n");
  ProcessDrawEvents();
  EXPECT_EQ(TextOf(trace), L"a\r\nb\r\nc<ACK><NAK>\r\n");
  // The reset drops every earlier line; the next append carries on after "new" with no line end
  // added.
  ResetTextBox(main_, PANEL_TRACE, "new\n");
  SetCtrlVal(main_, PANEL_TRACE, "more");
  ProcessDrawEvents();
  EXPECT_EQ(TextOf(trace), L"new\r\nmore");
}

TEST_F(Win32UiTest, WorkersMessageBoxIsModalCentredAndAnsweredByItsSecondButton) {
  const std::wstring title = L"A rather long title for a box with a short question";
  std::atomic<int> answer{0};
  // The worker blocks in GenericMessagePopup until the box is answered, then ends the main
  // thread's loop. The main thread meanwhile polls for the box and answers it.
  std::thread worker([&] {
    // The empty third text leaves two buttons; the expected answer 2 is the second one, "No".
    answer = GenericMessagePopup("A rather long title for a box with a short question", "Go on?",
                                 "Yes", "No", "");
    QuitUserInterface(0);
  });
  bool mainWasDisabled = false, centred = false, wideEnough = false;
  const bool clicked = RunUntil([&] {
    HWND box = FindWindowW(win32::kMessageBoxClass, title.c_str());
    // Nothing is measured until the box is visible; the poll simply tries again.
    if (!box || !IsWindowVisible(box)) return false;
    // The main window must be disabled while the box is up, which makes the box modal.
    mainWasDisabled = !IsWindowEnabled(Window(main_));
    const POINT a = Centre(box), b = Centre(Window(main_));
    centred = std::abs(a.x - b.x) <= 2 && std::abs(a.y - b.y) <= 2;
    // As wide as its title in the caption's font, at least
    NONCLIENTMETRICSW m{};
    m.cbSize = sizeof m;
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof m, &m, 0);
    // The title is measured in the caption font from the system's non-client metrics and compared
    // with the box's whole window width.
    HFONT font = CreateFontIndirectW(&m.lfCaptionFont);
    HDC dc = GetDC(box);
    HGDIOBJ old = SelectObject(dc, font);
    SIZE size{};
    GetTextExtentPoint32W(dc, title.c_str(), static_cast<int>(title.size()), &size);
    SelectObject(dc, old);
    ReleaseDC(box, dc);
    DeleteObject(font);
    RECT r{};
    GetWindowRect(box, &r);
    wideEnough = r.right - r.left >= size.cx;
    HWND no = ChildWithText(box, L"No");
    if (!no) return false;
    // BM_CLICK presses "No" as a click would; returning true ends the polling.
    SendMessageW(no, BM_CLICK, 0, 0);
    return true;
  });
  // The loop has ended by now, so joining waits only for the worker to return.
  worker.join();
  EXPECT_TRUE(clicked);
  EXPECT_EQ(answer, 2);
  EXPECT_TRUE(mainWasDisabled);
  EXPECT_TRUE(centred);
  EXPECT_TRUE(wideEnough);
  // Once answered, the main window is enabled again and the box no longer exists.
  EXPECT_TRUE(IsWindowEnabled(Window(main_)));
  EXPECT_EQ(FindWindowW(win32::kMessageBoxClass, title.c_str()), nullptr);
}

TEST_F(Win32UiTest, EnterAnswersTheFirstButtonEscapeAndTheCloseBoxTheSecond) {
  // How the operator answers each box in turn, and the answer expected; a box that names its safe
  // answer takes it from Enter.
  const struct {
    const wchar_t* how;
    DefaultButton enter;
    int answer;
  } cases[] = {{L"enter", DefaultButton::kFirst, 1},
               {L"escape", DefaultButton::kFirst, 2},
               {L"close", DefaultButton::kFirst, 2},
               {L"click C", DefaultButton::kFirst, 3},
               {L"enter", DefaultButton::kSecond, 2}};
  // Must equal the number of rows in `cases`.
  constexpr int kCases = 5;
  std::atomic<int> answers[kCases] = {};
  std::thread worker([&] {
    // The boxes open one after another, each titled "Box i", so the poll can tell the new box from
    // the one just answered.
    for (int i = 0; i < kCases; ++i)
      answers[i] = GenericMessagePopup("Box " + std::to_string(i), "Which one?", "A", "B", "C",
                                       cases[i].enter);
    QuitUserInterface(0);
  });
  // `next` is the box the poll waits for; it advances only after a visible box has been acted on.
  int next = 0;
  RunUntil([&] {
    const std::wstring title = L"Box " + std::to_wstring(next);
    HWND box = FindWindowW(win32::kMessageBoxClass, title.c_str());
    if (!box || !IsWindowVisible(box)) return false;
    const std::wstring how = cases[next].how;
    HWND a = ChildWithText(box, L"A");
    if (how == L"enter") {
      // The keys go to button A. With kFirst, Enter gives 1; with kSecond, Enter gives the second
      // button, 2.
      PostMessageW(a, WM_KEYDOWN, VK_RETURN, 0);
    } else if (how == L"escape") {
      PostMessageW(a, WM_KEYDOWN, VK_ESCAPE, 0);
    } else if (how == L"close") {
      // SC_CLOSE is what the close box sends, and it answers like Escape.
      PostMessageW(box, WM_SYSCOMMAND, SC_CLOSE, 0);
    } else {
      SendMessageW(ChildWithText(box, L"C"), BM_CLICK, 0, 0);
    }
    // Returns true once the fifth box has been answered.
    return ++next == kCases;
  });
  worker.join();
  for (int i = 0; i < kCases; ++i) {
    SCOPED_TRACE(cases[i].how);
    EXPECT_EQ(answers[i], cases[i].answer);
  }
}

TEST_F(Win32UiTest, TimerTicksWhileAModalPopupIsUp) {
  // The instrument panel is loaded here and shown only by InstallPopup.
  const int usb = LoadPanel(0, kUirFile, USBINSTR);
  ASSERT_GT(usb, 0);
  ASSERT_EQ(SetCtrlAttribute(main_, PANEL_TIMER, ATTR_CALLBACK_FUNCTION_POINTER, &CountTick),
            UIE_NO_ERROR);
  SetCtrlAttribute(main_, PANEL_TIMER, ATTR_INTERVAL, 0.05);
  SetCtrlAttribute(main_, PANEL_TIMER, ATTR_ENABLED, 1);
  // InstallPopup returns with the pop-up up, so the checks below run while it is modal.
  ASSERT_EQ(InstallPopup(usb), UIE_NO_ERROR);
  HWND popup = Window(usb);
  EXPECT_TRUE(IsWindowVisible(popup));
  EXPECT_TRUE(IsWindowEnabled(popup));
  EXPECT_FALSE(IsWindowEnabled(Window(main_)));
  const POINT a = Centre(popup), b = Centre(Window(main_));
  EXPECT_LE(std::abs(a.x - b.x), 2);
  EXPECT_LE(std::abs(a.y - b.y), 2);
  // Reset so only ticks made while the pop-up is up are counted.
  gTicks = 0;
  // Three ticks at 0.05 s must arrive while the main window is disabled behind the pop-up.
  EXPECT_TRUE(RunUntil([] { return gTicks >= 3; }));
  EXPECT_GT(gTicks, 0);
  // Removing the pop-up hides it and enables the main window again.
  ASSERT_EQ(RemovePopup(usb), UIE_NO_ERROR);
  EXPECT_FALSE(IsWindowVisible(popup));
  EXPECT_TRUE(IsWindowEnabled(Window(main_)));
}

TEST_F(Win32UiTest, CloseBoxReachesThePanelCallbackAndLeavesTheWindow) {
  HWND main = Window(main_);
  // The same message the close box sends.
  PostMessageW(main, WM_SYSCOMMAND, SC_CLOSE, 0);
  EXPECT_TRUE(RunUntil([] { return gCloses > 0; }));
  EXPECT_EQ(gCloses, 1);
  // A close reaches only the panel callback; the window is neither destroyed nor hidden.
  EXPECT_TRUE(IsWindow(main));
  EXPECT_TRUE(IsWindowVisible(main));
}

TEST_F(Win32UiTest, PicturesShowTheWindowsAsTheOperatorSeesThem) {
  // A folder per process under the temporary directory, removed at the end.
  const auto dir = std::filesystem::temp_directory_path() /
                   ("rl_win32_" + std::to_string(GetCurrentProcessId()));
  std::filesystem::create_directories(dir);
  // A green fill at 50 leaves many pure green pixels to count in the picture.
  SetCtrlAttribute(main_, PANEL_GAUGE, ATTR_FILL_COLOR, VAL_GREEN);
  SetCtrlVal(main_, PANEL_GAUGE, 50.0);
  const int usb = LoadPanel(0, kUirFile, USBINSTR);
  InstallPopup(usb);

  // The main window's picture has the size of its client area and leaves out the pop-up above it.
  ASSERT_TRUE(win32::SaveMainWindow((dir / "main.png").string()));
  ASSERT_TRUE(win32::SaveScreen((dir / "screen.png").string()));
  const Picture main = ReadPng(dir / "main.png");
  const Picture screen = ReadPng(dir / "screen.png");
  RECT client{};
  GetClientRect(Window(main_), &client);
  EXPECT_EQ(main.width, static_cast<UINT>(client.right));
  EXPECT_EQ(main.height, static_cast<UINT>(client.bottom));
  EXPECT_EQ(screen.width, main.width);
  // The gauge's fill is in the main window's picture; the instrument's orange band only in the
  // screen's, where the pop-up stands over the main window.
  const COLORREF green = RGB(0, 255, 0), band = RGB(230, 120, 20);
  // More than 100 pixels are required, so a few stray matches cannot pass.
  EXPECT_GT(main.Count(green), 100);
  EXPECT_EQ(main.Count(band), 0);
  EXPECT_GT(screen.Count(band), 100);

  // The modal's picture has the size of the pop-up's client area and shows its orange band.
  ASSERT_TRUE(win32::SaveModal((dir / "modal.png").string(), false));
  const Picture modal = ReadPng(dir / "modal.png");
  GetClientRect(Window(usb), &client);
  EXPECT_EQ(modal.width, static_cast<UINT>(client.right));
  EXPECT_GT(modal.Count(band), 100);
  std::filesystem::remove_all(dir);
}

// The bench standing alone, at its default and its smallest size, with four instruments found and
// then eight: each found instrument's row stands on one line, no control over another, the rows of
// the instruments not found give their room to the trace, a text cut to its line is offered whole
// as its tooltip, and a row's buttons and check box reach the program with their own control.
TEST_F(Win32UiTest, BenchRowsLineUpAndRowsNotFoundGiveTheirRoomToTheTrace) {
  // Registered before the bench panel is loaded; RecordBench keeps its commits.
  RegisterCallback("Banc", RecordBench);
  gBenchEvents = 0;
  // The main panel is discarded, so the bench stands alone.
  DiscardPanel(main_);
  const int h = LoadPanel(0, kUirFile, BENCH);
  ASSERT_GT(h, 0);
  auto cell = [](int row, BenchColumn column) { return BenchRowControl(row, column); };
  const std::string versions =
      "Appli 3.10.2 -> 3.12.0, data 2.1 -> 2.3, step 1 1.04, step 2 1.07, step 3 1.02, "
      "measure 4.11 (kept)";
  SetCtrlVal(h, BENCH_HEADING, "4 instruments found: choose those to update.");
  for (int row = 0; row < kBenchRows; ++row) {
    const std::string n = std::to_string(row + 1);
    SetCtrlVal(h, cell(row, BenchColumn::kName), "231045" + n + " R.L 4093 COM" + n);
    SetCtrlVal(h, cell(row, BenchColumn::kVersions), versions);
    SetCtrlVal(h, cell(row, BenchColumn::kStep), "Data: writing");
    SetCtrlAttribute(h, cell(row, BenchColumn::kGauge), ATTR_FILL_COLOR, VAL_GREEN);
    // Row 3 shows 37.5 on its gauge and the label "37 %", since 125 * 3 / 10 is 37 in integers.
    SetCtrlVal(h, cell(row, BenchColumn::kGauge), 12.5 * row);
    SetCtrlAttribute(h, cell(row, BenchColumn::kGauge), ATTR_LABEL_TEXT,
                     std::to_string(125 * row / 10) + " %");
    SetCtrlVal(h, cell(row, BenchColumn::kTimeLeft), "17:2" + n);
  }
  SetCtrlAttribute(h, cell(0, BenchColumn::kResult), ATTR_FILL_COLOR, VAL_GREEN);
  SetCtrlVal(h, cell(0, BenchColumn::kResult), 1);
  SetCtrlAttribute(h, cell(1, BenchColumn::kReport), ATTR_DIMMED, 0);
  // Sets the visibility of every column in rows `from` up to but not including `to`.
  auto showRows = [&](int from, int to, int visible) {
    for (int row = from; row < to; ++row)
      for (int col = 0; col < static_cast<int>(BenchColumn::kCount); ++col)
        SetCtrlAttribute(h, cell(row, static_cast<BenchColumn>(col)), ATTR_VISIBLE, visible);
  };
  // Rows 4 onward are hidden, so four instruments are found.
  showRows(4, kBenchRows, 0);
  SetCtrlVal(h, BENCH_SELECTED, "2310451 R.L 4093 COM1");
  SetCtrlVal(h, BENCH_TRACE, "tarvik# prod\r\n");
  SetCtrlVal(h, BENCH_BOOT_LED, 1);
  SetCtrlVal(h, BENCH_DATA_ERASE, 1);
  ASSERT_EQ(DisplayPanel(h), UIE_NO_ERROR);
  HWND w = Window(h);
  ASSERT_NE(w, nullptr);
  // A window of its own, as the main one, that the operator can size.
  EXPECT_NE(GetWindowLongPtrW(w, GWL_STYLE) & WS_THICKFRAME, 0);
  EXPECT_NE(GetWindowLongPtrW(w, GWL_STYLE) & WS_MAXIMIZEBOX, 0);
  EXPECT_EQ(GetWindow(w, GW_OWNER), nullptr);

  auto rect = [&](int id) {
    RECT r{};
    GetWindowRect(Control(h, id), &r);
    // The RECT is passed as two POINTs, so both corners move from screen to bench client
    // coordinates.
    MapWindowPoints(HWND_DESKTOP, w, reinterpret_cast<POINT*>(&r), 2);
    return r;
  };
  auto overlap = [](const RECT& a, const RECT& b) {
    RECT both{};
    // True only when the intersection is not empty; rectangles that share an edge do not overlap.
    return IntersectRect(&both, &a, &b) != FALSE;
  };
  auto check = [&](int shown, const char* picture) {
    ProcessDrawEvents();
    RECT client{};
    GetClientRect(w, &client);
    std::vector<RECT> taken;
    std::vector<LONG> rowTops;
    LONG rowsBottom = 0;
    for (int row = 0; row < kBenchRows; ++row) {
      // Starts at the client bottom, so the minimum finds the row's highest control.
      LONG top = client.bottom;
      for (int col = 0; col < static_cast<int>(BenchColumn::kCount); ++col) {
        const int id = cell(row, static_cast<BenchColumn>(col));
        SCOPED_TRACE(FindCtrlDef(id)->name);
        if (row >= shown) {
          EXPECT_FALSE(IsWindowVisible(Control(h, id)));
          continue;
        }
        EXPECT_TRUE(IsWindowVisible(Control(h, id)));
        const RECT r = rect(id);
        EXPECT_GT(r.right - r.left, 0);
        EXPECT_TRUE(r.left >= 0 && r.top >= 0 && r.right <= client.right &&
                    r.bottom <= client.bottom);
        // Each visible control is checked against every control kept so far, so no two controls in
        // the rows overlap.
        for (const RECT& other : taken) EXPECT_FALSE(overlap(r, other));
        taken.push_back(r);
        top = std::min(top, r.top);
        rowsBottom = std::max(rowsBottom, r.bottom);
      }
      if (row < shown) rowTops.push_back(top);
    }
    // In row 0, each column ends at or before the next one starts, in the enum's order.
    for (int col = 1; col < static_cast<int>(BenchColumn::kCount); ++col)
      EXPECT_LE(rect(cell(0, static_cast<BenchColumn>(col - 1))).right,
                rect(cell(0, static_cast<BenchColumn>(col))).left);
    // The pitch comes from the first two rows' tops, so at least two rows must be shown.
    const LONG pitch = rowTops[1] - rowTops[0];
    EXPECT_GT(pitch, 0);
    // The trace and the lights below the rows, no further than the selected line and the gaps:
    // nothing the size of the hidden rows between them.
    const RECT trace = rect(BENCH_TRACE);
    EXPECT_GT(trace.top, rowsBottom);
    // The gap over the trace is under two pitches, so the hidden rows' room went to the trace
    // rather than into a gap.
    EXPECT_LT(trace.top - rowsBottom, 2 * pitch);
    EXPECT_GT(trace.bottom - trace.top, 3 * pitch);
    for (const int id : {BENCH_SELECTED, BENCH_TRACE, BENCH_BOOT_LED, BENCH_DATA_ERASE,
                         BENCH_M16C_WRITE, BENCH_START, BENCH_CLOSE}) {
      SCOPED_TRACE(FindCtrlDef(id)->name);
      const RECT r = rect(id);
      EXPECT_TRUE(IsWindowVisible(Control(h, id)));
      EXPECT_TRUE(r.left >= 0 && r.right <= client.right && r.bottom <= client.bottom);
      EXPECT_GT(r.top, rowsBottom);
      for (const RECT& other : taken) EXPECT_FALSE(overlap(r, other));
      // Every control except the trace itself must lie clear of the trace.
      EXPECT_TRUE(id == BENCH_TRACE || !overlap(r, trace));
    }
    // Pictures are kept in RL_PICTURE_DIR and their paths are printed to the test output.
    const std::string path = std::string(RL_PICTURE_DIR) + "/" + picture;
    EXPECT_TRUE(win32::SaveMainWindow(path));
    std::cout << "The bench: " << path << std::endl;
  };

  RECT before{};
  GetWindowRect(w, &before);
  check(4, "bench-win32-4.png");
  MINMAXINFO least{};
  // The window is asked for its own size limits, then shrunk to its smallest tracking size.
  SendMessageW(w, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&least));
  SetWindowPos(w, nullptr, 0, 0, least.ptMinTrackSize.x, least.ptMinTrackSize.y,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  check(4, "bench-win32-4-smallest.png");
  // The versions, cut at this size, are offered whole.
  const HWND cut = Control(h, cell(0, BenchColumn::kVersions));
  // The versions text is plain ASCII, so widening it byte by byte gives the expected tooltip.
  EXPECT_EQ(TooltipOf(w, cut), std::wstring(versions.begin(), versions.end()));
  // Rows 4 onward are shown again, giving eight instruments at the smallest size.
  showRows(4, kBenchRows, 1);
  check(8, "bench-win32-8-smallest.png");
  // The window goes back to the size saved before shrinking.
  SetWindowPos(w, nullptr, 0, 0, before.right - before.left, before.bottom - before.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  check(8, "bench-win32-8.png");

  SendMessageW(Control(h, cell(2, BenchColumn::kShow)), BM_CLICK, 0, 0);
  // The click commits through RecordBench; the poll waits until the event count rises.
  EXPECT_TRUE(RunUntil([] { return gBenchEvents > 0; }));
  EXPECT_EQ(gBenchControl, cell(2, BenchColumn::kShow));
  SendMessageW(Control(h, cell(5, BenchColumn::kChosen)), BM_CLICK, 0, 0);
  EXPECT_TRUE(RunUntil([] { return gBenchEvents > 1; }));
  EXPECT_EQ(gBenchControl, cell(5, BenchColumn::kChosen));
  int chosen = 0;
  // After its click, the check box reads 1 through the model and also shows as checked.
  GetCtrlVal(h, cell(5, BenchColumn::kChosen), &chosen);
  EXPECT_EQ(chosen, 1);
  EXPECT_EQ(SendMessageW(Control(h, cell(5, BenchColumn::kChosen)), BM_GETCHECK, 0, 0),
            BST_CHECKED);
}

}  // namespace
}  // namespace rl

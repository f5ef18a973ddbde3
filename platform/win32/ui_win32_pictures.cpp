// Pictures of the windows for the demo and the tests: a window's client area read back from the
// screen, the pop-ups and message boxes laid over the main window as the operator sees them, and
// PNG files written through the Windows imaging component (no image library to carry along).
#include "platform/win32/ui_win32_private.h"
// COM and the imaging component need windows.h first.
#include <objbase.h>
#include <wincodec.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32/wide.h"

namespace rl::win32 {

namespace {

// A picture of windows, 0x00RRGGBB pixels from the top row down.
struct Image {
  int width = 0, height = 0;
  std::vector<std::uint32_t> pixels;
};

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

}  // namespace

bool Win32Ui::SaveMain(const std::string& path) {
  Drain();
  Image image;
  return Capture(MainWindow(), &image) && WritePng(path, image);
}

bool Win32Ui::SaveScreen(const std::string& path) {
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

bool Win32Ui::SaveAtMinimumSize(const std::string& path) {
  Drain();
  HWND main = MainWindow();
  if (!main || !IsWindowVisible(main)) return false;
  RECT before{};
  GetWindowRect(main, &before);
  const UINT dpi = DpiOf(main);
  const PanelView* panel = PanelOf(main);
  const SIZE smallest =
      OuterSize(Scaled(MinimumSize(panel ? panel->resource : PANEL), dpi), main, dpi);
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

bool Win32Ui::SaveModal(const std::string& path, bool blinking) {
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
void Win32Ui::SaveAndAnswer(const std::string& path, int triesLeft) {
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

}  // namespace rl::win32

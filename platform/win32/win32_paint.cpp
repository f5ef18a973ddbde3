// GDI drawings of the loader's windows, drawn large and averaged down for smooth edges.
#include "platform/win32/win32_paint.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <vector>

namespace rl::win32 {

// The loader's colours are 0xRRGGBB, red highest, while RGB puts red in the low byte: 0x336699
// becomes red 0x33, green 0x66, blue 0x99.
COLORREF ColorOf(int rgb) { return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

// Moves each channel of `from` the fraction `amount` toward `to`, rounded and kept within 0..255:
// 0 gives `from`, 1 gives `to`, and 100 toward 200 at 0.25 gives 125.
COLORREF Blend(COLORREF from, COLORREF to, double amount) {
  auto mix = [amount](int a, int b) {
    return static_cast<BYTE>(
        std::clamp(static_cast<int>(std::lround(a + (b - a) * amount)), 0, 255));
  };
  return RGB(mix(GetRValue(from), GetRValue(to)), mix(GetGValue(from), GetGValue(to)),
             mix(GetBValue(from), GetBValue(to)));
}

namespace {

// Each pixel on screen is the average of a 3 x 3 block of the enlarged bitmap, nine samples.
constexpr int kSupersample = 3;
// Curves are drawn as this many straight steps of colour.
constexpr int kGradientSteps = 24;

// A colour made lighter the way the other toolkit does it: the HSV value is multiplied by
// `factor` percent, and what goes past white is taken from the saturation.
COLORREF Lighter(COLORREF c, int factor) {
  // Converts to HSV with saturation and value on 0..255, scales the value and converts back. For
  // example RGB(200, 100, 0) at 160 has hue 30, saturation 255 and value 320, which is 65 past
  // white, so saturation falls to 190 and value stops at 255, giving RGB(255, 160, 65).
  const double r = GetRValue(c), g = GetGValue(c), b = GetBValue(c);
  const double mx = std::max({r, g, b}), mn = std::min({r, g, b});
  double v = mx;
  double s = mx > 0 ? (mx - mn) / mx * 255.0 : 0.0;
  double h = 0.0;
  // A grey has equal channels, so hue and saturation stay 0 and it only gets brighter: grey 60 at
  // 130 percent becomes 78.
  if (mx > mn) {
    if (mx == r) {
      // fmod keeps the sign of (g - b), so a red-led colour with more blue than green gets a
      // negative hue, which is brought back into 0..360 below.
      h = 60.0 * std::fmod((g - b) / (mx - mn), 6.0);
    } else if (mx == g) {
      h = 60.0 * ((b - r) / (mx - mn) + 2.0);
    } else {
      h = 60.0 * ((r - g) / (mx - mn) + 4.0);
    }
    if (h < 0) h += 360.0;
  }
  v = v * factor / 100.0;
  if (v > 255.0) {
    s = std::max(0.0, s - (v - 255.0));
    v = 255.0;
  }
  const double sv = s / 255.0 * v;
  const double x = sv * (1.0 - std::fabs(std::fmod(h / 60.0, 2.0) - 1.0));
  const double m = v - sv;
  double rr = 0, gg = 0, bb = 0;
  // The hue's sixth of the circle chooses which two channels carry the chroma `sv` and the
  // intermediate `x`; `m` is then added to all three.
  if (h < 60) {
    rr = sv, gg = x;
  } else if (h < 120) {
    rr = x, gg = sv;
  } else if (h < 180) {
    gg = sv, bb = x;
  } else if (h < 240) {
    gg = x, bb = sv;
  } else if (h < 300) {
    rr = x, bb = sv;
  } else {
    rr = sv, bb = x;
  }
  auto byte = [](double d) { return static_cast<BYTE>(std::clamp(std::lround(d), 0L, 255L)); };
  return RGB(byte(rr + m), byte(gg + m), byte(bb + m));
}

struct RectF {
  double x, y, w, h;
  // Grows the rectangle by `d` on every side, so width and height grow by 2d; a negative `d`
  // shrinks it.
  RectF Adjusted(double d) const { return {x - d, y - d, w + 2 * d, h + 2 * d}; }
};

enum class Shape { kRect, kRound, kEllipse };

// Draws in a design's coordinates on the enlarged bitmap: (x, y) of the design lands at
// (ox + x * scale, oy + y * scale).
class Canvas {
 public:
  Canvas(HDC dc, double scale, double ox, double oy) : dc_(dc), scale_(scale), ox_(ox), oy_(oy) {
    // Text is drawn without filling its cell, over whatever was painted before it.
    SetBkMode(dc_, TRANSPARENT);
  }

  int X(double x) const { return static_cast<int>(std::lround(ox_ + x * scale_)); }
  int Y(double y) const { return static_cast<int>(std::lround(oy_ + y * scale_)); }
  // Never less than one pixel, so a thin line still shows; width 1.5 at scale 3 gives 5, since
  // lround takes 4.5 away from zero.
  int Len(double v) const { return std::max(1, static_cast<int>(std::lround(v * scale_))); }
  // Right and bottom come from rounding x + w and y + h rather than w and h, so shapes that touch
  // in design units also touch in pixels.
  RECT R(const RectF& r) const { return {X(r.x), Y(r.y), X(r.x + r.w), Y(r.y + r.h)}; }

  void Fill(Shape shape, const RectF& r, double radius, COLORREF color) {
    HBRUSH brush = CreateSolidBrush(color);
    // FillRect leaves out the right and bottom edges; the other shapes are drawn with no pen, so
    // only their inside is filled.
    if (shape == Shape::kRect) {
      const RECT rr = R(r);
      FillRect(dc_, &rr, brush);
    } else {
      HGDIOBJ oldBrush = SelectObject(dc_, brush);
      HGDIOBJ oldPen = SelectObject(dc_, GetStockObject(NULL_PEN));
      Draw(shape, r, radius);
      SelectObject(dc_, oldPen);
      SelectObject(dc_, oldBrush);
    }
    DeleteObject(brush);
  }

  // A vertical gradient from `top` to `bottom` inside the shape.
  void Gradient(Shape shape, const RectF& r, double radius, COLORREF top, COLORREF bottom) {
    // The DC is saved before clipping and restored after, so the shape's clip does not stay on the
    // canvas for later drawing.
    const int saved = SaveDC(dc_);
    Clip(shape, r, radius);
    const RECT rr = R(r);
    // One brush per pixel row, its share of the height choosing the colour: with height 4 the rows
    // get 0, 0.25, 0.5 and 0.75 of the way to `bottom`. The height is at least 1 so an empty
    // rectangle cannot divide by zero.
    const int height = std::max(1L, rr.bottom - rr.top);
    for (int y = rr.top; y < rr.bottom; ++y) {
      HBRUSH brush = CreateSolidBrush(Blend(top, bottom, double(y - rr.top) / height));
      const RECT line{rr.left, y, rr.right, y + 1};
      FillRect(dc_, &line, brush);
      DeleteObject(brush);
    }
    RestoreDC(dc_, saved);
  }

  // Colours that spread from `inner` at (hx, hy) to `outer` at `radius` from it and beyond,
  // inside the ellipse `r`.
  void Radial(const RectF& r, double hx, double hy, double radius, COLORREF inner, COLORREF outer) {
    const int saved = SaveDC(dc_);
    Clip(Shape::kEllipse, r, 0);
    // The whole ellipse, grown one unit against rounding, first takes `outer`; whatever lies
    // beyond `radius` keeps it.
    Fill(Shape::kRect, r.Adjusted(1), 0, outer);
    for (int i = 1; i <= kGradientSteps; ++i) {
      const double t = double(i) / kGradientSteps;
      // The circles shrink from `radius` at step 1 to radius / 24 at step 24 while their colour
      // goes from nearly `outer` to `inner`; each smaller circle covers the middle of the larger,
      // leaving rings of 24 shades.
      const double rad = radius * (1.0 - t) + radius / kGradientSteps;
      Fill(Shape::kEllipse, {hx - rad, hy - rad, 2 * rad, 2 * rad}, 0, Blend(outer, inner, t));
    }
    RestoreDC(dc_, saved);
  }

  void Outline(Shape shape, const RectF& r, double radius, COLORREF color, double width) {
    LOGBRUSH lb{BS_SOLID, color, 0};
    // A geometric pen with round joins, its width in design units scaled through Len; the null
    // brush leaves the inside as it was.
    HPEN pen = ExtCreatePen(PS_GEOMETRIC | PS_SOLID | PS_JOIN_ROUND, Len(width), &lb, 0, nullptr);
    HGDIOBJ oldPen = SelectObject(dc_, pen);
    HGDIOBJ oldBrush = SelectObject(dc_, GetStockObject(NULL_BRUSH));
    Draw(shape, r, radius);
    SelectObject(dc_, oldBrush);
    SelectObject(dc_, oldPen);
    DeleteObject(pen);
  }

  // Points are in design coordinates; the polygon is filled with no pen, so it gets no outline.
  void Polygon(const std::vector<std::pair<double, double>>& points, COLORREF color) {
    std::vector<POINT> pts;
    for (const auto& [x, y] : points) pts.push_back({X(x), Y(y)});
    HBRUSH brush = CreateSolidBrush(color);
    HGDIOBJ oldBrush = SelectObject(dc_, brush);
    HGDIOBJ oldPen = SelectObject(dc_, GetStockObject(NULL_PEN));
    ::Polygon(dc_, pts.data(), static_cast<int>(pts.size()));
    SelectObject(dc_, oldPen);
    SelectObject(dc_, oldBrush);
    DeleteObject(brush);
  }

  void Line(double x1, double y1, double x2, double y2, COLORREF color, double width,
            bool roundCap) {
    LOGBRUSH lb{BS_SOLID, color, 0};
    // Flat caps end the line exactly at its end points; round caps reach half the width past them.
    HPEN pen = ExtCreatePen(PS_GEOMETRIC | PS_SOLID | (roundCap ? PS_ENDCAP_ROUND : PS_ENDCAP_FLAT),
                            Len(width), &lb, 0, nullptr);
    HGDIOBJ old = SelectObject(dc_, pen);
    MoveToEx(dc_, X(x1), Y(y1), nullptr);
    LineTo(dc_, X(x2), Y(y2));
    SelectObject(dc_, old);
    DeleteObject(pen);
  }

  // `px`: the height of the characters in design units.
  void Text(const RectF& r, const wchar_t* text, COLORREF color, double px, bool bold,
            UINT format = DT_CENTER | DT_VCENTER | DT_SINGLELINE) {
    // A negative height asks for that character height rather than cell height. The font is made
    // and deleted at each call.
    HFONT font = CreateFontW(-Len(px), 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE,
                             DEFAULT_CHARSET, OUT_TT_PRECIS, CLIP_DEFAULT_PRECIS,
                             ANTIALIASED_QUALITY, VARIABLE_PITCH | FF_SWISS, L"Tahoma");
    HGDIOBJ old = SelectObject(dc_, font);
    SetTextColor(dc_, color);
    RECT rr = R(r);
    // DT_NOPREFIX shows an ampersand as itself instead of underlining the next character.
    DrawTextW(dc_, text, -1, &rr, format | DT_NOPREFIX);
    SelectObject(dc_, old);
    DeleteObject(font);
  }

 private:
  void Draw(Shape shape, const RectF& r, double radius) {
    const RECT rr = R(r);
    switch (shape) {
      case Shape::kRect:
        Rectangle(dc_, rr.left, rr.top, rr.right, rr.bottom);
        break;
      case Shape::kRound:
        // RoundRect takes the corner ellipse's width and height, twice the radius.
        RoundRect(dc_, rr.left, rr.top, rr.right, rr.bottom, Len(2 * radius), Len(2 * radius));
        break;
      case Shape::kEllipse:
        Ellipse(dc_, rr.left, rr.top, rr.right, rr.bottom);
        break;
    }
  }

  void Clip(Shape shape, const RectF& r, double radius) {
    BeginPath(dc_);
    Draw(shape, r, radius);
    EndPath(dc_);
    // The shape's path becomes the clip, intersected with any clip already set; the callers save
    // the DC before and restore it after.
    SelectClipPath(dc_, RGN_AND);
  }

  HDC dc_;
  double scale_, ox_, oy_;
};

// Paints `rect` through a bitmap kSupersample times larger, averaged down. `draw` gets the big
// bitmap's DC and its size.
void PaintSmooth(HDC dc, const RECT& rect, COLORREF background,
                 const std::function<void(HDC, int, int)>& draw) {
  const int w = rect.right - rect.left, h = rect.bottom - rect.top;
  // An empty or inverted rectangle draws nothing, and so does a bitmap the system cannot make.
  if (w <= 0 || h <= 0) return;
  // A 40 x 30 rectangle is drawn on a 120 x 90 bitmap.
  const int bw = w * kSupersample, bh = h * kSupersample;
  BITMAPINFO big{};
  big.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  big.bmiHeader.biWidth = bw;
  big.bmiHeader.biHeight = -bh;  // top-down
  big.bmiHeader.biPlanes = 1;
  big.bmiHeader.biBitCount = 32;
  big.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(dc, &big, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!bitmap || !bits) return;
  HDC mem = CreateCompatibleDC(dc);
  HGDIOBJ old = SelectObject(mem, bitmap);
  HBRUSH back = CreateSolidBrush(background);
  const RECT all{0, 0, bw, bh};
  FillRect(mem, &all, back);
  DeleteObject(back);
  draw(mem, bw, bh);
  // GDI may batch its drawing, and the bits are read directly below, so everything drawn must be
  // finished first.
  GdiFlush();

  // Row 0 is the top row, so pixel (x, y) of the big bitmap is at y * bw + x; each 32-bit pixel
  // holds blue in its low byte, then green, then red.
  const auto* src = static_cast<const std::uint32_t*>(bits);
  std::vector<std::uint32_t> small(static_cast<std::size_t>(w) * h);
  constexpr int kCount = kSupersample * kSupersample;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      unsigned r = 0, g = 0, b = 0;
      for (int dy = 0; dy < kSupersample; ++dy) {
        const std::uint32_t* row =
            src + static_cast<std::size_t>(y * kSupersample + dy) * bw + x * kSupersample;
        for (int dx = 0; dx < kSupersample; ++dx) {
          r += (row[dx] >> 16) & 0xFF;
          g += (row[dx] >> 8) & 0xFF;
          b += row[dx] & 0xFF;
        }
      }
      // Integer division truncates the average: nine samples summing to 2294 give 254.
      small[static_cast<std::size_t>(y) * w + x] =
          ((r / kCount) << 16) | ((g / kCount) << 8) | (b / kCount);
    }
  }
  BITMAPINFO out = big;
  out.bmiHeader.biWidth = w;
  out.bmiHeader.biHeight = -h;
  // The averaged pixels go straight to `dc` at the rectangle's corner, described by the big
  // bitmap's header made w x h.
  SetDIBitsToDevice(dc, rect.left, rect.top, w, h, 0, 0, 0, h, small.data(), &out, DIB_RGB_COLORS);
  // The bitmap is deselected before the memory DC and the bitmap are deleted.
  SelectObject(mem, old);
  DeleteDC(mem);
  DeleteObject(bitmap);
}

// A design of `dw` x `dh` units, kept in proportion and centred in a bitmap of `bw` x `bh`.
Canvas Fit(HDC dc, int bw, int bh, double dw, double dh) {
  // The smaller of the two scales keeps the proportions and the spare space is split evenly: for a
  // 300 x 330 bitmap and a 250 x 330 design the scale is 1 and the design starts 25 pixels in.
  const double s = std::min(bw / dw, bh / dh);
  return Canvas(dc, s, (bw - dw * s) / 2.0, (bh - dh * s) / 2.0);
}

// Characters of `points` typographic points at 96 pixels to the inch, in design units.
constexpr double Px(double points) { return points * 96.0 / 72.0; }

// The orange of the keys to press and of the switch position to choose.
const COLORREF kHighlight = RGB(255, 140, 0);

void DrawKey(Canvas& c, const RectF& r, const wchar_t* text, bool pressed, bool round,
             COLORREF halo) {
  const Shape shape = round ? Shape::kEllipse : Shape::kRound;
  if (pressed) {
    // A halo around the keys the operator must hold.
    if (round) {
      c.Fill(Shape::kEllipse, r.Adjusted(6), 0, halo);
    } else {
      c.Fill(Shape::kRound, r.Adjusted(5), 8, halo);
    }
  }
  c.Gradient(shape, r, 5, pressed ? RGB(255, 200, 120) : RGB(235, 238, 242),
             pressed ? kHighlight : RGB(180, 186, 194));
  c.Outline(shape, r, 5, RGB(50, 55, 60), 1.5);
  c.Text(r, text, RGB(30, 30, 30), Px(std::max(6.0, r.h * 0.32)), true);
}

}  // namespace

void DrawInstrument(HDC dc, const RECT& rect, bool fourKeys, COLORREF background) {
  PaintSmooth(dc, rect, background, [fourKeys](HDC mem, int bw, int bh) {
    // The design is 250 x 330 units, centred in the bitmap; each part below is drawn over the ones
    // before it.
    Canvas c = Fit(mem, bw, bh, 250, 330);
    // Housing, its orange band, the display
    const COLORREF housingTop = RGB(58, 74, 96), housingBottom = RGB(30, 40, 56);
    c.Gradient(Shape::kRound, {10, 5, 230, 320}, 22, housingTop, housingBottom);
    c.Outline(Shape::kRound, {10, 5, 230, 320}, 22, RGB(20, 24, 30), 2);
    c.Fill(Shape::kRound, {10, 5, 230, 18}, 9, RGB(230, 120, 20));
    c.Fill(Shape::kRound, {35, 32, 180, 78}, 6, RGB(25, 30, 35));
    c.Fill(Shape::kRect, {42, 39, 166, 64}, 0, RGB(170, 205, 160));
    c.Text({42, 39, 166, 34}, L"R.L 4093", RGB(30, 50, 30), Px(11), true);
    // Only the display's second line depends on `fourKeys`.
    c.Text({42, 68, 166, 30}, fourKeys ? L"bootloader" : L"OK \u2192 bootloader", RGB(30, 50, 30),
           Px(8), false);

    // Rotary switch, its positions around it and its pointer on 'Zs'
    const double cx = 125, cy = 170, r = 36;
    const wchar_t* positions[] = {L"OFF", L"Zs", L"Zi", L"RCD", L"RISO", L"RLO", L"U"};
    constexpr int kZs = 1;
    for (int i = 0; i < 7; ++i) {
      // Position i lies at -150 + 50i degrees from straight up, clockwise on screen, so the seven
      // run from -150 to 150 and leave the bottom open; sin and -cos turn the angle into x and y,
      // y growing downwards.
      const double a = (-150.0 + i * 50.0) * std::numbers::pi / 180.0;  // over the upper arc
      const double dx = std::sin(a), dy = -std::cos(a);
      // Labels sit 17 units outside the knob's edge, and ticks run from 2 to 7 units outside it.
      const double ax = cx + dx * (r + 17), ay = cy + dy * (r + 17);
      c.Text({ax - 18, ay - 8, 36, 16}, positions[i], i == kZs ? kHighlight : RGB(220, 225, 230),
             Px(i == kZs ? 9 : 7), i == kZs);
      c.Line(cx + dx * (r + 2), cy + dy * (r + 2), cx + dx * (r + 7), cy + dy * (r + 7),
             RGB(200, 205, 210), 1.5, false);
    }
    // The knob's shading spreads from a point 10 units up and left of its centre over 1.3 times
    // its radius.
    c.Radial({cx - r, cy - r, 2 * r, 2 * r}, cx - 10, cy - 10, r * 1.3, RGB(120, 125, 130),
             RGB(35, 38, 42));
    c.Outline(Shape::kEllipse, {cx - r, cy - r, 2 * r, 2 * r}, 0, RGB(15, 15, 15), 2);
    const double za = (-150.0 + kZs * 50.0) * std::numbers::pi / 180.0;
    const double zx = std::sin(za), zy = -std::cos(za);
    // The pointer starts 0.35 of the radius behind the centre and stops 6 units short of the edge,
    // along the chosen position's angle, -100 degrees.
    c.Line(cx - zx * r * 0.35, cy - zy * r * 0.35, cx + zx * (r - 6), cy + zy * (r - 6), kHighlight,
           6, true);

    // The four keys and the OK key, with the halo's orange laid over the housing's colour there
    const COLORREF halo = Blend(Blend(housingTop, housingBottom, 0.75), RGB(255, 160, 0), 0.43);
    const double keyY = 232, keyW = 40, keyH = 26, gap = 10;
    // Four keys of 40 with three gaps of 10 span 190 units, so the row starts at 30 and is centred
    // on 125, the knob's centre line.
    const double rowX = 125 - (4 * keyW + 3 * gap) / 2.0;
    const wchar_t* keyNames[] = {L"F1", L"F2", L"F3", L"F4"};
    // The F keys are drawn pressed only when `fourKeys`; the round OK key below is always drawn
    // pressed.
    for (int i = 0; i < 4; ++i)
      DrawKey(c, {rowX + i * (keyW + gap), keyY, keyW, keyH}, keyNames[i], fourKeys, false, halo);
    DrawKey(c, {125 - 24, 272, 48, 40}, L"OK", true, true, halo);
  });
}

void DrawFlag(HDC dc, const RECT& rect, int language, bool enabled) {
  PaintSmooth(dc, rect, RGB(255, 255, 255), [language, enabled](HDC mem, int bw, int bh) {
    // Unlike Fit, the 36 x 24 design is scaled but not centred: it starts at the bitmap's top left
    // corner.
    const double sx = bw / 36.0, sy = bh / 24.0;
    Canvas c(mem, std::min(sx, sy), 0, 0);
    // A greyed flag keeps its colours, faded.
    auto k = [enabled](COLORREF col) {
      // Disabled colours go 60% of the way toward the button face colour.
      return enabled ? col : Blend(col, GetSysColor(COLOR_BTNFACE), 0.6);
    };
    // Only 0 and 2 have flags of their own; every other value, 1 included, draws the default.
    switch (language) {
      case 0:  // France
        c.Fill(Shape::kRect, {0, 0, 12, 24}, 0, k(RGB(0, 35, 149)));
        c.Fill(Shape::kRect, {12, 0, 12, 24}, 0, k(RGB(255, 255, 255)));
        c.Fill(Shape::kRect, {24, 0, 12, 24}, 0, k(RGB(237, 41, 57)));
        break;
      case 2:  // Germany
        c.Fill(Shape::kRect, {0, 0, 36, 8}, 0, k(RGB(0, 0, 0)));
        c.Fill(Shape::kRect, {0, 8, 36, 8}, 0, k(RGB(221, 0, 0)));
        c.Fill(Shape::kRect, {0, 16, 36, 8}, 0, k(RGB(255, 206, 0)));
        break;
      default: {  // United Kingdom
        const COLORREF blue = k(RGB(1, 33, 105)), red = k(RGB(200, 16, 46)),
                       white = k(RGB(255, 255, 255));
        c.Fill(Shape::kRect, {0, 0, 36, 24}, 0, blue);
        // Wide white diagonals first, narrower red ones over them, then the white cross and the
        // red cross over all four: the order of the calls makes the layers.
        c.Line(0, 0, 36, 24, white, 5, false);
        c.Line(36, 0, 0, 24, white, 5, false);
        c.Line(0, 0, 36, 24, red, 1.6, false);
        c.Line(36, 0, 0, 24, red, 1.6, false);
        c.Fill(Shape::kRect, {14, 0, 8, 24}, 0, white);
        c.Fill(Shape::kRect, {0, 8, 36, 8}, 0, white);
        c.Fill(Shape::kRect, {15.5, 0, 5, 24}, 0, red);
        c.Fill(Shape::kRect, {0, 9.5, 36, 5}, 0, red);
        break;
      }
    }
    // The outline's centre is inset half a unit so that its one-unit width stays inside the flag.
    c.Outline(Shape::kRect, {0.5, 0.5, 35, 23}, 0, k(RGB(90, 90, 90)), 1);
  });
}

void DrawLamp(HDC dc, const RECT& rect, bool on, COLORREF onColor, bool enabled,
              COLORREF background) {
  PaintSmooth(dc, rect, background, [=](HDC mem, int bw, int bh) {
    // A 20 x 20 design: the lamp is an 18-unit circle one unit in from each side.
    Canvas c = Fit(mem, bw, bh, 20, 20);
    COLORREF fill = on ? onColor : RGB(60, 70, 60);
    // Disabled, a lit lamp shows its colour lightened to 160% and an unlit one plain grey.
    if (!enabled) fill = on ? Lighter(onColor, 160) : RGB(170, 170, 170);
    const RectF lamp{1, 1, 18, 18};
    // The highlight sits 3.6 units up and left of the centre and spreads 15 units, from the fill
    // lightened to 170% when on or 130% when off, down to the fill itself.
    c.Radial(lamp, 10 - 18 / 5.0, 10 - 18 / 5.0, 18 / 1.2, Lighter(fill, on ? 170 : 130), fill);
    c.Outline(Shape::kEllipse, lamp, 0, RGB(40, 40, 40), 1);
  });
}

void DrawMarker(HDC dc, const RECT& rect, bool on, bool enabled, COLORREF background) {
  PaintSmooth(dc, rect, background, [=](HDC mem, int bw, int bh) {
    Canvas c = Fit(mem, bw, bh, 18, 18);
    COLORREF color = on ? RGB(0, 120, 215) : RGB(150, 160, 175);
    if (!enabled) color = RGB(205, 205, 205);
    // A triangle pointing right, coloured by `on` unless the marker is disabled.
    c.Polygon({{3, 3}, {15, 9}, {3, 15}}, color);
  });
}

void DrawGlyph(HDC dc, const RECT& rect, Glyph glyph, bool enabled, COLORREF background) {
  PaintSmooth(dc, rect, background, [=](HDC mem, int bw, int bh) {
    Canvas c = Fit(mem, bw, bh, 24, 24);
    // Disabled glyphs are faded 55% toward the background they are drawn on.
    auto k = [&](COLORREF col) { return enabled ? col : Blend(col, background, 0.55); };
    // The report glyph is built of polygons and returns early; every other glyph is a coloured
    // disc with one character on it.
    if (glyph == Glyph::kReport) {
      // A sheet with a folded corner and lines of text.
      const COLORREF edge = k(RGB(96, 104, 116)), ink = k(RGB(30, 111, 200));
      // Drawn in layers: the darker sheet, a white sheet one unit inside it, then the folded
      // corner over its top right.
      c.Polygon({{4, 1.5}, {15, 1.5}, {20, 6.5}, {20, 22.5}, {4, 22.5}}, edge);
      c.Polygon({{5, 2.5}, {14.5, 2.5}, {19, 7}, {19, 21.5}, {5, 21.5}}, k(RGB(255, 255, 255)));
      c.Polygon({{14.5, 2.5}, {14.5, 7}, {19, 7}}, k(RGB(200, 206, 214)));
      // Four lines of text, the last one shorter.
      for (int i = 0; i < 4; ++i)
        c.Fill(Shape::kRect, {7, 9.5 + i * 3.0, i == 3 ? 7.0 : 10.0, 1.4}, 0, ink);
      return;
    }
    // About and Help get their own colours; any other glyph gets the third.
    const COLORREF fill = glyph == Glyph::kAbout  ? RGB(0x1E, 0x6F, 0xC8)
                          : glyph == Glyph::kHelp ? RGB(0x2E, 0x8B, 0x57)
                                                  : RGB(0xC0, 0x39, 0x2B);
    c.Fill(Shape::kEllipse, {1, 1, 22, 22}, 0, k(fill));
    const wchar_t* text = glyph == Glyph::kAbout ? L"i" : glyph == Glyph::kHelp ? L"?" : L"\u00D7";
    // The character's height is 16 design units, given directly rather than through Px.
    c.Text({0, 0, 24, 24}, text, k(RGB(255, 255, 255)), 16, true);
  });
}

}  // namespace rl::win32

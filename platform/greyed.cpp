/*
 * Greyed text colours come from the sRGB relative luminance and the contrast ratio built on it:
 * GreyedText keeps the full fade when that still reads, and otherwise halves its way to the
 * furthest fade that does.
 */
#include "platform/greyed.h"

#include <algorithm>
#include <cmath>

namespace rl {

namespace {

// Turns a 0-255 channel into linear light through the sRGB transfer curve; channels outside 0-255
// are clamped first.
double Linear(int channel) {
  const double c = std::clamp(channel, 0, 255) / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// Moves each channel `fraction` of the way from `from` to `to`, rounded: black towards white by
// 0.45 gives 255 * 0.45 = 114.75, so 115.
Rgb Toward(Rgb from, Rgb to, double fraction) {
  auto mix = [fraction](int a, int b) {
    return static_cast<int>(std::lround(a + (b - a) * fraction));
  };
  return {mix(from.r, to.r), mix(from.g, to.g), mix(from.b, to.b)};
}

}  // namespace

double RelativeLuminance(Rgb color) {
  return 0.2126 * Linear(color.r) + 0.7152 * Linear(color.g) + 0.0722 * Linear(color.b);
}

double ContrastRatio(Rgb a, Rgb b) {
  const double la = RelativeLuminance(a), lb = RelativeLuminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

Rgb GreyedText(Rgb text, Rgb background) {
  if (ContrastRatio(text, background) < kReadableContrast) return text;
  // The contrast falls steadily as the text moves towards the background: the furthest fraction
  // that still reads is found by halving.
  double readable = 0.0, unreadable = kGreyedFade;
  // Black on white: the full fade gives grey 115, luminance about 0.171, contrast 1.05 / 0.221 =
  // 4.74, so the full fade is returned at once.
  if (ContrastRatio(Toward(text, background, kGreyedFade), background) >= kReadableContrast)
    return Toward(text, background, kGreyedFade);
  // Twenty halvings narrow the 0 to 0.45 interval to under a millionth; `readable` only ever holds
  // a fraction that passed, so the result always reads.
  for (int i = 0; i < 20; ++i) {
    const double mid = (readable + unreadable) / 2;
    if (ContrastRatio(Toward(text, background, mid), background) >= kReadableContrast) {
      readable = mid;
    } else {
      unreadable = mid;
    }
  }
  return Toward(text, background, readable);
}

}  // namespace rl

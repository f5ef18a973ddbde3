// How a greyed text is coloured, the same in every window toolkit: visibly fainter than the text
// it stands for, yet readable, at a contrast of at least 4.5:1 against its background (the usual
// bound for body text).
#pragma once

namespace rl {

struct Rgb {
  int r = 0, g = 0, b = 0;  // 0-255
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// Relative luminance (0 black to 1 white) of an sRGB colour.
double RelativeLuminance(Rgb color);
// Contrast ratio of two colours, 1 to 21.
double ContrastRatio(Rgb a, Rgb b);

inline constexpr double kReadableContrast = 4.5;
// How far a greyed text goes towards its background at most.
inline constexpr double kGreyedFade = 0.45;

// `text` taken towards `background` by kGreyedFade, or less far when that would read below
// kReadableContrast; a text already below it is left as it is.
Rgb GreyedText(Rgb text, Rgb background);

}  // namespace rl

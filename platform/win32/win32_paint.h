// GDI drawings of the loader's windows: the instrument's front, the language flags, the lamps,
// the operation-group markers and the glyphs of the About, Help, Exit and Report buttons.
//
// GDI draws no antialiased edges: each drawing is made three times larger in a bitmap of its own
// and averaged down into its rectangle, so round lamps and keys look as smooth as on the other
// toolkit's windows. Every drawing fills its whole rectangle (`background` around the shapes).
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace rl::win32 {

// 0xRRGGBB, as the loader gives colours, to a GDI colour.
COLORREF ColorOf(int rgb);
// `from` moved `amount` (0..1) of the way towards `to`.
COLORREF Blend(COLORREF from, COLORREF to, double amount);

// The front of the R.L 4093, kept in proportion and centred in `rect`: the rotary switch on 'Zs',
// the four keys and the OK key. `fourKeys` highlights the four keys held with OK (four-key
// start); otherwise only the OK key is highlighted.
void DrawInstrument(HDC dc, const RECT& rect, bool fourKeys, COLORREF background);

// A language's flag filling `rect` (0 French, 1 English, 2 German); a greyed one is washed out.
void DrawFlag(HDC dc, const RECT& rect, int language, bool enabled);

// A round lamp filling the square `rect`.
void DrawLamp(HDC dc, const RECT& rect, bool on, COLORREF onColor, bool enabled,
              COLORREF background);

// The arrow that marks an operation group, lit while the group runs.
void DrawMarker(HDC dc, const RECT& rect, bool on, bool enabled, COLORREF background);

enum class Glyph { kAbout, kHelp, kExit, kReport };
// The icon of a button, filling the square `rect`.
void DrawGlyph(HDC dc, const RECT& rect, Glyph glyph, bool enabled, COLORREF background);

}  // namespace rl::win32

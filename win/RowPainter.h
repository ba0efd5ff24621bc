#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>

#include "core/RowLooks.h"
#include "win/Gdi.h"

// How one row of the list is painted: its status bar in the flat colour of
// its picture (the unknown one striped), the name in bold, the time since the wake packet; the focus
// frame beside the bar. Places and sizes are the shared design's, scaled.
class RowPainter {
public:
    // `textFont` (the window's, not owned) is the one the elapsed time is
    // written in; the name's bold font is made here from its face.
    RowPainter(int dpi, HFONT textFont);

    // `elapsed` empty: nothing is written there.
    void Draw(const DRAWITEMSTRUCT& item, StatusPicture picture, const std::wstring& name,
              const std::wstring& elapsed) const;

private:
    int Scaled(int units) const { return ::MulDiv(units, dpi_, 96); }

    int dpi_;
    HFONT textFont_;
    GdiObject<HFONT> nameFont_;
    GdiObject<HBRUSH> bars_[kPictureCount];
};

// A status bar's brush: its flat colour, or for the unknown picture grey
// with the core's stripes.
GdiObject<HBRUSH> BarBrush(StatusPicture picture);

// The name as the row shows it in the font selected into `dc`: whole when it
// fits `width` pixels, otherwise cut in the middle so that both ends stay.
std::wstring ElidedInTheMiddle(HDC dc, const std::wstring& text, int width);

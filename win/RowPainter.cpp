/*
 * Paints one list row with GDI in layers: background, status bar, name, elapsed time, focus frame.
 * The constructor makes the bold font and a brush for each picture once, and Draw reuses them for
 * the rows it paints. The name is fitted to its column by measuring with whatever font the DC
 * holds, so Draw selects the bold font before it has the text cut.
 */
#include "win/RowPainter.h"

#include <algorithm>
#include <vector>

#include "core/Elision.h"
#include "core/Isolation.h"
#include "core/WindowLayout.h"

RowPainter::RowPainter(int dpi, HFONT textFont) : dpi_(dpi), textFont_(textFont) {
    LOGFONTW name{};
    name.lfHeight = -Scaled(kNameFontPixels);
    name.lfWeight = FW_BOLD;
    name.lfCharSet = DEFAULT_CHARSET;
    name.lfQuality = CLEARTYPE_QUALITY;
    if (textFont_) {
        LOGFONTW base{};
        if (::GetObjectW(textFont_, sizeof base, &base)) std::copy_n(base.lfFaceName, LF_FACESIZE, name.lfFaceName);
    }
    nameFont_ = GdiObject<HFONT>(::CreateFontIndirectW(&name));
    // The picture's number is its place in `bars_`, and Draw indexes by it, so the values must run
    // from 0 to kPictureCount - 1 without a gap.
    for (int picture = 0; picture < kPictureCount; ++picture) bars_[picture] = BarBrush(static_cast<StatusPicture>(picture));
}

namespace {

// A 32-bit DIB pixel holds red in the high byte, the reverse of a COLORREF: red 255, green 128,
// blue 0 gives 0xFF8000 here, where RGB() would give 0x0080FF and swap red with blue.
DWORD Pixel(const BarColour& colour) {
    return static_cast<DWORD>(colour.red) << 16 | static_cast<DWORD>(colour.green) << 8 | colour.blue;
}

}  // namespace

GdiObject<HBRUSH> BarBrush(StatusPicture picture) {
    const BarColour colour = ColourOf(picture);
    if (!Striped(picture)) return GdiObject<HBRUSH>(::CreateSolidBrush(RGB(colour.red, colour.green, colour.blue)));
    // One period of the stripes as a packed DIB, which the brush copies.
    struct {
        // At 32 bits with BI_RGB there is no colour table, so the pixels must follow the header
        // directly.
        BITMAPINFOHEADER header;
        DWORD pixels[kStripePeriod * kStripePeriod];
    } pattern{};
    // Bottom-up, as every packed DIB may be: the last row first.
    pattern.header = {sizeof(BITMAPINFOHEADER), kStripePeriod, kStripePeriod, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    for (int y = 0; y < kStripePeriod; ++y)
        for (int x = 0; x < kStripePeriod; ++x)
            pattern.pixels[(kStripePeriod - 1 - y) * kStripePeriod + x] = Pixel(OnStripe(x, y) ? kStripeColour : colour);
    return GdiObject<HBRUSH>(::CreateDIBPatternBrushPt(&pattern, DIB_RGB_COLORS));
}

std::wstring ElidedInTheMiddle(HDC dc, const std::wstring& text, int width) {
    // Where each character starts, so that no surrogate pair is split.
    std::vector<std::size_t> starts;
    // A low surrogate starts no character unless it opens the text: "a", a surrogate pair and "b"
    // are four units with starts 0, 1 and 3, so `count` is 3.
    for (std::size_t i = 0; i < text.size(); ++i)
        if (!(text[i] >= 0xDC00 && text[i] <= 0xDFFF && i > 0)) starts.push_back(i);
    const std::size_t count = starts.size();
    // Joins the first `head` and last `tail` characters around an ellipsis. For the starts 0, 1,
    // 3, one of each gives units 0 to 1, the ellipsis, then everything from unit 3. When the two
    // cover the whole text nothing is left out, so no ellipsis is added.
    const auto piece = [&](std::size_t head, std::size_t tail) {
        if (head + tail == count) return text;
        return text.substr(0, head < count ? starts[head] : text.size()) + L'\x2026' +
               (tail > 0 ? text.substr(starts[count - tail]) : std::wstring());
    };
    const MiddleCut cut = ElideMiddle(count, [&](std::size_t head, std::size_t tail) {
        const std::wstring candidate = piece(head, tail);
        SIZE size{};
        ::GetTextExtentPoint32W(dc, candidate.c_str(), static_cast<int>(candidate.size()), &size);
        return size.cx <= width;
    });
    return piece(cut.head, cut.tail);
}

void RowPainter::Draw(const DRAWITEMSTRUCT& item, StatusPicture picture, const std::wstring& name,
                      const std::wstring& elapsed) const {
    HDC dc = item.hDC;
    const RECT& area = item.rcItem;
    const bool selected = (item.itemState & ODS_SELECTED) != 0;
    ::FillRect(dc, &area, ::GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));

    RECT bar{area.left, area.top, area.left + Scaled(kBarWidth), area.bottom};
    // The stripes start at the bar's corner, as the Qt window draws them.
    POINT origin{};
    ::SetBrushOrgEx(dc, bar.left, bar.top, &origin);
    ::FillRect(dc, &bar, bars_[picture].Get());
    ::SetBrushOrgEx(dc, origin.x, origin.y, nullptr);

    ::SetBkMode(dc, TRANSPARENT);
    ::SetTextColor(dc, ::GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    // DT_VCENTER works only with DT_SINGLELINE; DT_NOPREFIX keeps an ampersand in a name from
    // turning into an underline.
    constexpr UINT kFormat = DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS;
    {
        Selected font(dc, nameFont_.Get());
        RECT place{area.left + Scaled(kNameLeft), area.top, area.left + Scaled(kNameLeft + kNameWidth), area.bottom};
        // Isolated, so that an override in the name ends with it.
        const std::wstring shown = IsolatedName(ElidedInTheMiddle(dc, name, place.right - place.left));
        ::DrawTextW(dc, shown.c_str(), static_cast<int>(shown.size()), &place, kFormat);
    }
    if (!elapsed.empty()) {
        Selected font(dc, textFont_);
        RECT place{area.left + Scaled(kElapsedLeft), area.top, area.right, area.bottom};
        ::DrawTextW(dc, elapsed.c_str(), static_cast<int>(elapsed.size()), &place, kFormat);
    }
    // Beside the bar: the dotted frame would change the bar's edge pixels.
    if (item.itemState & ODS_FOCUS) {
        RECT focus{bar.right, area.top, area.right, area.bottom};
        ::DrawFocusRect(dc, &focus);
    }
}

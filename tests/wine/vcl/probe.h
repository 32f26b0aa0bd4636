// Reading a form back from the window system: its window, and where it put ink.
#pragma once

#include "seen.h"

#include <vcl.h>
#include <vcl/Testing.h>

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace qelt::test {

/** This thread's top-level window titled with the form's caption. */
inline HWND WindowOf(TForm *form)
{
    struct Search {
        std::string title;
        HWND found = nullptr;
    } search{String(form->Caption), nullptr};
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND hwnd, LPARAM data) -> BOOL {
            auto *s = reinterpret_cast<Search *>(data);
            char text[256] = {};
            GetWindowTextA(hwnd, text, sizeof text);
            if (s->title != text)
                return TRUE;
            s->found = hwnd;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

/** What draw(dc) puts into a bitmap of width x height device pixels, as a snapshot; empty when
 * there is nothing to draw or no bitmap. */
template <class Draw>
TSnapshot DrawnPixels(int width, int height, Draw draw)
{
    TSnapshot shot;
    if (width <= 0 || height <= 0)
        return shot;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height; // top-down rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void *bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap == nullptr)
        return shot;
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ previous = SelectObject(dc, bitmap);
    const bool drawn = draw(dc);
    GdiFlush();
    if (drawn) {
        shot.Width = width;
        shot.Height = height;
        shot.Pixels.resize(static_cast<std::size_t>(width) * height);
        const auto *pixels = static_cast<const std::uint32_t *>(bits);
        for (std::size_t i = 0; i < shot.Pixels.size(); ++i)
            shot.Pixels[i] = 0xFF000000u | (pixels[i] & 0x00FFFFFFu);
    }
    SelectObject(dc, previous);
    DeleteDC(dc);
    DeleteObject(bitmap);
    return shot;
}

/** The colour of a system colour index as a snapshot pixel. */
inline std::uint32_t SystemPixel(int index)
{
    const COLORREF c = GetSysColor(index);
    return 0xFF000000u | (std::uint32_t(GetRValue(c)) << 16) | (std::uint32_t(GetGValue(c)) << 8) | GetBValue(c);
}

/** A rectangle of pixels, right and bottom exclusive. */
struct Box {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool Empty() const { return right <= left || bottom <= top; }
};

/** The smallest box holding every pixel of `area` that is not `background`. */
inline Box InkIn(const TSnapshot &shot, Box area, std::uint32_t background)
{
    Box ink{area.right, area.bottom, area.left, area.top};
    for (int y = std::max(0, area.top); y < std::min(area.bottom, shot.Height); ++y)
        for (int x = std::max(0, area.left); x < std::min(area.right, shot.Width); ++x)
            if (shot.Pixel(x, y) != background) {
                ink.left = std::min(ink.left, x);
                ink.top = std::min(ink.top, y);
                ink.right = std::max(ink.right, x + 1);
                ink.bottom = std::max(ink.bottom, y + 1);
            }
    return ink;
}

/** The control's box in logical pixels. */
inline Box BoxOf(TControl *control)
{
    return {control->Left, control->Top, control->Left + control->Width, control->Top + control->Height};
}

} // namespace qelt::test

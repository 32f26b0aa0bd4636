// Reading a form back from the window system: its window, and where it put ink.
#pragma once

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

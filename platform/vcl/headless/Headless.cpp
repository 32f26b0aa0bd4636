/*
 * Stands in for a window system without drawing anything. Each widget is a record that the backend
 * setters write and that the measuring functions and RecordOf read back. Events come from two
 * places: WindowSystemMoves reports a moved or resized form to the layer, and timers fire from a
 * list that RunLoop and ProcessMessages poll. Handlers run on the thread that polls, one at a
 * time.
 */
#include "Headless.h"

#include "Backend.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "program_name.h"

namespace vcl {
namespace detail {

struct WidgetHandle {
    TWidgetKind kind;
    TControl *control;
    headless::TRecord record;
};

// due and interval mean something only while running is true; StopTimer leaves them as they were.
struct TimerHandle {
    TTimer *owner;
    bool running = false;
    unsigned interval = 0;
    std::chrono::steady_clock::time_point due;
};

} // namespace detail

namespace headless {
namespace {

using Clock = std::chrono::steady_clock;

// Must hold at least one area, because WorkAreaAt falls back on the first.
std::vector<TArea> &Screens()
{
    static std::vector<TArea> screens{{0, 0, 1280, 800}};
    return screens;
}

// Holds pointers it does not own: CreateTimer adds them and DestroyTimer takes them out. When
// several timers are due, the one created first fires first.
std::vector<detail::TimerHandle *> &Timers()
{
    static std::vector<detail::TimerHandle *> timers;
    return timers;
}

// A plain bool, so QuitLoop has to be called on the loop's own thread, as from a timer handler.
bool quit = false;

// Fires every timer whose count has run out; true when one did.
bool FireDue()
{
    const Clock::time_point now = Clock::now();
    // A handler may start, stop or destroy timers: look again after each.
    for (detail::TimerHandle *timer : Timers())
        if (timer->running && timer->due <= now) {
            // Set before the handler runs, so a restart made in the handler is not overwritten,
            // and the handle is not touched again if the handler destroys it. Counting from now
            // drops lost time: a 100 ms timer due at 100 but seen at 130 is next due at 230.
            timer->due = now + std::chrono::milliseconds(timer->interval);
            detail::TimerFired(*timer->owner);
            return true;
        }
    return false;
}

} // namespace

void SetScreens(std::vector<TArea> workAreas)
{
    if (!workAreas.empty())
        Screens() = std::move(workAreas);
}

// The reference is good for as long as the control keeps its widget.
const TRecord &RecordOf(const TControl &control)
{
    return control.Widget().record;
}

// The record changes before the layer is told, so a ClientSize asked for during FormMoved already
// gives the new size. calls is left alone, since this comes from the window system's side and not
// from the layer.
void WindowSystemMoves(TForm &form, TArea outer, TWindowState state)
{
    TRecord &record = form.Widget().record;
    record.bounds = outer;
    record.minimized = state == TWindowState::Minimized;
    record.maximized = state == TWindowState::Maximized;
    detail::FormMoved(form, {outer.left, outer.top, outer.width, outer.height},
                      state == TWindowState::Normal      ? detail::TWindowState::Normal
                      : state == TWindowState::Minimized ? detail::TWindowState::Minimized
                                                         : detail::TWindowState::Maximized);
}

} // namespace headless

namespace backend {

void Initialize() {}

// Clears quit on entry, so only a QuitLoop made while the loop runs ends it. The 1 ms sleep comes
// only when nothing was due; a backlog of timers is worked off without pauses.
void RunLoop()
{
    headless::quit = false;
    while (!headless::quit) {
        if (!headless::FireDue())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    headless::quit = false;
}

void QuitLoop()
{
    headless::quit = true;
}

// A timer that falls due while another's handler runs is fired too, before this returns.
void ProcessMessages()
{
    while (headless::FireDue()) {
    }
}

void ShowMessageBox(const WidgetHandle *owner, const String &title, const String &message)
{
    // Counts the box on its owner and returns without waiting for an answer. The cast is well
    // defined because Create makes every handle as a non-const object.
    if (owner != nullptr)
        ++const_cast<WidgetHandle *>(owner)->record.messageBoxes;
    std::fprintf(stderr, "%s: %s\n", title.c_str(), message.c_str());
}

String ProgramName()
{
    return String(qelt::ProgramName());
}

WidgetHandle *Create(TWidgetKind kind, TControl &control)
{
    auto *widget = new WidgetHandle{kind, &control, {}};
    // A form starts hidden until it is shown; other controls start visible.
    widget->record.visible = kind != TWidgetKind::Form;
    return widget;
}

void Destroy(WidgetHandle *widget)
{
    delete widget;
}

void SetParent(WidgetHandle &widget, WidgetHandle *)
{
    ++widget.record.calls;
}

void SetBounds(WidgetHandle &widget, const TRect &bounds)
{
    ++widget.record.calls;
    // For a form these are the outer bounds, frame included; ClientSize takes the frame off.
    widget.record.bounds = {bounds.left, bounds.top, bounds.width, bounds.height};
}

void SetVisible(WidgetHandle &widget, bool visible)
{
    ++widget.record.calls;
    widget.record.visible = visible;
}

void SetEnabled(WidgetHandle &widget, bool enabled)
{
    ++widget.record.calls;
    widget.record.enabled = enabled;
}

void SetText(WidgetHandle &widget, const String &text)
{
    ++widget.record.calls;
    widget.record.text = text;
}

void SetFont(WidgetHandle &widget, const TFont &font)
{
    ++widget.record.calls;
    // The sign tells character height from cell height, a difference not kept here: -11 and 11
    // both record 11.
    widget.record.fontHeight = std::abs(static_cast<int>(font.Height));
}

// Works from fixed proportions, so layouts come out the same without any font. The width counts
// bytes, not characters. The height adds a quarter, rounded up: 11 gives 11 + 3 = 14, and 16 gives
// 20.
void TextExtent(const WidgetHandle &label, int &width, int &height)
{
    width = label.record.text.Length() * headless::kCharacterWidth;
    height = label.record.fontHeight + (label.record.fontHeight + 3) / 4;
}

void SetPicture(WidgetHandle &image, const TPicture &)
{
    ++image.record.calls;
}

void SetAccessibleName(WidgetHandle &widget, const String &name)
{
    ++widget.record.calls;
    widget.record.accessibleName = name;
}

void SetAccessibleDescription(WidgetHandle &widget, const String &description)
{
    ++widget.record.calls;
    widget.record.accessibleDescription = description;
}

void SetAccessibleHidden(WidgetHandle &widget, bool hidden)
{
    ++widget.record.calls;
    widget.record.accessibleHidden = hidden;
}

void SetReading(WidgetHandle &form, const String &text)
{
    ++form.record.calls;
    form.record.reading = text;
    // Counts calls, even one that brings the same text again.
    ++form.record.readingChanges;
}

void SetColor(WidgetHandle &form, TColor)
{
    ++form.record.calls;
}

void SetBorderIcons(WidgetHandle &form, TBorderIcons)
{
    ++form.record.calls;
}

// The bottom edge is as thick as a side. A form smaller than its frame gives 0, not a negative
// size.
void ClientSize(const WidgetHandle &form, int &width, int &height)
{
    width = std::max(0, form.record.bounds.width - 2 * headless::kFrameSide);
    height = std::max(0, form.record.bounds.height - headless::kFrameTop - headless::kFrameSide);
}

void SetMinimumClientSize(WidgetHandle &form, int width, int height)
{
    ++form.record.calls;
    form.record.minClient = {0, 0, width, height};
}

// Picks the screen that holds the window's centre, or the first when none does. Right and bottom
// edges are excluded, so with screens 0 to 1280 and 1280 to 3200 a centre at x = 1280 belongs to
// the second alone.
TRect WorkAreaAt(const TRect &outer)
{
    const int x = outer.left + outer.width / 2, y = outer.top + outer.height / 2;
    const auto &screens = headless::Screens();
    const headless::TArea *area = &screens.front();
    for (const headless::TArea &screen : screens)
        if (x >= screen.left && x < screen.left + screen.width && y >= screen.top && y < screen.top + screen.height) {
            area = &screen;
            break;
        }
    return {area->left, area->top, area->width, area->height};
}

void ShowForm(WidgetHandle &form)
{
    ++form.record.calls;
    form.record.visible = true;
    form.record.minimized = false;
}

void HideForm(WidgetHandle &form)
{
    ++form.record.calls;
    form.record.visible = false;
}

// Changes the record without calling FormMoved; a test reports the new state through
// WindowSystemMoves.
void MinimizeForm(WidgetHandle &form)
{
    ++form.record.calls;
    form.record.minimized = true;
    form.record.maximized = false;
}

TSnapshot Snapshot(const WidgetHandle &)
{
    return {};
}

detail::TimerHandle *CreateTimer(TTimer &timer)
{
    auto *handle = new detail::TimerHandle{&timer, false, 0, {}};
    headless::Timers().push_back(handle);
    return handle;
}

void DestroyTimer(detail::TimerHandle *handle)
{
    // Taken off the list before it is freed, so FireDue cannot come across a dead handle.
    std::erase(headless::Timers(), handle);
    delete handle;
}

// Starting a running timer begins its count again from now.
void StartTimer(detail::TimerHandle &handle, unsigned milliseconds)
{
    handle.running = true;
    handle.interval = milliseconds;
    handle.due = headless::Clock::now() + std::chrono::milliseconds(milliseconds);
}

void StopTimer(detail::TimerHandle &handle)
{
    handle.running = false;
}

// Whole milliseconds, rounded down: 0 means overdue or less than 1 ms away, which -1 keeps apart
// from a stopped timer.
int RemainingTime(const detail::TimerHandle &handle)
{
    if (!handle.running)
        return -1;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(handle.due - headless::Clock::now()).count();
    return static_cast<int>(std::max<long long>(0, left));
}

} // namespace backend
} // namespace vcl

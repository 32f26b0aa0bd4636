/*
 * Stands in for a window system by writing each call of the layer into a record on the control's
 * handle, which tests read back through RecordOf. The handles form a tree through parent and
 * children, while timers, screens, error boxes and noted faults are state shared by the whole
 * process. Time passes only where RunLoop, ProcessMessages or an open error box calls FireDue,
 * which calls the layer back on the same thread. Calls that break a rule are noted by Expect and
 * then carried out all the same, so a test has to look at ContractFaults itself.
 */
#include "TestDouble.h"

#include "Backend.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "program_name.h"

namespace vcl {
namespace detail {

// The links go both ways: a handle is in the children of its parent and of no other. SetParent and
// Destroy have to change both ends together.
struct WidgetHandle {
    TWidgetKind kind;
    TControl *control;
    testdouble::TRecord record;
    WidgetHandle *parent = nullptr;
    std::vector<WidgetHandle *> children;
};

// interval and due mean something only while running is true; StopTimer leaves their old values in
// place.
struct TimerHandle {
    TTimer *owner;
    bool running = false;
    unsigned interval = 0;
    std::chrono::steady_clock::time_point due;
};

} // namespace detail

namespace testdouble {
namespace {

using Clock = std::chrono::steady_clock;

// Never empty, since SetScreens puts the default in place of an empty list; WorkAreaAt relies on
// that when it takes the front one.
std::vector<TArea> &Screens()
{
    static std::vector<TArea> screens{{0, 0, 1280, 800}};
    return screens;
}

// Holds every timer from CreateTimer to DestroyTimer, running or not. When several are due, the
// one created first fires first.
std::vector<detail::TimerHandle *> &Timers()
{
    static std::vector<detail::TimerHandle *> timers;
    return timers;
}

std::vector<TErrorBox> &Boxes()
{
    static std::vector<TErrorBox> boxes;
    return boxes;
}

std::function<bool()> &BoxUser()
{
    static std::function<bool()> user;
    return user;
}

std::vector<String> &Faults()
{
    static std::vector<String> faults;
    return faults;
}

// Only notes the broken rule and returns: the caller goes on, and one call can note several
// faults.
void Expect(bool kept, const char *rule)
{
    if (!kept)
        Faults().push_back(rule);
}

void ExpectForm(const detail::WidgetHandle &widget, const char *call)
{
    Expect(widget.kind == detail::TWidgetKind::Form, call);
}

bool quit = false;

// Fires every timer whose count has run out; true when one did.
bool FireDue()
{
    const Clock::time_point now = Clock::now();
    // A handler may start, stop or destroy timers: look again after each.
    for (detail::TimerHandle *timer : Timers())
        if (timer->running && timer->due <= now) {
            // The next end is set before the handler runs, so that a stop or restart from the
            // handler holds, and the timer is not touched afterwards because the handler may
            // destroy it. It counts from now, so missed ticks are not made up: a 100 ms timer due
            // at 1000 but seen at 1250 is next due at 1350.
            timer->due = now + std::chrono::milliseconds(timer->interval);
            detail::TimerFired(*timer->owner);
            // The handler may have changed the list being walked, so the scan ends here and the
            // caller starts a new one.
            return true;
        }
    return false;
}

} // namespace

void SetScreens(std::vector<TArea> workAreas)
{
    Screens() = workAreas.empty() ? std::vector<TArea>{{0, 0, 1280, 800}} : std::move(workAreas);
}

// The reference is to the live record: later calls show in it, and it ends with the control's
// handle.
const TRecord &RecordOf(const TControl &control)
{
    return control.Widget().record;
}

// The record is changed before the layer is told, so a ClientSize asked for during FormMoved
// already answers for the new bounds. calls stays as it was, since the layer asked for nothing.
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

const std::vector<TErrorBox> &ErrorBoxes()
{
    return Boxes();
}

void SetErrorBoxUser(std::function<bool()> dismisses)
{
    BoxUser() = std::move(dismisses);
}

const std::vector<String> &ContractFaults()
{
    return Faults();
}

} // namespace testdouble

namespace backend {

using testdouble::Expect;
using testdouble::ExpectForm;

void Initialize() {}

void RunLoop()
{
    // A QuitLoop from before the loop started is dropped. Within the loop the flag is looked at
    // after each single timer, so no other timer fires once a handler has quit.
    testdouble::quit = false;
    while (!testdouble::quit) {
        if (!testdouble::FireDue())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    testdouble::quit = false;
}

void QuitLoop()
{
    testdouble::quit = true;
}

// Never sleeps: it returns as soon as no timer is due, including those that came due while
// handlers ran.
void ProcessMessages()
{
    while (testdouble::FireDue()) {
    }
}

// Up until the test's user dismisses it, with the loop going on under it.
void ShowMessageBox(const WidgetHandle *owner, const String &title, const String &message)
{
    Expect(owner == nullptr || (owner->kind == TWidgetKind::Form && owner->record.visible),
           "ShowMessageBox over a form that is not shown");
    // Noted before the wait, so the test's user can already find the box in ErrorBoxes when asked.
    testdouble::Boxes().push_back({title, message, owner != nullptr ? owner->record.text : String()});
    // A copy, so that the user function may call SetErrorBoxUser without replacing itself while it
    // runs.
    const std::function<bool()> user = testdouble::BoxUser();
    // QuitLoop does not end this wait; only the user's answer does.
    while (user && !user()) {
        if (!testdouble::FireDue())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

String ProgramName()
{
    return String(qelt::ProgramName());
}

WidgetHandle *Create(TWidgetKind kind, TControl &control)
{
    auto *widget = new WidgetHandle{kind, &control, {}, nullptr, {}};
    // A form starts hidden until ShowForm, any other control starts visible.
    widget->record.visible = kind != TWidgetKind::Form;
    return widget;
}

void Destroy(WidgetHandle *widget)
{
    Expect(widget->parent == nullptr, "Destroy of a control still on its parent");
    Expect(widget->children.empty(), "Destroy of a control with controls still on it");
    // What is still on it is gone with it: nothing of it may be reached any more.
    for (WidgetHandle *child : widget->children)
        child->parent = nullptr;
    // Reached with a parent only after the fault above was noted; unlinking keeps the parent's
    // list from holding a deleted handle.
    if (widget->parent != nullptr)
        std::erase(widget->parent->children, widget);
    delete widget;
}

// The old link is removed first, so a control is never listed twice. Setting the same parent again
// moves it to the end of the list.
void SetParent(WidgetHandle &widget, WidgetHandle *parent)
{
    ++widget.record.calls;
    Expect(widget.kind != TWidgetKind::Form, "SetParent of a form");
    if (widget.parent != nullptr)
        std::erase(widget.parent->children, &widget);
    widget.parent = parent;
    if (parent != nullptr)
        parent->children.push_back(&widget);
}

void SetBounds(WidgetHandle &widget, const TRect &bounds)
{
    ++widget.record.calls;
    // Stored before FormMoved is called below, because the layer may read the form's geometry from
    // inside that call.
    widget.record.bounds = {bounds.left, bounds.top, bounds.width, bounds.height};
    // As a window system that reports its windows' moves at once: from inside the call.
    if (widget.kind == TWidgetKind::Form && widget.record.visible && !widget.record.maximized &&
        !widget.record.minimized)
        detail::FormMoved(static_cast<TForm &>(*widget.control), bounds, detail::TWindowState::Normal);
}

void SetVisible(WidgetHandle &widget, bool visible)
{
    ++widget.record.calls;
    Expect(widget.kind != TWidgetKind::Form, "SetVisible of a form");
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
    // A height may be negative, and the record keeps its size only: -13 becomes 13.
    widget.record.fontHeight = std::abs(static_cast<int>(font.Height));
}

// The added quarter is rounded up. "Cancel" at font height 13 needs 6 * 7 = 42 by 13 + 16 / 4 = 17
// pixels.
void TextExtent(const WidgetHandle &label, int &width, int &height)
{
    width = label.record.text.Length() * testdouble::kCharacterWidth;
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

namespace {

// Walks up from the parent, so a control nested in another one counts as on the form, but the form
// is not on itself.
bool IsOn(const WidgetHandle &control, const WidgetHandle &form)
{
    for (const WidgetHandle *at = control.parent; at != nullptr; at = at->parent)
        if (at == &form)
            return true;
    return false;
}

} // namespace

void SetAccessibleChildren(WidgetHandle &form, const std::vector<WidgetHandle *> &controls)
{
    ++form.record.calls;
    ExpectForm(form, "SetAccessibleChildren of a control that is no form");
    // Each call replaces the whole list. A control that breaks a rule below is still listed, so
    // the record shows what was really passed.
    form.record.told.clear();
    for (const WidgetHandle *control : controls) {
        Expect(IsOn(*control, form), "SetAccessibleChildren lists a control that is not on the form");
        // Looks at the control's own flag only, not at whether its parents are shown.
        Expect(control->record.visible, "SetAccessibleChildren lists a hidden control");
        form.record.told.push_back(control->control);
    }
}

void SetReading(WidgetHandle &form, const String &text)
{
    ++form.record.calls;
    ExpectForm(form, "SetReading of a control that is no form");
    form.record.reading = text;
    // Counts every call, even with the text unchanged, so a test can see a reading that was set
    // needlessly.
    ++form.record.readingChanges;
}

void SetColor(WidgetHandle &form, TColor)
{
    ++form.record.calls;
    ExpectForm(form, "SetColor of a control that is no form");
}

void SetBorderIcons(WidgetHandle &form, TBorderIcons)
{
    ++form.record.calls;
    ExpectForm(form, "SetBorderIcons of a control that is no form");
}

// Takes the frame off the outer bounds: 300 x 200 leaves 300 - 16 = 284 by 200 - 31 - 8 = 161. A
// form smaller than its frame gives 0, not a negative size.
void ClientSize(const WidgetHandle &form, int &width, int &height)
{
    width = std::max(0, form.record.bounds.width - 2 * testdouble::kFrameSide);
    height = std::max(0, form.record.bounds.height - testdouble::kFrameTop - testdouble::kFrameSide);
}

void SetMinimumClientSize(WidgetHandle &form, int width, int height)
{
    ++form.record.calls;
    ExpectForm(form, "SetMinimumClientSize of a control that is no form");
    // Only recorded: neither SetBounds nor WindowSystemMoves holds a form to it.
    form.record.minClient = {0, 0, width, height};
}

// The screen is the one under the centre of outer, or the first when the centre is on none. With a
// second screen starting at 1280, a window at 1200 that is 400 wide has its centre at 1400 and
// gets the second.
TRect WorkAreaAt(const TRect &outer)
{
    const int x = outer.left + outer.width / 2, y = outer.top + outer.height / 2;
    const auto &screens = testdouble::Screens();
    const testdouble::TArea *area = &screens.front();
    for (const testdouble::TArea &screen : screens)
        if (x >= screen.left && x < screen.left + screen.width && y >= screen.top && y < screen.top + screen.height) {
            area = &screen;
            break;
        }
    return {area->left, area->top, area->width, area->height};
}

// Brings a minimized form back but leaves maximized alone. The layer is not told through
// FormMoved.
void ShowForm(WidgetHandle &form)
{
    ++form.record.calls;
    ExpectForm(form, "ShowForm of a control that is no form");
    form.record.visible = true;
    form.record.minimized = false;
}

void HideForm(WidgetHandle &form)
{
    ++form.record.calls;
    ExpectForm(form, "HideForm of a control that is no form");
    form.record.visible = false;
}

void MinimizeForm(WidgetHandle &form)
{
    ++form.record.calls;
    ExpectForm(form, "MinimizeForm of a control that is no form");
    // The two flags exclude each other, as in WindowSystemMoves.
    form.record.minimized = true;
    form.record.maximized = false;
}

detail::TimerHandle *CreateTimer(TTimer &timer)
{
    auto *handle = new detail::TimerHandle{&timer, false, 0, {}};
    testdouble::Timers().push_back(handle);
    return handle;
}

void DestroyTimer(detail::TimerHandle *handle)
{
    Expect(!handle->running, "DestroyTimer of a running timer");
    // Has to leave the list before the delete, or the next FireDue would read a freed handle.
    std::erase(testdouble::Timers(), handle);
    delete handle;
}

void StartTimer(detail::TimerHandle &handle, unsigned milliseconds)
{
    // A count of 0 would be due again at every scan, and ProcessMessages would not return.
    Expect(milliseconds >= 1, "StartTimer for 0 ms");
    handle.running = true;
    handle.interval = milliseconds;
    // Also replaces a count that is still running, which then starts over from now.
    handle.due = testdouble::Clock::now() + std::chrono::milliseconds(milliseconds);
}

void StopTimer(detail::TimerHandle &handle)
{
    handle.running = false;
}

// Part milliseconds are cut off, so 1.9 ms left answers 1. An overdue timer that has not fired yet
// answers 0, which keeps it apart from the -1 of a stopped one.
int RemainingTime(const detail::TimerHandle &handle)
{
    if (!handle.running)
        return -1;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(handle.due - testdouble::Clock::now()).count();
    return static_cast<int>(std::max<long long>(0, left));
}

} // namespace backend
} // namespace vcl

// The parity tests' view of the headless backend: its records, and the test as its window system.
#include "backend.h"

#include <Headless.h>

namespace vcl::backend {
// The backend's own end of the loop (platform/vcl/src/Backend.h).
void QuitLoop();
} // namespace vcl::backend

namespace parity {

using namespace vcl::headless;

Held HeldBy(const TControl &control)
{
    const TRecord &r = RecordOf(control);
    Held held;
    held.text = r.text;
    held.bounds = {r.bounds.left, r.bounds.top, r.bounds.width, r.bounds.height};
    held.window = {r.bounds.left, r.bounds.top, r.bounds.width - 2 * kFrameSide, r.bounds.height - kFrameTop - kFrameSide};
    held.minimumClient = {0, 0, r.minClient.width, r.minClient.height};
    held.shown = r.visible;
    held.enabled = r.enabled;
    held.minimized = r.minimized;
    held.accessibleName = r.accessibleName;
    held.accessibleDescription = r.accessibleDescription;
    held.accessibleHidden = r.accessibleHidden;
    held.reading = r.reading;
    return held;
}

int ReadingAnnouncements(const TForm &form)
{
    return RecordOf(form).readingChanges;
}

std::pair<int, int> TextNeeds(const TLabel &label)
{
    const TRecord &r = RecordOf(label);
    return {r.text.Length() * kCharacterWidth, r.fontHeight + (r.fontHeight + 3) / 4};
}

std::optional<int> CallsTo(const TControl &control)
{
    return RecordOf(control).calls;
}

void CloseByUser(TForm &form)
{
    // What the Qt and Win32 backends do with the window system's close request.
    form.CloseRequested();
}

void Maximize(TForm &form)
{
    // The whole of the screen the backend starts with.
    WindowSystemMoves(form, {0, 0, 1280, 800}, TWindowState::Maximized);
}

void Restore(TForm &form)
{
    // A window system that restores the state and leaves the size: the layer puts the window back.
    WindowSystemMoves(form, RecordOf(form).bounds, TWindowState::Normal);
}

void UserResizes(TForm &form, int width, int height)
{
    const TRecord &r = RecordOf(form);
    WindowSystemMoves(form, {r.bounds.left, r.bounds.top, width, height}, TWindowState::Normal);
}

const bool kScreensCanBeSet = true;

bool SetScreens(const std::vector<Area> &workAreas)
{
    std::vector<TArea> areas;
    for (const Area &a : workAreas)
        areas.push_back({a.left, a.top, a.width, a.height});
    vcl::headless::SetScreens(std::move(areas));
    return true;
}

void EndLoop()
{
    vcl::backend::QuitLoop();
}

} // namespace parity

// The parity tests' view of the test double: its records, and the test as its window system.
#include "backend.h"

#include <TestDouble.h>

#include <gtest/gtest.h>

#include <algorithm>

namespace vcl::backend {
// The backend's own end of the loop (platform/vcl/src/Backend.h).
void QuitLoop();
} // namespace vcl::backend

namespace parity {

using namespace vcl::testdouble;

namespace {

// Whatever a test did, the layer kept the contract while it did it.
class ContractKept : public testing::Environment {
    void TearDown() override
    {
        for (const String &fault : ContractFaults())
            ADD_FAILURE() << "the layer broke the backend contract: " << fault;
    }
};
[[maybe_unused]] testing::Environment *const kContractKept = testing::AddGlobalTestEnvironment(new ContractKept);

const TForm *FormOf(const TControl &control)
{
    const TControl *top = &control;
    while (top->Parent != nullptr)
        top = top->Parent;
    return dynamic_cast<const TForm *>(top);
}

} // namespace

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
    if (const TForm *form = FormOf(control); form != nullptr && form != &control) {
        const auto &told = RecordOf(*form).told;
        held.accessibleHidden = std::find(told.begin(), told.end(), &control) == told.end();
    }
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

std::vector<const TControl *> ToldOf(const TForm &form, const std::vector<const TControl *> &controls)
{
    std::vector<const TControl *> told;
    for (const TControl *control : RecordOf(form).told)
        if (std::find(controls.begin(), controls.end(), control) != controls.end())
            told.push_back(control);
    return told;
}

namespace {

int CallsOn(const TComponent &component)
{
    int calls = 0;
    if (const auto *control = dynamic_cast<const TControl *>(&component))
        calls += RecordOf(*control).calls;
    for (int i = 0; i < component.ComponentCount(); ++i)
        calls += CallsOn(*component.Components(i));
    return calls;
}

} // namespace

// The layer's calls, every one of which changes something: the form's and those of what it owns.
int Effects(const TForm &form)
{
    return CallsOn(form);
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

void Minimize(TForm &form)
{
    // Its caption, on a task bar.
    WindowSystemMoves(form, {0, 760, 160, 40}, TWindowState::Minimized);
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

void SetScreens(const std::vector<Area> &workAreas)
{
    std::vector<TArea> areas;
    for (const Area &a : workAreas)
        areas.push_back({a.left, a.top, a.width, a.height});
    vcl::testdouble::SetScreens(std::move(areas));
}

void EndLoop()
{
    vcl::backend::QuitLoop();
}

} // namespace parity

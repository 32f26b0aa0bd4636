// What a screen reader gets from a form on the Win32 backend, read through MSAA in this process as
// it would be from another: the client area's object and its children (the reading, then each line
// with text and each picture), where they are, the focus, and the WinEvents for each change.
#include "main_form.h"
#include "msaa.h"
#include "probe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <string>
#include <vector>

namespace {

using qelt::test::ChildId;
using qelt::test::ChildrenOf;
using qelt::test::Element;
using qelt::test::Held;
using qelt::test::ObjectOf;
using qelt::test::Read;
using qelt::test::WindowOf;
using qelt::test::WinEvents;

constexpr LONG kText = ROLE_SYSTEM_STATICTEXT;
constexpr LONG kLine = STATE_SYSTEM_READONLY;
constexpr LONG kGreyed = STATE_SYSTEM_READONLY | STATE_SYSTEM_UNAVAILABLE;
constexpr LONG kReading = STATE_SYSTEM_READONLY | STATE_SYSTEM_FOCUSABLE;
// An event comes within a few messages; the rest is room for a loaded machine.
constexpr DWORD kEventTimeoutMs = 10000;

class Accessible : public testing::Test {
protected:
    void SetUp() override { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
    void TearDown() override { CoUninitialize(); }
};

/** The main form as the layout makes it, without its polling: each test sets what it shows. */
class AccessibleMainForm : public qelt::test::MainFormTest {
protected:
    void SetUp() override
    {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        MainFormTest::SetUp();
        if (Form1 != nullptr)
            Form1->Timer1->Enabled = false;
    }
    void TearDown() override
    {
        MainFormTest::TearDown();
        CoUninitialize();
    }
    std::vector<TLabel *> StatusLines() const
    {
        return {Form1->lblMute, Form1->lblCurrentFormat1, Form1->lblCurrentFreq1, Form1->lblCurrentBit1};
    }
};

TEST_F(AccessibleMainForm, TellsItsReadingThenEachLineWithTextAndTheLogoInTheOrderTheyAreDrawn)
{
    const Element logo{"Qelt logo", ROLE_SYSTEM_GRAPHIC, "", 0};
    const struct {
        const char *what;
        std::function<void()> show;
        std::vector<Element> children;
    } cases[] = {
        {"as it opens: the presence line has no text yet",
         [] {},
         {{"Looking for a USB Audio device", kText, "", kReading},
          {"Play state, Mute", kText, "Play state", kLine},
          {"Stream format, PCM", kText, "Stream format", kLine},
          {"Sample rate, 176.4 kilohertz", kText, "Sample rate", kLine},
          {"Bit depth, 32 bits", kText, "Bit depth", kLine},
          logo}},
        {"a Beta playing",
         [&] {
             Form1->lblDetectDevice->Caption = "Beta Audio device is available";
             const char *texts[] = {"Playing", "PCM", "96KHz   ", "24 bits"};
             for (std::size_t i = 0; i < 4; ++i)
                 StatusLines()[i]->Caption = texts[i];
             Form1->Reading = "Beta Audio device is available. Playing, PCM, 96 kilohertz, 24 bits";
         },
         {{"Beta Audio device is available. Playing, PCM, 96 kilohertz, 24 bits", kText, "", kReading},
          {"Device, Beta Audio device is available", kText, "Device", kLine},
          {"Play state, Playing", kText, "Play state", kLine},
          {"Stream format, PCM", kText, "Stream format", kLine},
          {"Sample rate, 96 kilohertz", kText, "Sample rate", kLine},
          {"Bit depth, 24 bits", kText, "Bit depth", kLine},
          logo}},
        {"no device: the status lines greyed",
         [&] {
             Form1->lblDetectDevice->Caption = "No USB Audio device";
             for (TLabel *line : StatusLines())
                 line->Enabled = false;
             Form1->Reading = "No USB Audio device";
         },
         {{"No USB Audio device", kText, "", kReading},
          {"Device, No USB Audio device", kText, "Device", kLine},
          {"Play state, Playing, not current", kText, "Play state", kGreyed},
          {"Stream format, PCM, not current", kText, "Stream format", kGreyed},
          {"Sample rate, 96 kilohertz, not current", kText, "Sample rate", kGreyed},
          {"Bit depth, 24 bits, not current", kText, "Bit depth", kGreyed},
          logo}},
    };
    Held<IAccessible> client = ObjectOf(window);
    ASSERT_TRUE(client);
    EXPECT_EQ(Read(client.get(), CHILDID_SELF).name, "Qelt USB Audio Infomation V1.2");
    EXPECT_EQ(Read(client.get(), CHILDID_SELF).role, ROLE_SYSTEM_CLIENT);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        c.show();
        EXPECT_EQ(ChildrenOf(client.get()), c.children);
    }
}

// Screen pixels; the reading, with no part of its own, is where the client area is.
TEST_F(AccessibleMainForm, EachIsWhereItIsDrawnAndAPointFindsWhatIsDrawnThere)
{
    Form1->Show();
    Held<IAccessible> client = ObjectOf(window);
    ASSERT_TRUE(client);
    POINT origin{0, 0};
    ClientToScreen(window, &origin);
    RECT area;
    GetClientRect(window, &area);
    auto on = [&](TControl *c) {
        return RECT{origin.x + c->Left, origin.y + c->Top, origin.x + c->Left + c->Width,
                    origin.y + c->Top + c->Height};
    };
    const RECT clientArea{origin.x, origin.y, origin.x + area.right, origin.y + area.bottom};
    const struct {
        const char *what;
        LONG child;
        RECT rect;
    } places[] = {
        {"the client area", CHILDID_SELF, clientArea}, {"the reading", 1, clientArea},
        {"the play state", 2, on(Form1->lblMute)},     {"the bit depth", 5, on(Form1->lblCurrentBit1)},
        {"the logo", 6, on(Form1->Image1)},
    };
    for (const auto &p : places) {
        SCOPED_TRACE(p.what);
        LONG left = 0, top = 0, width = 0, height = 0;
        ASSERT_EQ(client->accLocation(&left, &top, &width, &height, ChildId(p.child)), S_OK);
        EXPECT_EQ(left, p.rect.left);
        EXPECT_EQ(top, p.rect.top);
        EXPECT_EQ(width, p.rect.right - p.rect.left);
        EXPECT_EQ(height, p.rect.bottom - p.rect.top);
    }

    auto centre = [](const RECT &r) { return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; };
    RECT outer;
    GetWindowRect(window, &outer);
    const struct {
        const char *what;
        POINT point;
        VARTYPE type;
        LONG child;
    } hits[] = {
        {"a line", centre(on(Form1->lblCurrentFormat1)), VT_I4, 3},
        {"the logo", centre(on(Form1->Image1)), VT_I4, 6},
        {"where nothing is drawn", {clientArea.right - 2, clientArea.bottom - 2}, VT_I4, 1},
        {"the frame", {outer.left + 40, outer.top + 2}, VT_EMPTY, 0},
    };
    for (const auto &h : hits) {
        SCOPED_TRACE(h.what);
        VARIANT hit;
        VariantInit(&hit);
        EXPECT_EQ(client->accHitTest(h.point.x, h.point.y, &hit), h.type == VT_EMPTY ? S_FALSE : S_OK);
        EXPECT_EQ(hit.vt, h.type);
        if (hit.vt == VT_I4) {
            EXPECT_EQ(hit.lVal, h.child);
        }
        VariantClear(&hit);
    }
}

TEST_F(AccessibleMainForm, TheChildrenAreNavigatedInTheOrderTheyAreTold)
{
    Held<IAccessible> client = ObjectOf(window);
    ASSERT_TRUE(client);
    const struct {
        LONG direction, from;
        VARTYPE type;
        LONG to;
    } steps[] = {
        {NAVDIR_FIRSTCHILD, CHILDID_SELF, VT_I4, 1}, {NAVDIR_LASTCHILD, CHILDID_SELF, VT_I4, 6},
        {NAVDIR_NEXT, 1, VT_I4, 2},                  {NAVDIR_PREVIOUS, 2, VT_I4, 1},
        {NAVDIR_PREVIOUS, 1, VT_EMPTY, 0},           {NAVDIR_NEXT, 6, VT_EMPTY, 0},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(testing::Message() << "direction " << s.direction << " from " << s.from);
        VARIANT end;
        VariantInit(&end);
        EXPECT_EQ(client->accNavigate(s.direction, ChildId(s.from), &end), s.type == VT_EMPTY ? S_FALSE : S_OK);
        EXPECT_EQ(end.vt, s.type);
        if (end.vt == VT_I4) {
            EXPECT_EQ(end.lVal, s.to);
        }
        VariantClear(&end);
    }
}

// A screen reader reads the focused object when a window is activated: the reading has the focus
// while the form has it, and is told as focused when the form gets it.
TEST_F(AccessibleMainForm, TheReadingHasTheFocusWhileTheFormHasIt)
{
    Form1->Show();
    Held<IAccessible> client = ObjectOf(window);
    ASSERT_TRUE(client);
    SetFocus(nullptr);
    ProcessMessages();
    VARIANT focus;
    VariantInit(&focus);
    EXPECT_EQ(client->get_accFocus(&focus), S_FALSE);
    EXPECT_EQ(focus.vt, VT_EMPTY);
    EXPECT_EQ(Read(client.get(), 1).state, kReading);

    WinEvents events(EVENT_OBJECT_FOCUS, EVENT_OBJECT_FOCUS);
    ASSERT_TRUE(events.Hooked());
    const WinEvents::Event toReading{EVENT_OBJECT_FOCUS, window, OBJID_CLIENT, 1};
    // The other tests' programs on the display may take the activation at any moment, and the form
    // loses the focus with it: what is read counts only while the form still has the focus after
    // it, and the form is given the focus again (a few times at the most) when it lost it.
    bool judged = false;
    for (int attempt = 0; attempt < 5 && !judged; ++attempt) {
        events.received.clear();
        SetFocus(window);
        if (GetFocus() != window)
            continue;
        EXPECT_TRUE(events.HandleUntil(
            [&] { return std::find(events.received.begin(), events.received.end(), toReading) != events.received.end(); },
            kEventTimeoutMs));
        VariantInit(&focus);
        const HRESULT asked = client->get_accFocus(&focus);
        const LONG state = Read(client.get(), 1).state;
        if (GetFocus() != window)
            continue;
        judged = true;
        EXPECT_EQ(asked, S_OK);
        EXPECT_EQ(focus.vt, VT_I4);
        EXPECT_EQ(focus.lVal, 1);
        EXPECT_EQ(state, kReading | STATE_SYSTEM_FOCUSED);
    }
    EXPECT_TRUE(judged) << "the form never kept the focus";
}

// Each change is told once, on the element it changes; a value set as it is, not at all. A marker
// event after each step (from this thread, so queued behind the step's own) closes the step: what
// came before it is all the step sent.
TEST_F(Accessible, EachChangeIsToldOnceOnTheElementItChanges)
{
    TForm form(nullptr);
    form.Caption = "changes told";
    form.Reading = "Looking";
    auto *play = new TLabel(&form);
    play->Parent = &form;
    play->Hint = "Play state";
    play->Caption = "Mute";
    auto *format = new TLabel(&form);
    format->Parent = &form;
    format->Top = 20;
    format->Caption = "PCM";
    auto *image = new TImage(&form);
    image->Parent = &form;
    image->Top = 40;
    image->Hint = "Logo";
    form.Show();
    ProcessMessages();
    HWND window = WindowOf(&form);
    ASSERT_NE(window, nullptr);
    // Children: 1 the reading, 2 the play state, 3 the format, 4 the picture.
    using E = WinEvents::Event;
    auto on = [&](DWORD event, LONG child) { return E{event, window, OBJID_CLIENT, child}; };
    const E reorder = on(EVENT_OBJECT_REORDER, CHILDID_SELF);
    const struct {
        const char *what;
        std::function<void()> change;
        std::vector<E> told;
    } steps[] = {
        {"a new reading",
         [&] { form.Reading = "No USB Audio device"; },
         {on(EVENT_OBJECT_NAMECHANGE, 1), on(EVENT_OBJECT_LIVEREGIONCHANGED, 1)}},
        {"the same reading", [&] { form.Reading = "No USB Audio device"; }, {}},
        {"a line's new text", [&] { play->Caption = "Playing"; }, {on(EVENT_OBJECT_NAMECHANGE, 2)}},
        {"the same text", [&] { play->Caption = "Playing"; }, {}},
        // Greyed, a line's name says that it is not current.
        {"a line greyed",
         [&] { format->Enabled = false; },
         {on(EVENT_OBJECT_STATECHANGE, 3), on(EVENT_OBJECT_NAMECHANGE, 3)}},
        {"greyed again", [&] { format->Enabled = false; }, {}},
        // A line's name begins with what it is for.
        {"a line's new hint",
         [&] { play->Hint = "State"; },
         {on(EVENT_OBJECT_DESCRIPTIONCHANGE, 2), on(EVENT_OBJECT_NAMECHANGE, 2)}},
        {"the picture's new name", [&] { image->Hint = "Qelt logo"; }, {on(EVENT_OBJECT_NAMECHANGE, 4)}},
        // Its name (the hint alone) is not told: by the time a screen reader asked, child 2 would
        // be the next line.
        {"a line emptied: it leaves the children", [&] { play->Caption = ""; }, {reorder}},
        {"the next line, now the second child", [&] { format->Caption = "DSD"; }, {on(EVENT_OBJECT_NAMECHANGE, 2)}},
        {"the emptied line given text: it comes back", [&] { play->Caption = "Mute"; }, {reorder}},
        {"a line hidden", [&] { format->Visible = false; }, {reorder}},
    };
    const LONG kMarker = 1; // an object id of the application's own, which nothing else uses
    WinEvents events(EVENT_OBJECT_REORDER, EVENT_OBJECT_LIVEREGIONCHANGED);
    ASSERT_TRUE(events.Hooked());
    const LONG last = LONG(std::size(steps)) - 1;
    for (LONG i = 0; i <= last; ++i) {
        steps[i].change();
        NotifyWinEvent(EVENT_OBJECT_NAMECHANGE, window, kMarker, i);
    }
    const E lastMarker{EVENT_OBJECT_NAMECHANGE, window, kMarker, last};
    ASSERT_TRUE(events.HandleUntil(
        [&] { return std::find(events.received.begin(), events.received.end(), lastMarker) != events.received.end(); },
        kEventTimeoutMs))
        << events.received.size() << " events arrived";

    // The system's own events (a window's focus, its place) are for other objects than the client area.
    std::vector<std::vector<E>> told(std::size(steps));
    std::size_t step = 0;
    for (const E &e : events.received) {
        if (e.window != window || step >= told.size())
            continue;
        if (e.object == kMarker)
            ++step;
        else if (e.object == OBJID_CLIENT && e.event != EVENT_OBJECT_FOCUS)
            told[step].push_back(e);
    }
    for (std::size_t i = 0; i < std::size(steps); ++i)
        EXPECT_EQ(told[i], steps[i].told) << steps[i].what;
}

// The platform's property services as the backend calls them. Wine 8's refuse every call (E_NOTIMPL,
// with nothing to read back), so this recorder stands in for them, registered for their class in this
// process only, where the backend asks for them.
class PropertyServicesRecorder final : public IAccPropServices, public IClassFactory {
public:
    struct Call {
        std::string what; // "set" or "clear"
        HWND window;
        DWORD object, child;
        GUID property;
        VARTYPE type;
        LONG value;
        friend std::ostream &operator<<(std::ostream &out, const Call &c)
        {
            return out << "{" << c.what << " " << c.window << " " << LONG(c.object) << " " << c.child << " {"
                       << std::hex << c.property.Data1 << std::dec << "...} vt " << c.type << " " << c.value << "}";
        }
        bool operator==(const Call &other) const
        {
            return what == other.what && window == other.window && object == other.object &&
                   child == other.child && IsEqualGUID(property, other.property) && type == other.type &&
                   value == other.value;
        }
    };
    std::vector<Call> calls;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **out) override
    {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, kServices))
            *out = static_cast<IAccPropServices *>(this);
        else if (IsEqualIID(iid, IID_IClassFactory))
            *out = static_cast<IClassFactory *>(this);
        else {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        return S_OK;
    }
    // Lives on the test's stack.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown *outer, REFIID iid, void **out) override
    {
        return outer != nullptr ? CLASS_E_NOAGGREGATION : QueryInterface(iid, out);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

    HRESULT STDMETHODCALLTYPE SetHwndProp(HWND hwnd, DWORD object, DWORD child, MSAAPROPID property,
                                          VARIANT value) override
    {
        calls.push_back({"set", hwnd, object, child, property, value.vt, value.vt == VT_I4 ? value.lVal : 0});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ClearHwndProps(HWND hwnd, DWORD object, DWORD child, const MSAAPROPID *properties,
                                             int count) override
    {
        for (int i = 0; i < count; ++i)
            calls.push_back({"clear", hwnd, object, child, properties[i], VT_EMPTY, 0});
        return S_OK;
    }
    // What the backend has no use for is refused, as an unknown call should be.
    HRESULT STDMETHODCALLTYPE SetPropValue(const BYTE *, DWORD, MSAAPROPID, VARIANT) override { return Refused(); }
    HRESULT STDMETHODCALLTYPE SetPropServer(const BYTE *, DWORD, const MSAAPROPID *, int, IAccPropServer *,
                                            AnnoScope) override
    {
        return Refused();
    }
    HRESULT STDMETHODCALLTYPE ClearProps(const BYTE *, DWORD, const MSAAPROPID *, int) override { return Refused(); }
    HRESULT STDMETHODCALLTYPE SetHwndPropStr(HWND, DWORD, DWORD, MSAAPROPID, LPCWSTR) override { return Refused(); }
    HRESULT STDMETHODCALLTYPE SetHwndPropServer(HWND, DWORD, DWORD, const MSAAPROPID *, int, IAccPropServer *,
                                                AnnoScope) override
    {
        return Refused();
    }
    HRESULT STDMETHODCALLTYPE ComposeHwndIdentityString(HWND, DWORD, DWORD, BYTE **, DWORD *) override
    {
        return Refused();
    }
    HRESULT STDMETHODCALLTYPE DecomposeHwndIdentityString(const BYTE *, DWORD, HWND *, DWORD *, DWORD *) override
    {
        return Refused();
    }
    HRESULT STDMETHODCALLTYPE SetHmenuProp(HMENU, DWORD, MSAAPROPID, VARIANT) override { return Refused(); }
    HRESULT STDMETHODCALLTYPE SetHmenuPropStr(HMENU, DWORD, MSAAPROPID, LPCWSTR) override { return Refused(); }
    HRESULT STDMETHODCALLTYPE SetHmenuPropServer(HMENU, DWORD, const MSAAPROPID *, int, IAccPropServer *,
                                                 AnnoScope) override
    {
        return Refused();
    }
    HRESULT STDMETHODCALLTYPE ClearHmenuProps(HMENU, DWORD, const MSAAPROPID *, int) override { return Refused(); }
    HRESULT STDMETHODCALLTYPE ComposeHmenuIdentityString(HMENU, DWORD, BYTE **, DWORD *) override { return Refused(); }
    HRESULT STDMETHODCALLTYPE DecomposeHmenuIdentityString(const BYTE *, DWORD, HMENU *, DWORD *) override
    {
        return Refused();
    }

    static inline const IID kServices = {0x6e26e776, 0x04f0, 0x495d, {0x80, 0xe4, 0x33, 0x30, 0x35, 0x2e, 0x31, 0x69}};
    static inline const CLSID kClass = {0xb5f8350b, 0x0548, 0x48b1, {0xa6, 0xee, 0x88, 0xbd, 0x00, 0xb4, 0xa5, 0xe7}};

private:
    HRESULT Refused()
    {
        calls.push_back({"refused", nullptr, 0, 0, GUID_NULL, VT_EMPTY, 0});
        return E_NOTIMPL;
    }
};

// A screen reader on UI Automation (Narrator) says a live region's new text: the reading is marked a
// polite one for as long as its window is there, on the client object and the reading's child id.
TEST_F(Accessible, TheReadingIsAPoliteLiveRegionWhileItsWindowIsThere)
{
    const GUID liveSetting = {0xc12bcd8e, 0x2a8e, 0x4950, {0x8a, 0xe7, 0x36, 0x25, 0x11, 0x1d, 0x58, 0xeb}};
    const LONG polite = 1;
    PropertyServicesRecorder recorder;
    DWORD registration = 0;
    ASSERT_EQ(CoRegisterClassObject(PropertyServicesRecorder::kClass, static_cast<IClassFactory *>(&recorder),
                                    CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &registration),
              S_OK);
    auto *form = new TForm(nullptr);
    form->Caption = "a live reading";
    form->Reading = "Looking";
    HWND window = WindowOf(form);
    ASSERT_NE(window, nullptr);
    {
        Held<IAccessible> client = ObjectOf(window);
        ASSERT_TRUE(client);
        Held<IAccessible> again = ObjectOf(window); // marked once
        ASSERT_TRUE(again);
        form->Reading = "No USB Audio device";
    }
    using Call = PropertyServicesRecorder::Call;
    const std::vector<Call> marked{{"set", window, DWORD(OBJID_CLIENT), 1, liveSetting, VT_I4, polite}};
    EXPECT_EQ(recorder.calls, marked);
    delete form;
    CoRevokeClassObject(registration);
    std::vector<Call> cleared = marked;
    cleared.push_back({"clear", window, DWORD(OBJID_CLIENT), 1, liveSetting, VT_EMPTY, 0});
    EXPECT_EQ(recorder.calls, cleared);
}

// A button is a window: it is given as the window's own object, which the window system answers for.
TEST_F(Accessible, AShownButtonIsGivenAsItsWindowsOwnObjectAndAHiddenOneNotAtAll)
{
    TForm form(nullptr);
    form.Caption = "a button told";
    form.Reading = "Ready";
    auto *button = new TButton(&form);
    button->Parent = &form;
    button->Caption = "Update";
    form.Show();
    HWND window = WindowOf(&form);
    ASSERT_NE(window, nullptr);
    HWND buttonWindow = FindWindowExA(window, nullptr, "BUTTON", nullptr);
    ASSERT_NE(buttonWindow, nullptr);
    Held<IAccessible> client = ObjectOf(window);
    ASSERT_TRUE(client);
    LONG count = 0;
    ASSERT_EQ(client->get_accChildCount(&count), S_OK);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(Read(client.get(), 1).name, "Ready");
    Held<IDispatch> child;
    ASSERT_EQ(client->get_accChild(ChildId(2), child.Out()), S_OK);
    ASSERT_TRUE(child);
    Held<IAccessible> own;
    ASSERT_EQ(child->QueryInterface(qelt::test::kIAccessible, reinterpret_cast<void **>(own.Out())), S_OK);
    HWND told = nullptr;
    EXPECT_EQ(WindowFromAccessibleObject(own.get(), &told), S_OK);
    EXPECT_EQ(told, buttonWindow);

    button->Visible = false;
    ASSERT_EQ(client->get_accChildCount(&count), S_OK);
    EXPECT_EQ(count, 1);
}

TEST_F(Accessible, RefusesWhatItDoesNotHaveAndLeavesOtherObjectsToTheWindowSystem)
{
    TForm form(nullptr);
    form.Caption = "refusals";
    auto *label = new TLabel(&form);
    label->Parent = &form;
    label->Caption = "Mute";
    HWND window = WindowOf(&form);
    ASSERT_NE(window, nullptr);
    Held<IAccessible> client = ObjectOf(window);
    ASSERT_TRUE(client);
    VARIANT text;
    VariantInit(&text);
    text.vt = VT_BSTR;
    text.bstrVal = nullptr;
    const struct {
        const char *what;
        VARIANT child;
    } none[] = {
        {"one past the last child", ChildId(3)}, {"a negative id", ChildId(-5)},
        {"the least id", ChildId(LONG_MIN)}, {"not an id", text},
    };
    for (const auto &n : none) {
        SCOPED_TRACE(n.what);
        BSTR name = nullptr;
        EXPECT_EQ(client->get_accName(n.child, &name), E_INVALIDARG);
        EXPECT_EQ(name, nullptr);
        VARIANT role;
        EXPECT_EQ(client->get_accRole(n.child, &role), E_INVALIDARG);
        LONG x, y, w, h;
        EXPECT_EQ(client->accLocation(&x, &y, &w, &h, n.child), E_INVALIDARG);
    }
    EXPECT_EQ(client->get_accName(ChildId(1), nullptr), E_POINTER);
    IDispatch *simple = reinterpret_cast<IDispatch *>(1);
    EXPECT_EQ(client->get_accChild(ChildId(2), &simple), S_FALSE);
    EXPECT_EQ(simple, nullptr);

    // Only the client area is the form's to answer for: the window, its frame and any other object
    // are left to the default handling, which leaves them to the window system's own objects.
    for (LONG part : {LONG(OBJID_WINDOW), LONG(OBJID_TITLEBAR), LONG(OBJID_CARET), 1L})
        EXPECT_EQ(SendMessageA(window, WM_GETOBJECT, 0, LPARAM(DWORD(part))), 0) << "object " << part;
    const LRESULT own = SendMessageA(window, WM_GETOBJECT, 0, LPARAM(DWORD(OBJID_CLIENT)));
    EXPECT_GT(own, 0);
    Held<IAccessible> taken; // or the reference given with it would stay
    EXPECT_EQ(ObjectFromLresult(own, qelt::test::kIAccessible, 0, reinterpret_cast<void **>(taken.Out())), S_OK);
}

// A screen reader may hold the object after the form is gone: it then answers so, and nothing of the
// form is read.
TEST_F(Accessible, AnObjectHeldAfterItsFormIsGoneAnswersThatItIsGone)
{
    auto *form = new TForm(nullptr);
    form->Caption = "gone";
    auto *label = new TLabel(form);
    label->Parent = form;
    label->Caption = "Mute";
    HWND window = WindowOf(form);
    ASSERT_NE(window, nullptr);
    Held<IAccessible> client = ObjectOf(window);
    ASSERT_TRUE(client);
    LONG count = 0;
    ASSERT_EQ(client->get_accChildCount(&count), S_OK);
    EXPECT_EQ(count, 2);
    delete form;
    ASSERT_FALSE(IsWindow(window));

    BSTR name = nullptr;
    VARIANT v;
    VariantInit(&v);
    IDispatch *parent = nullptr;
    LONG x, y, w, h;
    const struct {
        const char *what;
        std::function<HRESULT()> ask;
    } calls[] = {
        {"child count", [&] { return client->get_accChildCount(&count); }},
        {"its name", [&] { return client->get_accName(ChildId(CHILDID_SELF), &name); }},
        {"the reading's name", [&] { return client->get_accName(ChildId(1), &name); }},
        {"a line's state", [&] { return client->get_accState(ChildId(2), &v); }},
        {"a line's place", [&] { return client->accLocation(&x, &y, &w, &h, ChildId(2)); }},
        {"the focus", [&] { return client->get_accFocus(&v); }},
        {"a point", [&] { return client->accHitTest(10, 10, &v); }},
        {"the parent", [&] { return client->get_accParent(&parent); }},
    };
    for (const auto &c : calls)
        EXPECT_EQ(c.ask(), CO_E_OBJNOTCONNECTED) << c.what;
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(parent, nullptr);
}

} // namespace

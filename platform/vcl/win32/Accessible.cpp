// What assistive technology is told of a form (MSAA). The form draws its labels and pictures itself,
// so the window system's own object for its client area would show none of them: the form answers
// for its client area with an object of its own. Its children are simple elements: first the
// reading, then the controls the layer lists, in its order; a button, a window of its own, is given
// as that window's object.
#include "Internal.h"

#include <oleacc.h>

#include <atomic>
#include <vector>

namespace vcl::detail {
namespace {

// MinGW's liboleacc resolves IID_IAccessible to an import stub, not to the GUID.
const IID kIAccessible = {0x618736e0, 0x3c3d, 0x11cf, {0x81, 0x0c, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
const CLSID kAccPropServicesClass = {0xb5f8350b, 0x0548, 0x48b1, {0xa6, 0xee, 0x88, 0xbd, 0x00, 0xb4, 0xa5, 0xe7}};
const IID kIAccPropServices = {0x6e26e776, 0x04f0, 0x495d, {0x80, 0xe4, 0x33, 0x30, 0x35, 0x2e, 0x31, 0x69}};
// UI Automation's LiveSetting property, which MinGW's headers lack, and its value Polite.
const GUID kLiveSettingProperty = {0xc12bcd8e, 0x2a8e, 0x4950, {0x8a, 0xe7, 0x36, 0x25, 0x11, 0x1d, 0x58, 0xeb}};
constexpr LONG kPolite = 1;

constexpr LONG kReadingId = 1;

/** The platform's property services for assistive technology, or null where it has none. */
IAccPropServices *PropertyServices()
{
    IAccPropServices *services = nullptr;
    if (FAILED(CoCreateInstance(kAccPropServicesClass, nullptr, CLSCTX_INPROC_SERVER, kIAccPropServices,
                                reinterpret_cast<void **>(&services))))
        return nullptr;
    return services;
}

/** Marks the reading a polite live region, so that UI Automation clients (Narrator) say each new
 * reading when EVENT_OBJECT_LIVEREGIONCHANGED tells of it, as MSAA clients say its name change. Where
 * the services refuse (Wine 8's are stubs), the name change is still told. */
void AnnotateReading(HWND form)
{
    IAccPropServices *services = PropertyServices();
    if (services == nullptr)
        return;
    VARIANT polite;
    VariantInit(&polite);
    polite.vt = VT_I4;
    polite.lVal = kPolite;
    services->SetHwndProp(form, static_cast<DWORD>(OBJID_CLIENT), kReadingId, kLiveSettingProperty, polite);
    services->Release();
}

void ClearReadingAnnotation(HWND form)
{
    IAccPropServices *services = PropertyServices();
    if (services == nullptr)
        return;
    services->ClearHwndProps(form, static_cast<DWORD>(OBJID_CLIENT), kReadingId, &kLiveSettingProperty, 1);
    services->Release();
}

/** The controls on the form that are told, in the layer's order. */
const std::vector<const WidgetHandle *> &Told(const WidgetHandle &form)
{
    return form.told;
}

/** A control's child id on its form: 2 for the first told, and so on; 0 when it is not told. */
LONG ChildIdOf(const WidgetHandle &form, const WidgetHandle &control)
{
    const std::vector<const WidgetHandle *> told = Told(form);
    for (std::size_t i = 0; i < told.size(); ++i)
        if (told[i] == &control)
            return static_cast<LONG>(i) + kReadingId + 1;
    return 0;
}

const WidgetHandle *FormOf(const WidgetHandle &control)
{
    int x, y;
    const WidgetHandle *form = control.Host(x, y);
    return form != nullptr && form->kind == WidgetHandle::Kind::Form && form->hwnd != nullptr ? form : nullptr;
}

HRESULT ToBstr(const String &text, BSTR *out)
{
    const int length = MultiByteToWideChar(CP_ACP, 0, text.data(), text.Length(), nullptr, 0);
    *out = SysAllocStringLen(nullptr, static_cast<UINT>(length));
    if (*out == nullptr)
        return E_OUTOFMEMORY;
    MultiByteToWideChar(CP_ACP, 0, text.data(), text.Length(), *out, length);
    return S_OK;
}

VARIANT ChildVariant(LONG id)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = id;
    return v;
}

HRESULT Nothing(VARIANT *out)
{
    out->vt = VT_EMPTY;
    return S_FALSE;
}

RECT ScreenRect(HWND window, RECT rect)
{
    MapWindowPoints(window, nullptr, reinterpret_cast<POINT *>(&rect), 2);
    return rect;
}

} // namespace

class FormAccessible final : public IAccessible {
public:
    FormAccessible(const WidgetHandle &form, IAccessible *standard) : form_(&form), standard_(standard) {}
    FormAccessible(const FormAccessible &) = delete;
    FormAccessible &operator=(const FormAccessible &) = delete;

    void Disconnect()
    {
        form_ = nullptr;
        if (standard_ != nullptr)
            standard_->Release();
        standard_ = nullptr;
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **object) override
    {
        if (object == nullptr)
            return E_POINTER;
        if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IDispatch) && !IsEqualIID(iid, kIAccessible)) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        *object = static_cast<IAccessible *>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const ULONG left = --references_;
        if (left == 0)
            delete this;
        return left;
    }

    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT *count) override
    {
        if (count == nullptr)
            return E_POINTER;
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo **) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR *, UINT, LCID, DISPID *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS *, VARIANT *, EXCEPINFO *,
                                     UINT *) override
    {
        return E_NOTIMPL;
    }

    HRESULT STDMETHODCALLTYPE get_accParent(IDispatch **parent) override
    {
        if (parent == nullptr)
            return E_POINTER;
        *parent = nullptr;
        if (form_ == nullptr)
            return CO_E_OBJNOTCONNECTED;
        return standard_ != nullptr ? standard_->get_accParent(parent) : E_FAIL;
    }

    HRESULT STDMETHODCALLTYPE get_accChildCount(LONG *count) override
    {
        if (count == nullptr)
            return E_POINTER;
        *count = 0;
        if (form_ == nullptr)
            return CO_E_OBJNOTCONNECTED;
        *count = static_cast<LONG>(Told(*form_).size()) + kReadingId;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE get_accChild(VARIANT child, IDispatch **object) override
    {
        if (object == nullptr)
            return E_POINTER;
        *object = nullptr;
        Target target;
        if (HRESULT failed = Find(child, target); failed != S_OK)
            return failed;
        if (target.kind == Target::Client)
            return E_INVALIDARG;
        if (target.kind == Target::Window)
            return AccessibleObjectFromWindow(target.control->hwnd, static_cast<DWORD>(OBJID_WINDOW), IID_IDispatch,
                                              reinterpret_cast<void **>(object));
        return S_FALSE; // a simple element, answered here with its child id
    }

    HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR *name) override
    {
        if (name == nullptr)
            return E_POINTER;
        *name = nullptr;
        Target target;
        if (HRESULT failed = Find(child, target); failed != S_OK)
            return failed;
        switch (target.kind) {
        case Target::Client:
            return ToBstr(form_->text, name);
        case Target::Reading:
            return ToBstr(form_->reading, name);
        case Target::Window:
            return Delegate(target, child, [&](IAccessible &o, VARIANT c) { return o.get_accName(c, name); });
        case Target::Control:
            break;
        }
        // The layer's name: for a label, what the line is for and its text as said, not the drawn text.
        return ToBstr(target.control->accessibleName, name);
    }

    HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT child, BSTR *description) override
    {
        if (description == nullptr)
            return E_POINTER;
        *description = nullptr;
        Target target;
        if (HRESULT failed = Find(child, target); failed != S_OK)
            return failed;
        if (target.Delegated())
            return Delegate(target, child,
                            [&](IAccessible &o, VARIANT c) { return o.get_accDescription(c, description); });
        if (target.kind == Target::Reading || target.control->accessibleDescription.empty())
            return S_FALSE;
        return ToBstr(target.control->accessibleDescription, description);
    }

    HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT *role) override
    {
        if (role == nullptr)
            return E_POINTER;
        VariantInit(role);
        Target target;
        if (HRESULT failed = Find(child, target); failed != S_OK)
            return failed;
        LONG value = ROLE_SYSTEM_STATICTEXT;
        if (target.kind == Target::Client)
            value = ROLE_SYSTEM_CLIENT;
        else if (target.kind == Target::Window)
            return Delegate(target, child, [&](IAccessible &o, VARIANT c) { return o.get_accRole(c, role); });
        else if (target.kind == Target::Control && target.control->what == TWidgetKind::Image)
            value = ROLE_SYSTEM_GRAPHIC;
        role->vt = VT_I4;
        role->lVal = value;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT *state) override
    {
        if (state == nullptr)
            return E_POINTER;
        VariantInit(state);
        Target target;
        if (HRESULT failed = Find(child, target); failed != S_OK)
            return failed;
        if (target.Delegated())
            return Delegate(target, child, [&](IAccessible &o, VARIANT c) { return o.get_accState(c, state); });
        LONG value = 0;
        if (target.kind == Target::Reading) {
            // Calls run on the form's thread, whose focus GetFocus tells.
            value = STATE_SYSTEM_READONLY | STATE_SYSTEM_FOCUSABLE;
            if (GetFocus() == form_->hwnd)
                value |= STATE_SYSTEM_FOCUSED;
        } else {
            if (target.control->what == TWidgetKind::Label)
                value |= STATE_SYSTEM_READONLY;
            if (!target.control->enabled)
                value |= STATE_SYSTEM_UNAVAILABLE;
        }
        state->vt = VT_I4;
        state->lVal = value;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR *value) override
    {
        return AskOrNone(child, value, [&](IAccessible &o, VARIANT c) { return o.get_accValue(c, value); });
    }
    HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT child, BSTR *help) override
    {
        return AskOrNone(child, help, [&](IAccessible &o, VARIANT c) { return o.get_accHelp(c, help); });
    }
    HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT child, BSTR *shortcut) override
    {
        return AskOrNone(child, shortcut,
                         [&](IAccessible &o, VARIANT c) { return o.get_accKeyboardShortcut(c, shortcut); });
    }
    HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT child, BSTR *action) override
    {
        return AskOrNone(child, action, [&](IAccessible &o, VARIANT c) { return o.get_accDefaultAction(c, action); });
    }
    HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR *file, VARIANT child, LONG *topic) override
    {
        if (file == nullptr || topic == nullptr)
            return E_POINTER;
        *topic = 0;
        return AskOrNone(child, file, [&](IAccessible &o, VARIANT c) { return o.get_accHelpTopic(file, c, topic); });
    }

    HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT *focus) override
    {
        if (focus == nullptr)
            return E_POINTER;
        VariantInit(focus);
        if (form_ == nullptr)
            return CO_E_OBJNOTCONNECTED;
        HWND focused = GetFocus();
        if (focused == nullptr)
            return Nothing(focus);
        if (focused == form_->hwnd) {
            *focus = ChildVariant(kReadingId);
            return S_OK;
        }
        const std::vector<const WidgetHandle *> told = Told(*form_);
        for (std::size_t i = 0; i < told.size(); ++i)
            if (told[i]->hwnd == focused)
                return Give(Target{Target::Window, told[i]}, static_cast<LONG>(i) + kReadingId + 1, focus);
        return Nothing(focus);
    }

    HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT *selection) override
    {
        if (selection == nullptr)
            return E_POINTER;
        VariantInit(selection);
        return form_ == nullptr ? CO_E_OBJNOTCONNECTED : Nothing(selection);
    }

    HRESULT STDMETHODCALLTYPE accSelect(LONG flags, VARIANT child) override
    {
        Target target;
        if (HRESULT failed = Find(child, target); failed != S_OK)
            return failed;
        if (target.Delegated())
            return Delegate(target, child, [&](IAccessible &o, VARIANT c) { return o.accSelect(flags, c); });
        // The reading has the focus where the form has it.
        if (target.kind == Target::Reading && flags == SELFLAG_TAKEFOCUS) {
            SetFocus(form_->hwnd);
            return GetFocus() == form_->hwnd ? S_OK : S_FALSE;
        }
        return DISP_E_MEMBERNOTFOUND;
    }

    HRESULT STDMETHODCALLTYPE accLocation(LONG *left, LONG *top, LONG *width, LONG *height, VARIANT child) override
    {
        if (left == nullptr || top == nullptr || width == nullptr || height == nullptr)
            return E_POINTER;
        *left = *top = *width = *height = 0;
        Target target;
        if (HRESULT failed = Find(child, target); failed != S_OK)
            return failed;
        if (target.Delegated())
            return Delegate(target, child, [&](IAccessible &o, VARIANT c) {
                return o.accLocation(left, top, width, height, c);
            });
        RECT rect{};
        // The reading has no part of its own to show: it is where the form's client area is.
        if (target.kind == Target::Reading)
            GetClientRect(form_->hwnd, &rect);
        else
            rect = target.control->DeviceRect();
        rect = ScreenRect(form_->hwnd, rect);
        *left = rect.left;
        *top = rect.top;
        *width = rect.right - rect.left;
        *height = rect.bottom - rect.top;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE accNavigate(LONG direction, VARIANT start, VARIANT *end) override
    {
        if (end == nullptr)
            return E_POINTER;
        VariantInit(end);
        Target target;
        if (HRESULT failed = Find(start, target); failed != S_OK)
            return failed;
        const LONG last = static_cast<LONG>(Told(*form_).size()) + kReadingId;
        LONG to = 0;
        if (target.kind == Target::Client) {
            if (direction == NAVDIR_FIRSTCHILD)
                to = kReadingId;
            else if (direction == NAVDIR_LASTCHILD)
                to = last;
            else
                return Delegate(target, start,
                                [&](IAccessible &o, VARIANT c) { return o.accNavigate(direction, c, end); });
        } else if (direction == NAVDIR_NEXT) {
            to = start.lVal + 1;
        } else if (direction == NAVDIR_PREVIOUS) {
            to = start.lVal - 1;
        } else if (direction == NAVDIR_FIRSTCHILD || direction == NAVDIR_LASTCHILD) {
            return E_INVALIDARG; // a simple element has no children
        }
        if (to < kReadingId || to > last)
            return Nothing(end);
        Target found;
        Find(ChildVariant(to), found);
        return Give(found, to, end);
    }

    HRESULT STDMETHODCALLTYPE accHitTest(LONG x, LONG y, VARIANT *hit) override
    {
        if (hit == nullptr)
            return E_POINTER;
        VariantInit(hit);
        if (form_ == nullptr)
            return CO_E_OBJNOTCONNECTED;
        POINT point{x, y};
        ScreenToClient(form_->hwnd, &point);
        RECT client{};
        GetClientRect(form_->hwnd, &client);
        if (!PtInRect(&client, point))
            return Nothing(hit);
        // The last drawn is the one on top; where no control is, the reading, which covers the area.
        const std::vector<const WidgetHandle *> told = Told(*form_);
        for (std::size_t i = told.size(); i-- > 0;) {
            const RECT rect = told[i]->DeviceRect();
            if (PtInRect(&rect, point))
                return Give(Target{told[i]->kind == WidgetHandle::Kind::Graphic ? Target::Control : Target::Window,
                                   told[i]},
                            static_cast<LONG>(i) + kReadingId + 1, hit);
        }
        *hit = ChildVariant(kReadingId);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT child) override
    {
        Target target;
        if (HRESULT failed = Find(child, target); failed != S_OK)
            return failed;
        if (target.Delegated())
            return Delegate(target, child, [&](IAccessible &o, VARIANT c) { return o.accDoDefaultAction(c); });
        return DISP_E_MEMBERNOTFOUND;
    }

    HRESULT STDMETHODCALLTYPE put_accName(VARIANT, BSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_accValue(VARIANT, BSTR) override { return E_NOTIMPL; }

private:
    ~FormAccessible() { Disconnect(); }

    /** Who answers for a child id: the client area itself and a window are answered by the window
     * system's objects for them, the reading and a drawn control here. */
    struct Target {
        enum Kind { Client, Reading, Control, Window } kind = Client;
        const WidgetHandle *control = nullptr;
        bool Delegated() const { return kind == Client || kind == Window; }
    };

    /** S_OK and the target of a child id; an error for a form that is gone or an id that is none. */
    HRESULT Find(const VARIANT &child, Target &target) const
    {
        if (form_ == nullptr)
            return CO_E_OBJNOTCONNECTED;
        if (child.vt != VT_I4)
            return E_INVALIDARG;
        if (child.lVal == CHILDID_SELF) {
            target = Target{Target::Client, nullptr};
            return S_OK;
        }
        if (child.lVal == kReadingId) {
            target = Target{Target::Reading, nullptr};
            return S_OK;
        }
        const std::vector<const WidgetHandle *> told = Told(*form_);
        if (child.lVal <= kReadingId || child.lVal > static_cast<LONG>(told.size()) + kReadingId)
            return E_INVALIDARG;
        const WidgetHandle *control = told[static_cast<std::size_t>(child.lVal - kReadingId - 1)];
        target = Target{control->kind == WidgetHandle::Kind::Graphic ? Target::Control : Target::Window, control};
        return S_OK;
    }

    /** Asks the window system's object for the client area, or a window's object about itself. */
    template <class Ask>
    HRESULT Delegate(const Target &target, const VARIANT &child, Ask ask) const
    {
        if (target.kind == Target::Client)
            return standard_ != nullptr ? ask(*standard_, child) : E_FAIL;
        IAccessible *window = nullptr;
        HRESULT result = AccessibleObjectFromWindow(target.control->hwnd, static_cast<DWORD>(OBJID_WINDOW),
                                                    kIAccessible, reinterpret_cast<void **>(&window));
        if (FAILED(result) || window == nullptr)
            return FAILED(result) ? result : E_FAIL;
        result = ask(*window, ChildVariant(CHILDID_SELF));
        window->Release();
        return result;
    }

    /** A text that the client area and a window may have and the elements answered here have not. */
    template <class Ask>
    HRESULT AskOrNone(const VARIANT &child, BSTR *text, Ask ask) const
    {
        if (text == nullptr)
            return E_POINTER;
        *text = nullptr;
        Target target;
        if (HRESULT failed = Find(child, target); failed != S_OK)
            return failed;
        return target.Delegated() ? Delegate(target, child, ask) : DISP_E_MEMBERNOTFOUND;
    }

    /** A child as a VARIANT: a window's object, or the id of an element answered here. */
    static HRESULT Give(const Target &target, LONG id, VARIANT *out)
    {
        if (target.kind != Target::Window) {
            *out = ChildVariant(id);
            return S_OK;
        }
        IDispatch *window = nullptr;
        const HRESULT result = AccessibleObjectFromWindow(target.control->hwnd, static_cast<DWORD>(OBJID_WINDOW),
                                                          IID_IDispatch, reinterpret_cast<void **>(&window));
        if (FAILED(result) || window == nullptr)
            return FAILED(result) ? result : E_FAIL;
        out->vt = VT_DISPATCH;
        out->pdispVal = window;
        return S_OK;
    }

    std::atomic<ULONG> references_{1};
    const WidgetHandle *form_;
    IAccessible *standard_;
};

LRESULT AnswerGetObject(WidgetHandle &form, WPARAM flags, LPARAM objectId)
{
    if (static_cast<LONG>(static_cast<DWORD>(objectId)) != OBJID_CLIENT || form.hwnd == nullptr)
        return 0;
    if (form.accessible == nullptr) {
        // A screen reader in another process calls through COM, which delivers its calls to this
        // thread's message loop once the thread is a single-threaded apartment. Made so at the first
        // request, so that a program no assistive technology asks never starts COM; it stays so
        // until the program ends. A thread that is another apartment already is left as it is.
        static thread_local bool apartment = false;
        if (!apartment) {
            CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
            apartment = true;
        }
        IAccessible *standard = nullptr;
        if (FAILED(CreateStdAccessibleObject(form.hwnd, OBJID_CLIENT, kIAccessible,
                                             reinterpret_cast<void **>(&standard))))
            standard = nullptr;
        form.accessible = new FormAccessible(form, standard);
        // Before the object is given: what a client asks of it may be the annotation.
        AnnotateReading(form.hwnd);
    }
    const LRESULT result = LresultFromObject(kIAccessible, flags, form.accessible);
    return result > 0 ? result : 0;
}

void DisconnectAccessible(WidgetHandle &form)
{
    if (form.accessible == nullptr)
        return;
    // The annotation is kept for the window, not its object, and a window's handle is used again.
    if (form.hwnd != nullptr && IsWindow(form.hwnd))
        ClearReadingAnnotation(form.hwnd);
    form.accessible->Disconnect();
    // Clients in other processes are told so at their next call, and their references go.
    CoDisconnectObject(form.accessible, 0);
    form.accessible->Release();
    form.accessible = nullptr;
}

void NotifyReading(const WidgetHandle &form, DWORD event)
{
    if (form.hwnd != nullptr)
        NotifyWinEvent(event, form.hwnd, OBJID_CLIENT, kReadingId);
}

void NotifyAccessible(const WidgetHandle &control, DWORD event)
{
    const WidgetHandle *form = FormOf(control);
    if (form == nullptr)
        return;
    if (const LONG id = ChildIdOf(*form, control); id != 0)
        NotifyWinEvent(event, form->hwnd, OBJID_CLIENT, id);
}

void NotifyChildrenChanged(const WidgetHandle &form)
{
    if (form.hwnd != nullptr)
        NotifyWinEvent(EVENT_OBJECT_REORDER, form.hwnd, OBJID_CLIENT, CHILDID_SELF);
}

} // namespace vcl::detail

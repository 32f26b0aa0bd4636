// Reading a window as a screen reader does, through MSAA: its client area's object and children,
// and the WinEvents sent for them.
#pragma once

#include <windows.h>
#include <oleacc.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace qelt::test {

// MinGW's liboleacc resolves IID_IAccessible to an import stub, not to the GUID.
inline const IID kIAccessible = {0x618736e0, 0x3c3d, 0x11cf, {0x81, 0x0c, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

/** Holds one reference to a COM object. */
template <class T>
class Held {
public:
    Held() = default;
    explicit Held(T *object) : object_(object) {}
    Held(Held &&other) noexcept : object_(other.object_) { other.object_ = nullptr; }
    Held(const Held &) = delete;
    Held &operator=(const Held &) = delete;
    ~Held()
    {
        if (object_ != nullptr)
            object_->Release();
    }
    T *operator->() const { return object_; }
    T *get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }
    /** Where a call puts a new reference, after the one held is let go. */
    T **Out()
    {
        if (object_ != nullptr)
            object_->Release();
        object_ = nullptr;
        return &object_;
    }

private:
    T *object_ = nullptr;
};

inline std::string Narrow(BSTR text)
{
    if (text == nullptr)
        return {};
    const int length = static_cast<int>(SysStringLen(text));
    const int size = WideCharToMultiByte(CP_ACP, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, 0, text, length, out.data(), static_cast<int>(out.size()), nullptr, nullptr);
    return out;
}

inline VARIANT ChildId(LONG id)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = id;
    return v;
}

/** The object a window gives for one of its parts, as AccessibleObjectFromWindow gets it. */
inline Held<IAccessible> ObjectOf(HWND window, LONG part = OBJID_CLIENT)
{
    Held<IAccessible> object;
    if (FAILED(AccessibleObjectFromWindow(window, static_cast<DWORD>(part), kIAccessible,
                                          reinterpret_cast<void **>(object.Out()))))
        return Held<IAccessible>();
    return object;
}

/** One element as a screen reader reads it. `object`: given as an object of its own, not a child id. */
struct Element {
    std::string name;
    LONG role = 0;
    std::string description;
    LONG state = 0;
    bool object = false;
    bool operator==(const Element &other) const = default;
};

inline std::ostream &operator<<(std::ostream &out, const Element &e)
{
    return out << "{\"" << e.name << "\", role " << e.role << ", \"" << e.description << "\", state 0x" << std::hex
               << e.state << std::dec << (e.object ? ", object" : "") << "}";
}

/** What `object` says of one of its children (or of itself, CHILDID_SELF). */
inline Element Read(IAccessible *object, LONG child)
{
    Element e;
    const VARIANT id = ChildId(child);
    BSTR text = nullptr;
    if (object->get_accName(id, &text) == S_OK)
        e.name = Narrow(text);
    SysFreeString(text);
    text = nullptr;
    if (object->get_accDescription(id, &text) == S_OK)
        e.description = Narrow(text);
    SysFreeString(text);
    VARIANT v;
    VariantInit(&v);
    if (object->get_accRole(id, &v) == S_OK && v.vt == VT_I4)
        e.role = v.lVal;
    VariantClear(&v);
    if (object->get_accState(id, &v) == S_OK && v.vt == VT_I4)
        e.state = v.lVal;
    VariantClear(&v);
    return e;
}

/** The children, as AccessibleChildren lists them, each read by asking the parent with its child id. */
inline std::vector<Element> ChildrenOf(IAccessible *parent)
{
    LONG count = 0;
    if (FAILED(parent->get_accChildCount(&count)) || count <= 0)
        return {};
    std::vector<VARIANT> children(static_cast<std::size_t>(count));
    LONG obtained = 0;
    if (FAILED(AccessibleChildren(parent, 0, count, children.data(), &obtained)))
        return {};
    std::vector<Element> elements;
    for (LONG i = 0; i < obtained; ++i) {
        VARIANT &child = children[static_cast<std::size_t>(i)];
        Element e = Read(parent, i + 1);
        e.object = child.vt == VT_DISPATCH;
        VariantClear(&child);
        elements.push_back(e);
    }
    return elements;
}

/** The WinEvents of a range sent from this process, as an out-of-context hook receives them: while
 * this thread handles its messages. */
class WinEvents {
public:
    struct Event {
        DWORD event;
        HWND window;
        LONG object, child;
        bool operator==(const Event &other) const = default;
    };

    WinEvents(DWORD first, DWORD last, DWORD process = GetCurrentProcessId())
    {
        current_ = this;
        hook_ = SetWinEventHook(first, last, nullptr, Received, process, 0, WINEVENT_OUTOFCONTEXT);
    }
    WinEvents(const WinEvents &) = delete;
    WinEvents &operator=(const WinEvents &) = delete;
    ~WinEvents()
    {
        if (hook_ != nullptr)
            UnhookWinEvent(hook_);
        current_ = nullptr;
    }
    bool Hooked() const { return hook_ != nullptr; }

    /** Handles this thread's messages until `done` holds, or `timeoutMs` have passed; whether it held. */
    template <class Done>
    bool HandleUntil(Done done, DWORD timeoutMs)
    {
        const DWORD start = GetTickCount();
        for (;;) {
            MSG message;
            while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&message);
                DispatchMessageA(&message);
            }
            if (done())
                return true;
            if (GetTickCount() - start >= timeoutMs)
                return false;
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
        }
    }

    std::vector<Event> received;
    /** Called as each event arrives, while what it tells of can still be asked. */
    std::function<void(const Event &)> onEvent;

private:
    static void CALLBACK Received(HWINEVENTHOOK, DWORD event, HWND window, LONG object, LONG child, DWORD, DWORD)
    {
        if (current_ == nullptr)
            return;
        const Event e{event, window, object, child};
        current_->received.push_back(e);
        if (current_->onEvent)
            current_->onEvent(e);
    }
    static inline WinEvents *current_ = nullptr;
    HWINEVENTHOOK hook_ = nullptr;
};

inline std::ostream &operator<<(std::ostream &out, const WinEvents::Event &e)
{
    return out << "{event 0x" << std::hex << e.event << std::dec << ", object " << e.object << ", child " << e.child
               << "}";
}

} // namespace qelt::test

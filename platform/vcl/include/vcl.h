/**
 * @file vcl.h
 * The component layer the window unit is written against: an application
 * object, a form read from its layout resource, labels, a picture, a button
 * and a timer, with property-style access. Its behaviour is written once, in
 * platform/vcl/src; one backend per window system (Qt 6 Widgets, Win32; a test double and a
 * do-nothing template besides) gives it the primitives of platform/vcl/src/Backend.h. No
 * header or type of a window system appears here.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#define __published public

namespace vcl {

/** An 8-bit string. */
class String : public std::string {
public:
    String() = default;
    String(const char *text);
    String(const char *text, std::size_t length) : std::string(text, length) {}
    String(std::size_t length, char fill) : std::string(length, fill) {}
    String(const std::string &text) : std::string(text) {}
    String(std::string &&text) : std::string(std::move(text)) {}

    int Length() const { return static_cast<int>(size()); }
    bool IsEmpty() const { return empty(); }
    String UpperCase() const;
    /** Replaces the contents with printf-style formatted text. */
    String &sprintf(const char *format, ...) __attribute__((format(printf, 2, 3)));
};

/** A text followed by another, made in one piece. */
String operator+(const String &lhs, const char *rhs);

/** The error the layer raises, and the one the exception box shows. */
class Exception {
public:
    explicit Exception(const String &message) : Message(message) {}
    virtual ~Exception() = default;
    String Message;
};

/** Property-style access to a getter and setter of C: reads convert to T, assignments call the setter
 * (which takes a T, or a const T & so that the value is not copied again). */
template <class C, class T, T (C::*Get)() const, auto Set>
class Property {
public:
    explicit Property(C *self) : self_(self) {}
    Property(const Property &) = delete;
    Property &operator=(const Property &other) { return *this = static_cast<T>(other); }
    operator T() const { return (self_->*Get)(); }
    Property &operator=(T value)
    {
        (self_->*Set)(std::move(value));
        return *this;
    }
    /** Anything else the setter takes goes to it as it is: a setter that takes a view of a text
     * then needs no T made of it first. */
    template <class U, std::enable_if_t<!std::is_same_v<std::decay_t<U>, T> &&
                                            std::is_invocable_v<decltype(Set), C *, U &&>,
                                        int> = 0>
    Property &operator=(U &&value)
    {
        (self_->*Set)(std::forward<U>(value));
        return *this;
    }

private:
    C *self_;
};

/** A read-only property. */
template <class C, class T, T (C::*Get)() const>
class ReadOnlyProperty {
public:
    explicit ReadOnlyProperty(const C *self) : self_(self) {}
    ReadOnlyProperty(const ReadOnlyProperty &) = delete;
    ReadOnlyProperty &operator=(const ReadOnlyProperty &) = delete;
    operator T() const { return (self_->*Get)(); }

private:
    const C *self_;
};

/** 0x00BBGGRR for an RGB colour; system colours have the top byte 0xFF and a palette index. */
enum TColor : std::int32_t {
    clBlue = 0xFF0000,
    clWindowText = static_cast<std::int32_t>(0xFF000008u),
    clBtnFace = static_cast<std::int32_t>(0xFF00000Fu),
};

enum TCloseAction { caNone, caHide, caFree, caMinimize };

enum TBorderIcon { biSystemMenu, biMinimize, biMaximize, biHelp };

/** A set of border icons. */
class TBorderIcons {
public:
    TBorderIcons &operator<<(TBorderIcon icon)
    {
        bits_ |= 1u << icon;
        return *this;
    }
    bool Contains(TBorderIcon icon) const { return (bits_ & (1u << icon)) != 0; }
    bool operator==(const TBorderIcons &) const = default;

private:
    unsigned bits_ = 0;
};

class TObject;
class TComponent;
class TForm;
class TLabel;
class TTimer;
class TPublisher;
class TMenuItem;
class TPopupMenu;
class TTrayIcon;

using TNotifyEvent = std::function<void(TObject *Sender)>;
using TCloseEvent = std::function<void(TObject *Sender, TCloseAction &Action)>;
/** Asks for a text in another form: Text comes as it is, and the handler may change it. */
using TGetTextEvent = std::function<void(TObject *Sender, String &Text)>;

namespace detail {
class LayoutValue;
struct WidgetHandle;
struct TimerHandle;
enum class TWidgetKind;
enum class TWindowState;
struct TRect;
void AddForm(TForm *form);
void RemoveForm(TForm *form);
void LoadForm(TForm *form);
void FormMoved(TForm &form, const TRect &outer, TWindowState state);
void TimerFired(TTimer &timer);
void ExtentChanged(TLabel &label);
struct TrayHandle;
struct MenuHandle;
void TrayClicked(TTrayIcon &tray, bool twice);
void MenuOpening(TPopupMenu &menu);
void MenuItemChosen(TPopupMenu &menu, int index);
/** Releases a control's native part through its backend. */
struct WidgetDeleter {
    void operator()(WidgetHandle *widget) const;
};
struct TimerDeleter {
    void operator()(TimerHandle *timer) const;
};
struct TrayDeleter {
    void operator()(TrayHandle *tray) const;
};
struct MenuDeleter {
    void operator()(MenuHandle *menu) const;
};
} // namespace detail

class TObject {
public:
    virtual ~TObject() = default;
};

/** A named object owned by another; an owner destroys what it owns. */
class TComponent : public TObject {
public:
    explicit TComponent(TComponent *AOwner);
    ~TComponent() override;
    TComponent(const TComponent &) = delete;
    TComponent &operator=(const TComponent &) = delete;

    TComponent *Owner() const { return owner_; }
    /** Destroys what it owns, the last made first. */
    void DestroyComponents();
    int ComponentCount() const { return static_cast<int>(components_.size()); }
    TComponent *Components(int index) const { return components_.at(static_cast<std::size_t>(index)); }
    TComponent *FindComponent(const String &name) const;

private:
    String GetName() const { return name_; }
    void SetName(String value) { name_ = std::move(value); }

public:
    Property<TComponent, String, &TComponent::GetName, &TComponent::SetName> Name{this};

    /** Sets one property from a layout file; false when the class has no such property. */
    virtual bool ReadProperty(const String &Name, const detail::LayoutValue &Value);
    /** Called once every component of the layout has its properties. */
    virtual void Loaded() {}

private:
    TComponent *owner_;
    std::vector<TComponent *> components_;
    String name_;
};

/** Name, character height and colour of a control's text. */
class TFont : public TObject {
public:
    TFont();
    void Assign(const TFont &source);
    /** Called after every change; setting a property to the value it has is none. */
    std::function<void()> OnChange;

private:
    String GetName() const { return name_; }
    void SetName(String value);
    int GetHeight() const { return height_; }
    void SetHeight(int value);
    TColor GetColor() const { return color_; }
    void SetColor(TColor value);

public:
    Property<TFont, String, &TFont::GetName, &TFont::SetName> Name{this};
    /** Negative: character height in pixels; positive: cell height in pixels. */
    Property<TFont, int, &TFont::GetHeight, &TFont::SetHeight> Height{this};
    Property<TFont, TColor, &TFont::GetColor, &TFont::SetColor> Color{this};

    bool ReadProperty(const String &Name, const detail::LayoutValue &Value);

private:
    void Changed();
    String name_;
    int height_;
    TColor color_;
};

/** A visible control, placed in its parent's client area. */
class TControl : public TComponent {
public:
    ~TControl() override;
    detail::WidgetHandle &Widget() const { return *widget_; }

protected:
    friend class TForm;
    TControl(TComponent *AOwner, detail::TWidgetKind kind);
    /** Before its native part goes: destroys what it owns, takes the controls still on it off it,
     * and leaves its parent. */
    void Release();

private:
    int GetLeft() const;
    void SetLeft(int value);
    int GetTop() const;
    void SetTop(int value);
    int GetWidth() const;
    void SetWidth(int value);
    int GetHeight() const;
    void SetHeight(int value);
    bool GetVisible() const;
    void SetVisible(bool value);
    bool GetEnabled() const;
    void SetEnabled(bool value);
    TControl *GetParent() const { return parent_; }
    void SetParent(TControl *value);
    String GetHint() const { return hint_; }
    void SetHint(String value);

public:
    Property<TControl, int, &TControl::GetLeft, &TControl::SetLeft> Left{this};
    Property<TControl, int, &TControl::GetTop, &TControl::SetTop> Top{this};
    Property<TControl, int, &TControl::GetWidth, &TControl::SetWidth> Width{this};
    Property<TControl, int, &TControl::GetHeight, &TControl::SetHeight> Height{this};
    Property<TControl, bool, &TControl::GetVisible, &TControl::SetVisible> Visible{this};
    Property<TControl, bool, &TControl::GetEnabled, &TControl::SetEnabled> Enabled{this};
    Property<TControl, TControl *, &TControl::GetParent, &TControl::SetParent> Parent{this};
    /** What the control is for, told to assistive technology and never drawn: a picture's name,
     * any other control's description, and the start of a label's name. */
    Property<TControl, String, &TControl::GetHint, &TControl::SetHint> Hint{this};

    bool ReadProperty(const String &Name, const detail::LayoutValue &Value) override;

protected:
    /** Its hint or its enabled state changed: what assistive technology is told of it may too. */
    virtual void AccessibleChanged() {}
    /** Whether assistive technology is told of it while it is shown. */
    virtual bool Told() const { return true; }
    /** What its form tells assistive technology may have changed: a control was shown, hidden, put
     * on it or taken off it, or one's Told changed. */
    void ToldChanged();
    void SetBounds(int left, int top, int width, int height);
    void GetBounds(int &left, int &top, int &width, int &height) const;
    std::unique_ptr<detail::WidgetHandle, detail::WidgetDeleter> widget_;
    TControl *parent_ = nullptr;
    std::vector<TControl *> children_; // the controls on it, in the order they were put there
    bool placing_ = false; // the layer is placing the form's window itself
    int left_ = 0;
    int top_ = 0;
    int width_ = 0;
    int height_ = 0;
    bool visible_ = true;
    bool enabled_ = true;
    String hint_;
};

/** A line of text that sizes itself to its text and greys out when disabled. Assistive technology
 * is told it by a name of its own, never drawn: its hint, then its text as said, and, while it is
 * greyed, that the text is not current ("Sample rate, 192 kilohertz, not current"). A label that
 * shows no text is left out. */
class TLabel : public TControl {
public:
    explicit TLabel(TComponent *AOwner);

private:
    String GetCaption() const { return caption_; }
    // A view: the refresh sets every caption each tick, nearly always to the text it has, and
    // a literal compared in place needs no String made of it.
    void SetCaption(std::string_view value);
    TGetTextEvent GetOnAccessibleText() const { return onAccessibleText_; }
    void SetOnAccessibleText(TGetTextEvent value);

public:
    Property<TLabel, String, &TLabel::GetCaption, &TLabel::SetCaption> Caption{this};
    /** Asked for the caption as it is said, each time the caption changes: words where the text
     * abbreviates ("176.4 kilohertz" for "176.4KHz"). Without a handler the caption is said as drawn. */
    Property<TLabel, TGetTextEvent, &TLabel::GetOnAccessibleText, &TLabel::SetOnAccessibleText> OnAccessibleText{
        this};
    TFont *const Font;

    bool ReadProperty(const String &Name, const detail::LayoutValue &Value) override;
    void Loaded() override;

protected:
    void AccessibleChanged() override;
    bool Told() const override;

private:
    friend void detail::ExtentChanged(TLabel &label);
    void FontChanged();
    void AdjustSize();
    void Say();
    std::unique_ptr<TFont> font_;
    String caption_;
    TGetTextEvent onAccessibleText_;
    String said_;      // the caption as said, trimmed
    String told_;      // the name assistive technology has
    bool toldOf_ = false; // as Told answered when last asked
};

/** A push button. */
class TButton : public TControl {
public:
    explicit TButton(TComponent *AOwner);

private:
    String GetCaption() const { return caption_; }
    void SetCaption(String value);

public:
    Property<TButton, String, &TButton::GetCaption, &TButton::SetCaption> Caption{this};
    TNotifyEvent OnClick;
    /** Acts as if the user pressed the button. */
    void Click();

    bool ReadProperty(const String &Name, const detail::LayoutValue &Value) override;

private:
    String caption_;
};

/** A decoded picture: 32-bit 0xAARRGGBB pixels, row after row. */
class TPicture : public TObject {
public:
    /** Decodes the JPEG resource of that name; an Exception when it is missing or not a valid JPEG. */
    void LoadFromResourceName(const String &name);
    /** Decodes JPEG data; an Exception when it is not a valid JPEG. */
    void LoadFromJpeg(const unsigned char *data, std::size_t size);
    int Width() const { return width_; }
    int Height() const { return height_; }
    std::uint32_t Pixel(int x, int y) const;
    std::function<void()> OnChange;

private:
    int width_ = 0;
    int height_ = 0;
    std::vector<std::uint32_t> pixels_;
};

/** Shows a picture unscaled from its top-left corner, clipped to the control. */
class TImage : public TControl {
public:
    explicit TImage(TComponent *AOwner);
    TPicture *const Picture;

    bool ReadProperty(const String &Name, const detail::LayoutValue &Value) override;

private:
    std::unique_ptr<TPicture> picture_;
};

/** Calls OnTimer every Interval milliseconds while enabled. */
class TTimer : public TComponent {
public:
    explicit TTimer(TComponent *AOwner);
    ~TTimer() override;

private:
    bool GetEnabled() const { return enabled_; }
    void SetEnabled(bool value);
    unsigned GetInterval() const { return interval_; }
    void SetInterval(unsigned value);

public:
    Property<TTimer, bool, &TTimer::GetEnabled, &TTimer::SetEnabled> Enabled{this};
    /** Milliseconds. The value it has leaves the running count alone; a new one restarts it; 0 stops. */
    Property<TTimer, unsigned, &TTimer::GetInterval, &TTimer::SetInterval> Interval{this};
    TNotifyEvent OnTimer;
    /** Milliseconds until the next tick, or -1 when the timer is not running. */
    int RemainingTime() const;

    bool ReadProperty(const String &Name, const detail::LayoutValue &Value) override;

private:
    friend void detail::TimerFired(TTimer &timer);
    void Update(bool restart);
    std::unique_ptr<detail::TimerHandle, detail::TimerDeleter> timer_;
    bool enabled_ = true;
    bool running_ = false;
    unsigned interval_ = 1000;
};

/** One picture drawn at several sizes, as an icon file holds it: the window system takes the size
 * it needs (a notification area asks for 16 to 48 pixels, more on a scaled screen). */
class TIcon : public TObject {
public:
    /** One size: Width x Height pixels, 0xAARRGGBB with straight alpha, row after row. */
    struct TSize {
        int Width = 0;
        int Height = 0;
        std::vector<std::uint32_t> Pixels;
        bool operator==(const TSize &) const = default;
    };
    /** Adds the picture at one size; one of that size already held is replaced. An Exception when
     * the pixels are not Width x Height. */
    void AddSize(int Width, int Height, std::vector<std::uint32_t> Pixels);
    /** Holds what source holds; holding that already is no change. */
    void Assign(const TIcon &source);
    void Clear();
    bool Empty() const { return sizes_.empty(); }
    /** The sizes held, smallest first. */
    const std::vector<TSize> &Sizes() const { return sizes_; }
    /** Called after every change. */
    std::function<void()> OnChange;

private:
    void Changed();
    std::vector<TSize> sizes_;
};

/** An item of a popup menu. Its Caption marks the accelerator with & before the letter ("&Quit";
 * "&&" is an & itself); the caption "-" makes the item a separator line. Items of an item (a
 * submenu) are not offered. */
class TMenuItem : public TComponent {
public:
    explicit TMenuItem(TComponent *AOwner);
    ~TMenuItem() override;

private:
    String GetCaption() const { return caption_; }
    void SetCaption(String value);
    bool GetChecked() const { return checked_; }
    void SetChecked(bool value);
    bool GetEnabled() const { return enabled_; }
    void SetEnabled(bool value);
    bool GetAutoCheck() const { return autoCheck_; }
    void SetAutoCheck(bool value);

public:
    Property<TMenuItem, String, &TMenuItem::GetCaption, &TMenuItem::SetCaption> Caption{this};
    /** Shows a check mark beside the caption. */
    Property<TMenuItem, bool, &TMenuItem::GetChecked, &TMenuItem::SetChecked> Checked{this};
    Property<TMenuItem, bool, &TMenuItem::GetEnabled, &TMenuItem::SetEnabled> Enabled{this};
    /** A choice that is on or off: shown as one even while unchecked, and choosing it turns Checked
     * over before OnClick. */
    Property<TMenuItem, bool, &TMenuItem::GetAutoCheck, &TMenuItem::SetAutoCheck> AutoCheck{this};
    TNotifyEvent OnClick;
    /** Acts as if the user chose the item, when it is enabled: turns Checked over if AutoCheck,
     * then OnClick. */
    void Click();

    /** The items of a popup menu's Items, in order; Add appends one (taken out of the menu it was
     * in). An Exception for an item added to an item that is not a menu's Items. */
    void Add(TMenuItem *Item);
    void Remove(TMenuItem *Item);
    int Count() const { return static_cast<int>(items_.size()); }
    TMenuItem *Items(int Index) const { return items_.at(static_cast<std::size_t>(Index)); }

private:
    friend class TPopupMenu;
    void Changed();
    String caption_;
    bool checked_ = false;
    bool enabled_ = true;
    bool autoCheck_ = false;
    TMenuItem *parent_ = nullptr;
    TPopupMenu *menu_ = nullptr; // set on a menu's Items only
    std::vector<TMenuItem *> items_;
};

/** A menu that opens over the screen, as a tray icon's does. */
class TPopupMenu : public TComponent {
public:
    explicit TPopupMenu(TComponent *AOwner);
    ~TPopupMenu() override;
    /** The menu's items: Items->Add(item). */
    TMenuItem *const Items;
    /** Called just before the menu opens, so that its items can show what is so now. */
    TNotifyEvent OnPopup;
    detail::MenuHandle &Handle() const { return *menu_; }

private:
    friend class TMenuItem;
    friend class TTrayIcon;
    friend void detail::MenuOpening(TPopupMenu &menu);
    friend void detail::MenuItemChosen(TPopupMenu &menu, int index);
    void ItemsChanged();
    std::unique_ptr<TMenuItem> items_;
    std::unique_ptr<detail::MenuHandle, detail::MenuDeleter> menu_;
    std::vector<TTrayIcon *> trays_; // the icons that open it
};

enum TBalloonFlags { bfNone, bfInfo, bfWarning, bfError };

/** An icon in the desktop's notification area (the system tray), with a hint, a menu and notices.
 * Hidden until Visible. Setting a property to the value it has changes nothing on the screen. */
class TTrayIcon : public TComponent {
public:
    explicit TTrayIcon(TComponent *AOwner);
    ~TTrayIcon() override;

    /** Whether the desktop has a notification area to show an icon in (on Linux a
     * StatusNotifierItem host or an XEmbed system tray). Starts the window system first. */
    static bool HostAvailable();

private:
    String GetHint() const { return hint_; }
    void SetHint(std::string_view value);
    bool GetVisible() const { return visible_; }
    void SetVisible(bool value);
    TPopupMenu *GetPopupMenu() const { return popupMenu_; }
    void SetPopupMenu(TPopupMenu *value);

public:
    /** The picture, at the sizes the notification area may ask for. */
    TIcon *const Icon;
    /** Shown when the pointer rests on the icon; may hold several lines. */
    Property<TTrayIcon, String, &TTrayIcon::GetHint, &TTrayIcon::SetHint> Hint{this};
    Property<TTrayIcon, bool, &TTrayIcon::GetVisible, &TTrayIcon::SetVisible> Visible{this};
    /** Opens on a right click, on the keyboard's menu key, or as the notification area opens menus. */
    Property<TTrayIcon, TPopupMenu *, &TTrayIcon::GetPopupMenu, &TTrayIcon::SetPopupMenu> PopupMenu{this};
    /** The next notice's title and text, and its kind. */
    String BalloonTitle;
    String BalloonHint;
    TBalloonFlags BalloonFlags = bfNone;
    /** Tells BalloonTitle and BalloonHint in a notice of the desktop's own (a desktop notification
     * on Linux, a balloon or toast on Windows), once, now; nothing when BalloonHint is empty. */
    void ShowBalloonHint();
    TNotifyEvent OnClick;
    TNotifyEvent OnDblClick;
    detail::TrayHandle &Handle() const { return *tray_; }

private:
    friend class TPopupMenu;
    friend void detail::TrayClicked(TTrayIcon &tray, bool twice);
    std::unique_ptr<TIcon> icon_;
    std::unique_ptr<detail::TrayHandle, detail::TrayDeleter> tray_;
    String hint_;
    bool visible_ = false;
    TPopupMenu *popupMenu_ = nullptr;
};

/** Lists a form class's published fields and handlers for the layout reader. */
class TPublisher {
public:
    explicit TPublisher(TForm *form) : form_(form) {}
    void ClassName(const char *name) { className_ = name; }
    template <class T> void Field(const char *name, T *&field)
    {
        fields_.push_back({name, [&field](TComponent *component) {
                               field = dynamic_cast<T *>(component);
                               return field != nullptr;
                           }});
    }
    template <class F> void Method(const char *name, void (F::*method)(TObject *))
    {
        F *self = static_cast<F *>(form_);
        notifyHandlers_.push_back({name, [self, method](TObject *sender) { (self->*method)(sender); }});
    }
    template <class F> void Method(const char *name, void (F::*method)(TObject *, TCloseAction &))
    {
        F *self = static_cast<F *>(form_);
        closeHandlers_.push_back(
            {name, [self, method](TObject *sender, TCloseAction &action) { (self->*method)(sender, action); }});
    }

    struct FieldEntry {
        String name;
        std::function<bool(TComponent *)> bind;
    };
    const String &GetClassName() const { return className_; }
    const std::vector<FieldEntry> &Fields() const { return fields_; }
    const TNotifyEvent *FindNotifyHandler(const String &name) const;
    const TCloseEvent *FindCloseHandler(const String &name) const;

private:
    TForm *form_;
    String className_ = "TForm";
    std::vector<FieldEntry> fields_;
    std::vector<std::pair<String, TNotifyEvent>> notifyHandlers_;
    std::vector<std::pair<String, TCloseEvent>> closeHandlers_;
};

/** A top-level window whose layout comes from the resource named after its class. */
class TForm : public TControl {
public:
    explicit TForm(TComponent *AOwner);
    ~TForm() override;

private:
    String GetCaption() const;
    void SetCaption(String value);
    TColor GetColor() const { return color_; }
    void SetColor(TColor value);
    TBorderIcons GetBorderIcons() const { return borderIcons_; }
    void SetBorderIcons(TBorderIcons value);
    int GetClientWidth() const;
    int GetClientHeight() const;
    String GetReading() const { return reading_; }
    void SetReading(std::string_view value);

public:
    Property<TForm, String, &TForm::GetCaption, &TForm::SetCaption> Caption{this};
    Property<TForm, TColor, &TForm::GetColor, &TForm::SetColor> Color{this};
    Property<TForm, TBorderIcons, &TForm::GetBorderIcons, &TForm::SetBorderIcons> BorderIcons{this};
    ReadOnlyProperty<TForm, int, &TForm::GetClientWidth> ClientWidth{this};
    ReadOnlyProperty<TForm, int, &TForm::GetClientHeight> ClientHeight{this};
    /** What assistive technology reads out for the window, in one phrase: when the window is
     * activated, and again, once, whenever it changes. Nothing of it is drawn. */
    Property<TForm, String, &TForm::GetReading, &TForm::SetReading> Reading{this};
    TFont *const Font;
    TNotifyEvent OnCreate;
    TCloseEvent OnClose;

    void Show();
    /** Asks OnClose; unless it answers caNone, hides the window (and ends the application for the main form). */
    void Close();

    /** Names the form's class and its published fields and handlers; called once, before the layout is read. */
    virtual void Publish(TPublisher &Published);

    bool ReadProperty(const String &Name, const detail::LayoutValue &Value) override;

    /** Asks OnClose and does what it answers: hides the window (ending the application for the main
     * form), minimizes it, or keeps it. What a close request from the window system does; false when
     * the window stays. */
    bool CloseRequested();

private:
    friend void detail::LoadForm(TForm *form);
    friend void detail::FormMoved(TForm &form, const detail::TRect &outer, detail::TWindowState state);
    friend class TControl;
    /** Tells the backend which of its controls assistive technology is told of, when that changed. */
    void UpdateTold();
    std::unique_ptr<TFont> font_;
    std::vector<detail::WidgetHandle *> told_;
    String caption_;
    String reading_;
    TColor color_ = clBtnFace;
    TBorderIcons borderIcons_;
    bool normal_ = true; // not maximized or minimized, as the window system last reported
    bool shownBefore_ = false;
};

template <class T> struct TClassRef {};
#define __classid(T) ::vcl::TClassRef<T>()

/** The application: owns the forms, runs the message loop, shows exceptions. */
class TApplication : public TComponent {
public:
    TApplication();

    /** Starts the windowing system; further calls do nothing. */
    void Initialize();
    /** Constructs the form, reads its layout, binds it, then fires OnCreate. On failure Reference is null
     * again, nothing of the form is left, and the Exception propagates. */
    template <class T> void CreateForm(TClassRef<T>, T **Reference)
    {
        *Reference = nullptr;
        std::unique_ptr<T> form(new T(this));
        detail::LoadForm(form.get());
        *Reference = form.release();
        detail::AddForm(*Reference);
    }
    /** Shows the main form (unless ShowMainForm is false) and runs the message loop until it
     * closes or Terminate is called. */
    void Run();
    /** Ends the message loop that Run runs, once the current message is handled. */
    void Terminate();
    /** Whether Run shows the main form: false for a program that lives in the notification area. */
    bool ShowMainForm = true;
    /** Shows the exception box for E. */
    void ShowException(Exception *E);
    /** Shows an exception caught inside the message loop; unknown kinds as an empty Exception. */
    void HandleException(TObject *Sender);

    TForm *MainForm() const { return mainForm_; }

private:
    String GetTitle() const;
    void SetTitle(String value) { title_ = std::move(value); }

public:
    Property<TApplication, String, &TApplication::GetTitle, &TApplication::SetTitle> Title{this};

private:
    friend void detail::AddForm(TForm *form);
    friend void detail::RemoveForm(TForm *form);
    TForm *mainForm_ = nullptr;
    String title_;
};

extern TApplication *Application;

} // namespace vcl

using namespace vcl;

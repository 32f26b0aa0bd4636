// What every backend shares: property access through bounds, the layout properties each class reads,
// pictures, the timer's interval rules and the form list.
#include "Backend.h"
#include "vcl/Jpeg.h"
#include "vcl/Resources.h"

#include <algorithm>

namespace vcl {
namespace detail {

// The first form added while there is no main form becomes the main form, and later ones leave it
// alone. Application must exist by then, since it is used unchecked.
void AddForm(TForm *form)
{
    if (Application->mainForm_ == nullptr)
        Application->mainForm_ = form;
}

// Clears the pointer only when this form holds the place, so it does not outlive the form. No
// other form moves up; the next one added takes the place.
void RemoveForm(TForm *form)
{
    if (Application->mainForm_ == form)
        Application->mainForm_ = nullptr;
}

} // namespace detail

// Each of the four getters asks GetBounds for the whole rectangle and keeps one value, so
// GetBounds must set all four.
int TControl::GetLeft() const
{
    int l, t, w, h;
    GetBounds(l, t, w, h);
    return l;
}

int TControl::GetTop() const
{
    int l, t, w, h;
    GetBounds(l, t, w, h);
    return t;
}

int TControl::GetWidth() const
{
    int l, t, w, h;
    GetBounds(l, t, w, h);
    return w;
}

int TControl::GetHeight() const
{
    int l, t, w, h;
    GetBounds(l, t, w, h);
    return h;
}

// Each of the four setters hands SetBounds the three values it leaves alone: with bounds 10, 20,
// 100, 30, setting Left to 50 calls SetBounds(50, 20, 100, 30).
void TControl::SetLeft(int value)
{
    int l, t, w, h;
    GetBounds(l, t, w, h);
    SetBounds(value, t, w, h);
}

void TControl::SetTop(int value)
{
    int l, t, w, h;
    GetBounds(l, t, w, h);
    SetBounds(l, value, w, h);
}

void TControl::SetWidth(int value)
{
    int l, t, w, h;
    GetBounds(l, t, w, h);
    SetBounds(l, t, value, h);
}

void TControl::SetHeight(int value)
{
    int l, t, w, h;
    GetBounds(l, t, w, h);
    SetBounds(l, t, w, value);
}

// A class tries its own names, then passes the rest to its base. False comes back only when no
// class in the chain knows the name.
bool TControl::ReadProperty(const String &name, const detail::LayoutValue &value)
{
    const long long limit = 32767;
    if (name == "Left")
        Left = value.AsInteger(-limit, limit);
    else if (name == "Top")
        Top = value.AsInteger(-limit, limit);
    else if (name == "Width")
        Width = value.AsInteger(0, limit);
    else if (name == "Height")
        Height = value.AsInteger(0, limit);
    else if (name == "Visible")
        Visible = value.AsBoolean();
    else if (name == "Enabled")
        Enabled = value.AsBoolean();
    else if (name == "Hint")
        Hint = value.AsString();
    else
        return TComponent::ReadProperty(name, value);
    return true;
}

bool TLabel::ReadProperty(const String &name, const detail::LayoutValue &value)
{
    // ParentFont is read and its value dropped, so the name is accepted without effect. The font
    // is asked before TControl and returns false for a name that isn't its own.
    if (name == "Caption")
        Caption = value.AsString();
    else if (name == "ParentFont")
        value.AsBoolean();
    else if (!Font->ReadProperty(name, value))
        return TControl::ReadProperty(name, value);
    return true;
}

void TButton::Click()
{
    if (OnClick)
        OnClick(this);
}

bool TButton::ReadProperty(const String &name, const detail::LayoutValue &value)
{
    if (name == "Caption")
        Caption = value.AsString();
    else if (name == "TabOrder")
        value.AsInteger(0, 32767);
    else if (name == "OnClick")
        OnClick = value.AsNotifyEvent();
    else
        return TControl::ReadProperty(name, value);
    return true;
}

void TPicture::LoadFromResourceName(const String &name)
{
    const TResource *resource = FindResource(name.c_str());
    if (resource == nullptr)
        throw Exception("Resource " + name + " not found");
    LoadFromJpeg(resource->Data, resource->Size);
}

// Decodes into locals first, so a failure throws with the old picture still in place and OnChange
// not called.
void TPicture::LoadFromJpeg(const unsigned char *data, std::size_t size)
{
    TDecodedImage decoded;
    std::string error;
    if (!DecodeJpeg(data, size, decoded, error))
        throw Exception("Invalid JPEG image: " + error);
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(decoded.width) * decoded.height);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        const std::uint8_t *rgb = &decoded.rgb[i * 3];
        // Red, green and blue go below a top byte of FF: 0x12, 0x34, 0x56 become 0xFF123456. No
        // stored pixel is therefore 0, which Pixel returns outside the picture.
        pixels[i] = 0xFF000000u | (std::uint32_t(rgb[0]) << 16) | (std::uint32_t(rgb[1]) << 8) | rgb[2];
    }
    // Size and pixels change together before OnChange, so a handler sees the whole new picture.
    width_ = decoded.width;
    height_ = decoded.height;
    pixels_ = std::move(pixels);
    if (OnChange)
        OnChange();
}

std::uint32_t TPicture::Pixel(int x, int y) const
{
    if (x < 0 || y < 0 || x >= width_ || y >= height_)
        return 0;
    // Rows lie one after another from the top: in a picture 4 wide, x 1 and y 2 give index 9.
    return pixels_[static_cast<std::size_t>(y) * width_ + x];
}

bool TImage::ReadProperty(const String &name, const detail::LayoutValue &value)
{
    if (name != "Picture.Resource")
        return TControl::ReadProperty(name, value);
    try {
        Picture->LoadFromResourceName(value.AsString());
    } catch (const Exception &e) {
        value.Fail(e.Message);
    }
    return true;
}


void TForm::Publish(TPublisher &) {}

bool TForm::ReadProperty(const String &name, const detail::LayoutValue &value)
{
    if (name == "Caption") {
        Caption = value.AsString();
    } else if (name == "Color") {
        Color = value.AsColor();
    } else if (name == "OnCreate") {
        OnCreate = value.AsNotifyEvent();
    } else if (name == "OnClose") {
        OnClose = value.AsCloseEvent();
    } else if (name == "BorderIcons") {
        // The names are gathered here and assigned once after the loop, so they replace the form's
        // set instead of adding to it.
        TBorderIcons icons;
        for (const String &item : value.AsSet()) {
            if (item == "biSystemMenu")
                icons << biSystemMenu;
            else if (item == "biMinimize")
                icons << biMinimize;
            else if (item == "biMaximize")
                icons << biMaximize;
            else if (item == "biHelp")
                icons << biHelp;
            else
                value.Fail("unknown border icon " + item);
        }
        BorderIcons = icons;
    } else if (name == "Visible") {
        // The main form is shown by Run; a layout cannot show a window before it is bound.
        value.AsBoolean();
    } else if (!Font->ReadProperty(name, value)) {
        return TControl::ReadProperty(name, value);
    }
    return true;
}

// Call this only from inside a catch block: the bare throw raises the current exception again to
// sort it by type, and with none in flight it ends the program.
void TApplication::HandleException(TObject *)
{
    try {
        throw;
    } catch (Exception &e) {
        ShowException(&e);
    } catch (...) {
        Exception unknown("");
        ShowException(&unknown);
    }
}

namespace detail {

void TimerDeleter::operator()(TimerHandle *timer) const
{
    backend::DestroyTimer(timer);
}

// The backend keeps counting by itself, so a tick leaves running_ as it is. Without a handler it
// does nothing.
void TimerFired(TTimer &timer)
{
    Guard([&timer] {
        if (timer.OnTimer)
            timer.OnTimer(&timer);
    });
}

} // namespace detail

TTimer::TTimer(TComponent *AOwner) : TComponent(AOwner), timer_(backend::CreateTimer(*this))
{
    Update(true);
}

// DestroyTimer expects a stopped count, and this body runs before the members are released.
TTimer::~TTimer()
{
    if (running_)
        backend::StopTimer(*timer_);
}

// restart: a count begins again from now even while one runs.
void TTimer::Update(bool restart)
{
    // Interval 0 means stopped.
    if (!enabled_ || interval_ == 0) {
        // running_ mirrors what the backend was last told, so a timer that is already stopped is
        // not stopped again.
        if (running_)
            backend::StopTimer(*timer_);
        running_ = false;
        return;
    }
    if (restart || !running_) {
        backend::StartTimer(*timer_, interval_);
        running_ = true;
    }
}

int TTimer::RemainingTime() const
{
    return running_ ? backend::RemainingTime(*timer_) : -1;
}

// Enabling an enabled timer does not restart it: 600 ms into an interval of 1000, 400 ms remain.
void TTimer::SetEnabled(bool value)
{
    if (value == enabled_)
        return;
    enabled_ = value;
    Update(true);
}

// Setting 0 stops the count but leaves enabled_ alone, so a later interval above 0 starts it
// again. On a disabled timer the value is only stored.
void TTimer::SetInterval(unsigned value)
{
    // The value it has leaves the running count alone; a new one starts a count from now.
    if (value == interval_)
        return;
    interval_ = value;
    Update(true);
}

bool TTimer::ReadProperty(const String &name, const detail::LayoutValue &value)
{
    // Enabled and Interval may come in either order, since each setter runs Update on the state so
    // far.
    if (name == "Enabled")
        Enabled = value.AsBoolean();
    else if (name == "Interval")
        Interval = static_cast<unsigned>(value.AsInteger(0, 0x7FFFFFFF));
    else if (name == "OnTimer")
        OnTimer = value.AsNotifyEvent();
    else
        return TComponent::ReadProperty(name, value);
    return true;
}

// The application has no owner, so no other component deletes it.
TApplication::TApplication() : TComponent(nullptr) {}

} // namespace vcl

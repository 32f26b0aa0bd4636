#include "Layout.h"
#include "vcl/Resources.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>

namespace vcl {

String::String(const char *text) : std::string(text != nullptr ? text : "") {}

String String::UpperCase() const
{
    String upper(*this);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
    return upper;
}

namespace {

// Formats made of text, "%s" and "%%" only, without the printf machinery: the window formats a
// name at every connected tick, and the whole of vsnprintf is a lot of code to wake each time
// (with vsnprintf alone the connected tick's instructions read 1.28x the bare layer calls, past
// the benchmark's goal of 1.25x).
// Into a buffer of its own, since an argument may point into the text being replaced; the
// length made, or npos for any other format and for what does not fit.
std::size_t FormatPlain(char *buffer, std::size_t room, const char *format, va_list args)
{
    std::size_t used = 0;
    for (const char *p = format; *p != '\0'; ++p) {
        const char *piece = p;
        std::size_t length = 1;
        if (*p == '%') {
            ++p;
            if (*p == 's') {
                piece = va_arg(args, const char *);
                if (piece == nullptr)
                    piece = "(null)";
                length = std::strlen(piece);
            } else if (*p != '%') {
                return String::npos;
            }
        }
        if (length > room - used)
            return String::npos;
        std::memcpy(buffer + used, piece, length);
        used += length;
    }
    return used;
}

// Everything else; kept apart so that the plain path's code stays small.
[[gnu::noinline, gnu::cold]] void FormatAny(String &text, const char *format, va_list args)
{
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    String made;
    if (length >= 0) {
        made.assign(static_cast<std::size_t>(length) + 1, '\0');
        std::vsnprintf(made.data(), made.size(), format, again);
        made.resize(static_cast<std::size_t>(length));
    }
    va_end(again);
    text.swap(made);
}

} // namespace

String &String::sprintf(const char *format, ...)
{
    char buffer[256];
    va_list args;
    va_start(args, format);
    const std::size_t used = FormatPlain(buffer, sizeof buffer, format, args);
    va_end(args);
    if (used != npos) {
        assign(buffer, used);
    } else {
        va_start(args, format);
        FormatAny(*this, format, args);
        va_end(args);
    }
    return *this;
}

String operator+(const String &lhs, const char *rhs)
{
    if (rhs == nullptr)
        rhs = "";
    const std::size_t extra = std::strlen(rhs);
    String text(lhs.size() + extra, '\0');
    std::memcpy(text.data(), lhs.data(), lhs.size());
    std::memcpy(text.data() + lhs.size(), rhs, extra);
    return text;
}

TComponent::TComponent(TComponent *AOwner) : owner_(AOwner)
{
    if (owner_ != nullptr)
        owner_->components_.push_back(this);
}

TComponent::~TComponent()
{
    DestroyComponents();
    if (owner_ != nullptr)
        std::erase(owner_->components_, this);
}

void TComponent::DestroyComponents()
{
    // Each owned component unlinks itself from components_ as it goes.
    while (!components_.empty())
        delete components_.back();
}

TComponent *TComponent::FindComponent(const String &name) const
{
    for (TComponent *component : components_)
        if (component->name_.UpperCase() == name.UpperCase())
            return component;
    return nullptr;
}

bool TComponent::ReadProperty(const String &name, const detail::LayoutValue &value)
{
    if (name != "Name")
        return false;
    Name = value.AsString();
    return true;
}

TFont::TFont() : name_("MS Sans Serif"), height_(-11), color_(clWindowText) {}

void TFont::Assign(const TFont &source)
{
    name_ = source.name_;
    height_ = source.height_;
    color_ = source.color_;
    Changed();
}

// A value the font already has is no change: nothing is told, so nothing is rebuilt.
void TFont::SetName(String value)
{
    if (value == name_)
        return;
    name_ = std::move(value);
    Changed();
}

void TFont::SetHeight(int value)
{
    if (value == height_)
        return;
    height_ = value;
    Changed();
}

void TFont::SetColor(TColor value)
{
    if (value == color_)
        return;
    color_ = value;
    Changed();
}

void TFont::Changed()
{
    if (OnChange)
        OnChange();
}

bool TFont::ReadProperty(const String &name, const detail::LayoutValue &value)
{
    if (name == "Font.Name")
        Name = value.AsString();
    else if (name == "Font.Height")
        Height = value.AsInteger(-1000, 1000);
    else if (name == "Font.Color")
        Color = value.AsColor();
    else
        return false;
    return true;
}

namespace {

std::map<String, TResource> &Resources()
{
    static std::map<String, TResource> resources;
    return resources;
}

} // namespace

void RegisterResource(const TResource &resource)
{
    Resources()[String(resource.Name).UpperCase()] = resource;
}

const TResource *FindResource(const char *name)
{
    auto found = Resources().find(String(name).UpperCase());
    return found != Resources().end() ? &found->second : nullptr;
}

const TNotifyEvent *TPublisher::FindNotifyHandler(const String &name) const
{
    for (const auto &[handlerName, handler] : notifyHandlers_)
        if (handlerName == name)
            return &handler;
    return nullptr;
}

const TCloseEvent *TPublisher::FindCloseHandler(const String &name) const
{
    for (const auto &[handlerName, handler] : closeHandlers_)
        if (handlerName == name)
            return &handler;
    return nullptr;
}

} // namespace vcl

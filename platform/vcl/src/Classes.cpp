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
// name at every connected tick, and the whole of vsnprintf is a lot of code to wake each time.
// False, with text untouched, for any other format.
bool FormatPlain(std::string &text, const char *format, va_list args)
{
    for (const char *p = format; *p != '\0'; ++p)
        if (*p == '%' && *++p != 's' && *p != '%')
            return false;
    // Put together in a buffer of its own (an argument may point into text) and handed over in
    // one piece; what does not fit goes on in a string.
    char buffer[256];
    std::size_t used = 0;
    std::string rest;
    for (const char *p = format; *p != '\0';) {
        const char *piece = p;
        std::size_t length = 0;
        if (*p != '%') {
            while (p[length] != '\0' && p[length] != '%')
                ++length;
            p += length;
        } else {
            if (p[1] == 's') {
                piece = va_arg(args, const char *);
                if (piece == nullptr)
                    piece = "(null)";
                length = std::strlen(piece);
            } else {
                length = 1;
            }
            p += 2;
        }
        if (rest.empty() && length <= sizeof buffer - used) {
            std::memcpy(buffer + used, piece, length);
            used += length;
        } else {
            rest.append(piece, length);
        }
    }
    if (rest.empty()) {
        text.assign(buffer, used);
    } else {
        rest.insert(0, buffer, used);
        text.swap(rest);
    }
    return true;
}

} // namespace

String &String::sprintf(const char *format, ...)
{
    va_list plain;
    va_start(plain, format);
    const bool done = FormatPlain(*this, format, plain);
    va_end(plain);
    if (done)
        return *this;

    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (length < 0) {
        clear();
    } else {
        std::string text(static_cast<std::size_t>(length) + 1, '\0');
        std::vsnprintf(text.data(), text.size(), format, again);
        text.resize(static_cast<std::size_t>(length));
        assign(text);
    }
    va_end(again);
    return *this;
}

TComponent::TComponent(TComponent *AOwner) : owner_(AOwner)
{
    if (owner_ != nullptr)
        owner_->components_.push_back(this);
}

TComponent::~TComponent()
{
    // Each owned component unlinks itself from components_ as it goes.
    while (!components_.empty())
        delete components_.back();
    if (owner_ != nullptr)
        std::erase(owner_->components_, this);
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

// Backend-neutral pieces shared by the layer's sources and its backends; never included outside platform/vcl.
#pragma once

#include "vcl.h"
#include "vcl/Testing.h"

#include <exception>
#include <utility>

namespace vcl::detail {

/** Runs an event handler inside the message loop; an exception it raises goes to the exception box. */
template <class F> void Guard(F &&call)
{
    try {
        std::forward<F>(call)();
    } catch (...) {
        Application->HandleException(nullptr);
    }
}

class LayoutReader;

/** One property value of a layout file, with the line it came from. */
class LayoutValue {
public:
    enum class Kind { Integer, String, Identifier, Set };

    Kind kind = Kind::Integer;
    long long integer = 0;
    String text; ///< the string, or the identifier
    std::vector<String> items;
    int line = 0;
    const LayoutReader *reader = nullptr;

    int AsInteger(long long min, long long max) const;
    String AsString() const;
    bool AsBoolean() const;
    TColor AsColor() const;
    String AsIdentifier() const;
    const std::vector<String> &AsSet() const;
    TNotifyEvent AsNotifyEvent() const;
    TCloseEvent AsCloseEvent() const;
    [[noreturn]] void Fail(const String &why) const;
};

} // namespace vcl::detail

// For a backend whose native tray keeps no count a test can read (Qt's, the shell's): the tray
// parity tests then skip the checks of how often the backend was asked.
#include "tray.h"

namespace parity {

std::optional<int> CallsTo(const TTrayIcon &)
{
    return std::nullopt;
}

std::optional<int> CallsTo(const TPopupMenu &)
{
    return std::nullopt;
}

std::optional<int> NoticesOf(const TTrayIcon &)
{
    return std::nullopt;
}

} // namespace parity

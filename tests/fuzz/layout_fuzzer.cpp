// The layout reader on arbitrary text, into the real main window: either every component is
// bound, or the reader says what is wrong and on which line, with an error of its own kind.
#include "fuzz_support.h"

#include "Unit1.h"

#include <vcl/Testing.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>

namespace {

// The line a message names: "Error reading TFORM1 at line N: ...".
long LineOf(const String &message)
{
    const String head = "Error reading TFORM1 at line ";
    if (message.compare(0, head.size(), head) != 0)
        return -1;
    char *end = nullptr;
    const long line = std::strtol(message.c_str() + head.size(), &end, 10);
    return end != nullptr && end[0] == ':' && end[1] == ' ' && end[2] != '\0' ? line : -1;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The window's thread has 1 MB of stack on Windows: read layouts within that here too, so that
    // reading or freeing a deep layout cannot pass on Linux's 8 MB and fail there.
    rlimit stack{};
    if (getrlimit(RLIMIT_STACK, &stack) == 0 && (stack.rlim_cur == RLIM_INFINITY || stack.rlim_cur > (1u << 20))) {
        stack.rlim_cur = 1u << 20;
        setrlimit(RLIMIT_STACK, &stack);
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    Application->Initialize();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const char *text = reinterpret_cast<const char *>(data);
    long lines = long(std::count(text, text + size, '\n'));
    if (size != 0 && text[size - 1] != '\n')
        ++lines;
    const int components = Application->ComponentCount();

    TForm1 form(nullptr);
    try {
        ReadFormLayout(&form, text, size, "TFORM1");
        TComponent *bound[] = {form.lblDetectDevice, form.lblMute, form.lblCurrentFormat1, form.lblCurrentFreq1,
                               form.lblCurrentBit1, form.Image1, form.btnUpdateStatus, form.Timer1};
        for (TComponent *component : bound)
            FUZZ_CHECK(component != nullptr && component->Owner() == &form);
        FUZZ_CHECK(form.ComponentCount() == 8);
    } catch (const Exception &e) {
        const long line = LineOf(e.Message);
        FUZZ_CHECK(line >= 1 && line <= std::max(lines, 1L));
    }
    // Anything else escaping the reader ends the run as an uncaught exception.
    FUZZ_CHECK(Application->ComponentCount() == components);
    return 0;
}

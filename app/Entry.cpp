#include "Entry.h"

#include <vcl.h>

int GuardedMain(int (*body)())
{
    try {
        return body();
    } catch (Exception &exception) {
        Application->ShowException(&exception);
        // Not 0: a start that failed must not look like success.
        return 1;
    } catch (...) {
        // One of a kind the application has no name for: shown with an empty message.
        Exception unknown("");
        Application->ShowException(&unknown);
        return 1;
    }
}

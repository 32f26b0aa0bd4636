// The monitor on Windows: the device's own driver answers the device code, so the entry only
// runs the application.
#include "Project1.h"

#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    return ProjectMain();
}

#include "Project1.h"

int main()
{
    // The composition for real devices goes here: the libusb transport, the driver over it, and
    // qelt::win32::installDriver. Until then no driver is installed and nothing is ever present.
    return ProjectMain();
}

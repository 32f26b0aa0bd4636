// The minimal window whose timer changes nothing.
//   qelt_minimal_window INTERVAL
#include "minimal_window.h"

#include <cstdlib>

int main(int argc, char **argv)
{
    const int interval = argc > 1 ? std::atoi(argv[1]) : 1000;
    return RunMinimalWindow(argc, argv, interval, [] {});
}

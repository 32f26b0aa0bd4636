// qelt-status: the device's reading on standard output, for scripts and status bars. It finds and
// reads the device the way the window does, through the same device object, model table and
// texts; only waiting and stopping differ between platforms.
#pragma once

#include "StatusLines.h"

#include <string>

// What the program needs of its platform.
struct TStatusPlatform {
    // Waits up to milliseconds; false when the user asked the program to stop meanwhile (SIGINT or
    // SIGTERM, Ctrl+C), or already had.
    bool (*wait)(unsigned milliseconds);
    // A refused open was already explained on standard error below the device object (the Linux
    // transport names the udev rule), so the program does not say it again.
    bool explainsRefusals;
};

// Exit statuses that scripts can rely on.
const int kExitRead = 0;
const int kExitNoDevice = 1;
const int kExitUsage = 2;
const int kExitUnreadable = 3;

// One look at the device, as a value that can be compared with the last one.
struct TReading {
    enum Kind { Absent, Unreadable, Read } kind = Absent;
    int row = -1;                   // into SupportedDevices, when a device was found
    TStatusSnapshot registers = {}; // when read
    DWORD error = 0;                // why a found device could not be read

    bool operator==(const TReading &other) const;
};

enum class TOutputFormat { Text, Json, Waybar };

// The reading in each output form, one line without its newline.
std::string TextLine(const TReading &reading);
std::string JsonLine(const TReading &reading);
std::string WaybarLine(const TReading &reading);

// Runs the program: options, one reading or a watch, the exit status.
int StatusMain(int argc, char **argv, const TStatusPlatform &platform);

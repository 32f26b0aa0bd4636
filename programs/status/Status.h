// qelt-status: the device's reading on standard output, for scripts and status bars. It finds and
// reads the device the way the window does, through the same device object, model table and
// texts; only waiting and stopping differ between platforms.
#pragma once

#include "SignalPath.h"
#include "StatusLines.h"

#include <string>
#include <string_view>

// What a watch is doing, for the platform's stop: a stop asked for while a line is written lets
// the line finish (a second one ends the program at once); one asked for during a look at the
// device ends the program at once, since a look may hang in the device's driver.
enum class TWatchStep { Looking, Printing };

// Why a wait ended.
enum class TWaitEnd {
    TimeUp,
    Stop,
    OutputGone,
    HostChanged // the computer's side told of a change
};

// What the program needs of its platform.
struct TStatusPlatform {
    // A watch begins: from now on SIGINT and SIGTERM (Ctrl+C) stop it.
    void (*watchBegins)();
    void (*doing)(TWatchStep step);
    // Waits up to milliseconds; ends early when the user asked the program to stop (or already
    // had), or when standard output has lost its reader (the other end of a pipe closed).
    TWaitEnd (*wait)(unsigned milliseconds);
    // Whether standard output has lost its reader, asked without waiting.
    bool (*readerGone)();
    // A refused open was already explained on standard error below the device object (the Linux
    // transport names the udev rule), so the program does not say it again.
    bool explainsRefusals;
    // Reads the computer's side of the audio path; null where the platform reads none.
    THostReader *host;
};

// Exit statuses that scripts can rely on.
const int kExitRead = 0;
const int kExitNoDevice = 1;
const int kExitUsage = 2;
const int kExitUnreadable = 3;
const int kExitOutputGone = 4; // standard output could not be written, or its reader went away
const int kExitStopped = 0;    // a watch asked to stop

// One look at the device, as a value that can be compared with the last one.
struct TReading {
    enum Kind { Absent, Unreadable, Read } kind = Absent;
    int row = -1;                   // into SupportedDevices, when a device was found
    TStatusSnapshot registers = {}; // when read
    DWORD error = 0;                // why a found device could not be read
    bool hostRead = false;          // the computer's side was read: not left out, a device found
    THostSide host;                 // what it said
};

// The window's search and presence check, with the window's device object and table. A search
// tries every row in the window's order, starting after the row it tried last, so that of two
// plugged models it finds the one the window would show.
class TStatusPoller {
public:
    TReading Look();
    // How long until the next look: the window's interval for what this look found.
    unsigned NextIntervalMs() const;

private:
    TPollingCycle cycle_;
};

enum class TOutputFormat { Text, Json, Waybar };

// The verdict on the way from the computer to the device; none unless the computer's side was read.
TSignalPath PathOf(const TReading &reading);

// The reading in each output form, one line without its newline; in text, the path follows on a
// second line ("  from …: …") when it is known (PathLine: empty when it is not).
std::string TextLine(const TReading &reading);
std::string PathLine(const TReading &reading);
std::string JsonLine(const TReading &reading);
std::string WaybarLine(const TReading &reading);
std::string LineFor(const TReading &reading, TOutputFormat format);

// An argument as an error message may show it on one line: bytes that are not printable ASCII as
// \xNN, and no more than 64 of them.
std::string ShownArgument(std::string_view argument);

// Runs the program: options, one reading or a watch, the exit status.
int StatusMain(int argc, char **argv, const TStatusPlatform &platform);

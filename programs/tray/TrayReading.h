// What the tray indicator shows for a reading: which icon, the hint, and when a notice is told.
// Shared by the Linux and Windows programs; sees neither the component layer nor a platform.
#pragma once

#include "SignalPath.h"
#include "StatusLines.h"

#include <string>

// What the icon tells at a glance.
enum class TTrayState { NoDevice, Idle, PlayingPcm, PlayingDsd, Muted, Unreadable };
const int kTrayStateCount = 6;

// device is null when none was found; status is null when a found device could not be read.
TTrayState TrayStateOf(const TSupportedDevice *device, const TStatusSnapshot *status);

// The icon's hint: the window's reading as it reads on the screen ("Beta Audio device is
// available. Playing, PCM, 176.4 kHz, 32 bits") and, when the signal path's verdict is known, the
// path as qelt-status says it, on a line of its own ("from Firefox, 44.1 kHz, 16 bits: resampled to
// 48 kHz by PipeWire"). A verdict of "unknown" is left out, as qelt-status leaves it out of its text.
std::string TrayHint(const std::string &reading, const TSignalPath *path);

// When the computer's side is read again for the hint: at a refresh whose reading differs from the
// last one's, and otherwise at every kPathRefreshes-th refresh. A change on the computer's side
// alone shows within that many refreshes, and most unchanged refreshes read the device only.
const int kPathRefreshes = 5;
class TPathCadence {
public:
    // At each refresh, with its reading: true when the computer's side is to be read now.
    bool Due(const std::string &reading);

private:
    std::string last_;
    int since_ = 0;
    bool begun_ = false;
};

// When a notice is told: one per change of reading, none for a refresh that read the same, and at
// most one a second. A change within the second after a notice waits for the first refresh after
// that second; only the reading then is told, and nothing when it is the one told last.
class TNoticeRule {
public:
    // Notices switched on: the reading now is what the user has seen.
    void Begin(const std::string &reading);
    // At each refresh, with a monotonic clock's milliseconds: true when reading is to be told now.
    bool Due(const std::string &reading, long long nowMs);

private:
    std::string told_;
    long long toldAt_ = 0;
    bool toldOnce_ = false;
};

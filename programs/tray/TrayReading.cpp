/*
 * Turns a device reading into an icon state and a hint, and times host reads and notices. The two
 * free functions keep nothing between calls. Both classes remember a reading, so one Due call can
 * change the next one's answer.
 */
#include "TrayReading.h"

#include <cstring>

TTrayState TrayStateOf(const TSupportedDevice *device, const TStatusSnapshot *status)
{
    // Checked first: with no device, status is null too and would give Unreadable.
    if (device == nullptr)
        return TTrayState::NoDevice;
    if (status == nullptr)
        return TTrayState::Unreadable;
    const TStatusMeaning m = MeaningOf(*status);
    const std::string state = m.state;
    if (state == "idle")
        return TTrayState::Idle;
    if (state == "muted")
        return TTrayState::Muted;
    // A DSD rate the device does not name has no format, and is DSD all the same.
    return m.format != nullptr && std::string(m.format) == "pcm" ? TTrayState::PlayingPcm : TTrayState::PlayingDsd;
}

std::string TrayHint(const std::string &reading, const TSignalPath *path)
{
    // The reason names the verdict itself ("…: resampled to 48 kHz by PipeWire").
    if (path == nullptr || path->verdict == nullptr || std::strcmp(path->verdict, kVerdictUnknown) == 0 ||
        path->reason.empty())
        return reading;
    return reading + "\n" + path->reason;
}

bool TPathCadence::Due(const std::string &reading)
{
    if (!begun_ || reading != last_) {
        begun_ = true;
        last_ = reading;
        since_ = 0;
        return true;
    }
    // After a true, four unchanged calls count to 4 and return false; the fifth returns true.
    if (++since_ < kPathRefreshes)
        return false;
    since_ = 0;
    return true;
}

void TNoticeRule::Begin(const std::string &reading)
{
    told_ = reading;
    // Lets the first change after Begin through, however recent the last notice.
    toldOnce_ = false;
}

bool TNoticeRule::Due(const std::string &reading, long long nowMs)
{
    if (reading == told_)
        return false;
    // told_ stays as it was, so a change refused at 400 ms is still due at 1000.
    if (toldOnce_ && nowMs - toldAt_ < 1000)
        return false;
    told_ = reading;
    toldAt_ = nowMs;
    toldOnce_ = true;
    return true;
}

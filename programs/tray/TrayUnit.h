// The tray indicator's unit: an icon in the notification area that shows the reading the window
// would show, polled the way the window polls, with a menu to open the monitor, notices on a change
// and starting at login. Sees only the component layer, the device object and the shared texts;
// what differs between platforms comes in a TTrayPlatform.
#pragma once

#include <vcl.h>

#include "StatusLines.h"
#include "TrayReading.h"

#include <array>
#include <memory>
#include <string>

// What the indicator needs of its platform.
struct TTrayPlatform {
    // Brings the monitor's window to the front if it runs, else starts the monitor; false, with
    // why in whyNot, when neither could be done.
    bool (*openMonitor)(std::string &whyNot);
    // Whether the program is set to start at login.
    bool (*startsAtLogin)();
    // Sets it to start at login, or not; false, with why in whyNot, when that could not be done.
    bool (*setStartAtLogin)(bool on, std::string &whyNot);
    // Says on standard error that the desktop has no notification area, and what to use instead.
    void (*noNotificationArea)();
    // The computer's side of the device read last, for the signal path's verdict in the hint; null
    // where the platform has none to read.
    THostReader *host;
};

class TTrayForm : public TForm {
__published:
    TTimer *Timer1 = nullptr;
    void FormCreate(TObject *Sender);
    void Timer1Timer(TObject *Sender);

public:
    explicit TTrayForm(TComponent *Owner);
    void Publish(TPublisher &Published) override;

    TTrayIcon *TrayIcon1 = nullptr;
    TPopupMenu *PopupMenu1 = nullptr;
    TMenuItem *mnuOpenMonitor = nullptr;
    TMenuItem *mnuNotify = nullptr;
    TMenuItem *mnuStartAtLogin = nullptr;
    TMenuItem *mnuQuit = nullptr;

private:
    void OpenMonitorClick(TObject *Sender);
    void NotifyClick(TObject *Sender);
    void StartAtLoginClick(TObject *Sender);
    void QuitClick(TObject *Sender);
    void PopupMenu1Popup(TObject *Sender);
    void Show(TTrayState state, const std::string &reading, const TSignalPath &path);
    void Tell(const String &text, TBalloonFlags flags);
    const TIcon &IconFor(TTrayState state);

    TPollingCycle cycle_;
    std::array<std::unique_ptr<TIcon>, kTrayStateCount> icons_;
    std::string reading_;
    int shown_ = -1; // the state whose icon the tray holds; -1 before the first
    TNoticeRule notices_;
    TPathCadence pathCadence_;
    TSignalPath path_; // as the computer's side was read last
};

extern TTrayForm *TrayForm;
// The platform the indicator runs on; set before the form is made.
extern const TTrayPlatform *TrayPlatform;

// The indicator's entry: says so and returns 1 where the desktop has no notification area, else
// runs until Quit and returns 0.
int TrayMain(const TTrayPlatform &platform);

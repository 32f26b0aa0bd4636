#include "TrayUnit.h"

#include "Entry.h"
#include "TrayIcons.h"


#include <chrono>


TTrayForm *TrayForm;
const TTrayPlatform *TrayPlatform;

namespace {

const char kNoticeTitle[] = "Qelt USB Audio";

long long NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

TTrayForm::TTrayForm(TComponent *Owner) : TForm(Owner) {}

void TTrayForm::Publish(TPublisher &Published)
{
    Published.ClassName("TTrayForm");
    Published.Field("Timer1", Timer1);
    Published.Method("FormCreate", &TTrayForm::FormCreate);
    Published.Method("Timer1Timer", &TTrayForm::Timer1Timer);
}

void TTrayForm::FormCreate(TObject * /*Sender*/)
{
    PopupMenu1 = new TPopupMenu(this);
    PopupMenu1->OnPopup = [this](TObject *sender) { PopupMenu1Popup(sender); };
    auto item = [this](const char *caption, void (TTrayForm::*click)(TObject *)) {
        auto *made = new TMenuItem(this);
        made->Caption = caption;
        made->OnClick = [this, click](TObject *sender) { (this->*click)(sender); };
        PopupMenu1->Items->Add(made);
        return made;
    };
    mnuOpenMonitor = item("&Open the monitor", &TTrayForm::OpenMonitorClick);
    mnuNotify = item("&Notify on change", &TTrayForm::NotifyClick);
    mnuNotify->AutoCheck = true;
    mnuStartAtLogin = item("Start at &login", &TTrayForm::StartAtLoginClick);
    mnuStartAtLogin->AutoCheck = true;
    mnuStartAtLogin->Checked = TrayPlatform->startsAtLogin();
    auto *line = new TMenuItem(this);
    line->Caption = "-";
    PopupMenu1->Items->Add(line);
    mnuQuit = item("&Quit", &TTrayForm::QuitClick);

    TrayIcon1 = new TTrayIcon(this);
    TrayIcon1->PopupMenu = PopupMenu1;
    TrayIcon1->OnClick = [this](TObject *sender) { OpenMonitorClick(sender); };
    // Until the first tick, as the window says before its first look.
    Show(TTrayState::NoDevice, "Looking for a USB Audio device", {});
    TrayIcon1->Visible = true;
}

void TTrayForm::Timer1Timer(TObject * /*Sender*/)
{
    Timer1->Interval = cycle_.Tick();
    const TSupportedDevice *device = nullptr;
    const TStatusSnapshot *status = nullptr;
    TStatusSnapshot read = {};
    if (Device.IsConnected()) {
        device = &SupportedDevices[cycle_.Row()];
        // Not all four read: a reading mixed with none, shown as the window greys its lines.
        if (ReadStatusRegisters(read) == kAllStatusRegisters)
            status = &read;
    }
    const std::string reading = ReadingPhrase(device, status, TPhraseFor::Eye);
    const bool pathDue = pathCadence_.Due(reading);
    // The way to the device is judged only beside a reading of it.
    if (status == nullptr || TrayPlatform->host == nullptr)
        path_ = {};
    else if (pathDue)
        path_ = SignalPathOf(TrayPlatform->host->Read(device->hardwareId), MeaningOf(read), device->name);
    Show(TrayStateOf(device, status), reading, path_);
    if (mnuNotify->Checked && notices_.Due(reading_, NowMs()))
        Tell(reading_, bfInfo);
}

void TTrayForm::Show(TTrayState state, const std::string &reading, const TSignalPath &path)
{
    reading_ = reading;
    // The layer leaves what did not change alone, so an unchanged refresh redraws nothing; the
    // state is compared here all the same, since the layer's look compares every size's pixels.
    if (int(state) != shown_) {
        TrayIcon1->Icon->Assign(IconFor(state));
        shown_ = int(state);
    }
    TrayIcon1->Hint = TrayHint(reading, &path);
}

const TIcon &TTrayForm::IconFor(TTrayState state)
{
    std::unique_ptr<TIcon> &icon = icons_[std::size_t(state)];
    if (icon == nullptr) {
        icon = std::make_unique<TIcon>();
        for (int size : kTrayIconSizes)
            icon->AddSize(size, size, DrawTrayIcon(state, size));
    }
    return *icon;
}

void TTrayForm::Tell(const String &text, TBalloonFlags flags)
{
    TrayIcon1->BalloonTitle = kNoticeTitle;
    TrayIcon1->BalloonHint = text;
    TrayIcon1->BalloonFlags = flags;
    TrayIcon1->ShowBalloonHint();
}

void TTrayForm::OpenMonitorClick(TObject * /*Sender*/)
{
    std::string whyNot;
    if (!TrayPlatform->openMonitor(whyNot))
        Tell(whyNot, bfError);
}

void TTrayForm::NotifyClick(TObject * /*Sender*/)
{
    // What the icon shows now is what the user has seen: the next change is the first notice.
    if (mnuNotify->Checked)
        notices_.Begin(reading_);
}

void TTrayForm::StartAtLoginClick(TObject * /*Sender*/)
{
    std::string whyNot;
    if (!TrayPlatform->setStartAtLogin(mnuStartAtLogin->Checked, whyNot))
        Tell(whyNot, bfError);
    // What the menu shows is what is so, whether or not the change could be made.
    mnuStartAtLogin->Checked = TrayPlatform->startsAtLogin();
}

void TTrayForm::PopupMenu1Popup(TObject * /*Sender*/)
{
    // The entry may have been made or removed since, by hand or by another copy of the program.
    mnuStartAtLogin->Checked = TrayPlatform->startsAtLogin();
}

void TTrayForm::QuitClick(TObject * /*Sender*/)
{
    Application->Terminate();
}

int TrayMain(const TTrayPlatform &platform)
{
    TrayPlatform = &platform;
    return GuardedMain([] {
        Application->Initialize();
        if (!TTrayIcon::HostAvailable()) {
            TrayPlatform->noNotificationArea();
            return 1;
        }
        // It lives in the notification area: the form only holds the timer and the icon.
        Application->ShowMainForm = false;
        Application->CreateForm(__classid(TTrayForm), &TrayForm);
        Application->Run();
        return 0;
    });
}

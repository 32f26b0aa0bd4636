#include "Unit1.h"

#include "SupportedModels.h"

#include <vcl/Resources.h>

USERESOURCES(qelt);

const TSupportedDevice SupportedDevices[3] = {
    {QELT_FRAGMENT_ALPHA, "Alpha"},
    {QELT_FRAGMENT_BETA, "Beta"},
    {QELT_FRAGMENT_GAMMA, "Gamma"},
};

BYTE currentRow = 0;

const String WindowTitle = "Qelt USB Audio Infomation V1.2";

TStatusSnapshot StatusSnapshot = {0, 0, 0, 0};

const char *const PlayStateTexts[2] = {"Playing", "Mute"};
const char *const FormatTexts[2] = {"PCM", "DSD"};
const char *const BitDepthTexts[3] = {"16 bits", "24 bits", "32 bits"};
#define QELT_NO_RATE "        "
const char *const RateTexts[2][16] = {
    {"44.1KHz ", "48KHz   ", "88.2KHz ", "96KHz   ", "176.4KHz", "192KHz  ", "352.8KHz", "384KHz  ",
     "705.6KHz", "768KHz  ", QELT_NO_RATE, QELT_NO_RATE, QELT_NO_RATE, QELT_NO_RATE, QELT_NO_RATE, QELT_NO_RATE},
    // Codes 0 to 3 are DSD carried over PCM frames, 8 to 11 native DSD.
    {"DoP  64 ", "DoP 128 ", "DoP 256 ", "DoP 512 ", QELT_NO_RATE, QELT_NO_RATE, QELT_NO_RATE, QELT_NO_RATE,
     "DSD  64 ", "DSD 128 ", "DSD 256 ", "DSD 512 ", QELT_NO_RATE, QELT_NO_RATE, QELT_NO_RATE, QELT_NO_RATE},
};
#undef QELT_NO_RATE

namespace {

const WORD kResetRegister = 0x00;
const WORD kRateRegister = 0xA4;
const WORD kRegisterA5 = 0xA5;
const WORD kFlagsRegister = 0xA6;
const WORD kBitDepthRegister = 0xA7;

const BYTE kFlagStream = 0x01;
const BYTE kFlagDsd = 0x02;
const BYTE kFlagMuted = 0x04;

// A failed read leaves its byte as the last refresh had it. Returns whether any of the four reads
// got through: with none, the snapshot holds nothing of this refresh.
bool ReadStatus()
{
    Device.Open();
    WriteRegister(kResetRegister, 0);
    bool read = ReadRegister(kRateRegister, StatusSnapshot.rateCode);
    read |= ReadRegister(kRegisterA5, StatusSnapshot.registerA5);
    read |= ReadRegister(kFlagsRegister, StatusSnapshot.statusFlags);
    read |= ReadRegister(kBitDepthRegister, StatusSnapshot.bitDepthCode);
    Device.Close();
    return read;
}

// Only three depths exist; code 3 names none, so it shows nothing rather than reading past the table.
const char *BitDepthText(BYTE code)
{
    const unsigned index = code & 3;
    return index < sizeof BitDepthTexts / sizeof BitDepthTexts[0] ? BitDepthTexts[index] : "";
}

} // namespace

TForm1 *Form1;

TForm1::TForm1(TComponent *Owner) : TForm(Owner) {}

void TForm1::Publish(TPublisher &Published)
{
    Published.ClassName("TForm1");
    Published.Field("lblDetectDevice", lblDetectDevice);
    Published.Field("lblMute", lblMute);
    Published.Field("lblCurrentFormat1", lblCurrentFormat1);
    Published.Field("lblCurrentFreq1", lblCurrentFreq1);
    Published.Field("lblCurrentBit1", lblCurrentBit1);
    Published.Field("Image1", Image1);
    Published.Field("btnUpdateStatus", btnUpdateStatus);
    Published.Field("Timer1", Timer1);
    Published.Method("FormCreate", &TForm1::FormCreate);
    Published.Method("FormClose", &TForm1::FormClose);
    Published.Method("Timer1Timer", &TForm1::Timer1Timer);
    Published.Method("btnUpdateStatusClick", &TForm1::btnUpdateStatusClick);
}

void TForm1::FormCreate(TObject * /*Sender*/)
{
    Caption = WindowTitle;
    lblDetectDevice->Caption = "";
}

void TForm1::FormClose(TObject * /*Sender*/, TCloseAction & /*Action*/)
{
    if (Device.IsConnected())
        Device.Close();
}

void TForm1::Timer1Timer(TObject * /*Sender*/)
{
    if (Device.IsConnected()) {
        Timer1->Interval = 1000;
        Device.RefreshPresence();
    } else {
        Timer1->Interval = 300;
        Device.SetKsMode(true);
        // Advanced before use: the first row tried after start is row 1.
        currentRow++;
        if (currentRow >= 3)
            currentRow = 0;
        Device.SetHardwareId(SupportedDevices[currentRow].hardwareId);
        Device.Detect();
    }
    btnUpdateStatusClick(this);
}

void TForm1::btnUpdateStatusClick(TObject * /*Sender*/)
{
    if (Device.IsConnected()) {
        lblDetectDevice->Font->Color = clBlue;
        String name;
        name.sprintf("%s", SupportedDevices[currentRow].name);
        lblDetectDevice->Caption = name + " Audio device is available";

        // Nothing read (the open failed, or the device answered none of the reads): an earlier
        // reading is not shown as the current one.
        if (ReadStatus())
            ShowStatus();
        else
            GreyStatus();
    } else {
        lblDetectDevice->Font->Color = clWindowText;
        lblDetectDevice->Caption = "No USB Audio device";
        GreyStatus();
    }
}

void TForm1::GreyStatus()
{
    lblMute->Enabled = false;
    lblCurrentFormat1->Enabled = false;
    lblCurrentFreq1->Enabled = false;
    lblCurrentBit1->Enabled = false;
}

void TForm1::ShowStatus()
{
    const BYTE flags = StatusSnapshot.statusFlags;
    if (!(flags & kFlagStream)) {
        GreyStatus();
        return;
    }
    lblMute->Enabled = true;
    if (flags & kFlagMuted) {
        lblMute->Caption = PlayStateTexts[1];
        lblCurrentFormat1->Enabled = false;
        lblCurrentFreq1->Enabled = false;
        lblCurrentBit1->Enabled = false;
        return;
    }
    lblMute->Caption = PlayStateTexts[0];
    lblCurrentFormat1->Enabled = true;
    lblCurrentFreq1->Enabled = true;
    lblCurrentBit1->Enabled = true;
    const unsigned rate = StatusSnapshot.rateCode & 0x0F;
    if (flags & kFlagDsd) {
        lblCurrentFormat1->Caption = FormatTexts[1];
        lblCurrentFreq1->Caption = RateTexts[1][rate];
        lblCurrentBit1->Caption = "";
    } else {
        lblCurrentFormat1->Caption = FormatTexts[0];
        lblCurrentFreq1->Caption = RateTexts[0][rate];
        lblCurrentBit1->Caption = BitDepthText(StatusSnapshot.bitDepthCode);
    }
}

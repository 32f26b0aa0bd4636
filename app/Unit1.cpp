#include "Unit1.h"

#include <vcl/Resources.h>

#include <string>

USERESOURCES(qelt);

BYTE currentRow = 0;

const String WindowTitle = "Qelt USB Audio Infomation V1.2";

TStatusSnapshot StatusSnapshot = {0, 0, 0, 0};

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
    // A screen reader reads each line by its name: the rate in words, not its abbreviated unit.
    for (TLabel *line : {lblMute, lblCurrentFormat1, lblCurrentFreq1, lblCurrentBit1})
        line->OnAccessibleText = [](TObject *, String &Text) { Text = SpokenLine(Text.c_str()); };
    // Until the first tick the status lines show their layout's texts, which no device said.
    Reading = "Looking for a USB Audio device";
}

void TForm1::FormClose(TObject * /*Sender*/, TCloseAction & /*Action*/)
{
    if (Device.IsConnected())
        Device.Close();
}

void TForm1::Timer1Timer(TObject * /*Sender*/)
{
    if (Device.IsConnected()) {
        Timer1->Interval = kConnectedIntervalMs;
        Device.RefreshPresence();
    } else {
        Timer1->Interval = kSearchIntervalMs;
        Device.SetKsMode(true);
        // Advanced before use, wrapping at the table's end: the first row tried after start is row 1.
        currentRow = NextSearchRow(currentRow);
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
        lblDetectDevice->Caption = name + DevicePresentText;

        // Not all four read (the open failed, or a read did, and since a timeout ends the refresh
        // so did those after it): the snapshot mixes this refresh with an earlier one, so no line
        // is shown as current. A failed byte still keeps its value.
        const bool read = ReadStatusRegisters(StatusSnapshot) == kAllStatusRegisters;
        if (read)
            ShowStatus();
        else
            GreyStatus();
        SayReading(read);
    } else {
        lblDetectDevice->Font->Color = clWindowText;
        lblDetectDevice->Caption = NoDeviceText;
        GreyStatus();
        SayReading(false);
    }
}

// What a screen reader says of the window, in one phrase: the presence line and, while connected,
// the status as a person says it ("176.4 kilohertz", not "176.4KHz"); greyed lines are not said.
void TForm1::SayReading(bool read)
{
    const bool connected = Device.IsConnected();
    TSaid now = {};
    if (connected)
        now = {true, currentRow, read, read ? StatusSnapshot : TStatusSnapshot{}};
    const TStatusSnapshot &a = now.snapshot, &b = said_.snapshot;
    if (saidOnce_ && now.connected == said_.connected && now.row == said_.row && now.read == said_.read &&
        a.rateCode == b.rateCode && a.statusFlags == b.statusFlags && a.bitDepthCode == b.bitDepthCode)
        return;
    said_ = now;
    saidOnce_ = true;
    Reading = ReadingPhrase(connected ? &SupportedDevices[currentRow] : nullptr, read ? &StatusSnapshot : nullptr,
                            TPhraseFor::Ear);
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
    const TStatusLines lines = StatusLinesFor(StatusSnapshot);
    TLabel *const labels[4] = {lblMute, lblCurrentFormat1, lblCurrentFreq1, lblCurrentBit1};
    for (int i = 0; i < 4; ++i) {
        if (lines.caption[i] != nullptr)
            labels[i]->Caption = lines.caption[i];
        labels[i]->Enabled = lines.enabled[i];
    }
}

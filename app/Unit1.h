// The main window: presence line, status labels, logo, and the timer that polls for a supported device.
#pragma once

#include <vcl.h>

#include "TolvaneUsb.h"

class TForm1 : public TForm {
__published:
    TLabel *lblDetectDevice = nullptr;
    TLabel *lblMute = nullptr;
    TLabel *lblCurrentFormat1 = nullptr;
    TLabel *lblCurrentFreq1 = nullptr;
    TLabel *lblCurrentBit1 = nullptr;
    TImage *Image1 = nullptr;
    TButton *btnUpdateStatus = nullptr;
    TTimer *Timer1 = nullptr;
    void FormCreate(TObject *Sender);
    void FormClose(TObject *Sender, TCloseAction &Action);
    void Timer1Timer(TObject *Sender);
    void btnUpdateStatusClick(TObject *Sender);

public:
    explicit TForm1(TComponent *Owner);
    void Publish(TPublisher &Published) override;

private:
    void ShowStatus();
    void GreyStatus();
};

struct TSupportedDevice {
    char hardwareId[20];
    char name[20];
};

extern const TSupportedDevice SupportedDevices[3];

// The device's status registers as the last refresh read them; zero until a read succeeds.
struct TStatusSnapshot {
    BYTE rateCode;     // register 0xA4: low four bits index the rate texts
    BYTE registerA5;   // register 0xA5: read at every refresh, not shown
    BYTE statusFlags;  // register 0xA6: bit 0 a stream, bit 1 DSD, bit 2 muted
    BYTE bitDepthCode; // register 0xA7: low two bits index the bit-depth texts
};
extern TStatusSnapshot StatusSnapshot;

extern const char *const PlayStateTexts[2];
extern const char *const FormatTexts[2];
extern const char *const BitDepthTexts[3];
extern const char *const RateTexts[2][16]; // [0] PCM, [1] DSD
extern BYTE currentRow;
extern const String WindowTitle;
extern TForm1 *Form1;

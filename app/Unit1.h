// The main window: presence line, status labels, logo, and the timer that polls for a supported device.
#pragma once

#include <vcl.h>

#include "StatusLines.h"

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
    void SayReading(bool read);

    // What the reading was last made of: it is made again only when one of these changed.
    struct TSaid {
        bool connected;
        BYTE row;
        bool read;
        TStatusSnapshot snapshot;
    };
    TSaid said_ = {};
    bool saidOnce_ = false;
};

// The device's status registers as the last refresh read them; zero until a read succeeds.
extern TStatusSnapshot StatusSnapshot;
extern BYTE currentRow;
extern const String WindowTitle;
extern TForm1 *Form1;

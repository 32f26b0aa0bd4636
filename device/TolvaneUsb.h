// The one handle on the USB audio device: finds its interface, checks the driver answers,
// opens and closes it, and sends vendor control requests through it.
#pragma once

#include "win32api.h"

class TolvaneUsb {
public:
    TolvaneUsb();
    virtual ~TolvaneUsb();

    virtual bool Detect();
    virtual bool RefreshPresence();
    virtual bool IsConnected();

    void SetKsMode(bool ks);
    void SetHardwareId(const char *id);
    bool Probe();
    bool Open();
    void Close();
    bool ControlRequest(BYTE requestType, BYTE request, WORD value, WORD index, BYTE *data, DWORD length);

private:
    template <class OnMatch> void Enumerate(OnMatch onMatch);

    bool connected;
    bool ksMode;
    char devicePath[512];
    char hardwareId[50];
    HANDLE handle;
};

// The process's one device object.
extern TolvaneUsb Device;

bool ReadRegister(WORD reg, BYTE &value);
bool WriteRegister(WORD reg, BYTE value);

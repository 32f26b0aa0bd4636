#include "TolvaneUsb.h"

namespace {

const BYTE kReadRegisterType = 0xC3;  // device to host, vendor, recipient other
const BYTE kWriteRegisterType = 0x43; // host to device, vendor, recipient other
const BYTE kReadRegisterRequest = 0x91;
const BYTE kWriteRegisterRequest = 0x90;

} // namespace

bool ReadRegister(WORD reg, BYTE &value)
{
    return Device.ControlRequest(kReadRegisterType, kReadRegisterRequest, 0, reg, &value, 1);
}

bool WriteRegister(WORD reg, BYTE value)
{
    return Device.ControlRequest(kWriteRegisterType, kWriteRegisterRequest, 0, reg, &value, 1);
}

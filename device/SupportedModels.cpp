#include "SupportedModels.h"

namespace {

// A model is one row here.
constexpr TSupportedDevice kRows[] = {
    SupportedDevice(QELT_VENDOR_ID, QELT_PRODUCT_ID_ALPHA, "Alpha"),
    SupportedDevice(QELT_VENDOR_ID, QELT_PRODUCT_ID_BETA, "Beta"),
    SupportedDevice(QELT_VENDOR_ID, QELT_PRODUCT_ID_GAMMA, "Gamma"),
};

} // namespace

// Constant-initialised: the device object takes row 0's fragment before main.
constinit const std::span<const TSupportedDevice> SupportedDevices = kRows;

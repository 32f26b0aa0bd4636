// The models the driver stand-in serves on Linux: the supported ones, from their one header.
#pragma once

#include "SupportedModels.h"
#include "tolvane_driver.h"

#include <vector>

inline std::vector<qelt::driver::UsbModel> ServedModels()
{
    return {{QELT_VENDOR_ID, QELT_PRODUCT_ID_ALPHA},
            {QELT_VENDOR_ID, QELT_PRODUCT_ID_BETA},
            {QELT_VENDOR_ID, QELT_PRODUCT_ID_GAMMA}};
}

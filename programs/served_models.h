// The models the driver stand-in serves on Linux: the supported ones, from their one table.
#pragma once

#include "SupportedModels.h"
#include "tolvane_driver.h"

#include <vector>

inline std::vector<qelt::driver::UsbModel> ServedModels()
{
    std::vector<qelt::driver::UsbModel> models;
    for (const TSupportedDevice &model : SupportedDevices)
        models.push_back({model.vendorId, model.productId});
    return models;
}

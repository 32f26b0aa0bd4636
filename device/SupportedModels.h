// USB IDs of the three supported models: one vendor, three products. Every other place
// (the device table, the driver's served list, the udev rule) takes them from here.
#pragma once

#define QELT_VENDOR_ID 0x7a51
#define QELT_PRODUCT_ID_ALPHA 0x1001
#define QELT_PRODUCT_ID_BETA 0x1002
#define QELT_PRODUCT_ID_GAMMA 0x1003

// Hardware-ID fragments as they appear in device interface paths.
#define QELT_FRAGMENT_ALPHA "vid_7a51&pid_1001"
#define QELT_FRAGMENT_BETA "vid_7a51&pid_1002"
#define QELT_FRAGMENT_GAMMA "vid_7a51&pid_1003"

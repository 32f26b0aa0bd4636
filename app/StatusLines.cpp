#include "StatusLines.h"

#include "SupportedModels.h"

namespace {

// A fragment is "vid_" and "&pid_", each followed by the four lower-case hex digits of its ID: the
// texts and the numbers of SupportedModels.h must name the same models.
constexpr bool NamesIds(const char *fragment, unsigned vendorId, unsigned productId)
{
    const char form[] = "vid_0000&pid_0000";
    const char digits[] = "0123456789abcdef";
    for (int i = 0; i < 17; ++i) {
        char want = form[i];
        if (i >= 4 && i < 8)
            want = digits[(vendorId >> (4 * (7 - i))) & 0xF];
        else if (i >= 13)
            want = digits[(productId >> (4 * (16 - i))) & 0xF];
        if (fragment[i] != want)
            return false;
    }
    return fragment[17] == '\0';
}

static_assert(NamesIds(QELT_FRAGMENT_ALPHA, QELT_VENDOR_ID, QELT_PRODUCT_ID_ALPHA));
static_assert(NamesIds(QELT_FRAGMENT_BETA, QELT_VENDOR_ID, QELT_PRODUCT_ID_BETA));
static_assert(NamesIds(QELT_FRAGMENT_GAMMA, QELT_VENDOR_ID, QELT_PRODUCT_ID_GAMMA));
static_assert(!NamesIds(QELT_FRAGMENT_GAMMA, QELT_VENDOR_ID, QELT_PRODUCT_ID_BETA));

} // namespace

const TSupportedDevice SupportedDevices[3] = {
    {QELT_FRAGMENT_ALPHA, "Alpha"},
    {QELT_FRAGMENT_BETA, "Beta"},
    {QELT_FRAGMENT_GAMMA, "Gamma"},
};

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

// Only three depths exist; code 3 names none, so it shows nothing rather than reading past the table.
const char *BitDepthText(BYTE code)
{
    const unsigned index = code & 3;
    return index < sizeof BitDepthTexts / sizeof BitDepthTexts[0] ? BitDepthTexts[index] : "";
}

} // namespace

unsigned ReadStatusRegisters(TStatusSnapshot &snapshot, DWORD *whyNot)
{
    DWORD error = ERROR_SUCCESS;
    if (!Device.Open())
        error = GetLastError();
    // The reset's result is not looked at: the reads say whether the device answered.
    WriteRegister(kResetRegister, 0);
    BYTE *const bytes[4] = {&snapshot.rateCode, &snapshot.registerA5, &snapshot.statusFlags, &snapshot.bitDepthCode};
    const WORD registers[4] = {kRateRegister, kRegisterA5, kFlagsRegister, kBitDepthRegister};
    unsigned read = 0;
    for (int i = 0; i < 4; ++i) {
        if (ReadRegister(registers[i], *bytes[i]))
            read |= 1u << i;
        else if (error == ERROR_SUCCESS)
            error = GetLastError();
    }
    Device.Close();
    if (whyNot != nullptr)
        *whyNot = error;
    return read;
}

TStatusLines StatusLinesFor(const TStatusSnapshot &snapshot)
{
    const BYTE flags = snapshot.statusFlags;
    if (!(flags & kFlagStream))
        return {{nullptr, nullptr, nullptr, nullptr}, {false, false, false, false}};
    if (flags & kFlagMuted)
        return {{PlayStateTexts[1], nullptr, nullptr, nullptr}, {true, false, false, false}};
    const unsigned rate = snapshot.rateCode & 0x0F;
    if (flags & kFlagDsd)
        return {{PlayStateTexts[0], FormatTexts[1], RateTexts[1][rate], ""}, {true, true, true, true}};
    return {{PlayStateTexts[0], FormatTexts[0], RateTexts[0][rate], BitDepthText(snapshot.bitDepthCode)},
            {true, true, true, true}};
}

// The JPEG decoder on arbitrary bytes: a picture comes out whole, within the size bounds, or not
// at all, with a reason.
#include "fuzz_support.h"

#include <vcl/Jpeg.h>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    vcl::TDecodedImage image;
    image.width = 7; // what a failure must not leave behind
    image.rgb.assign(3, 0xEE);
    std::string error = "stale";
    if (vcl::DecodeJpeg(data, size, image, error)) {
        FUZZ_CHECK(error.empty());
        FUZZ_CHECK(image.width >= 1 && image.width <= vcl::kMaxJpegSide);
        FUZZ_CHECK(image.height >= 1 && image.height <= vcl::kMaxJpegSide);
        FUZZ_CHECK(image.rgb.size() == std::size_t(image.width) * std::size_t(image.height) * 3);
    } else {
        FUZZ_CHECK(!error.empty() && error != "stale");
        FUZZ_CHECK(image.width == 0 && image.height == 0 && image.rgb.empty());
    }
    return 0;
}

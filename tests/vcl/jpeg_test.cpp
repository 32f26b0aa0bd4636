/*
 * Decodes the JPEG fixtures linked in as resources and checks the image size, a few sampled pixels
 * and how bad input is refused. ResourceBytes copies a fixture out, DecodeJpeg turns it into
 * packed RGB, and ExpectNear samples the result. The damaged inputs are mostly cut, garbled or
 * patched copies of the same fixtures. The last test goes through TPicture, where a failure
 * arrives as an exception instead of a false return with an error text.
 */
#include <vcl.h>
#include <vcl/Jpeg.h>
#include <vcl/Resources.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

USERESOURCES(vcl_test);

namespace {

std::vector<unsigned char> ResourceBytes(const char *name)
{
    const TResource *resource = FindResource(name);
    EXPECT_NE(resource, nullptr) << name;
    // EXPECT_NE records the failure but does not leave the function, so null has to be caught here
    // before it is dereferenced.
    if (resource == nullptr)
        return {};
    return std::vector<unsigned char>(resource->Data, resource->Data + resource->Size);
}

void ExpectNear(const TDecodedImage &image, int x, int y, int r, int g, int b)
{
    // Three bytes per pixel, rows without padding: (28, 8) in a 32-wide image starts at (8 * 32 +
    // 28) * 3 = 852.
    const std::uint8_t *p = &image.rgb[(static_cast<std::size_t>(y) * image.width + x) * 3];
    // JPEG is lossy, so an exact match cannot be asked for; 24 steps out of 255 still tell red,
    // blue and grey apart.
    EXPECT_NEAR(p[0], r, 24) << x << "," << y;
    EXPECT_NEAR(p[1], g, 24) << x << "," << y;
    EXPECT_NEAR(p[2], b, 24) << x << "," << y;
}

// Picture fixtures: 32 x 16, red left half, blue right half, baseline and progressive; 16 x 16 grey.
TEST(Jpeg, DecodesBaselineProgressiveAndGrey)
{
    for (const char *name : {"BASELINE", "PROGRESSIVE"}) {
        SCOPED_TRACE(name);
        const auto bytes = ResourceBytes(name);
        TDecodedImage image;
        std::string error;
        ASSERT_TRUE(DecodeJpeg(bytes.data(), bytes.size(), image, error)) << error;
        ASSERT_EQ(image.width, 32);
        ASSERT_EQ(image.height, 16);
        ASSERT_EQ(image.rgb.size(), 32u * 16u * 3u);
        // Both samples lie well away from the colour edge at x = 16, where compression smears the
        // halves into each other.
        ExpectNear(image, 4, 8, 255, 0, 0);
        ExpectNear(image, 28, 8, 0, 0, 255);
    }
    const auto grey = ResourceBytes("GRAY");
    TDecodedImage image;
    std::string error;
    ASSERT_TRUE(DecodeJpeg(grey.data(), grey.size(), image, error)) << error;
    ExpectNear(image, 8, 8, 128, 128, 128);
}

std::vector<unsigned char> ForgedSize(std::vector<unsigned char> jpeg, unsigned width, unsigned height)
{
    // Start of frame: FF C0 (baseline) or FF C2, length, precision, height, width.
    for (std::size_t i = 0; i + 8 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) {
            // Both sizes are big-endian: 60000 is 0xEA60 and is stored as EA 60. The loop bound i
            // + 8 < size keeps the last of these four writes inside the vector.
            jpeg[i + 5] = static_cast<unsigned char>(height >> 8);
            jpeg[i + 6] = static_cast<unsigned char>(height);
            jpeg[i + 7] = static_cast<unsigned char>(width >> 8);
            jpeg[i + 8] = static_cast<unsigned char>(width);
            return jpeg;
        }
    ADD_FAILURE() << "no frame header";
    return jpeg;
}

TEST(Jpeg, RejectsBadDataWithoutCrashingOrPrinting)
{
    const auto good = ResourceBytes("BASELINE");
    const auto progressive = ResourceBytes("PROGRESSIVE");
    std::vector<unsigned char> flipped = good;
    // Stops two bytes short, so the end marker survives and the damage must be noticed in the data
    // itself.
    for (std::size_t i = flipped.size() / 2; i < flipped.size() - 2; ++i)
        flipped[i] ^= 0x5A;
    // The cuts need a baseline fixture of at least 60 bytes and a progressive one of at least 100.
    const struct {
        const char *name;
        std::vector<unsigned char> bytes;
    } cases[] = {
        {"empty", {}},
        {"soi only", {0xFF, 0xD8}},
        {"soi eoi", {0xFF, 0xD8, 0xFF, 0xD9}},
        {"png", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 0x0D, 'I', 'H', 'D', 'R'}},
        {"text", {'h', 'e', 'l', 'l', 'o'}},
        {"header cut", std::vector<unsigned char>(good.begin(), good.begin() + 40)},
        {"scan cut", std::vector<unsigned char>(good.begin(), good.end() - 60)},
        {"progressive cut", std::vector<unsigned char>(progressive.begin(), progressive.end() - 100)},
        {"scan garbled", flipped},
        {"huge size", ForgedSize(good, 60000, 60000)},
        {"zero width", ForgedSize(good, 0, 16)},
    };
    // The decoder must report through the error string only. Failure messages of gtest go to
    // stdout and do not disturb the capture.
    testing::internal::CaptureStderr();
    for (const auto &bad : cases) {
        TDecodedImage image;
        std::string error;
        EXPECT_FALSE(DecodeJpeg(bad.bytes.data(), bad.bytes.size(), image, error)) << bad.name;
        EXPECT_FALSE(error.empty()) << bad.name;
        // A refused image is left empty, even when decoding had already begun, as with the cut
        // scans.
        EXPECT_TRUE(image.rgb.empty()) << bad.name;
        EXPECT_EQ(image.width, 0) << bad.name;
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(Picture, ReportsABadResourceAsAnException)
{
    TPicture picture;
    EXPECT_THROW(picture.LoadFromResourceName("NO SUCH PICTURE"), Exception);
    static const unsigned char notJpeg[] = {'G', 'I', 'F', '8', '9', 'a'};
    try {
        picture.LoadFromJpeg(notJpeg, sizeof notJpeg);
        FAIL() << "accepted";
    } catch (const Exception &e) {
        EXPECT_NE(e.Message.find("Invalid JPEG image"), std::string::npos) << e.Message;
    }
    EXPECT_EQ(picture.Width(), 0);
    // The lower-case name must find the resource that the tests above ask for as BASELINE, and the
    // picture must still be usable after two failed loads.
    picture.LoadFromResourceName("baseline");
    EXPECT_EQ(picture.Width(), 32);
    // Column 32 is one past the last; reading it gives 0 instead of running into the next row.
    EXPECT_EQ(picture.Pixel(32, 0), 0u);
}

} // namespace

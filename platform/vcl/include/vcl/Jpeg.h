/**
 * @file Jpeg.h
 * The picture decoder behind TPicture, through libjpeg's own API. Any
 * problem in the data, also a mere warning such as truncated scan data, is an
 * error: a picture is either decoded whole or not at all.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vcl {

struct TDecodedImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb; ///< width * height * 3 bytes, row after row
};

/** Largest width or height accepted, so a forged header cannot demand a huge buffer. */
inline constexpr int kMaxJpegSide = 8192;

/** Decodes a JPEG; on failure returns false, sets error, and leaves out empty. Writes nothing to stderr. */
bool DecodeJpeg(const unsigned char *data, std::size_t size, TDecodedImage &out, std::string &error);

} // namespace vcl

/*
 * Decodes a JPEG held in memory into tightly packed RGB rows through libjpeg. DecodeJpeg checks
 * the input, owns the decompressor and its error manager, and hands both to Decode, which takes
 * libjpeg's calls in their required order. A fatal libjpeg error jumps back to the setjmp at the
 * top of Decode, so it ends as an ordinary false. The caller gets either a whole picture and true,
 * or an empty picture, false and a text in error.
 */
#include "vcl/Jpeg.h"

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace vcl {
namespace {

// libjpeg only knows a pointer to base. ErrorExit casts that pointer back to the whole struct,
// which works because base is the first member.
struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf escape;
    char message[JMSG_LENGTH_MAX];
};

// libjpeg's default error exit ends the process; this one unwinds to the setjmp in Decode instead.
[[noreturn]] void ErrorExit(j_common_ptr cinfo)
{
    auto *errors = reinterpret_cast<ErrorManager *>(cinfo->err);
    errors->base.format_message(cinfo, errors->message);
    std::longjmp(errors->escape, 1);
}

// The default prints to stderr.
void OutputMessage(j_common_ptr) {}

// Only plain data lives in this frame, so the longjmp skips no destructor.
bool Decode(jpeg_decompress_struct *cinfo, ErrorManager *errors, const unsigned char *data, std::size_t size,
            TDecodedImage *out, std::string *error)
{
    // Returns 0 when first called and 1 when ErrorExit jumps back, by which time the message is
    // filled in. It has to come before the first libjpeg call, since any of them may fail.
    if (setjmp(errors->escape) != 0) {
        *error = errors->message;
        return false;
    }
    jpeg_create_decompress(cinfo);
    jpeg_mem_src(cinfo, data, static_cast<unsigned long>(size));
    if (jpeg_read_header(cinfo, TRUE) != JPEG_HEADER_OK) {
        *error = "no image in the data";
        return false;
    }
    if (cinfo->image_width == 0 || cinfo->image_height == 0 ||
        cinfo->image_width > static_cast<JDIMENSION>(kMaxJpegSide) ||
        cinfo->image_height > static_cast<JDIMENSION>(kMaxJpegSide)) {
        *error = "image size out of range";
        return false;
    }
    cinfo->out_color_space = JCS_RGB;
    jpeg_start_decompress(cinfo);
    if (cinfo->output_components != 3) {
        *error = "unsupported colour format";
        return false;
    }
    // Three bytes a pixel and no padding: a row 100 pixels wide takes 300 bytes, and row 2 starts
    // at byte 600.
    const std::size_t stride = static_cast<std::size_t>(cinfo->output_width) * 3;
    out->rgb.resize(stride * cinfo->output_height);
    // libjpeg advances output_scanline with each row it delivers, so the counter also picks the
    // row's place in the buffer.
    while (cinfo->output_scanline < cinfo->output_height) {
        JSAMPROW row = out->rgb.data() + stride * cinfo->output_scanline;
        if (jpeg_read_scanlines(cinfo, &row, 1) != 1) {
            *error = "image data ends early";
            return false;
        }
    }
    jpeg_finish_decompress(cinfo);
    // libjpeg only warns about corrupt or missing data and fills in the gap; a picture here is whole or rejected.
    if (errors->base.num_warnings != 0) {
        errors->base.format_message(reinterpret_cast<j_common_ptr>(cinfo), errors->message);
        *error = errors->message;
        return false;
    }
    out->width = static_cast<int>(cinfo->output_width);
    out->height = static_cast<int>(cinfo->output_height);
    return true;
}

} // namespace

bool DecodeJpeg(const unsigned char *data, std::size_t size, TDecodedImage &out, std::string &error)
{
    out = TDecodedImage();
    error.clear();
    if (data == nullptr || size == 0) {
        error = "no data";
        return false;
    }
    // Below this limit the size also fits an unsigned long of 32 bits, to which Decode casts it.
    if (size > 0x7FFFFFFF) {
        error = "data too large";
        return false;
    }
    jpeg_decompress_struct cinfo{};
    ErrorManager errors{};
    cinfo.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = ErrorExit;
    errors.base.output_message = OutputMessage;
    const bool decoded = Decode(&cinfo, &errors, data, size, &out, &error);
    // Runs whether decoding succeeded or not, as Decode returns early without freeing anything.
    // The zeroed cinfo keeps this valid even when creating the decompressor failed.
    jpeg_destroy_decompress(&cinfo);
    if (!decoded)
        out = TDecodedImage();
    return decoded;
}

} // namespace vcl

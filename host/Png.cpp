// PNG images: the layer image a scene names, and the frames the tool writes.
#include "Png.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include <png.h>

#include "Files.h"
#include "Host.h"
#include "Limits.h"

namespace skeln {

namespace {

// libpng reports errors by longjmp; the message is kept for the caller's exception.
struct PngReader {
    // Either pointer stays null when libpng cannot create its struct; readPng checks both before
    // any use.
    png_structp png = nullptr;
    png_infop info = nullptr;
    char message[256] = "";
    PngReader() {
        // `this` is registered as the error pointer so the static callback can find this reader's
        // message buffer.
        png = png_create_read_struct(PNG_LIBPNG_VER_STRING, this, &PngReader::error, &PngReader::warning);
        if (png) info = png_create_info_struct(png);
    }
    ~PngReader() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
    PngReader(const PngReader&) = delete;
    PngReader& operator=(const PngReader&) = delete;

    // Copies the text, cut to 255 characters, then longjmps back to the setjmp in readHeader or
    // decode, which then returns false.
    static void error(png_structp png, png_const_charp text) {
        auto* self = static_cast<PngReader*>(png_get_error_ptr(png));
        std::snprintf(self->message, sizeof self->message, "%s", text);
        png_longjmp(png, 1);
    }
    // Warnings are dropped; only errors stop a read.
    static void warning(png_structp, png_const_charp) {}

    // No object with a destructor lives in these frames: a longjmp leaves them.
    bool readHeader(FILE* f, png_uint_32* w, png_uint_32* h) {
        // setjmp returns nonzero only when error() jumps back here.
        if (setjmp(png_jmpbuf(png))) return false;
        png_init_io(png, f);
        png_read_info(png, info);
        *w = png_get_image_width(png, info);
        *h = png_get_image_height(png, info);
        return true;
    }

    // Every colour type and bit depth into 8-bit alpha, red, green, blue (PF_Pixel's
    // order), the samples as stored: no gamma or colour-space conversion, 16-bit
    // samples scaled with rounding (v * 255 / 65535).
    bool decode(png_bytepp rows, size_t rowBytes) {
        if (setjmp(png_jmpbuf(png))) return false;
        const int colourType = png_get_color_type(png, info);
        const int depth = png_get_bit_depth(png, info);
        const bool transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
        // Transform order: palette to RGB, low-depth gray to 8 bits, tRNS to a real alpha channel,
        // 16 bits to 8, gray to RGB, then alpha moved to the front or an opaque 0xFF filler added
        // before, so every pixel ends as 4 bytes A, R, G, B.
        if (colourType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
        if (colourType == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
        if (transparency) png_set_tRNS_to_alpha(png);
        if (depth == 16) png_set_scale_16(png);
        if (!(colourType & PNG_COLOR_MASK_COLOR)) png_set_gray_to_rgb(png);
        if ((colourType & PNG_COLOR_MASK_ALPHA) || transparency)
            png_set_swap_alpha(png);
        else
            png_set_filler(png, 0xFF, PNG_FILLER_BEFORE);
        // Lets png_read_image assemble interlaced images into complete rows.
        png_set_interlace_handling(png);
        png_read_update_info(png, info);
        // After the transforms each row must be exactly w*4 bytes; otherwise the decoder would
        // write past the pixel rows.
        if (png_get_rowbytes(png, info) != rowBytes) png_error(png, "unexpected row size after conversion");
        png_read_image(png, rows);
        return true;
    }
};

}  // namespace

std::vector<PF_Pixel> readPng(const std::string& path, int* width, int* height, int wantWidth, int wantHeight) {
    FilePtr f = openRegularFile(path, "the image");
    PngReader reader;
    // Failure to create libpng's structs is treated as running out of memory.
    if (!reader.png || !reader.info) throw std::bad_alloc();
    png_uint_32 w = 0, h = 0;
    if (!reader.readHeader(f.get(), &w, &h)) throw HostError(path + ": not a readable PNG image: " + reader.message);
    // The header's size is checked before a pixel is decoded: a small file may claim a huge image.
    if (w == 0 || h == 0 || w > unsigned(limits::kMaxImageSize) || h > unsigned(limits::kMaxImageSize))
        throw HostError(path + ": the image's size " + std::to_string(w) + "x" + std::to_string(h) +
                        " is outside 1..30000");
    // A wanted width above zero switches the check on; the wanted height is compared only then.
    if (wantWidth > 0 && (w != unsigned(wantWidth) || h != unsigned(wantHeight)))
        throw HostError(path + " is " + std::to_string(w) + "x" + std::to_string(h) + ", the scene is " +
                        std::to_string(wantWidth) + "x" + std::to_string(wantHeight));
    // Both sides are capped by kMaxImageSize, so w*h is computed in size_t before allocating.
    std::vector<PF_Pixel> pixels(size_t(w) * h);
    std::vector<png_bytep> rows(h);
    // Row y points at pixel y*w of the single buffer, so libpng decodes straight into the returned
    // pixels with no copy.
    for (size_t y = 0; y < h; ++y) rows[y] = reinterpret_cast<png_bytep>(pixels.data() + y * w);
    static_assert(sizeof(PF_Pixel) == 4, "rows are decoded straight into the pixels");
    if (!reader.decode(rows.data(), size_t(w) * 4)) throw HostError(path + ": not a readable PNG image: " + reader.message);
    *width = int(w);
    *height = int(h);
    return pixels;
}

void writePng(const std::string& path, const PF_LayerDef& frame) {
    if (frame.pixel_format != PF_PixelFormat_ARGB32)
        throw HostError(path + ": only 8-bit frames can be written as PNG");
    if (frame.width <= 0 || frame.height <= 0 || !frame.data)
        throw HostError(path + ": cannot write an empty " + std::to_string(frame.width) + "x" +
                        std::to_string(frame.height) + " image");
    // Rows may be padded beyond width*4 bytes but never shorter; a negative rowbytes is refused
    // here too.
    if (frame.rowbytes < frame.width * A_long(sizeof(PF_Pixel)))
        throw HostError(path + ": the frame's rows are shorter than its width");

    const size_t w = size_t(frame.width), h = size_t(frame.height);
    std::vector<uint8_t> rgba(w * h * 4);
    // Copies each row from A,R,G,B to R,G,B,A, packed tightly and without row padding; a
    // 1000-pixel-wide frame with rowbytes 4096 yields 4000 bytes per row.
    for (size_t y = 0; y < h; ++y) {
        const auto* row = reinterpret_cast<const PF_Pixel*>(static_cast<const uint8_t*>(frame.data) +
                                                            ptrdiff_t(frame.rowbytes) * ptrdiff_t(y));
        uint8_t* outRow = rgba.data() + y * w * 4;
        for (size_t x = 0; x < w; ++x) {
            outRow[4 * x] = row[x].red;
            outRow[4 * x + 1] = row[x].green;
            outRow[4 * x + 2] = row[x].blue;
            outRow[4 * x + 3] = row[x].alpha;
        }
    }

    writeFileReplacing(path, "the image", [&](FILE* file) {
        png_image image;
        // libpng's simplified API requires the struct zeroed before the version and size are set.
        std::memset(&image, 0, sizeof image);
        image.version = PNG_IMAGE_VERSION;
        image.width = png_uint_32(w);
        image.height = png_uint_32(h);
        image.format = PNG_FORMAT_RGBA;
        // A zero result means failure, with libpng's text in image.message; the stride is w*4
        // since the buffer is packed.
        if (!png_image_write_to_stdio(&image, file, 0, rgba.data(), png_int_32(w * 4), nullptr))
            throw HostError(path + ": cannot write the image: " + image.message);
    });
}

}  // namespace skeln

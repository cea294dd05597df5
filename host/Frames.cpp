// Host-owned frames and the pixel operations the host offers on them: fill,
// copy and rectangle transfer, in the three pixel formats, with any row stride.
#include <algorithm>
#include <cstring>
#include <limits>

#include "HostInternal.h"
#include "PixelFormats.h"

namespace skeln {

// Allocates the host's frames and carries out the pixel operations the plug-in asks of them: fill,
// copy and rectangle transfer. Pixel sizes come from the format table, and encodePixel turns an
// 8-bit colour into a format's channel bytes. make and remake allocate zeroed storage, and
// describe points the plug-in's PF_LayerDef at it. fillFrame clips its rectangle, then either sets
// one byte value (across the pool, through setBytes, when rows are contiguous) or builds one row
// and copies it. copyFrame and transferRect check both frames with usable, then clip through
// copyBlock.
int pixelSizeOf(PF_PixelFormat format) {
    const PixelFormatInfo* f = findPixelFormat(format);
    return f ? static_cast<int>(f->bytesPerPixel) : 0;
}

// Checked at compile time so that every format's pixel fits fillFrame's kMaxPixelBytes buffer and
// splits into four equal channels, which encodePixel relies on.
constexpr bool everyPixelFits() {
    for (const PixelFormatInfo& f : kPixelFormats)
        if (f.bytesPerPixel > kMaxPixelBytes || f.bytesPerPixel % 4 != 0) return false;
    return true;
}
static_assert(everyPixelFits(), "a pixel is four channels of at most kMaxPixelBytes in all");

// Writes alpha, red, green and blue in that order, each bytesPerPixel / 4 bytes wide, into `out`,
// which needs room for kMaxPixelBytes; returns the bytes written, or 0 for an unknown format.
int encodePixel(const PF_Pixel& c, PF_PixelFormat format, uint8_t* out) {
    const PixelFormatInfo* f = findPixelFormat(format);
    if (!f) return 0;
    const size_t size = f->bytesPerPixel / 4;
    const A_u_char channels[4] = {c.alpha, c.red, c.green, c.blue};
    for (int i = 0; i < 4; ++i) {
        const unsigned v = channels[i];
        uint8_t* at = out + i * size;
        if (f->floatChannels) {
            // Float channels are scaled linearly, so 255 becomes fullChannel and 0 becomes 0.
            const PF_FpShort x = static_cast<PF_FpShort>(v / 255.0 * f->fullChannel);
            std::memcpy(at, &x, sizeof x);
            continue;
        }
        // Rounded to the nearest step of the wider range.
        const uint32_t full = static_cast<uint32_t>(f->fullChannel);
        // Adding 127 before dividing rounds to nearest: with v = 128 and a full of 1000, (128000 +
        // 127) / 255 = 502, where the exact value is 501.96.
        const uint32_t x = (v * full + 127) / 255;
        if (size == 1) *at = static_cast<uint8_t>(x);
        if (size == 2) {
            const uint16_t x16 = static_cast<uint16_t>(x);
            std::memcpy(at, &x16, sizeof x16);
        }
        if (size == 4) std::memcpy(at, &x, sizeof x);
    }
    return static_cast<int>(f->bytesPerPixel);
}

// What the plug-in sees of a frame, all of it set afresh.
static void describe(Frame& frame, int width, int height, PF_PixelFormat format, int64_t rowBytes) {
    PF_LayerDef& def = frame.def;
    def = PF_LayerDef{};
    def.host_private = &frame;
    def.data = frame.storage.empty() ? nullptr : frame.storage.data();
    def.rowbytes = static_cast<A_long>(rowBytes);
    def.width = width;
    def.height = height;
    def.extent_hint = {0, 0, width, height};
    def.pixel_format = format;
    def.pix_aspect_ratio = {1, 1};
}

// Throws HostError for an unknown format, a negative size or padding, or a row longer than A_long
// holds. With a pixel size of 4, width 100 and 8 extra bytes, rows are 408 bytes and storage is
// 408 x height bytes, all zero.
std::unique_ptr<Frame> Frame::make(int width, int height, PF_PixelFormat format, int extraRowBytes) {
    const int size = pixelSizeOf(format);
    if (size == 0) throw HostError("unknown pixel format " + std::to_string(format));
    if (width < 0 || height < 0 || extraRowBytes < 0)
        throw HostError("bad frame size " + std::to_string(width) + "x" + std::to_string(height));
    const int64_t rowBytes = static_cast<int64_t>(width) * size + extraRowBytes;
    if (rowBytes > std::numeric_limits<A_long>::max()) throw HostError("frame too wide");
    auto frame = std::make_unique<Frame>();
    frame->storage.assign(static_cast<size_t>(rowBytes) * static_cast<size_t>(height), 0);
    describe(*frame, width, height, format, rowBytes);
    return frame;
}

// A null frame, bad arguments or any difference in size, format, stride or storage length gives a
// fresh zeroed frame from make (which throws on bad arguments) and a false result.
bool Frame::remake(std::unique_ptr<Frame>& frame, int width, int height, PF_PixelFormat format, int extraRowBytes) {
    const int size = pixelSizeOf(format);
    const bool same = frame && size != 0 && width >= 0 && height >= 0 && extraRowBytes >= 0 &&
                      frame->def.width == width && frame->def.height == height && frame->def.pixel_format == format &&
                      static_cast<int64_t>(frame->def.rowbytes) == static_cast<int64_t>(width) * size + extraRowBytes &&
                      frame->storage.size() == static_cast<size_t>(frame->def.rowbytes) * static_cast<size_t>(height);
    if (!same) {
        frame = make(width, height, format, extraRowBytes);
        return false;
    }
    // Pages already mapped are much faster to write than fresh ones to fault in.
    describe(*frame, width, height, format, frame->def.rowbytes);
    return true;
}

namespace {

// A big frame's bytes are set on the pool: one thread alone cannot keep the
// memory busy. Pieces are whole cache lines, large enough to be worth a hand-off.
constexpr size_t kSetPiece = size_t{256} << 10;

// Runs on one thread without a pool, with fewer than two participants, or below two pieces (512
// KiB). Otherwise 600 KiB, for example, becomes ceil(600 / 256) = 3 pieces, the last one 88 KiB
// long.
void setBytes(uint8_t* at, int value, size_t size, ThreadPool* pool) {
    if (!pool || pool->participants() < 2 || size < 2 * kSetPiece) {
        std::memset(at, value, size);
        return;
    }
    const int64_t pieces = static_cast<int64_t>((size + kSetPiece - 1) / kSetPiece);
    pool->parallelFor(pieces, [&](int, int64_t i) {
        const size_t begin = static_cast<size_t>(i) * kSetPiece;
        std::memset(at + begin, value, std::min(kSetPiece, size - begin));
        return 0;
    });
}

}  // namespace

// Zeroes the row padding too, since the whole storage is set.
void clearFrame(Frame& frame, ThreadPool* pool) {
    if (!frame.storage.empty()) setBytes(frame.storage.data(), 0, frame.storage.size(), pool);
}

// True when a fill would leave every pixel zero: a null or all-zero colour encodes to zero bytes
// in each format, and a null rectangle or one covering the world reaches every pixel. `world` is
// only read when `rect` is given.
bool clearsWholeFrame(const PF_Pixel* color, const PF_Rect* rect, const PF_LayerDef* world) {
    const bool black = !color || (color->alpha == 0 && color->red == 0 && color->green == 0 && color->blue == 0);
    const bool whole =
        !rect || (rect->left <= 0 && rect->top <= 0 && rect->right >= world->width && rect->bottom >= world->height);
    return black && whole;
}

int Frame::pixelSize() const { return pixelSizeOf(def.pixel_format); }

namespace {

// A frame with zero width or height needs no data; otherwise it needs data and at least one full
// row of bytes per row, which also rejects a negative stride.
bool usable(const PF_LayerDef* world) {
    if (!world || world->width < 0 || world->height < 0 || pixelSizeOf(world->pixel_format) == 0) return false;
    if (world->width > 0 && world->height > 0) {
        if (!world->data) return false;
        if (world->rowbytes < world->width * pixelSizeOf(world->pixel_format)) return false;
    }
    return true;
}

// Nothing is bounds-checked here: callers clip their coordinates first.
uint8_t* pixelAt(const PF_LayerDef* world, int x, int y) {
    return static_cast<uint8_t*>(world->data) + static_cast<ptrdiff_t>(world->rowbytes) * y +
           static_cast<ptrdiff_t>(x) * pixelSizeOf(world->pixel_format);
}

}  // namespace

PF_Err fillFrame(const PF_Pixel* color, const PF_Rect* rect, PF_LayerDef* world, ThreadPool* pool) {
    if (!usable(world)) return PF_Err_BAD_CALLBACK_PARAM;
    // A null rectangle means the whole frame; after clipping, an empty or inverted rectangle fills
    // nothing and still succeeds.
    PF_Rect r = rect ? *rect : PF_Rect{0, 0, world->width, world->height};
    r.left = std::max<A_long>(r.left, 0);
    r.top = std::max<A_long>(r.top, 0);
    r.right = std::min<A_long>(r.right, world->width);
    r.bottom = std::min<A_long>(r.bottom, world->height);
    if (r.left >= r.right || r.top >= r.bottom) return PF_Err_NONE;

    uint8_t bytes[kMaxPixelBytes];
    // A null colour fills with zero in every channel.
    const int size = encodePixel(color ? *color : PF_Pixel{0, 0, 0, 0}, world->pixel_format, bytes);
    const size_t rowLength = static_cast<size_t>(r.right - r.left) * size;
    // A whole frame is filled on every render: one byte value is set, other
    // pixels are built in one row that the others are copied from.
    uint8_t* first = pixelAt(world, r.left, r.top);
    // When every byte of the encoded pixel is the same, memset fills it. Full-width rows without
    // padding form one run, which setBytes may split across the pool.
    if (std::all_of(bytes, bytes + size, [&](uint8_t b) { return b == bytes[0]; })) {
        if (r.left == 0 && r.right == world->width && static_cast<size_t>(world->rowbytes) == rowLength) {
            setBytes(first, bytes[0], rowLength * static_cast<size_t>(r.bottom - r.top), pool);
        } else {
            for (int y = r.top; y < r.bottom; ++y) std::memset(pixelAt(world, r.left, y), bytes[0], rowLength);
        }
        return PF_Err_NONE;
    }
    std::memcpy(first, bytes, size);
    // Each pass copies the part already filled onto the next part, doubling it: with a 40-byte row
    // and 4-byte pixels, the pass lengths are 4, 8, 16 and finally min(32, 8) = 8.
    for (size_t done = size; done < rowLength; done *= 2)
        std::memcpy(first + done, first, std::min(done, rowLength - done));
    // The later rows are copies of the finished first row.
    for (int y = r.top + 1; y < r.bottom; ++y) std::memcpy(pixelAt(world, r.left, y), first, rowLength);
    return PF_Err_NONE;
}

// Copies a w x h block from (sx, sy) in src to (dx, dy) in dst, leaving out every
// pixel that falls outside either frame.
static void copyBlock(const PF_LayerDef* src, int sx, int sy, PF_LayerDef* dst, int dx, int dy, int w, int h) {
    // The column and row offsets are narrowed to those inside both frames: with sx = -2, dx = 0, w
    // = 10 and a source 5 wide, i0 = 2 and i1 = 7, so 5 columns are copied.
    const int64_t i0 = std::max<int64_t>({0, -static_cast<int64_t>(sx), -static_cast<int64_t>(dx)});
    const int64_t i1 = std::min<int64_t>({w, static_cast<int64_t>(src->width) - sx, static_cast<int64_t>(dst->width) - dx});
    const int64_t j0 = std::max<int64_t>({0, -static_cast<int64_t>(sy), -static_cast<int64_t>(dy)});
    const int64_t j1 = std::min<int64_t>({h, static_cast<int64_t>(src->height) - sy, static_cast<int64_t>(dst->height) - dy});
    if (i0 >= i1 || j0 >= j1) return;
    const size_t bytes = static_cast<size_t>(i1 - i0) * pixelSizeOf(src->pixel_format);
    // memmove keeps a row correct when source and destination share memory and overlap within that
    // row.
    for (int64_t j = j0; j < j1; ++j)
        std::memmove(pixelAt(dst, static_cast<int>(dx + i0), static_cast<int>(dy + j)),
                     pixelAt(src, static_cast<int>(sx + i0), static_cast<int>(sy + j)), bytes);
}

// The formats must match; a null rectangle means the whole frame. A 20x10 source rectangle and a
// 15x30 destination one copy a 15x10 block, clipped to both frames.
PF_Err copyFrame(const PF_LayerDef* src, PF_LayerDef* dst, const PF_Rect* srcRect, const PF_Rect* dstRect) {
    if (!usable(src) || !usable(dst) || src->pixel_format != dst->pixel_format) return PF_Err_BAD_CALLBACK_PARAM;
    const PF_Rect s = srcRect ? *srcRect : PF_Rect{0, 0, src->width, src->height};
    const PF_Rect d = dstRect ? *dstRect : PF_Rect{0, 0, dst->width, dst->height};
    // The host copies without scaling: the smaller of the two rectangles decides the size.
    const int w = std::min(s.right - s.left, d.right - d.left);
    const int h = std::min(s.bottom - s.top, d.bottom - d.top);
    if (w > 0 && h > 0) copyBlock(src, s.left, s.top, dst, d.left, d.top, w, h);
    return PF_Err_NONE;
}

PF_Err transferRect(const PF_Rect* srcRect, const PF_LayerDef* src, const PF_CompositeMode* mode,
                    const PF_MaskWorld* mask, A_long destX, A_long destY, PF_LayerDef* dst) {
    // Only a plain copy without a mask is accepted: other transfer modes, partial opacity or an
    // rgb_only request fail. The block lands with its corner at (destX, destY).
    if (!usable(src) || !usable(dst) || src->pixel_format != dst->pixel_format || !mode)
        return PF_Err_BAD_CALLBACK_PARAM;
    // Only the plain copy is offered: mode 0 at full opacity over all four channels.
    if (mode->xfer != PF_Xfer_COPY || mode->opacity != 255 || mode->rgb_only || mask)
        return PF_Err_BAD_CALLBACK_PARAM;
    const PF_Rect s = srcRect ? *srcRect : PF_Rect{0, 0, src->width, src->height};
    const int w = s.right - s.left, h = s.bottom - s.top;
    if (w > 0 && h > 0) copyBlock(src, s.left, s.top, dst, destX, destY, w, h);
    return PF_Err_NONE;
}

}  // namespace skeln

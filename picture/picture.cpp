#include "picture/picture.h"

#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>

#include "common/diag.h"

namespace {

// Sample blocks carry their size in a small header in front of the cells,
// so that released blocks can be handed out again. A frame loop creates
// and releases pictures of the same few sizes every frame; reusing their
// blocks spares the operating system mapping, faulting in and zeroing tens
// of megabytes per frame. The pool holds only blocks that the pictures of
// one frame had in use at the same time, so memory stays bounded by them.
//
// A block that is known to hold only zeros (the alpha plane of a picture
// made with pcreate_ext_overwrite, which nothing writes) keeps that mark
// while pooled, so it can be handed out as a zero-filled plane again without
// clearing megabytes that are zero already.
struct block_header {
    size_t cells;
    size_t kept_zero;  // 1: every cell is known to be 0
};

constexpr size_t pool_slots = 12;
block_header* block_pool[pool_slots] = {};

int32_t* cells_of(block_header* h) { return reinterpret_cast<int32_t*>(h + 1); }
block_header* header_of(int32_t* cells) { return reinterpret_cast<block_header*>(cells) - 1; }

// A pooled block of `cells` cells, preferring one that is known zero when
// zeros are wanted and one that is not when they are not.
block_header* pooled_block(size_t cells, bool prefer_zero)
{
    block_header** fallback = nullptr;
    for (block_header*& slot : block_pool) {
        if (slot == nullptr || slot->cells != cells) continue;
        if ((slot->kept_zero != 0) == prefer_zero) {
            block_header* h = slot;
            slot = nullptr;
            return h;
        }
        if (fallback == nullptr) fallback = &slot;
    }
    if (fallback == nullptr) return nullptr;
    block_header* h = *fallback;
    *fallback = nullptr;
    return h;
}

// keep_zero: the caller promises never to write the block, so it stays
// known zero after release.
int32_t* take_block(size_t cells, bool zero_fill, bool keep_zero)
{
    block_header* h = pooled_block(cells, zero_fill);
    if (h != nullptr) {
        if (zero_fill && h->kept_zero == 0) std::memset(cells_of(h), 0, cells * sizeof(int32_t));
    } else {
        if (cells > (SIZE_MAX - sizeof(block_header)) / sizeof(int32_t)) alloc_failure_exit();
        size_t bytes = sizeof(block_header) + cells * sizeof(int32_t);
        h = static_cast<block_header*>(zero_fill ? std::calloc(1, bytes) : std::malloc(bytes));
        if (h == nullptr) alloc_failure_exit();
        h->cells = cells;
    }
    h->kept_zero = zero_fill && keep_zero ? 1 : 0;
    return cells_of(h);
}

void give_block(int32_t* cells)
{
    block_header* h = header_of(cells);
    for (block_header*& slot : block_pool) {
        if (slot == nullptr) {
            slot = h;
            return;
        }
    }
    std::free(h);
}

// A plane is one block of cells with an array of row pointers into it: the
// row-pointer addressing every routine relies on, with one allocation per
// plane instead of one per row.
plane_rows alloc_plane(int32_t row_length, int32_t row_count, bool zero_fill, bool keep_zero)
{
    if (row_length < 0) row_length = 0;
    if (row_count < 0) row_count = 0;
    size_t rows = static_cast<size_t>(row_count);
    size_t cols = static_cast<size_t>(row_length);
    auto** plane = static_cast<int32_t**>(std::calloc(rows + 1, sizeof(int32_t*)));
    if (plane == nullptr) alloc_failure_exit();
    // Always take at least one cell so that an empty plane still owns a block.
    size_t cells = rows * cols;
    int32_t* block = take_block(cells > 0 ? cells : 1, zero_fill, keep_zero);
    // Slot 0 keeps the block; the rows the caller sees start at slot 1, so
    // release never depends on the row count or the picture's tags.
    plane[0] = block;
    for (size_t r = 0; r < rows; ++r) plane[r + 1] = block + r * cols;
    return plane + 1;
}

void pfree_plane(plane_rows plane)
{
    if (plane == nullptr) return;
    give_block(plane[-1]);
    std::free(plane - 1);
}

}  // namespace

plane_rows palloc_plane(int32_t row_length, int32_t row_count)
{
    return alloc_plane(row_length, row_count, true, false);
}

namespace {
picture* create_picture(int32_t format, int32_t color_type, int32_t chroma_format, int32_t width,
                        int32_t height, int32_t bits, bool clear_colour_planes)
{
    auto* p = static_cast<picture*>(std::calloc(1, sizeof(picture)));
    if (p == nullptr) alloc_failure_exit();
    p->format = format;
    p->color_type = color_type;
    p->chroma_format = chroma_format;
    p->width = width;
    p->height = height;
    const int32_t L = width * (bits > 32 ? 2 : 1);
    // Slots 0 to 2 may be left uncleared for callers that overwrite them;
    // those callers never write the other slots, which stay known zero.
    auto new_plane = [clear_colour_planes](int slot, int32_t len, int32_t rows) {
        return alloc_plane(len, rows, clear_colour_planes || slot > 2, !clear_colour_planes && slot > 2);
    };

    if (color_type == 0) {
        for (int s = 0; s < 4; ++s) p->planes[s] = new_plane(s, L, height);
    } else if (color_type >= 3 && color_type <= 10) {
        for (int s = 0; s < color_type - 2; ++s) p->planes[s] = new_plane(s, L, height);
    } else {
        switch (chroma_format) {
        case 0:
            p->planes[0] = new_plane(0, L, height);
            p->planes[1] = new_plane(1, L / 2, height / 2);
            p->planes[2] = new_plane(2, L / 2, height / 2);
            p->planes[3] = new_plane(3, L, height);
            break;
        case 1:
            p->planes[0] = new_plane(0, L, height);
            p->planes[1] = new_plane(1, L / 2, height);
            p->planes[2] = new_plane(2, L / 2, height);
            p->planes[3] = new_plane(3, L, height);
            break;
        case 2:
        case 3:
            for (int s = 0; s < 4; ++s) p->planes[s] = new_plane(s, L, height);
            break;
        default:
            std::fputs("pcreate_ext() failed, unrecognized chroma format\n", stderr);
            std::free(p);
            return nullptr;
        }
    }

    p->transfer_curve = 5;
    p->colorimetry = 3;
    p->has_alpha = 0;
    p->bits = bits;
    p->pixel_aspect_h = -1;
    p->pixel_aspect_v = -1;
    p->frame_position = -1;
    p->sequence_length = -1;
    p->frame_rate = 0.0f;
    p->interlaced = format != 0 ? 1 : 0;
    p->limited_range = 1;
    p->chroma_siting = 0;
    return p;
}
}  // namespace

picture* pcreate_ext(int32_t format, int32_t color_type, int32_t chroma_format, int32_t width,
                     int32_t height, int32_t bits)
{
    return create_picture(format, color_type, chroma_format, width, height, bits, true);
}

picture* pcreate_ext_overwrite(int32_t format, int32_t color_type, int32_t chroma_format,
                               int32_t width, int32_t height, int32_t bits)
{
    return create_picture(format, color_type, chroma_format, width, height, bits, false);
}

picture* pcreate_rgb(int32_t width, int32_t height, int32_t bits)
{
    return pcreate_ext(0, 0, 2, width, height, bits);
}

int pdestroy(picture* p)
{
    if (p == nullptr) return 0;
    for (int s = 0; s < 8; ++s) pfree_plane(p->planes[s]);
    std::free(p);
    return 0;
}

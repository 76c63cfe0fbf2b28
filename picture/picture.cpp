#include "picture/picture.h"

#include <cstdio>
#include <cstdlib>
#include <new>

#include "common/diag.h"

// Each plane is one zero-filled block of cells with an array of row pointers
// into it: the row-pointer addressing every routine relies on, with one
// allocation per plane instead of one per row. pdestroy releases exactly
// what was allocated here.
plane_rows palloc_plane(int32_t row_length, int32_t row_count)
{
    if (row_length < 0) row_length = 0;
    if (row_count < 0) row_count = 0;
    size_t rows = static_cast<size_t>(row_count);
    size_t cols = static_cast<size_t>(row_length);
    auto** plane = static_cast<int32_t**>(std::calloc(rows + 1, sizeof(int32_t*)));
    if (plane == nullptr) alloc_failure_exit();
    // Always allocate at least one cell so that an empty plane still owns a block.
    size_t cells = rows * cols;
    auto* block = static_cast<int32_t*>(std::calloc(cells > 0 ? cells : 1, sizeof(int32_t)));
    if (block == nullptr) alloc_failure_exit();
    // Slot 0 keeps the block; the rows the caller sees start at slot 1, so
    // release never depends on the row count or the picture's tags.
    plane[0] = block;
    for (size_t r = 0; r < rows; ++r) plane[r + 1] = block + r * cols;
    return plane + 1;
}

namespace {
void pfree_plane(plane_rows plane)
{
    if (plane == nullptr) return;
    std::free(plane[-1]);
    std::free(plane - 1);
}
}  // namespace

picture* pcreate_ext(int32_t format, int32_t color_type, int32_t chroma_format, int32_t width,
                     int32_t height, int32_t bits)
{
    auto* p = static_cast<picture*>(std::calloc(1, sizeof(picture)));
    if (p == nullptr) alloc_failure_exit();
    p->format = format;
    p->color_type = color_type;
    p->chroma_format = chroma_format;
    p->width = width;
    p->height = height;
    const int32_t L = width * (bits > 32 ? 2 : 1);

    if (color_type == 0) {
        for (int s = 0; s < 4; ++s) p->planes[s] = palloc_plane(L, height);
    } else if (color_type >= 3 && color_type <= 10) {
        for (int s = 0; s < color_type - 2; ++s) p->planes[s] = palloc_plane(L, height);
    } else {
        switch (chroma_format) {
        case 0:
            p->planes[0] = palloc_plane(L, height);
            p->planes[1] = palloc_plane(L / 2, height / 2);
            p->planes[2] = palloc_plane(L / 2, height / 2);
            p->planes[3] = palloc_plane(L, height);
            break;
        case 1:
            p->planes[0] = palloc_plane(L, height);
            p->planes[1] = palloc_plane(L / 2, height);
            p->planes[2] = palloc_plane(L / 2, height);
            p->planes[3] = palloc_plane(L, height);
            break;
        case 2:
        case 3:
            for (int s = 0; s < 4; ++s) p->planes[s] = palloc_plane(L, height);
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

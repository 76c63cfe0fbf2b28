// Test pictures whose row slots share row buffers, as the renderer and the
// conversions make them: a slot may point at another slot's row buffer of
// the same plane, or of another plane whose rows have the same length.
// The owner puts every slot back before it releases the picture, so the
// release sees the rows the picture was made with.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "picture/picture.h"

// Cells per row and rows of plane slot s as pcreate_ext lays them out.
inline void test_plane_extent(const picture* p, int32_t s, int32_t* cells, int32_t* rows)
{
    const int32_t L = picture_row_cells(p);
    *cells = L;
    *rows = p->height;
    if (p->planes[s] == nullptr) {
        *cells = *rows = 0;
        return;
    }
    const bool ycbcr = p->color_type == COLOR_YCBCR_601 || p->color_type == COLOR_YCBCR_709;
    if (ycbcr && (s == 1 || s == 2)) {
        if (p->chroma_format == CHROMA_420 || p->chroma_format == CHROMA_422) *cells = L / 2;
        if (p->chroma_format == CHROMA_420) *rows = p->height / 2;
    }
}

struct shared_rows_picture {
    picture* p;
    struct moved_slot {
        int32_t plane;
        int32_t row;
        int32_t* original;
    };
    std::vector<moved_slot> moved;

    explicit shared_rows_picture(picture* pic) : p(pic) {}
    ~shared_rows_picture()
    {
        for (auto it = moved.rbegin(); it != moved.rend(); ++it)
            p->planes[it->plane][it->row] = it->original;
        pdestroy(p);
    }
    shared_rows_picture(const shared_rows_picture&) = delete;
    shared_rows_picture& operator=(const shared_rows_picture&) = delete;

    // Points slot `row` of `plane` at `buffer`.
    void point(int32_t plane, int32_t row, int32_t* buffer)
    {
        moved.push_back({plane, row, p->planes[plane][row]});
        p->planes[plane][row] = buffer;
    }
};

// Fills planes 0 to 3 with random cells (bits above the sample depth set
// too, so masking counts), then makes rows alike in the ways a frame has
// them: about a third of the slots point at another row buffer of their
// plane (earlier or later), one in eight at a row of another plane of the
// same row length, and some rows are copies of the row above in a buffer of
// their own. `range` limits the cell values (0: any 32-bit value).
inline void make_rows_shared(shared_rows_picture& pic, std::mt19937& rng, uint32_t range = 0)
{
    picture* p = pic.p;
    int32_t cells[4], rows[4];
    for (int32_t s = 0; s < 4; ++s) test_plane_extent(p, s, &cells[s], &rows[s]);
    auto value = [&] { return static_cast<int32_t>(range == 0 ? rng() : rng() % range); };
    for (int32_t s = 0; s < 4; ++s)
        for (int32_t y = 0; y < rows[s]; ++y)
            for (int32_t x = 0; x < cells[s]; ++x) p->planes[s][y][x] = value();
    // The row buffers as made, before any slot moves.
    std::vector<std::vector<int32_t*>> own(4);
    for (int32_t s = 0; s < 4; ++s) own[s].assign(p->planes[s], p->planes[s] + rows[s]);
    for (int32_t s = 0; s < 4; ++s) {
        for (int32_t y = 0; y < rows[s]; ++y) {
            const uint32_t kind = rng() % 24;
            if (kind < 8) {
                pic.point(s, y, own[s][rng() % static_cast<uint32_t>(rows[s])]);
            } else if (kind < 11) {
                const int32_t other = static_cast<int32_t>(rng() % 4);
                if (cells[other] == cells[s] && rows[other] > 0)
                    pic.point(s, y, own[other][rng() % static_cast<uint32_t>(rows[other])]);
            } else if (kind < 15 && y > 0) {
                for (int32_t x = 0; x < cells[s]; ++x) own[s][y][x] = p->planes[s][y - 1][x];
            }
        }
    }
}

// A picture with the same cells as `src` in rows of its own: no slot shares
// a buffer.
inline picture* unshared_copy(const picture* src)
{
    picture* q = pcreate_ext(src->format, src->color_type, src->chroma_format, src->width,
                             src->height, src->bits);
    q->has_alpha = src->has_alpha;
    for (int32_t s = 0; s < 8; ++s) {
        if (src->planes[s] == nullptr || q->planes[s] == nullptr) continue;
        int32_t cells, rows;
        test_plane_extent(src, s, &cells, &rows);
        for (int32_t y = 0; y < rows; ++y)
            for (int32_t x = 0; x < cells; ++x) q->planes[s][y][x] = src->planes[s][y][x];
    }
    return q;
}

#include "picture/picture.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <vector>

#include "common/diag.h"

// ---------------------------------------------------------------------------
// Storage records

// A plane of distinct rows is one block of cells with an array of row
// pointers into it. The block carries its size in a small header so that a
// pool can hand it out again; one that is known to hold only zeros (the
// alpha plane of an overwrite picture, which nothing writes) keeps that mark
// while pooled, so it can be handed out as a zero plane without clearing.
struct block_header {
    size_t cells;
    size_t kept_zero;  // 1: every cell is known to be 0
};

// A row buffer of an on-demand plane: reference count (slots showing it),
// length, and the pool it returns to. 16 bytes, so the cells keep the
// allocator's alignment.
struct row_header {
    picture_pool* pool;
    int32_t refs;
    int32_t cells;
};
static_assert(sizeof(row_header) == 16);

// Released rows of one length.
struct row_class {
    int32_t cells;
    std::vector<row_header*> free_rows;
};

constexpr size_t pool_block_slots = 12;

struct picture_pool {
    // Plane blocks: only blocks that the pictures of one frame had in use at
    // the same time come back, so the count stays small.
    block_header* blocks[pool_block_slots] = {};
    std::vector<row_class> rows;
    picture_pool_usage usage{};
    size_t probed_bytes = 0;  // largest plane size known to be allocatable
};

namespace {

int32_t* cells_of(block_header* h) { return reinterpret_cast<int32_t*>(h + 1); }
block_header* header_of(int32_t* cells) { return reinterpret_cast<block_header*>(cells) - 1; }

int32_t* cells_of(row_header* h) { return reinterpret_cast<int32_t*>(h + 1); }
row_header* row_header_of(const int32_t* cells)
{
    return reinterpret_cast<row_header*>(const_cast<int32_t*>(cells)) - 1;
}

// ---------------------------------------------------------------------------
// Plane blocks (distinct rows)

// A pooled block of `cells` cells, preferring one that is known zero when
// zeros are wanted and one that is not when they are not.
block_header* pooled_block(picture_pool* pool, size_t cells, bool prefer_zero)
{
    if (pool == nullptr) return nullptr;
    block_header** fallback = nullptr;
    for (block_header*& slot : pool->blocks) {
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
int32_t* take_block(picture_pool* pool, size_t cells, bool zero_fill, bool keep_zero)
{
    block_header* h = pooled_block(pool, cells, zero_fill);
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

void give_block(picture_pool* pool, int32_t* cells)
{
    block_header* h = header_of(cells);
    if (pool != nullptr) {
        for (block_header*& slot : pool->blocks) {
            if (slot == nullptr) {
                slot = h;
                return;
            }
        }
    }
    std::free(h);
}

// Row pointers into one block. Slot 0 of the array keeps the block; the rows
// the caller sees start at slot 1, so that a plane can be released on its own.
plane_rows alloc_block_plane(picture_pool* pool, int32_t row_length, int32_t row_count,
                             bool zero_fill, bool keep_zero)
{
    size_t rows = static_cast<size_t>(std::max(row_count, 0));
    size_t cols = static_cast<size_t>(std::max(row_length, 0));
    auto** plane = static_cast<int32_t**>(std::calloc(rows + 1, sizeof(int32_t*)));
    if (plane == nullptr) alloc_failure_exit();
    if (rows != 0 && cols > SIZE_MAX / sizeof(int32_t) / rows) alloc_failure_exit();
    // Always take at least one cell so that an empty plane still owns a block.
    size_t cells = rows * cols;
    int32_t* block = take_block(pool, cells > 0 ? cells : 1, zero_fill, keep_zero);
    plane[0] = block;
    for (size_t r = 0; r < rows; ++r) plane[r + 1] = block + r * cols;
    return plane + 1;
}

void free_block_plane(picture_pool* pool, plane_rows plane)
{
    give_block(pool, plane[-1]);
    std::free(plane - 1);
}

// ---------------------------------------------------------------------------
// Row buffers (on-demand planes)

row_class* class_for(picture_pool* pool, int32_t cells)
{
    for (row_class& c : pool->rows)
        if (c.cells == cells) return &c;
    pool->rows.push_back(row_class{cells, {}});
    return &pool->rows.back();
}

// A row buffer of `cells` cells (at least one is allocated) with one
// reference; its samples are unspecified.
int32_t* take_row(picture_pool* pool, int32_t cells)
{
    row_header* h = nullptr;
    if (pool != nullptr) {
        row_class* c = class_for(pool, cells);
        if (!c->free_rows.empty()) {
            h = c->free_rows.back();
            c->free_rows.pop_back();
        }
    }
    if (h == nullptr) {
        const size_t n = static_cast<size_t>(std::max(cells, 1));
        if (n > (SIZE_MAX - sizeof(row_header)) / sizeof(int32_t)) alloc_failure_exit();
        h = static_cast<row_header*>(std::malloc(sizeof(row_header) + n * sizeof(int32_t)));
        if (h == nullptr) alloc_failure_exit();
        h->pool = pool;
        h->cells = cells;
    }
    h->refs = 1;
    if (pool != nullptr) {
        picture_pool_usage& u = pool->usage;
        u.rows_in_use += 1;
        u.bytes_in_use += static_cast<int64_t>(cells) * static_cast<int64_t>(sizeof(int32_t));
        u.peak_bytes_in_use = std::max(u.peak_bytes_in_use, u.bytes_in_use);
    }
    return cells_of(h);
}

void release_row(const int32_t* row)
{
    row_header* h = row_header_of(row);
    if (--h->refs > 0) return;
    picture_pool* pool = h->pool;
    if (pool == nullptr) {
        std::free(h);
        return;
    }
    pool->usage.rows_in_use -= 1;
    pool->usage.bytes_in_use -=
        static_cast<int64_t>(h->cells) * static_cast<int64_t>(sizeof(int32_t));
    // The vector grows only while rows are out at the same time; a failure to
    // grow it just lets the row go.
    try {
        class_for(pool, h->cells)->free_rows.push_back(h);
    } catch (const std::bad_alloc&) {
        std::free(h);
    }
}

// An on-demand plane takes memory only for its distinct rows, but a plane
// that could not be held with every row distinct is refused as it would be
// then: the whole size is requested once (and given back untouched, so no
// page is used) and a refusal ends the process like any failed allocation.
// A pool remembers the largest size that was granted.
void probe_plane_size(picture_pool* pool, int32_t cells, int32_t rows)
{
    const size_t c = static_cast<size_t>(std::max(cells, 0));
    const size_t r = static_cast<size_t>(std::max(rows, 0));
    if (r != 0 && c > SIZE_MAX / sizeof(int32_t) / r) alloc_failure_exit();
    const size_t bytes = c * r * sizeof(int32_t);
    if (pool != nullptr && bytes <= pool->probed_bytes) return;
    void* volatile probe = std::malloc(bytes > 0 ? bytes : 1);
    if (probe == nullptr) alloc_failure_exit();
    std::free(probe);
    if (pool != nullptr) pool->probed_bytes = bytes;
}

// Every slot of a new on-demand plane shows `zero_row` (which the caller
// holds one reference of beforehand and keeps).
plane_rows alloc_on_demand_plane(int32_t row_count, int32_t* zero_row)
{
    const size_t rows = static_cast<size_t>(std::max(row_count, 0));
    auto** plane =
        static_cast<int32_t**>(std::malloc(std::max<size_t>(rows, 1) * sizeof(int32_t*)));
    if (plane == nullptr) alloc_failure_exit();
    for (size_t r = 0; r < rows; ++r) plane[r] = zero_row;
    row_header_of(zero_row)->refs += static_cast<int32_t>(rows);
    return plane;
}

void free_on_demand_plane(plane_rows plane, int32_t row_count)
{
    for (int32_t r = 0; r < row_count; ++r) release_row(plane[r]);
    std::free(plane);
}

// ---------------------------------------------------------------------------
// Picture creation

struct plane_shape {
    int32_t cells;
    int32_t rows;
};

// Plane shapes of a picture, by slot; false for an unrecognised chroma
// format of a YCbCr picture.
bool plane_shapes(int32_t color_type, int32_t chroma_format, int32_t width, int32_t height,
                  int32_t bits, plane_shape (&shapes)[8], int& count)
{
    const int32_t L = width * (bits > 32 ? 2 : 1);
    count = 0;
    if (color_type == COLOR_RGB) {
        count = 4;
        for (int s = 0; s < 4; ++s) shapes[s] = {L, height};
        return true;
    }
    if (is_generic_color(color_type)) {
        count = generic_plane_count(color_type);
        for (int s = 0; s < count; ++s) shapes[s] = {L, height};
        return true;
    }
    count = 4;
    shapes[0] = {L, height};
    shapes[3] = {L, height};
    switch (chroma_format) {
    case CHROMA_420:
        shapes[1] = shapes[2] = {L / 2, height / 2};
        return true;
    case CHROMA_422:
        shapes[1] = shapes[2] = {L / 2, height};
        return true;
    case CHROMA_444:
    case CHROMA_444_ALT:
        shapes[1] = shapes[2] = {L, height};
        return true;
    default:
        count = 0;
        return false;
    }
}

void set_default_tags(picture* p, int32_t format, int32_t bits)
{
    p->transfer_curve = TRANSFER_BT709;
    p->colorimetry = COLORIMETRY_BT709;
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
}

const row_store& store_of(const picture* p, int plane) { return p->stores[plane]; }

}  // namespace

// ---------------------------------------------------------------------------
// Pools

picture_pool* picture_pool_create()
{
    auto* pool = new (std::nothrow) picture_pool;
    if (pool == nullptr) alloc_failure_exit();
    return pool;
}

void picture_pool_destroy(picture_pool* pool)
{
    if (pool == nullptr) return;
    if (pool->usage.rows_in_use != 0)
        programming_error_exit("picture pool released while %lld rows are in use",
                               static_cast<long long>(pool->usage.rows_in_use));
    for (block_header* h : pool->blocks) std::free(h);
    for (row_class& c : pool->rows)
        for (row_header* h : c.free_rows) std::free(h);
    delete pool;
}

picture_pool_usage picture_pool_usage_of(const picture_pool* pool)
{
    return pool != nullptr ? pool->usage : picture_pool_usage{};
}

// ---------------------------------------------------------------------------
// Pictures

plane_rows palloc_plane(int32_t row_length, int32_t row_count)
{
    return alloc_block_plane(nullptr, row_length, row_count, true, false);
}

picture* pcreate_in(picture_pool* pool, picture_storage storage, int32_t format, int32_t color_type,
                    int32_t chroma_format, int32_t width, int32_t height, int32_t bits)
{
    plane_shape shapes[8] = {};
    int count = 0;
    if (!plane_shapes(color_type, chroma_format, width, height, bits, shapes, count)) {
        std::fputs("pcreate_ext() failed, unrecognized chroma format\n", stderr);
        return nullptr;
    }

    auto* p = static_cast<picture*>(std::calloc(1, sizeof(picture)));
    if (p == nullptr) alloc_failure_exit();
    p->format = format;
    p->color_type = color_type;
    p->chroma_format = chroma_format;
    p->width = width;
    p->height = height;
    p->pool = pool;

    // On demand: one zero row per row length, shown by every slot.
    int32_t* zero_rows[8] = {};
    int zero_count = 0;
    const bool no_alpha =
        storage == picture_storage::on_demand_no_alpha && !is_generic_color(color_type);
    for (int s = 0; s < count; ++s) {
        if (no_alpha && s == 3) continue;
        const plane_shape sh = shapes[s];
        p->stores[s] = {std::max(sh.cells, 0), std::max(sh.rows, 0), 0};
        switch (storage) {
        case picture_storage::zeroed:
            p->planes[s] = alloc_block_plane(pool, sh.cells, sh.rows, true, false);
            break;
        case picture_storage::overwrite:
            // Slots 0 to 2 are left uncleared for callers that overwrite
            // them; those callers never write the other slots, which stay
            // known zero.
            p->planes[s] = alloc_block_plane(pool, sh.cells, sh.rows, s > 2, s > 2);
            break;
        case picture_storage::on_demand:
        case picture_storage::on_demand_no_alpha: {
            const int32_t cells = p->stores[s].cells;
            probe_plane_size(pool, cells, sh.rows);
            int32_t* zero_row = nullptr;
            for (int z = 0; z < zero_count; ++z)
                if (row_header_of(zero_rows[z])->cells == cells) zero_row = zero_rows[z];
            if (zero_row == nullptr) {
                zero_row = take_row(pool, cells);
                std::memset(zero_row, 0, static_cast<size_t>(std::max(cells, 1)) * sizeof(int32_t));
                zero_rows[zero_count++] = zero_row;
            }
            p->planes[s] = alloc_on_demand_plane(sh.rows, zero_row);
            p->stores[s].on_demand = 1;
            break;
        }
        }
    }
    for (int z = 0; z < zero_count; ++z) release_row(zero_rows[z]);

    set_default_tags(p, format, bits);
    return p;
}

picture* pcreate_ext(int32_t format, int32_t color_type, int32_t chroma_format, int32_t width,
                     int32_t height, int32_t bits)
{
    return pcreate_in(nullptr, picture_storage::zeroed, format, color_type, chroma_format, width,
                      height, bits);
}

picture* pcreate_ext_overwrite(int32_t format, int32_t color_type, int32_t chroma_format,
                               int32_t width, int32_t height, int32_t bits)
{
    return pcreate_in(nullptr, picture_storage::overwrite, format, color_type, chroma_format, width,
                      height, bits);
}

picture* pcreate_rgb(int32_t width, int32_t height, int32_t bits)
{
    return pcreate_ext(0, COLOR_RGB, CHROMA_444, width, height, bits);
}

int pdestroy(picture* p)
{
    if (p == nullptr) return 0;
    for (int s = 0; s < 8; ++s) {
        if (p->planes[s] == nullptr) continue;
        if (p->stores[s].on_demand != 0) {
            free_on_demand_plane(p->planes[s], p->stores[s].rows);
        } else {
            free_block_plane(p->pool, p->planes[s]);
        }
    }
    std::free(p);
    return 0;
}

// ---------------------------------------------------------------------------
// Rows

int32_t* prow_fresh(picture* p, int plane, int32_t y)
{
    const row_store& st = store_of(p, plane);
    int32_t*& slot = p->planes[plane][y];
    if (st.on_demand == 0 || row_header_of(slot)->refs == 1) return slot;
    int32_t* row = take_row(p->pool, st.cells);
    release_row(slot);
    slot = row;
    return row;
}

int32_t* prow_unshare(picture* p, int plane, int32_t y)
{
    const row_store& st = store_of(p, plane);
    int32_t*& slot = p->planes[plane][y];
    if (st.on_demand == 0 || row_header_of(slot)->refs == 1) return slot;
    int32_t* row = take_row(p->pool, st.cells);
    std::memcpy(row, slot, static_cast<size_t>(st.cells) * sizeof(int32_t));
    release_row(slot);
    slot = row;
    return row;
}

void prow_share(picture* p, int plane, int32_t y, int32_t from_y)
{
    prow_share_from(p, plane, y, p, plane, from_y);
}

void prow_share_from(picture* p, int plane, int32_t y, const picture* src, int src_plane,
                     int32_t src_y)
{
    const row_store& st = store_of(p, plane);
    const row_store& ss = store_of(src, src_plane);
    int32_t*& slot = p->planes[plane][y];
    int32_t* from = src->planes[src_plane][src_y];
    if (slot == from) return;
    if (st.on_demand != 0 && ss.on_demand != 0 && p->pool == src->pool && st.cells == ss.cells) {
        row_header_of(from)->refs += 1;
        release_row(slot);
        slot = from;
        return;
    }
    int32_t* row = prow_fresh(p, plane, y);
    std::memcpy(row, from, static_cast<size_t>(std::min(st.cells, ss.cells)) * sizeof(int32_t));
}

bool prow_is_shared(const picture* p, int plane, int32_t y)
{
    if (store_of(p, plane).on_demand == 0) return false;
    return row_header_of(p->planes[plane][y])->refs > 1;
}

int32_t pplane_distinct_rows(const picture* p, int plane)
{
    const row_store& st = store_of(p, plane);
    if (st.on_demand == 0) return st.rows;
    std::vector<const int32_t*> rows(p->planes[plane], p->planes[plane] + st.rows);
    std::sort(rows.begin(), rows.end(), std::less<const int32_t*>());
    return static_cast<int32_t>(std::unique(rows.begin(), rows.end()) - rows.begin());
}

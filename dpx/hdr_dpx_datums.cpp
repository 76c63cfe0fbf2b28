// HDR DPX datum lists: the element layout of every descriptor, the walk of
// the picture into datums in file order with end-of-line marks, and the
// run-length encoder.
//
// A component whose plane slot is empty, or a cell outside its plane (a
// template descriptor that does not match the picture's plane layout),
// reads as 0 instead of reading outside the picture.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "common/diag.h"
#include "dpx/hdr_dpx.h"

namespace {

// Allocates count entries of T (at least one, so that an empty list still
// owns its arrays); a failed allocation ends the process.
template <typename T>
T* alloc_array(int64_t count)
{
    const size_t n = count > 0 ? static_cast<size_t>(count) : 1u;
    void* mem = std::malloc(n * sizeof(T));
    if (mem == nullptr) alloc_failure_exit();
    return static_cast<T*>(mem);
}

// The arrays of the element lists are kept between files: a run writes one
// file per frame with lists of the same size, and reusing them spares
// mapping, faulting in and releasing tens of megabytes per frame. A few
// blocks are tracked; a block handed out is busy until
// hdr_dpx_release_datum_lists (or the encoder) gives it back. Arrays the
// pool does not know are released with std::free.
//
// A marks array given back by the writer, which only reads its lists, still
// holds the plain pattern it was built with (0 for every datum, 1 for the
// last of each line): the block remembers that pattern (line length and
// datum count), so the next list of the same shape need not write its
// marks again. Any other hand-out or give-back forgets it.
struct pooled_block {
    void* mem;
    size_t bytes;
    bool busy;
    int64_t marks_line;   // 0: no known content
    int64_t marks_count;
};
constexpr int32_t POOL_SLOTS = 4;
pooled_block pool[POOL_SLOTS] = {};

// Takes a block of at least `bytes` bytes. With marks_line above 0 it
// prefers a block that already holds the marks pattern of that shape and
// says whether it got one in *pattern_ready.
void* pool_take(size_t bytes, int64_t marks_line = 0, int64_t marks_count = 0,
                bool* pattern_ready = nullptr)
{
    int32_t best = -1;
    for (int32_t s = 0; s < POOL_SLOTS; ++s) {
        const pooled_block& b = pool[s];
        if (b.mem != nullptr && !b.busy && b.bytes >= bytes && (best < 0 || b.bytes < pool[best].bytes))
            best = s;
    }
    if (marks_line > 0) {
        for (int32_t s = 0; s < POOL_SLOTS; ++s) {
            const pooled_block& b = pool[s];
            if (b.mem != nullptr && !b.busy && b.bytes >= bytes && b.marks_line == marks_line &&
                b.marks_count == marks_count)
                best = s;
        }
    }
    if (best >= 0) {
        pooled_block& b = pool[best];
        if (pattern_ready != nullptr)
            *pattern_ready = marks_line > 0 && b.marks_line == marks_line && b.marks_count == marks_count;
        b.busy = true;
        b.marks_line = 0;
        b.marks_count = 0;
        return b.mem;
    }
    if (pattern_ready != nullptr) *pattern_ready = false;
    // A slot for a new block: an empty one, else an idle block too small,
    // which is released first.
    int32_t slot = -1;
    for (int32_t s = 0; s < POOL_SLOTS && slot < 0; ++s)
        if (pool[s].mem == nullptr) slot = s;
    for (int32_t s = 0; s < POOL_SLOTS && slot < 0; ++s)
        if (!pool[s].busy) slot = s;
    if (slot >= 0 && pool[slot].mem != nullptr) {
        std::free(pool[slot].mem);
        pool[slot] = pooled_block{nullptr, 0, false, 0, 0};
    }
    void* mem = std::malloc(bytes);
    if (mem == nullptr) alloc_failure_exit();
    if (slot >= 0) pool[slot] = pooled_block{mem, bytes, true, 0, 0};
    return mem;
}

// Gives a block back; marks_line above 0 records that it holds the plain
// marks pattern of that shape.
void pool_give_back(void* mem, int64_t marks_line = 0, int64_t marks_count = 0)
{
    if (mem == nullptr) return;
    for (pooled_block& b : pool) {
        if (b.mem == mem && b.busy) {
            b.busy = false;
            b.marks_line = marks_line;
            b.marks_count = marks_count;
            return;
        }
    }
    std::free(mem);
}

template <typename T>
T* pooled_array(int64_t count)
{
    const size_t n = count > 0 ? static_cast<size_t>(count) : 1u;
    return static_cast<T*>(pool_take(n * sizeof(T)));
}

void set_components(element_layout& l, std::initializer_list<int32_t> slots, const picture* p)
{
    int32_t j = 0;
    for (int32_t s : slots) l.components[j++] = p->planes[s];
    l.component_count = j;
}

void set_columns(element_layout& l, int32_t j, int32_t start, int32_t step)
{
    l.column_start[j] = start;
    l.column_step[j] = step;
}

// Cells per row and rows of plane `slot`, from the picture's tags as the
// picture constructor lays them out. 0 x 0 for an empty slot.
void plane_extent(const picture* p, int32_t slot, int64_t* cells, int64_t* rows)
{
    *cells = 0;
    *rows = 0;
    if (slot < 0 || slot >= 8 || p->planes[slot] == nullptr) return;
    const int64_t L = static_cast<int64_t>(p->width) * (p->bits > 32 ? 2 : 1);
    const int64_t h = p->height;
    bool present;
    bool half_width = false;
    bool half_height = false;
    if (p->color_type == 0) {
        present = slot < 4;
    } else if (p->color_type >= 3 && p->color_type <= 10) {
        present = slot < p->color_type - 2;
    } else {
        present = slot < 4;
        const bool chroma = slot == 1 || slot == 2;
        if (p->chroma_format == 0) {
            half_width = half_height = chroma;
        } else if (p->chroma_format == 1) {
            half_width = chroma;
        }
    }
    if (!present) return;
    *cells = half_width ? L / 2 : L;
    *rows = half_height ? h / 2 : h;
}

int32_t plane_slot(const picture* p, int32_t* const* plane)
{
    for (int32_t s = 0; s < 8; ++s)
        if (plane != nullptr && p->planes[s] == plane) return s;
    return -1;
}

// One line of n components, one cell each (m = 1), every row present:
// the component loop unrolled for the group size.
template <int32_t N>
void fill_line_fixed(uint32_t* out, const int32_t* const src[8], const int64_t step[8], int32_t groups)
{
    const int32_t* row[N];
    int64_t st[N];
    for (int32_t j = 0; j < N; ++j) {
        row[j] = src[j];
        st[j] = step[j];
    }
    for (int32_t g = 0; g < groups; ++g) {
        for (int32_t j = 0; j < N; ++j) out[j] = static_cast<uint32_t>(row[j][g * st[j]]);
        out += N;
    }
}

// Fills one line of datums. src[j] is the row of component j (nullptr: reads
// as 0), starting at its first column; step[j] is in cells.
void fill_line(uint32_t* out, const int32_t* const src[8], const int64_t step[8], int32_t n,
               int32_t groups, int32_t m)
{
    bool all_rows = true;
    for (int32_t j = 0; j < n; ++j) all_rows = all_rows && src[j] != nullptr;
    if (m == 1 && all_rows) {
        if (n == 3 && step[0] == 1 && step[1] == 1 && step[2] == 1) {
            // The common RGB / 4:4:4 case: three planes interleaved.
            const int32_t* a = src[0];
            const int32_t* b = src[1];
            const int32_t* c = src[2];
            for (int32_t g = 0; g < groups; ++g) {
                out[0] = static_cast<uint32_t>(a[g]);
                out[1] = static_cast<uint32_t>(b[g]);
                out[2] = static_cast<uint32_t>(c[g]);
                out += 3;
            }
            return;
        }
        switch (n) {
        case 1: fill_line_fixed<1>(out, src, step, groups); return;
        case 2: fill_line_fixed<2>(out, src, step, groups); return;
        case 3: fill_line_fixed<3>(out, src, step, groups); return;
        case 4: fill_line_fixed<4>(out, src, step, groups); return;
        case 5: fill_line_fixed<5>(out, src, step, groups); return;
        case 6: fill_line_fixed<6>(out, src, step, groups); return;
        default: break;
        }
    }
    for (int32_t g = 0; g < groups; ++g) {
        for (int32_t j = 0; j < n; ++j) {
            const int32_t* row = src[j];
            if (row == nullptr) {
                *out++ = 0;
                if (m == 2) *out++ = 0;
                continue;
            }
            const int64_t col = g * step[j];
            *out++ = static_cast<uint32_t>(row[col]);
            if (m == 2) *out++ = static_cast<uint32_t>(row[col + 1]);
        }
    }
}

// The same with every cell checked against its plane's extent.
void fill_line_checked(uint32_t* out, const int32_t* const src[8], const int64_t start[8],
                       const int64_t step[8], const int64_t cells[8], int32_t n, int32_t groups,
                       int32_t m)
{
    for (int32_t g = 0; g < groups; ++g) {
        for (int32_t j = 0; j < n; ++j) {
            for (int32_t k = 0; k < m; ++k) {
                const int64_t col = start[j] + g * step[j] + k;
                *out++ = (src[j] != nullptr && col < cells[j]) ? static_cast<uint32_t>(src[j][col]) : 0u;
            }
        }
    }
}

// Fills the list of one element. Lines whose source cells equal those of
// the line before (the pattern repeats most rows) copy that line's datums
// instead of gathering them again; the marks are written line by line, 0
// for every datum and 1 for the last, so the arrays need no clearing.
void element_to_list(const element_layout& l, const picture* p, int32_t d, datum_list* list)
{
    const int32_t m = d == 64 ? 2 : 1;
    const int32_t n = l.component_count;
    const int32_t groups = l.groups_per_line > 0 ? l.groups_per_line : 0;
    const int32_t lines = l.line_count > 0 ? l.line_count : 0;
    const int64_t per_line = static_cast<int64_t>(groups) * n * m;
    const int64_t total = per_line * lines;
    if (total > INT32_MAX) alloc_failure_exit();
    list->datums = pooled_array<uint32_t>(total);
    bool marks_ready = false;
    list->eol_marks = static_cast<uint8_t*>(
        pool_take(static_cast<size_t>(total > 0 ? total : 1), per_line, total, &marks_ready));
    list->datum_count = static_cast<int32_t>(total);
    list->datum_bits = d;
    list->line_datums = 0;
    list->line_repeats = nullptr;
    if (total == 0) return;  // no line has a datum to mark
    uint8_t* repeats = alloc_array<uint8_t>(lines);
    list->line_datums = static_cast<int32_t>(per_line);
    list->line_repeats = repeats;

    int64_t cells[8];
    int64_t rows[8];
    int64_t cells_alt = 0;
    int64_t rows_alt = 0;
    for (int32_t j = 0; j < n; ++j) plane_extent(p, plane_slot(p, l.components[j]), &cells[j], &rows[j]);
    if (l.alternate_plane != nullptr) plane_extent(p, plane_slot(p, l.alternate_plane), &cells_alt, &rows_alt);

    int64_t start[8];
    int64_t step[8];
    int64_t span_bytes[8];  // bytes from a component's first cell to its last on a line
    for (int32_t j = 0; j < n; ++j) {
        start[j] = static_cast<int64_t>(l.column_start[j]) * m;
        step[j] = static_cast<int64_t>(l.column_step[j]) * m;
        span_bytes[j] = ((groups - 1) * step[j] + m) * static_cast<int64_t>(sizeof(int32_t));
    }

    const int32_t* prev[8] = {};
    bool prev_gathered = false;  // the previous line came from prev[] unchecked
    for (int32_t y = 0; y < lines; ++y) {
        uint32_t* out = list->datums + y * per_line;
        uint8_t* marks = list->eol_marks + y * per_line;
        const int32_t* src[8];
        int64_t line_cells[8];
        bool in_range = true;
        for (int32_t j = 0; j < n; ++j) {
            int32_t* const* plane = l.components[j];
            int64_t row = y;
            line_cells[j] = cells[j];
            int64_t plane_rows = rows[j];
            if (j == 0 && l.alternate_plane != nullptr) {
                // 4:2:0: Cb on even lines, Cr on odd lines, from chroma row y/2.
                row = y / 2;
                if (y % 2 != 0) {
                    plane = l.alternate_plane;
                    line_cells[j] = cells_alt;
                    plane_rows = rows_alt;
                }
            }
            if (plane == nullptr || row >= plane_rows) {
                src[j] = nullptr;
                continue;
            }
            src[j] = plane[row];
            const int64_t last = start[j] + (groups - 1) * step[j] + (m - 1);
            if (last >= line_cells[j]) in_range = false;
        }
        if (in_range) {
            const int32_t* shifted[8];
            for (int32_t j = 0; j < n; ++j) shifted[j] = src[j] != nullptr ? src[j] + start[j] : nullptr;
            bool same = prev_gathered;
            for (int32_t j = 0; j < n && same; ++j) {
                if (shifted[j] == prev[j]) continue;
                same = shifted[j] != nullptr && prev[j] != nullptr &&
                       std::memcmp(shifted[j], prev[j], static_cast<size_t>(span_bytes[j])) == 0;
            }
            if (same) {
                std::memcpy(out, out - per_line, static_cast<size_t>(per_line) * sizeof(uint32_t));
            } else {
                fill_line(out, shifted, step, n, groups, m);
            }
            repeats[y] = same ? 1 : 0;
            for (int32_t j = 0; j < n; ++j) prev[j] = shifted[j];
            prev_gathered = true;
        } else {
            fill_line_checked(out, src, start, step, line_cells, n, groups, m);
            repeats[y] = 0;
            prev_gathered = false;
        }
        if (!marks_ready) {
            std::memset(marks, 0, static_cast<size_t>(per_line - 1));
            marks[per_line - 1] = 1;
        }
    }
}

// One run found by the encoder.
struct rle_run {
    int32_t group_count;
    bool repeat;
    bool ends_line;
};

bool groups_equal(const uint32_t* a, const uint32_t* b, int32_t n)
{
    return std::memcmp(a, b, static_cast<size_t>(n) * sizeof(uint32_t)) == 0;
}

// The run that starts at datum position p. L is the largest count that the
// count datum holds.
rle_run find_run(const datum_list* list, int32_t n, int64_t p, int64_t L)
{
    const uint32_t* v = list->datums;
    const int64_t N = list->datum_count;
    auto ends_line = [&](int64_t pos) { return list->eol_marks[pos + n - 1] != 0; };

    // Repeat scan: copies of G that follow it on the same line.
    int64_t h = 0;
    int64_t last = p;
    while (h < L - 1 && !ends_line(last) && last + n < N) {
        const int64_t next = last + n;
        if (!groups_equal(v + next, v + p, n)) break;
        ++h;
        last = next;
    }
    if (h > 0) return {static_cast<int32_t>(h + 1), true, ends_line(last)};

    // Literal scan: groups that each differ from their predecessor. A group
    // equal to its predecessor joins only when it ends the line; otherwise
    // it starts the next run.
    int64_t c = 1;
    last = p;
    while (c < L && !ends_line(last) && last + n < N) {
        const int64_t next = last + n;
        if (!groups_equal(v + next, v + last, n)) {
            ++c;
            last = next;
            continue;
        }
        if (ends_line(next)) {
            ++c;
            last = next;
        }
        break;
    }
    return {static_cast<int32_t>(c), false, ends_line(last)};
}

[[noreturn]] void rle_failure()
{
    std::fputs("hdr_dpx_rle_encode(): something went wrong\n", stderr);
    terminate_process(1);
}

}  // namespace

int hdr_dpx_element_layout(const hdr_dpx_header* header, const picture* p, element_layout layout[8])
{
    const int32_t elements = hdr_dpx_element_count(header);
    for (int32_t i = 0; i < elements; ++i) {
        element_layout& l = layout[i];
        l = element_layout{};
        l.groups_per_line = p->width;
        l.line_count = p->height;
        l.alternate_plane = nullptr;
        for (int32_t j = 0; j < 8; ++j) set_columns(l, j, 0, 1);

        const uint8_t desc = hdr_get_u8(header, hdr_element(i) + HDR_EL_DESCRIPTOR);
        switch (desc) {
        case 0: set_components(l, {i}, p); break;
        case 1: case 6: case 8: case 9: set_components(l, {0}, p); break;
        case 2: set_components(l, {1}, p); break;
        case 3: set_components(l, {2}, p); break;
        case 4: set_components(l, {3}, p); break;
        case 7:
            set_components(l, {1, 2}, p);
            l.groups_per_line = p->width / 2;
            break;
        case 10:
            set_components(l, {1}, p);
            l.groups_per_line = p->width / 2;
            l.line_count = p->height / 2;
            break;
        case 11:
            set_components(l, {2}, p);
            l.groups_per_line = p->width / 2;
            l.line_count = p->height / 2;
            break;
        case 50:
            std::fputs("hdr_dpx_write() WARNING: descriptor 50 has differing interpretations among "
                       "implementations. Suggest to use 53 or 56 instead\n", stderr);
            set_components(l, {2, 1, 0}, p);
            break;
        case 51:
            std::fputs("hdr_dpx_write() WARNING: descriptor 51 has differing interpretations among "
                       "implementations. Suggest to use 54, 55, 57, or 58.\n", stderr);
            set_components(l, {2, 1, 0, 3}, p);
            break;
        case 52:
            std::fputs("hdr_dpx_write() WARNING: descriptor 52 has differing interpretations among "
                       "implementations. Suggest to use 54, 55, 57, or 58.\n", stderr);
            set_components(l, {3, 0, 1, 2}, p);
            break;
        case 53: set_components(l, {2, 1, 0}, p); break;
        case 54: set_components(l, {2, 1, 0, 3}, p); break;
        case 55: set_components(l, {3, 0, 1, 2}, p); break;
        case 56: set_components(l, {0, 1, 2}, p); break;
        case 57: set_components(l, {0, 1, 2, 3}, p); break;
        case 58: set_components(l, {3, 2, 1, 0}, p); break;
        case 100:  // Cb Y Cr Y per pixel pair
            set_components(l, {1, 0, 2, 0}, p);
            set_columns(l, 1, 0, 2);
            set_columns(l, 3, 1, 2);
            l.groups_per_line = p->width / 2;
            break;
        case 101:  // Cb Y A Cr Y A
            set_components(l, {1, 0, 3, 2, 0, 3}, p);
            set_columns(l, 1, 0, 2);
            set_columns(l, 2, 0, 2);
            set_columns(l, 4, 1, 2);
            set_columns(l, 5, 1, 2);
            l.groups_per_line = p->width / 2;
            break;
        case 102: set_components(l, {1, 0, 2}, p); break;
        case 103: set_components(l, {1, 0, 2, 3}, p); break;
        case 104:  // Cb Y Y on even lines, Cr Y Y on odd lines
            set_components(l, {1, 0, 0}, p);
            l.alternate_plane = p->planes[2];
            set_columns(l, 1, 0, 2);
            set_columns(l, 2, 1, 2);
            l.groups_per_line = p->width / 2;
            break;
        case 105:  // Cb Y A Y A, Cr on odd lines
            set_components(l, {1, 0, 3, 0, 3}, p);
            l.alternate_plane = p->planes[2];
            set_columns(l, 1, 0, 2);
            set_columns(l, 2, 0, 2);
            set_columns(l, 3, 1, 2);
            set_columns(l, 4, 1, 2);
            l.groups_per_line = p->width / 2;
            break;
        case 150: case 151: case 152: case 153: case 154: case 155: case 156:
            // Generic elements of desc - 148 components, planes in slot order.
            l.component_count = desc - 148;
            for (int32_t j = 0; j < l.component_count; ++j) l.components[j] = p->planes[j];
            break;
        default:
            std::fprintf(stderr, "hdr_dpx_write() error: unrecognized descriptor %d", desc);
            return -8;
        }
    }
    return 0;
}

int hdr_dpx_pic_to_datum_list(hdr_dpx_header* header, datum_list lists[8], const picture* p)
{
    for (int32_t i = 0; i < HDR_MAX_ELEMENTS; ++i) lists[i] = datum_list{nullptr, nullptr, 0, 0, 0, nullptr};

    element_layout layout[8];
    const int rc = hdr_dpx_element_layout(header, p, layout);
    if (rc != 0) return rc;

    const int32_t elements = hdr_dpx_element_count(header);
    for (int32_t i = 0; i < elements; ++i) {
        const int32_t e = hdr_element(i);
        const int32_t d = hdr_get_u8(header, e + HDR_EL_BIT_DEPTH);
        element_to_list(layout[i], p, d, &lists[i]);
        if (hdr_get_u16(header, e + HDR_EL_ENCODING) == 1) {
            if (d >= 32) {
                std::fprintf(stderr,
                             "hdr_dpx_pic_to_datum_list() warning: RLE not supported with floating-point "
                             "samples for image element %d\n", i);
                hdr_put_u16(header, e + HDR_EL_ENCODING, 0);
            } else {
                hdr_dpx_rle_encode(&lists[i], layout[i].component_count);
            }
        }
    }
    return 0;
}

void hdr_dpx_rle_encode(datum_list* list, int32_t n)
{
    const int64_t N = list->datum_count;
    const int32_t d = list->datum_bits;
    // Largest run the d-bit count datum holds (count * 2 + flag).
    const int64_t L = (d >= 1 && d <= 32) ? (int64_t{1} << (d - 1)) - 1 : 0;
    // The list must hold whole groups.
    if (n <= 0 || N % n != 0) rle_failure();

    // Pass 1: find the runs and the length of the encoded list.
    int64_t expected = 0;
    for (int64_t p = 0; p < N;) {
        const rle_run r = find_run(list, n, p, L);
        if (r.group_count <= 0 || r.group_count > L) rle_failure();
        expected += 1 + (r.repeat ? n : static_cast<int64_t>(r.group_count) * n);
        p += static_cast<int64_t>(r.group_count) * n;
    }

    // Pass 2: the same runs again, emitted into the output allocated once.
    uint32_t* datums = alloc_array<uint32_t>(expected);
    uint8_t* marks = alloc_array<uint8_t>(expected);
    int64_t k = 0;
    for (int64_t p = 0; p < N && k <= expected;) {
        const rle_run r = find_run(list, n, p, L);
        const int64_t emitted = r.repeat ? n : static_cast<int64_t>(r.group_count) * n;
        if (k + 1 + emitted > expected) rle_failure();
        datums[k] = static_cast<uint32_t>(r.group_count) * 2u + (r.repeat ? 1u : 0u);
        marks[k] = 0;
        ++k;
        std::memcpy(datums + k, list->datums + p, static_cast<size_t>(emitted) * sizeof(uint32_t));
        std::memset(marks + k, 0, static_cast<size_t>(emitted));
        k += emitted;
        if (r.ends_line) marks[k - 1] = 1;
        p += static_cast<int64_t>(r.group_count) * n;
    }
    if (k != expected) rle_failure();

    pool_give_back(list->datums);
    pool_give_back(list->eol_marks);
    std::free(list->line_repeats);
    list->line_datums = 0;
    list->line_repeats = nullptr;
    list->datums = datums;
    list->eol_marks = marks;
    list->datum_count = static_cast<int32_t>(k);
}

void hdr_dpx_release_datum_lists(datum_list lists[8], bool marks_unchanged)
{
    for (int32_t i = 0; i < HDR_MAX_ELEMENTS; ++i) {
        pool_give_back(lists[i].datums);
        // Only lists built with the plain pattern (not run-length encoded)
        // and only read since can vouch for their marks.
        const bool plain = marks_unchanged && lists[i].line_datums > 0;
        pool_give_back(lists[i].eol_marks, plain ? lists[i].line_datums : 0,
                       plain ? lists[i].datum_count : 0);
        std::free(lists[i].line_repeats);
        lists[i] = datum_list{nullptr, nullptr, 0, 0, 0, nullptr};
    }
}

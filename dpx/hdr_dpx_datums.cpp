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
void fill_line_fixed(uint32_t* out, const int32_t* const src[8], const int64_t step[8],
                     int32_t groups)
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
        case 1:
            fill_line_fixed<1>(out, src, step, groups);
            return;
        case 2:
            fill_line_fixed<2>(out, src, step, groups);
            return;
        case 3:
            fill_line_fixed<3>(out, src, step, groups);
            return;
        case 4:
            fill_line_fixed<4>(out, src, step, groups);
            return;
        case 5:
            fill_line_fixed<5>(out, src, step, groups);
            return;
        case 6:
            fill_line_fixed<6>(out, src, step, groups);
            return;
        default:
            break;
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
                *out++ =
                    (src[j] != nullptr && col < cells[j]) ? static_cast<uint32_t>(src[j][col]) : 0u;
            }
        }
    }
}

// Fills the list of one element: the lines one after the other, each
// marked on its last datum.
void element_to_list(const element_layout& l, const picture* p, int32_t d, datum_list* list)
{
    element_walk w;
    hdr_dpx_walk_begin(w, l, p, d);
    const int64_t per_line = w.per_line;
    const int64_t total = per_line * w.lines;
    if (total > INT32_MAX) alloc_failure_exit();
    list->datums = alloc_array<uint32_t>(total);
    list->eol_marks = alloc_array<uint8_t>(total);
    list->datum_count = static_cast<int32_t>(total);
    list->datum_bits = d;
    if (total == 0) return;  // no line has a datum to mark
    for (int32_t y = 0; y < w.lines; ++y) {
        hdr_dpx_walk_gather(w, y, list->datums + y * per_line);
        uint8_t* marks = list->eol_marks + y * per_line;
        std::memset(marks, 0, static_cast<size_t>(per_line - 1));
        marks[per_line - 1] = 1;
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

// The datums the encoder reads: N datums in groups of n; a group ends a
// line when the mark of its last datum is set, or, without marks (one
// line), when it is the last group.
struct rle_input {
    const uint32_t* v;
    const uint8_t* marks;
    int64_t N;
    int32_t n;
    bool ends_line(int64_t pos) const
    {
        return marks != nullptr ? marks[pos + n - 1] != 0 : pos + n == N;
    }
};

// The run that starts at datum position p. L is the largest count that the
// count datum holds.
rle_run find_run(const rle_input& in, int64_t p, int64_t L)
{
    const uint32_t* v = in.v;
    const int32_t n = in.n;
    const int64_t N = in.N;

    // Repeat scan: copies of G that follow it on the same line.
    int64_t h = 0;
    int64_t last = p;
    while (h < L - 1 && !in.ends_line(last) && last + n < N) {
        const int64_t next = last + n;
        if (!groups_equal(v + next, v + p, n)) break;
        ++h;
        last = next;
    }
    if (h > 0) return {static_cast<int32_t>(h + 1), true, in.ends_line(last)};

    // Literal scan: groups that each differ from their predecessor. A group
    // equal to its predecessor joins only when it ends the line; otherwise
    // it starts the next run.
    int64_t c = 1;
    last = p;
    while (c < L && !in.ends_line(last) && last + n < N) {
        const int64_t next = last + n;
        if (!groups_equal(v + next, v + last, n)) {
            ++c;
            last = next;
            continue;
        }
        if (in.ends_line(next)) {
            ++c;
            last = next;
        }
        break;
    }
    return {static_cast<int32_t>(c), false, in.ends_line(last)};
}

// Largest run the d-bit count datum holds (count * 2 + flag).
int64_t longest_run(int32_t d) { return (d >= 1 && d <= 32) ? (int64_t{1} << (d - 1)) - 1 : 0; }

[[noreturn]] void rle_failure()
{
    begin_process_end();
    std::fputs("hdr_dpx_rle_encode(): something went wrong\n", stderr);
    terminate_process(1);
}

// Run-length encoding asked for floating-point samples: a warning, and the
// element is written unencoded.
void refuse_encoding(hdr_dpx_header* header, int32_t i)
{
    std::fprintf(stderr,
                 "hdr_dpx_pic_to_datum_list() warning: RLE not supported with floating-point "
                 "samples for image element %d\n",
                 i);
    hdr_put_u16(header, hdr_element(i) + HDR_EL_ENCODING, 0);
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
        case 0:
            set_components(l, {i}, p);
            break;
        case 1:
        case 6:
        case 8:
        case 9:
            set_components(l, {0}, p);
            break;
        case 2:
            set_components(l, {1}, p);
            break;
        case 3:
            set_components(l, {2}, p);
            break;
        case 4:
            set_components(l, {3}, p);
            break;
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
                       "implementations. Suggest to use 53 or 56 instead\n",
                       stderr);
            set_components(l, {2, 1, 0}, p);
            break;
        case 51:
            std::fputs("hdr_dpx_write() WARNING: descriptor 51 has differing interpretations among "
                       "implementations. Suggest to use 54, 55, 57, or 58.\n",
                       stderr);
            set_components(l, {2, 1, 0, 3}, p);
            break;
        case 52:
            std::fputs("hdr_dpx_write() WARNING: descriptor 52 has differing interpretations among "
                       "implementations. Suggest to use 54, 55, 57, or 58.\n",
                       stderr);
            set_components(l, {3, 0, 1, 2}, p);
            break;
        case 53:
            set_components(l, {2, 1, 0}, p);
            break;
        case 54:
            set_components(l, {2, 1, 0, 3}, p);
            break;
        case 55:
            set_components(l, {3, 0, 1, 2}, p);
            break;
        case 56:
            set_components(l, {0, 1, 2}, p);
            break;
        case 57:
            set_components(l, {0, 1, 2, 3}, p);
            break;
        case 58:
            set_components(l, {3, 2, 1, 0}, p);
            break;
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
        case 102:
            set_components(l, {1, 0, 2}, p);
            break;
        case 103:
            set_components(l, {1, 0, 2, 3}, p);
            break;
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
        case 150:
        case 151:
        case 152:
        case 153:
        case 154:
        case 155:
        case 156:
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
    for (int32_t i = 0; i < HDR_MAX_ELEMENTS; ++i) lists[i] = datum_list{nullptr, nullptr, 0, 0};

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
                refuse_encoding(header, i);
            } else {
                hdr_dpx_rle_encode(&lists[i], layout[i].component_count);
            }
        }
    }
    return 0;
}

void hdr_dpx_check_encodings(hdr_dpx_header* header, const element_layout layout[8])
{
    const int32_t elements = hdr_dpx_element_count(header);
    for (int32_t i = 0; i < elements; ++i) {
        const int32_t e = hdr_element(i);
        if (hdr_get_u16(header, e + HDR_EL_ENCODING) != 1) continue;
        const int32_t d = hdr_get_u8(header, e + HDR_EL_BIT_DEPTH);
        if (d >= 32) {
            refuse_encoding(header, i);
            continue;
        }
        // The encoder meets a run it cannot count at the first group.
        const element_layout& l = layout[i];
        if (longest_run(d) == 0 && l.groups_per_line > 0 && l.line_count > 0) rle_failure();
    }
}

void hdr_dpx_walk_begin(element_walk& w, const element_layout& l, const picture* p, int32_t d)
{
    w.layout = &l;
    w.m = d == 64 ? 2 : 1;
    w.n = l.component_count;
    w.groups = l.groups_per_line > 0 ? l.groups_per_line : 0;
    w.lines = l.line_count > 0 ? l.line_count : 0;
    w.per_line = w.groups * w.n * w.m;
    for (int32_t j = 0; j < w.n; ++j) {
        plane_extent(p, plane_slot(p, l.components[j]), &w.cells[j], &w.rows[j]);
        w.start[j] = static_cast<int64_t>(l.column_start[j]) * w.m;
        w.step[j] = static_cast<int64_t>(l.column_step[j]) * w.m;
        w.span_bytes[j] =
            ((w.groups - 1) * w.step[j] + w.m) * static_cast<int64_t>(sizeof(int32_t));
    }
    w.cells_alt = 0;
    w.rows_alt = 0;
    if (l.alternate_plane != nullptr)
        plane_extent(p, plane_slot(p, l.alternate_plane), &w.cells_alt, &w.rows_alt);
}

bool hdr_dpx_walk_rows(const element_walk& w, int32_t y, const int32_t* src[8],
                       int64_t line_cells[8])
{
    const element_layout& l = *w.layout;
    bool in_range = true;
    for (int32_t j = 0; j < w.n; ++j) {
        int32_t* const* plane = l.components[j];
        int64_t row = y;
        line_cells[j] = w.cells[j];
        int64_t plane_rows = w.rows[j];
        if (j == 0 && l.alternate_plane != nullptr) {
            // 4:2:0: Cb on even lines, Cr on odd lines, from chroma row y/2.
            row = y / 2;
            if (y % 2 != 0) {
                plane = l.alternate_plane;
                line_cells[j] = w.cells_alt;
                plane_rows = w.rows_alt;
            }
        }
        if (plane == nullptr || row >= plane_rows) {
            src[j] = nullptr;
            continue;
        }
        src[j] = plane[row];
        const int64_t last = w.start[j] + (w.groups - 1) * w.step[j] + (w.m - 1);
        if (last >= line_cells[j]) in_range = false;
    }
    return in_range;
}

void hdr_dpx_walk_gather(const element_walk& w, int32_t y, uint32_t* out)
{
    const int32_t* src[8];
    int64_t line_cells[8];
    if (hdr_dpx_walk_rows(w, y, src, line_cells)) {
        const int32_t* shifted[8];
        for (int32_t j = 0; j < w.n; ++j)
            shifted[j] = src[j] != nullptr ? src[j] + w.start[j] : nullptr;
        fill_line(out, shifted, w.step, w.n, w.groups, w.m);
    } else {
        fill_line_checked(out, src, w.start, w.step, line_cells, w.n, w.groups, w.m);
    }
}

bool hdr_dpx_walk_same_cells(const element_walk& w, int32_t y)
{
    if (y <= 0 || w.per_line == 0) return false;
    const int32_t* now[8];
    const int32_t* before[8];
    int64_t cells[8];
    if (!hdr_dpx_walk_rows(w, y, now, cells) || !hdr_dpx_walk_rows(w, y - 1, before, cells))
        return false;
    for (int32_t j = 0; j < w.n; ++j) {
        if (now[j] == before[j]) continue;
        if (now[j] == nullptr || before[j] == nullptr) return false;
        if (std::memcmp(now[j] + w.start[j], before[j] + w.start[j],
                        static_cast<size_t>(w.span_bytes[j])) != 0)
            return false;
    }
    return true;
}

void hdr_dpx_rle_encode(datum_list* list, int32_t n)
{
    const int64_t N = list->datum_count;
    const int64_t L = longest_run(list->datum_bits);
    // The list must hold whole groups.
    if (n <= 0 || N % n != 0) rle_failure();
    const rle_input in{list->datums, list->eol_marks, N, n};

    // Pass 1: find the runs and the length of the encoded list.
    int64_t expected = 0;
    for (int64_t p = 0; p < N;) {
        const rle_run r = find_run(in, p, L);
        if (r.group_count <= 0 || r.group_count > L) rle_failure();
        expected += 1 + (r.repeat ? n : static_cast<int64_t>(r.group_count) * n);
        p += static_cast<int64_t>(r.group_count) * n;
    }

    // Pass 2: the same runs again, emitted into the output allocated once.
    uint32_t* datums = alloc_array<uint32_t>(expected);
    uint8_t* marks = alloc_array<uint8_t>(expected);
    int64_t k = 0;
    for (int64_t p = 0; p < N && k <= expected;) {
        const rle_run r = find_run(in, p, L);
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

    std::free(list->datums);
    std::free(list->eol_marks);
    list->datums = datums;
    list->eol_marks = marks;
    list->datum_count = static_cast<int32_t>(k);
}

int64_t hdr_dpx_rle_encode_line(const uint32_t* line, int64_t count, int32_t n, int32_t d,
                                uint32_t* out)
{
    const int64_t L = longest_run(d);
    if (n <= 0 || count % n != 0) rle_failure();
    const rle_input in{line, nullptr, count, n};
    int64_t k = 0;
    for (int64_t p = 0; p < count;) {
        const rle_run r = find_run(in, p, L);
        if (r.group_count <= 0 || r.group_count > L) rle_failure();
        const int64_t emitted = r.repeat ? n : static_cast<int64_t>(r.group_count) * n;
        out[k++] = static_cast<uint32_t>(r.group_count) * 2u + (r.repeat ? 1u : 0u);
        std::memcpy(out + k, line + p, static_cast<size_t>(emitted) * sizeof(uint32_t));
        k += emitted;
        p += static_cast<int64_t>(r.group_count) * n;
    }
    return k;
}

void hdr_dpx_release_datum_lists(datum_list lists[8])
{
    for (int32_t i = 0; i < HDR_MAX_ELEMENTS; ++i) {
        std::free(lists[i].datums);
        std::free(lists[i].eol_marks);
        lists[i] = datum_list{nullptr, nullptr, 0, 0};
    }
}

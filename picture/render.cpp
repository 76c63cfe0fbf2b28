#include "picture/render.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "driver/params.h"

namespace {

// Unit R, G, B components of one colour.
struct rgb_unit {
    int32_t r;
    int32_t g;
    int32_t b;
};

// Colours of the six top-band block positions.
constexpr std::array<rgb_unit, 6> band_colours = {{
    {1, 0, 0},  // 0 red
    {0, 1, 0},  // 1 green
    {0, 0, 1},  // 2 blue
    {1, 1, 0},  // 3 yellow
    {1, 0, 1},  // 4 magenta
    {0, 1, 1},  // 5 cyan
}};

// Colours that fill_rect paints with: lane 1 bar green, lane 2 bar magenta,
// lane 3 bar and every ruler tick white. Entry 0 is not used by the pattern.
constexpr std::array<rgb_unit, 4> lane_colours = {{
    {1, 1, 1},  // 0 white
    {0, 1, 0},  // 1 green (lane 1 bar)
    {1, 0, 1},  // 2 magenta (lane 2 bar)
    {1, 1, 1},  // 3 white (lane 3 bar, ticks)
}};

// Digit glyphs: 20 rows each, bit c of a row lights column c. Rows 0 to 3
// and 14 to 19 are empty in every glyph, so only rows 4 to 13 are stored.
constexpr int32_t glyph_height = 20;
constexpr int32_t glyph_ink_top = 4;
constexpr int32_t glyph_ink_rows = 10;

struct digit_glyph {
    int32_t width;  // columns drawn
    std::array<uint16_t, glyph_ink_rows> rows;  // glyph rows 4 to 13
};

constexpr std::array<digit_glyph, 10> digit_glyphs = {{
    // width  rows 4 .. 13
    {10, {0x003E, 0x0021, 0x0021, 0x0021, 0x0021, 0x0021, 0x0021, 0x0021, 0x0031, 0x001F}},  // 0
    {10, {0x0018, 0x0016, 0x0010, 0x0010, 0x0010, 0x0010, 0x0010, 0x0010, 0x0010, 0x00FE}},  // 1
    {11, {0x007F, 0x0061, 0x0041, 0x0040, 0x0020, 0x0000, 0x0008, 0x0004, 0x0043, 0x007F}},  // 2
    {11, {0x007E, 0x0063, 0x0040, 0x0040, 0x0038, 0x0060, 0x0060, 0x0040, 0x0063, 0x007E}},  // 3
    {10, {0x0030, 0x0030, 0x0028, 0x002C, 0x0026, 0x0022, 0x007E, 0x0020, 0x0020, 0x0078}},  // 4
    {11, {0x003E, 0x0002, 0x0002, 0x0002, 0x007E, 0x0040, 0x0040, 0x0040, 0x0063, 0x003E}},  // 5
    {10, {0x00F8, 0x000C, 0x0006, 0x0002, 0x00FA, 0x008E, 0x0087, 0x0083, 0x0083, 0x00FE}},  // 6
    {11, {0x007F, 0x0041, 0x0060, 0x0020, 0x0020, 0x0030, 0x0010, 0x0018, 0x0018, 0x0008}},  // 7
    {10, {0x003F, 0x0021, 0x0021, 0x0033, 0x001E, 0x0033, 0x0021, 0x0021, 0x0021, 0x003F}},  // 8
    {10, {0x003F, 0x0023, 0x0021, 0x0021, 0x0033, 0x002F, 0x0020, 0x0030, 0x0018, 0x000F}},  // 9
}};

// Code values of the pattern's four levels.
struct pattern_levels {
    int32_t offset;      // O: black of the code range
    int32_t background;  // O + nearest(0.1 R)
    int32_t band;        // nearest(0.5 R), a unit amount added to O
    int32_t ruler;       // O + nearest(0.4 R), ticks and digits
    int32_t bar;         // O + nearest(0.6 R)
};

// Values beyond the cell type cannot come from a checked bit depth; keep the
// conversion defined anyway.
int32_t to_cell(double v)
{
    if (!(v > -2147483648.0)) return INT32_MIN;
    if (!(v < 2147483647.0)) return INT32_MAX;
    return static_cast<int32_t>(v);
}

// nearest(v) = floor(v + 0.5), in double precision.
double nearest(double v) { return std::floor(v + 0.5); }

pattern_levels compute_levels(int32_t bits, bool full_range)
{
    // Full range: R = 2^n - 1, O = 0. Limited range: R = 219 * 2^(n-8),
    // O = 16 * 2^(n-8).
    const double scale = std::ldexp(1.0, bits - 8);
    const double range = full_range ? std::ldexp(1.0, bits) - 1.0 : 219.0 * scale;
    const double offset = full_range ? 0.0 : 16.0 * scale;
    pattern_levels lv{};
    lv.offset = to_cell(offset);
    lv.background = to_cell(offset + nearest(0.1 * range));
    lv.band = to_cell(nearest(0.5 * range));
    lv.ruler = to_cell(offset + nearest(0.4 * range));
    lv.bar = to_cell(offset + nearest(0.6 * range));
    return lv;
}

// fill_rect on 64-bit coordinates: the rectangle is clipped to the picture
// once; per colour plane its first row is filled and copied to the others.
void fill_rect_wide(picture* p, int64_t x0, int64_t y0, int64_t x1, int64_t y1, int32_t level,
                    int32_t colour)
{
    if (colour < 0 || colour >= static_cast<int32_t>(lane_colours.size())) return;
    x0 = std::max<int64_t>(x0, 0);
    y0 = std::max<int64_t>(y0, 0);
    x1 = std::min<int64_t>(x1, p->width);
    y1 = std::min<int64_t>(y1, p->height);
    if (x0 >= x1 || y0 >= y1) return;
    const rgb_unit& u = lane_colours[static_cast<size_t>(colour)];
    const int32_t values[3] = {level * u.r, level * u.g, level * u.b};
    const size_t span_bytes = static_cast<size_t>(x1 - x0) * sizeof(int32_t);
    for (int plane = 0; plane < 3; ++plane) {
        plane_rows rows = p->planes[plane];
        int32_t* first = rows[y0] + x0;
        std::fill(first, first + (x1 - x0), values[plane]);
        for (int64_t y = y0 + 1; y < y1; ++y) std::memcpy(rows[y] + x0, first, span_bytes);
    }
}

// Band colour index of column x: floor(6 x / W), evaluated as (x / W) * 6 in
// single precision and truncated. The first column of a block that starts at
// a fractional position thereby takes the previous block's colour. The clamp
// only matters for widths where single precision rounds (W-1)/W up to 1.
size_t band_colour_index(int32_t x, int32_t width)
{
    const float ratio = static_cast<float>(x) / static_cast<float>(width);
    const float scaled = ratio * 6.0f;
    const int32_t c = static_cast<int32_t>(scaled);
    return static_cast<size_t>(std::clamp(c, 0, 5));
}

// Background everywhere; in the top band rows, block k = frame mod 6 lit in
// its colour. The band's first row is built once and copied to the others.
void draw_background_and_band(picture* p, int32_t frame, const pattern_levels& lv)
{
    const int32_t width = p->width;
    const int32_t height = p->height;
    const int32_t band_rows = height / 4;
    const size_t row_bytes = static_cast<size_t>(width) * sizeof(int32_t);

    for (int plane = 0; plane < 3; ++plane) std::fill_n(p->planes[plane][0], width, lv.background);

    if (band_rows > 0) {
        const int64_t k = frame % 6;
        const int64_t x_begin = std::clamp<int64_t>((k * width) / 6, 0, width);
        const int64_t x_end = std::clamp<int64_t>(((k + 1) * width) / 6, 0, width);
        for (int64_t x = x_begin; x < x_end; ++x) {
            const rgb_unit& u = band_colours[band_colour_index(static_cast<int32_t>(x), width)];
            p->planes[0][0][x] = lv.offset + u.r * lv.band;
            p->planes[1][0][x] = lv.offset + u.g * lv.band;
            p->planes[2][0][x] = lv.offset + u.b * lv.band;
        }
    }

    // Rows below the band: the first is filled, the others are copies of it.
    const int32_t first_plain = std::max(band_rows, 1);
    for (int plane = 0; plane < 3; ++plane) {
        plane_rows rows = p->planes[plane];
        for (int32_t y = 1; y < band_rows; ++y) std::memcpy(rows[y], rows[0], row_bytes);
        if (first_plain < height) std::fill_n(rows[first_plain], width, lv.background);
        for (int32_t y = first_plain + 1; y < height; ++y)
            std::memcpy(rows[y], rows[first_plain], row_bytes);
    }
}

// Draws digit d with its top-left corner at (left, top); the caller has
// checked that the whole glyph lies inside the picture.
void draw_glyph(picture* p, int32_t d, int64_t left, int64_t top, int32_t level)
{
    const digit_glyph& g = digit_glyphs[static_cast<size_t>(d)];
    for (int32_t r = 0; r < glyph_ink_rows; ++r) {
        const uint32_t bits = g.rows[static_cast<size_t>(r)];
        if (bits == 0) continue;
        const int64_t y = top + glyph_ink_top + r;
        for (int32_t c = 0; c < g.width; ++c) {
            if ((bits >> c) & 1u) {
                p->planes[0][y][left + c] = level;
                p->planes[1][y][left + c] = level;
                p->planes[2][y][left + c] = level;
            }
        }
    }
}

// Ruler of lane with top row `top` and tick spacing |motion| (motion != 0,
// motion < width): ticks at motion, motion + |motion|, ... below width, and
// a digit label (tick number mod 10) at every tick at least 12 columns right
// of the previous label attempt. A label is drawn only if the whole glyph
// fits with a column and a row to spare at the right and bottom edges.
void draw_ruler(picture* p, int64_t motion, int64_t top, int32_t level)
{
    const int64_t width = p->width;
    const int64_t height = p->height;
    const int64_t step = motion < 0 ? -motion : motion;
    int64_t g = motion;
    int64_t last_label = -99;
    for (;;) {
        if (g - last_label > 11) {
            const int64_t d = (g / step) % 10;  // negative for ticks left of 0
            if (d >= 0 && d <= 9) {
                const int64_t left = g - 5;
                const int32_t w = digit_glyphs[static_cast<size_t>(d)].width;
                if (left >= 0 && left + w < width && top >= 0 && top + glyph_height < height)
                    draw_glyph(p, static_cast<int32_t>(d), left, top, level);
            }
            last_label = g;
        }
        fill_rect_wide(p, g - 1, top + 21, g + 1, top + 30, level, 3);
        g += step;
        if (g >= width) break;
    }
}

}  // namespace

void fill_rect(picture* p, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t level,
               int32_t colour)
{
    fill_rect_wide(p, x0, y0, x1, y1, level, colour);
}

picture* render_pattern(int32_t frame, const int32_t bar_px[4], const int32_t motion_px[4])
{
    const int32_t width = PIC_WIDTH;
    const int32_t height = PIC_HEIGHT;
    const bool full_range = USE_FULL_RANGE != 0;
    const pattern_levels lv = compute_levels(BITS_PER_COMPONENT, full_range);

    // Every sample of planes 0 to 2 is drawn below (background first), so
    // they need no clearing.
    picture* p = pcreate_ext_overwrite(0, COLOR_RGB, CHROMA_444, width, height, BITS_PER_COMPONENT);
    // The tag states the range the levels were computed for.
    if (full_range) p->limited_range = 0;
    if (width <= 0 || height <= 0) return p;

    draw_background_and_band(p, frame, lv);

    for (int32_t lane = 1; lane <= 3; ++lane) {
        const int64_t top = (static_cast<int64_t>(lane) * height) / 4;
        const int64_t bottom = (static_cast<int64_t>(lane + 1) * height) / 4 - 1;
        const int64_t motion = motion_px[lane];
        const int64_t bar_width = bar_px[lane];

        // A motion of 0 has no tick spacing: such a lane shows no ruler.
        if (motion != 0 && motion < width) draw_ruler(p, motion, top, lv.ruler);

        // Bar at the non-negative remainder of motion * frame modulo the
        // width, formed in 64 bits so that no frame number overflows; cut
        // off at the right edge.
        int64_t pos = (motion * frame) % width;
        if (pos < 0) pos += width;
        fill_rect_wide(p, pos, top + 30, pos + bar_width, bottom, lv.bar, lane);
    }
    return p;
}

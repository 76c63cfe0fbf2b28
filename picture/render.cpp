// The test-pattern renderer.
//
// A frame is drawn as layers, later ones over earlier ones: background, the
// top band's lit block, then per lane its digit labels, ticks and bar, and
// last the per-row code column (SCANLINE_ID). Which
// layers touch a row depends only on the row's position: the band, one of
// the ten inked glyph rows of a lane's labels, a lane's tick rows, a lane's
// bar rows. Rows touched by the same layers hold the same samples, so each
// such combination (a row "recipe") is built once, into the first slot that
// needs it, and shared by every later slot; a recipe whose three colour
// rows come out equal (grey) keeps one row for all three planes.
#include "picture/render.h"

#include "picture/frame_id.h"
#include "picture/pattern_geometry.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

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

// Digit glyphs: 20 rows each (a lane's label rows), bit c of a row lights
// column c. Rows 0 to 3 and 14 to 19 are empty in every glyph, so only rows
// 4 to 13 are stored.
constexpr int32_t glyph_ink_top = 4;
constexpr int32_t glyph_ink_rows = 10;

struct digit_glyph {
    int32_t width;                              // columns drawn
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
    int32_t white;       // O + R, the frame-number strip's white cells
    double range;        // R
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
    lv.white = to_cell(offset + range);
    lv.range = range;
    return lv;
}

// Column span [x0, x1) inside the picture.
struct span {
    int64_t x0;
    int64_t x1;
};

// A digit label drawn whole: glyph of `digit` with its first column at left.
struct label_at {
    int32_t digit;
    int64_t left;
};

// Everything a lane draws, worked out once per frame.
struct lane_plan {
    lane_geometry rows;            // label, tick and bar rows
    std::vector<label_at> labels;  // labels that fit
    std::vector<span> ticks;       // tick columns, clipped, in drawing order
    span bar{0, 0};                // bar columns, clipped
    int32_t colour = 0;            // lane colour of the bar
};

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

// Ruler of a lane with tick spacing |motion| (motion != 0, motion < width):
// ticks at motion, motion + |motion|, ... below the width, and a digit label
// (tick number mod 10) at every tick at least 12 columns right of the
// previous label attempt. A label is kept only if the whole glyph fits with
// a column and a row to spare at the right and bottom edges.
void plan_ruler(lane_plan& lane, int64_t motion, int64_t width, int64_t height)
{
    const int64_t step = motion < 0 ? -motion : motion;
    int64_t g = motion;
    int64_t last_label = -99;
    for (;;) {
        if (g - last_label > 11) {
            const int64_t d = (g / step) % 10;  // negative for ticks left of 0
            if (d >= 0 && d <= 9) {
                const int64_t left = g - 5;
                const int32_t w = digit_glyphs[static_cast<size_t>(d)].width;
                if (left >= 0 && left + w < width && lane.rows.labels.begin >= 0 &&
                    lane.rows.labels.end < height)
                    lane.labels.push_back({static_cast<int32_t>(d), left});
            }
            last_label = g;
        }
        // Tick: columns g-1 and g, clipped; touching ticks merge.
        const span t{std::max<int64_t>(g - 1, 0), std::min<int64_t>(g + 1, width)};
        if (t.x0 < t.x1) {
            if (!lane.ticks.empty() && t.x0 <= lane.ticks.back().x1) {
                lane.ticks.back().x1 = std::max(lane.ticks.back().x1, t.x1);
            } else {
                lane.ticks.push_back(t);
            }
        }
        g += step;
        if (g >= width) break;
    }
}

lane_plan plan_lane(const pattern_settings& s, int32_t lane, int32_t frame)
{
    const int64_t width = s.width;
    const int64_t height = s.height;
    lane_plan plan;
    plan.rows = pattern_lane(lane, height);
    plan.colour = lane;
    const int64_t motion = s.motion_px[lane];

    // A motion of 0 has no tick spacing: such a lane shows no ruler.
    if (motion != 0 && motion < width) plan_ruler(plan, motion, width, height);

    // Bar at the non-negative remainder of motion * frame modulo the width,
    // cut off at the right edge.
    const pattern_span bar = pattern_bar_columns(s, lane, frame);
    plan.bar = {bar.begin, bar.end};
    return plan;
}

// What a row is made of: bit 0 the band; per lane i (0..2) 6 bits from bit
// 1 + 6 i: glyph row + 1 (4 bits, 0 for none), tick row, bar row; bit 19 the
// frame-number strip; bit 20 the per-row code column.
using row_recipe = uint32_t;
constexpr row_recipe strip_recipe_bit = 1u << 19;
constexpr row_recipe scanline_recipe_bit = 1u << 20;

row_recipe recipe_of(int64_t y, int64_t band_rows, int64_t strip_rows, pattern_span scanline_rows,
                     const std::array<lane_plan, 3>& lanes)
{
    row_recipe r = y < band_rows ? 1u : 0u;
    if (y < strip_rows) r |= strip_recipe_bit;
    if (y >= scanline_rows.begin && y < scanline_rows.end) r |= scanline_recipe_bit;
    for (size_t i = 0; i < lanes.size(); ++i) {
        const lane_plan& l = lanes[i];
        uint32_t bits = 0;
        const int64_t glyph_row = y - l.rows.labels.begin - glyph_ink_top;
        if (!l.labels.empty() && glyph_row >= 0 && glyph_row < glyph_ink_rows)
            bits |= static_cast<uint32_t>(glyph_row + 1);
        if (!l.ticks.empty() && y >= l.rows.ticks.begin && y < l.rows.ticks.end) bits |= 1u << 4;
        if (l.bar.x0 < l.bar.x1 && y >= l.rows.bar.begin && y < l.rows.bar.end) bits |= 1u << 5;
        r |= bits << (1 + 6 * i);
    }
    return r;
}

// Draws one colour component (0 R, 1 G, 2 B) of a row of the given recipe.
void build_row(int32_t* out, int component, row_recipe recipe, int32_t width, int32_t frame,
               const pattern_levels& lv, const std::array<lane_plan, 3>& lanes)
{
    auto unit = [component](const rgb_unit& u) {
        return component == 0 ? u.r : (component == 1 ? u.g : u.b);
    };
    std::fill_n(out, width, lv.background);

    if ((recipe & 1u) != 0) {
        // Top band: block k = frame mod 6 lit, the others background.
        const pattern_span block = pattern_band_block(pattern_lit_block(frame), width);
        for (int64_t x = block.begin; x < block.end; ++x) {
            const rgb_unit& u = band_colours[band_colour_index(static_cast<int32_t>(x), width)];
            out[x] = lv.offset + unit(u) * lv.band;
        }
    }

    if ((recipe & strip_recipe_bit) != 0) {
        // The frame-number strip replaces the band in its rows: grey cells,
        // black or white.
        const std::array<uint8_t, frame_id_cells> cells =
            frame_id_cells_of(static_cast<uint32_t>(frame));
        for (int i = 0; i < frame_id_cells; ++i) {
            const pattern_span cell = pattern_strip_cell(i, width);
            std::fill(out + cell.begin, out + cell.end,
                      cells[static_cast<size_t>(i)] != 0 ? lv.white : lv.offset);
        }
    }

    for (size_t i = 0; i < lanes.size(); ++i) {
        const lane_plan& l = lanes[i];
        const uint32_t bits = (recipe >> (1 + 6 * i)) & 0x3Fu;
        const uint32_t glyph_row = bits & 0xFu;
        if (glyph_row != 0) {
            for (const label_at& lab : l.labels) {
                const digit_glyph& g = digit_glyphs[static_cast<size_t>(lab.digit)];
                const uint32_t ink = g.rows[glyph_row - 1];
                for (int32_t c = 0; c < g.width; ++c)
                    if ((ink >> c) & 1u) out[lab.left + c] = lv.ruler;
            }
        }
        if ((bits & (1u << 4)) != 0) {
            const int32_t v = lv.ruler * unit(lane_colours[3]);
            for (const span& t : l.ticks) std::fill(out + t.x0, out + t.x1, v);
        }
        if ((bits & (1u << 5)) != 0) {
            const int32_t v = lv.bar * unit(lane_colours[static_cast<size_t>(l.colour)]);
            std::fill(out + l.bar.x0, out + l.bar.x1, v);
        }
    }

    if ((recipe & scanline_recipe_bit) != 0) {
        // The per-row code column, over everything else: frame mod 8 as a
        // grey level from black (0) to nominal white (7).
        const int64_t code = pattern_scanline_code(frame);
        const double step = lv.range / static_cast<double>(pattern_scanline_codes - 1);
        const int32_t v = lv.offset + to_cell(nearest(static_cast<double>(code) * step));
        const pattern_span cols = pattern_scanline_columns(width);
        std::fill(out + cols.begin, out + cols.end, v);
    }
}

// First slot built for each recipe seen so far; a frame has a few dozen.
struct recipe_slot {
    row_recipe recipe;
    int32_t y;
};

int32_t find_recipe(const std::vector<recipe_slot>& seen, row_recipe r)
{
    for (const recipe_slot& s : seen)
        if (s.recipe == r) return s.y;
    return -1;
}

// fill_rect on 64-bit coordinates: the rectangle is clipped to the picture
// once; per colour plane its first row is filled, and a later row that
// showed the same row before is given the same filled row again.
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
    for (int plane = 0; plane < 3; ++plane) {
        const int32_t* before = nullptr;  // the row the previous slot showed
        for (int64_t y = y0; y < y1; ++y) {
            const int32_t* now = p->planes[plane][y];
            if (y > y0 && now == before && p->stores[plane].on_demand != 0) {
                prow_share(p, plane, static_cast<int32_t>(y), static_cast<int32_t>(y - 1));
                continue;
            }
            before = now;
            int32_t* row = prow_unshare(p, plane, static_cast<int32_t>(y));
            std::fill(row + x0, row + x1, values[plane]);
        }
    }
}

}  // namespace

void fill_rect(picture* p, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t level,
               int32_t colour)
{
    fill_rect_wide(p, x0, y0, x1, y1, level, colour);
}

picture* render_pattern(const pattern_settings& s, int32_t frame, picture_pool* pool)
{
    const int32_t width = s.width;
    const int32_t height = s.height;
    const bool full_range = s.full_range != 0;
    const pattern_levels lv = compute_levels(s.bits, full_range);

    picture* p = pcreate_in(pool, picture_storage::on_demand_no_alpha, 0, COLOR_RGB, CHROMA_444,
                            width, height, s.bits);
    // The tag states the range the levels were computed for.
    if (full_range) p->limited_range = 0;
    if (width <= 0 || height <= 0) return p;

    const std::array<lane_plan, 3> lanes = {plan_lane(s, 1, frame), plan_lane(s, 2, frame),
                                            plan_lane(s, 3, frame)};
    const int64_t band_rows = pattern_band_rows(height);
    const int64_t strip_rows = s.frame_id != 0 ? pattern_strip_rows(height).end : 0;
    const pattern_span scanline_rows =
        s.scanline_id != 0 ? pattern_scanline_rows(s) : pattern_span{0, 0};
    const size_t row_bytes = static_cast<size_t>(width) * sizeof(int32_t);

    std::vector<recipe_slot> seen;
    row_recipe previous = 0;
    for (int32_t y = 0; y < height; ++y) {
        const row_recipe r = recipe_of(y, band_rows, strip_rows, scanline_rows, lanes);
        const int32_t first = y > 0 && r == previous ? y - 1 : find_recipe(seen, r);
        previous = r;
        if (first >= 0) {
            for (int c = 0; c < 3; ++c) prow_share(p, c, y, first);
            continue;
        }
        seen.push_back({r, y});
        int32_t* rows[3];
        for (int c = 0; c < 3; ++c) {
            rows[c] = prow_fresh(p, c, y);
            build_row(rows[c], c, r, width, frame, lv, lanes);
        }
        // Grey rows: one row for all three components.
        for (int c = 1; c < 3; ++c)
            if (std::memcmp(rows[c], rows[0], row_bytes) == 0) prow_share_from(p, c, y, p, 0, y);
    }
    return p;
}

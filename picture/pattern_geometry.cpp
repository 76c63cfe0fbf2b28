// The pattern's layout (see pattern_geometry.h).
#include "picture/pattern_geometry.h"

#include <algorithm>

// Turns picture size, settings and a frame number into half-open row and column spans, using
// integer arithmetic and no shared state. Adjacent blocks compute their common edge with the same
// formula, so they meet without gap or overlap.
pattern_span pattern_band_block(int64_t k, int64_t width)
{
    const int64_t w = std::max<int64_t>(width, 0);
    return {std::clamp<int64_t>((k * width) / pattern_band_blocks, 0, w),
            std::clamp<int64_t>(((k + 1) * width) / pattern_band_blocks, 0, w)};
}

lane_geometry pattern_lane(int lane, int64_t height)
{
    lane_geometry g;
    g.top = (lane * height) / pattern_band_share;
    // Being an exclusive end, this leaves one background row: height 1080, lane 1 gives bar rows
    // 300 to 538.
    const int64_t bottom = ((lane + 1) * height) / pattern_band_share - 1;
    g.labels = {g.top, g.top + lane_label_rows};
    g.ticks = {g.top + lane_tick_offset, g.top + lane_bar_offset};
    g.bar = {std::max<int64_t>(g.top + lane_bar_offset, 0), std::min<int64_t>(bottom, height)};
    return g;
}

int64_t pattern_bar_left(int64_t motion, int64_t frame, int64_t width)
{
    if (width <= 0) return 0;
    int64_t pos = (motion * frame) % width;
    // The remainder takes the dividend's sign: motion -8 in frame 1 at width 1920 gives -8, then
    // 1912.
    if (pos < 0) pos += width;
    return pos;
}

pattern_span pattern_bar_columns(const pattern_settings& s, int lane, int64_t frame)
{
    const int64_t width = s.width;
    const int64_t pos = pattern_bar_left(s.motion_px[lane], frame, width);
    return {pos, std::min<int64_t>(pos + s.bar_px[lane], width)};
}

pattern_span pattern_scanline_columns(int64_t width)
{
    const int64_t w = std::max<int64_t>(width, 0);
    // Width 1920 gives 15 rounded-up units, so 30 columns.
    const int64_t c = std::max<int64_t>(8, 2 * ((w + 127) / 128));
    return {0, std::min(w, c)};
}

pattern_span pattern_scanline_rows(const pattern_settings& s)
{
    const int64_t top = s.frame_id != 0 ? pattern_strip_rows(s.height).end : 0;
    return {top, std::max<int64_t>(s.height, top)};
}

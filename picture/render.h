// The test-pattern renderer: one frame of the pattern into a new RGB picture.
// Reads PIC_WIDTH, PIC_HEIGHT, BITS_PER_COMPONENT and USE_FULL_RANGE; the
// caller owns (and pdestroys) the returned picture.
#pragma once

#include <cstdint>

#include "picture/picture.h"

picture* render_pattern(int32_t frame, const int32_t bar_px[4], const int32_t motion_px[4]);

// Sets planes 0..2 of every in-picture position x0 <= x < x1, y0 <= y < y1 to
// level times the R, G, B unit of lane colour `colour` (0..3).
void fill_rect(picture* p, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t level,
               int32_t colour);

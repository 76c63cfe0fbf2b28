// Chroma resampling between 4:4:4, 4:2:2 and 4:2:0.
//
// The caller creates the destination (same width, height and bits, planes
// laid out for the target format; rows on demand or distinct) and releases
// both pictures. Destination rows are computed once per distinct set of
// source rows and shared. Nothing here prints or ends the process: the
// downsamplers return a status (convert/convert_status.h) and convert
// nothing on a mismatch; the interpolators check nothing.
#pragma once

#include <cstdint>

#include "convert/convert_status.h"
#include "picture/picture.h"

struct filter_kernel {
    int32_t rows;
    int32_t cols;
    float taps[256];  // tap (i, k) at i * cols + k
};

extern const filter_kernel horizontal_chroma_kernel;  // 1 x 3: 0.25 0.5 0.25
extern const filter_kernel vertical_chroma_kernel;    // 3 x 1: 0.25 0.5 0.25

// The kernel response of one plane at column x, row y; W and H clamp the
// positions read (the edge sample repeats).
float filter_sample(int32_t* const* plane, const filter_kernel* kernel, int32_t W, int32_t H,
                    int32_t x, int32_t y);

// 4:4:4 -> 4:2:2 (destination tagged 4:2:2). A 4:2:2 source is copied
// through and gives convert_status::copied_422.
convert_status yuv444to422(const picture* src, picture* dst);
// 4:2:2 -> 4:2:0 (destination tagged 4:2:0).
convert_status yuv422to420(const picture* src, picture* dst);
// 4:2:2 -> 4:4:4 and 4:2:0 -> 4:2:2 by the 9/-1 interpolator; with an odd
// width (or, for the second, height) the last luma column (row) keeps what
// the destination held.
void yuv422to444(const picture* src, picture* dst);
void yuv420to422(const picture* src, picture* dst);

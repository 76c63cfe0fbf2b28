// Chroma resampling between 4:4:4, 4:2:2 and 4:2:0. The caller creates the
// destination (same width, height, bits) and releases both pictures. Messages
// go to the standard output stream; errors end the process with status 1.
#pragma once

#include <cstdint>

#include "picture/picture.h"

struct filter_kernel {
    int32_t rows;
    int32_t cols;
    float taps[256];  // tap (i, k) at i * cols + k
};

extern const filter_kernel horizontal_chroma_kernel;  // 1 x 3: 0.25 0.5 0.25
extern const filter_kernel vertical_chroma_kernel;    // 3 x 1: 0.25 0.5 0.25

float filter_sample(int32_t* const* plane, const filter_kernel* kernel, int32_t W, int32_t H,
                    int32_t x, int32_t y);

void yuv444to422(const picture* src, picture* dst);
void yuv422to420(const picture* src, picture* dst);
void yuv422to444(const picture* src, picture* dst);
void yuv420to422(const picture* src, picture* dst);

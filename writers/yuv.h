// Raw YUV writer: planar (Y, then Cb and Cr whole at the picture's chroma
// size: w/2 x h/2 for 4:2:0, w/2 x h for 4:2:2, w x h for 4:4:4 and RGB;
// 16-bit little-endian right-aligned above 8 bits) or, with layout format 1,
// packed Cb Y Cr Y (16-bit little-endian left-aligned above 8 bits; with
// full-width chroma, pixel pair k takes chroma column 2k).
// write_yuv writes one frame into a file its caller opened (and closes
// afterwards) and returns 0 when every write succeeded, 1 when one failed
// (the file's error says why); it prints nothing. Each distinct row is
// packed once; the line cache and buffers are the writer context's, so
// calls on different threads need different contexts.
#pragma once

#include <cstdint>

#include "common/out_file.h"
#include "picture/picture.h"
#include "writers/writer_context.h"

// How write_yuv lays out a frame (the driver's YUV_FILE_FORMAT).
struct yuv_layout {
    int32_t format = 0;  // 1: packed Cb Y Cr Y; any other value: planar
};

// index is the frame number; every frame has its own file, written from its
// start, so it does not change the bytes.
int write_yuv(out_file& f, const picture* p, int32_t index, const yuv_layout& layout,
              writer_context& ctx);
// Writes the packed layout; 0 on success, 1 on a failed write. Leaves the
// file open.
int write_yuv_packed(const picture* p, out_file& f, writer_context& ctx);

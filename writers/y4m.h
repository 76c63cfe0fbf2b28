// Y4M (YUV4MPEG2) stream writer: one header line, then per frame "FRAME",
// a line feed and the planar samples of a YCbCr picture.
//
// The routines build bytes in memory and never print or end the process:
// y4m_append_frame packs a frame into a buffer the caller owns (so frames
// made on several threads can be emitted in frame order by one writer), and
// fd_write_all sends a buffer to a file descriptor and returns a status.
// The caller opens and closes the stream, and ignores SIGPIPE when the
// stream is a pipe, so that a reader that quits shows up as EPIPE.
//
// The format's words, tags, frame sizes and rates are common/y4m_format.h's.
//
// Samples: Y (width x height), then Cb and Cr at the format's chroma size
// (4:2:0 (width+1)/2 x (height+1)/2, 4:2:2 (width+1)/2 x height, 4:4:4
// width x height), each sample two bytes, least significant first,
// right-aligned (10-bit 940 is AC 03): the yuv4xxp10le / yuv4xxp12le
// layouts. A 4:2:2 or 4:2:0 picture holds width/2 chroma columns (and a
// 4:2:0 one height/2 rows), so the driver crops such pictures to an even
// width (and height); for an odd size the writer repeats the picture's last
// chroma column (or row) to fill the format's, and writes zeros where the
// picture has no chroma sample at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/y4m_format.h"
#include "picture/picture.h"

// The colour-space tag for the chroma format (0 4:2:0, 1 4:2:2, 2 or 3
// 4:4:4) and bits (10 or 12): "420p10", "422p10", "444p10", "420p12",
// "422p12" or "444p12"; nullptr for any other combination.
const char* y4m_layout(int32_t chroma_format, int32_t bits);

// "YUV4MPEG2 W<w> H<h> F<num>:<den> I<i> A1:1 C<layout> XCOLORRANGE=LIMITED\n"
// (square pixels, limited range), <i> `interlace`: 'p' progressive, 't'
// woven frames with the top field first in time, 'b' the bottom field
// first (any other value writes 'p'); "" when y4m_layout has no tag for
// chroma_format and bits.
std::string y4m_header_text(int32_t width, int32_t height, int32_t rate_num, int32_t rate_den,
                            int32_t chroma_format, int32_t bits, char interlace = 'p');

// Bytes of one frame record of the picture, "FRAME\n" included: the
// format's record size for the picture's width, height and chroma format
// (y4m_frame_sizes), the frame line alone for a picture without a size.
size_t y4m_frame_size(const picture* p);

// Appends one frame record ("FRAME\n" and the samples of planes 0, 1 and
// 2) to `out`, after whatever it already holds. Rows are read through the
// planes' row pointers, so rows that share a buffer are written once per
// row slot.
void y4m_append_frame(const picture* p, std::vector<uint8_t>& out);

// Writes every byte to the file descriptor: resumes after partial writes
// and EINTR, and waits for room (poll) when the descriptor is non-blocking.
// Returns 0 when all bytes were written, else the errno of the failed call
// (EPIPE: the reader closed the pipe; EIO for a write that wrote nothing).
int fd_write_all(int fd, std::span<const uint8_t> bytes);

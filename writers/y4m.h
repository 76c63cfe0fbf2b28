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
// Samples: Y (width x height), then Cb and Cr at the picture's chroma size
// (4:2:0 width/2 x height/2, 4:2:2 width/2 x height, 4:4:4 width x height),
// each sample two bytes, least significant first, right-aligned (10-bit 940
// is AC 03): the yuv4xxp10le / yuv4xxp12le layouts. Readers expect
// (width+1)/2 chroma columns for an odd width: 4:2:2 and 4:2:0 pictures
// must have an even width, and 4:2:0 pictures an even height (the driver
// crops them so).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "picture/picture.h"

// A frame rate as an exact fraction num/den, both positive.
struct rate_fraction {
    int32_t num;
    int32_t den;
};

// Target frame rates by TFR code 1..13 as exact fractions (index 0 is never
// selected): the fractional rates are N·1000/1001.
constexpr std::array<rate_fraction, 14> tfr_rate_fractions = {{
    {0, 1},
    {24000, 1001},   // 1: 23.976
    {24, 1},         // 2
    {25, 1},         // 3
    {30000, 1001},   // 4: 29.970
    {30, 1},         // 5
    {48000, 1001},   // 6: 47.952
    {48, 1},         // 7
    {50, 1},         // 8
    {60000, 1001},   // 9: 59.940
    {60, 1},         // 10
    {100, 1},        // 11
    {120000, 1001},  // 12: 119.880
    {120, 1},        // 13
}};

// Reads a stream rate: "N" (N/1), "N/D" or "TFRk" (k 1..13, letters in any
// case), N and D decimal digits only, each from 1 to 2147483647. The
// fraction is kept as written (50/2 stays 50/2). Returns false, leaving
// *num and *den alone, for anything else (empty text, spaces, signs, zero,
// overflow, an unknown TFR code).
bool parse_y4m_rate(std::string_view text, int32_t* num, int32_t* den);

// The colour-space tag for the chroma format (0 4:2:0, 1 4:2:2, 2 or 3
// 4:4:4) and bits (10 or 12): "420p10", "422p10", "444p10", "420p12",
// "422p12" or "444p12"; nullptr for any other combination.
const char* y4m_layout(int32_t chroma_format, int32_t bits);

// "YUV4MPEG2 W<w> H<h> F<num>:<den> Ip A1:1 C<layout> XCOLORRANGE=LIMITED\n"
// (progressive, square pixels, limited range); "" when y4m_layout has no
// tag for chroma_format and bits.
std::string y4m_header_text(int32_t width, int32_t height, int32_t rate_num, int32_t rate_den,
                            int32_t chroma_format, int32_t bits);

// Bytes of one frame record of the picture, "FRAME\n" included.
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

// YUV4MPEG2 (Y4M) stream format: the words of its header and frame lines,
// the colour-space tags, the sizes of a frame and the rate notation. The
// generator's stream writer (writers/y4m.h) and the analyzer's capture
// reader (analyze/y4m_reader.h) both take the format from here, so that
// what one writes is what the other expects.
//
// A stream is one header line, "YUV4MPEG2" followed by space-separated
// tokens (W width, H height, F rate, I interlace, A aspect, C colour space,
// X extensions), then for each frame a line that starts with "FRAME" and
// the planar samples: Y, then Cb and Cr at the chroma size (none for mono),
// each sample one byte (8 bits) or two bytes least significant first.
//
// Nothing here reads, writes, prints or allocates.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

// --- Words ------------------------------------------------------------------

// The stream magic that opens the header line.
inline constexpr char y4m_magic[] = "YUV4MPEG2";
// The word that opens each frame line; the writer's frame line is the word
// and a line feed, with no parameters.
inline constexpr char y4m_frame_word[] = "FRAME";
inline constexpr char y4m_frame_line[] = "FRAME\n";
inline constexpr size_t y4m_frame_line_size = sizeof y4m_frame_line - 1;

// Longest header line and longest frame line (line feed included) the
// reader accepts.
inline constexpr size_t y4m_max_line = 256;

// Interlace letters after I: progressive, top field first, bottom field
// first, mixed, and '?' for unknown (as when the token is absent).
inline constexpr char y4m_interlace_letters[] = "ptbm?";

// Tokens the writer emits: progressive frames, square pixels, and the
// range extension (limited, or full for the reader).
inline constexpr char y4m_progressive_token[] = "Ip";
inline constexpr char y4m_square_pixels_token[] = "A1:1";
inline constexpr char y4m_limited_range_token[] = "XCOLORRANGE=LIMITED";
inline constexpr char y4m_full_range_token[] = "XCOLORRANGE=FULL";

// --- Colour spaces ----------------------------------------------------------

// Chroma layouts of a stream.
enum class y4m_chroma { c420, c422, c444, mono };

// A colour-space tag (the text after C) and the layout it names.
struct y4m_layout_row {
    const char* tag;
    y4m_chroma chroma;
    int32_t bits;  // 8, 10, 12 or 16
};

// Every tag the reader accepts. The first row of each layout and depth is
// the tag written for it (8-bit 4:2:0 is "420jpeg"; "420paldv", "420mpeg2"
// and "420" differ only in chroma siting and are read as the same layout).
inline constexpr std::array<y4m_layout_row, 19> y4m_layouts = {{
    {"420jpeg", y4m_chroma::c420, 8},  {"420paldv", y4m_chroma::c420, 8},
    {"420mpeg2", y4m_chroma::c420, 8}, {"420", y4m_chroma::c420, 8},
    {"422", y4m_chroma::c422, 8},      {"444", y4m_chroma::c444, 8},
    {"mono", y4m_chroma::mono, 8},     {"420p10", y4m_chroma::c420, 10},
    {"422p10", y4m_chroma::c422, 10},  {"444p10", y4m_chroma::c444, 10},
    {"mono10", y4m_chroma::mono, 10},  {"420p12", y4m_chroma::c420, 12},
    {"422p12", y4m_chroma::c422, 12},  {"444p12", y4m_chroma::c444, 12},
    {"mono12", y4m_chroma::mono, 12},  {"420p16", y4m_chroma::c420, 16},
    {"422p16", y4m_chroma::c422, 16},  {"444p16", y4m_chroma::c444, 16},
    {"mono16", y4m_chroma::mono, 16},
}};

// The tag written for a layout and depth ("420p10", "444", "mono16", ...);
// nullptr when the table has none (bits other than 8, 10, 12 and 16).
const char* y4m_layout_tag(y4m_chroma chroma, int32_t bits);

// The row of a tag, compared byte for byte; nullptr for an unknown tag.
const y4m_layout_row* y4m_find_layout(std::string_view tag);

// Bytes of one sample: 1 up to 8 bits, 2 above.
constexpr int32_t y4m_bytes_per_sample(int32_t bits) { return bits > 8 ? 2 : 1; }

// --- Frame sizes ------------------------------------------------------------

// Largest width and height the reader accepts. Sizes of frames up to this
// are far inside 64 bits (three planes of 65536 x 65536 two-byte samples
// are 3 x 2^33 bytes).
inline constexpr int32_t y4m_max_dimension = 65536;

// Where the samples of one frame lie: planes 0 (Y), 1 (Cb) and 2 (Cr) one
// after the other, rows of each plane one after the other. The chroma
// planes are (width + 1) / 2 columns for 4:2:0 and 4:2:2, (height + 1) / 2
// rows for 4:2:0, and empty (0 x 0) for mono.
struct y4m_frame_layout {
    int32_t plane_columns[3];
    int32_t plane_rows[3];
    int64_t plane_row_bytes[3];
    int64_t plane_offset[3];  // within the sample bytes
    int64_t sample_bytes;     // the three planes
    int64_t record_bytes;     // the writer's frame line and the samples
};

// The layout of a width x height frame with samples of bytes_per_sample
// bytes, computed once in 64 bits. False, with `out` zeroed, for a negative
// width or height, bytes_per_sample other than 1 or 2, or a frame whose
// size does not fit 64 bits (far beyond any frame held in memory: every
// width and height up to y4m_max_dimension fits).
bool y4m_frame_sizes(int32_t width, int32_t height, y4m_chroma chroma, int32_t bytes_per_sample,
                     y4m_frame_layout& out);

// Whole frame records of record_bytes each (frame line included) in a
// stream of stream_bytes whose header line takes header_bytes; 0 when the
// stream holds no whole record or record_bytes is not positive.
int64_t y4m_frame_records(int64_t stream_bytes, int64_t header_bytes, int64_t record_bytes);

// --- Rates ------------------------------------------------------------------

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

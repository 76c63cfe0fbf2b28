// YUV4MPEG2 capture reader: the header, then one frame at a time, from a
// regular file or from a stream (pipe, standard input, FIFO).
//
// A capture is outside input. The header line is read into a bounded
// buffer and checked token by token before any size is computed; width and
// height are range-checked first, and the frame size is computed once, in
// 64 bits, and bounded before anything is allocated. Every failure is
// returned as a y4m_error naming the byte offset (and the frame) where it
// was found; nothing here prints or ends the process.
//
// Rows on request: the caller may name the rows it needs of each plane
// (y4m_want_rows). From a regular file only those rows are read (pread);
// from a stream every byte is read but only those rows are copied into the
// frame buffer (all rows when none were asked for). Either way y4m_row
// gives a requested row of the frame last read; the rows not requested hold
// nothing meaningful. Samples are one byte (8 bits) or two bytes least
// significant first (above 8 bits). The format's words, colour-space tags and
// frame sizes are common/y4m_format.h's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/y4m_format.h"

// What the header says.
struct y4m_info {
    int32_t width = 0;
    int32_t height = 0;
    int32_t rate_num = 0;  // F token; 0/0 when the header has none
    int32_t rate_den = 0;
    int32_t aspect_num = 0;  // A token; 0/0 when the header has none or A0:0
    int32_t aspect_den = 0;
    char interlace = 'p';  // I token: p, t, b, m or '?' when absent
    y4m_chroma chroma = y4m_chroma::c420;
    int32_t bits = 8;           // 8, 10, 12 or 16
    int32_t color_range = 0;    // XCOLORRANGE: 0 absent, 1 LIMITED, 2 FULL
    int32_t chroma_width = 0;   // (width + 1) / 2 for 4:2:0 and 4:2:2, 0 for mono
    int32_t chroma_height = 0;  // (height + 1) / 2 for 4:2:0, 0 for mono
    int64_t header_bytes = 0;   // bytes of the header line, line feed included
    int64_t frame_samples = 0;  // sample bytes of one frame (FRAME line excluded)
    int64_t plane_offset[3]{};  // offset of planes 0..2 within the sample bytes
    int64_t plane_row_bytes[3]{};
    int32_t plane_rows[3]{};  // rows of planes 0..2 (0 for absent chroma)
};

// Largest frame (sample bytes) the reader accepts; the largest width and
// height are y4m_max_dimension.
constexpr int64_t y4m_max_frame_bytes = int64_t{1} << 30;

// What kind of fault stopped the reading.
enum class y4m_fault {
    none,
    malformed,   // a header, FRAME line or frame the format does not allow
    cut,         // the capture ended inside a frame (or its FRAME line)
    read_error,  // the system refused a read
};

// Why reading stopped. status: 2 for a malformed or cut capture, 1 for an
// I/O error (the system's reason is in the message).
struct y4m_error {
    int status = 0;
    y4m_fault fault = y4m_fault::none;
    std::string message;
};

// Reading state; one per capture, used by one thread.
struct y4m_reader {
    int fd = -1;
    bool seekable = false;  // a regular file: rows are read with pread
    int64_t file_size = 0;  // of a regular file
    y4m_info info;
    int64_t offset = 0;  // byte offset of the next unread byte of the capture
    int64_t frames_read = 0;
    std::vector<uint8_t> frame;    // sample bytes of the last frame (requested rows only)
    std::vector<uint8_t> pending;  // stream bytes read ahead of `offset`
    size_t pending_pos = 0;        // pending[pending_pos, pending_end) are unread
    size_t pending_end = 0;        // (pending keeps its size: its capacity)
    bool stream_ended = false;     // a stream read returned end of file
    // Requested rows per plane as sorted, merged [first, last) runs. Until
    // y4m_want_rows is first called (rows_requested false) every row of
    // every plane is read; after it, only the rows in these runs.
    bool rows_requested = false;
    std::vector<std::pair<int32_t, int32_t>> wanted[3];
    // The same as byte runs (start, size) within a frame's samples, in
    // order, touching runs joined: what is read from a file and what is
    // kept from a stream. One run of the whole frame until rows are asked for.
    std::vector<std::pair<int64_t, int64_t>> keep;
    // Asked before every wait for stream bytes (and before every frame of a
    // file): non-zero stops the reading, which then returns y4m_stopped.
    // Kept by y4m_open; null: never stopped.
    int (*stop_requested)() = nullptr;
};

// y4m_next_frame's (and y4m_open's) answer when stop_requested said so:
// the frame being read, if any, is left unread.
constexpr int y4m_stopped = -2;

// Reads and checks the header from fd (not owned: the caller closes it).
// False, with err filled, for a malformed header or a read error; also
// false, with err.status 0, when stop_requested stopped it.
bool y4m_open(y4m_reader& r, int fd, y4m_error& err);

// Asks for rows [first, last) of `plane` (0 Y, 1 Cb, 2 Cr) in every later
// frame; may be called several times per plane. Call it after y4m_open:
// rows outside the plane (and planes outside 0..2) are ignored. From the
// first call on, a plane with no requested rows has none read.
void y4m_want_rows(y4m_reader& r, int plane, int32_t first, int32_t last);

// Reads the next frame. 1: a frame was read; 0: the capture ended cleanly
// (at a frame boundary); -1: err says why (a FRAME line that is malformed or
// too long, a frame cut short, a read error); y4m_stopped: stop_requested
// said so.
int y4m_next_frame(y4m_reader& r, y4m_error& err);

// Row y of plane `plane` of the last frame read (a requested row).
inline const uint8_t* y4m_row(const y4m_reader& r, int plane, int32_t y)
{
    const y4m_info& i = r.info;
    return r.frame.data() + i.plane_offset[plane] + int64_t{y} * i.plane_row_bytes[plane];
}

// The header's colour-space token for the layout ("420jpeg", "422p10",
// "mono16", ...), for messages: y4m_layout_tag's tag, "?" for a layout
// and depth the format has no tag for (never one the reader accepted).
std::string y4m_layout_name(const y4m_info& info);

// Frame records a regular file of file_size bytes holds after the header,
// each counted with a bare FRAME line (frame lines with parameters are
// longer): what a progress display expects to read.
int64_t y4m_frames_in_file(const y4m_info& info, int64_t file_size);

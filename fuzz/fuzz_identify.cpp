// Fuzz target: frame identification, the strip decoder, the timeline and
// the levels report on arbitrary capture samples.
//
// Input: 12 bytes of settings, then the samples of one or more capture
// frames (cut or zero-padded to whole frames, at most four).
//   byte 0      pattern width 24..279        byte 1  pattern height 24..151
//   byte 2      bar widths (3 x 2 bits)      byte 3  motions (signed nibbles)
//   byte 4      capture width 8..135         byte 5  capture height 8..135
//   byte 6      layout: chroma (bits 0-1), 16-bit samples (bit 2), full
//               range pattern (bit 3), frame-number strip (bit 4)
//   byte 7      plan length - 1 (0..255)     byte 8  expected frame (255: none)
//   bytes 9-11  region: x, y offsets (capped to fit) and a shrink step
// Besides the sanitizers the target checks what the identifier promises: a
// known frame inside the plan, a blend's second frame inside it and apart
// from the first, weights between 0 and 1; the timeline's counts add up.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "analyze/identify.h"
#include "analyze/levels.h"
#include "analyze/rows.h"
#include "analyze/timeline.h"
#include "picture/frame_id.h"

namespace {

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "fuzz_identify: %s\n", what);
    std::abort();
}

y4m_info layout(int32_t w, int32_t h, int chroma, bool wide)
{
    y4m_info i;
    i.width = w;
    i.height = h;
    i.bits = wide ? 16 : 8;
    const int64_t bps = wide ? 2 : 1;
    i.chroma = chroma == 0   ? y4m_chroma::c420
               : chroma == 1 ? y4m_chroma::c422
               : chroma == 2 ? y4m_chroma::c444
                             : y4m_chroma::mono;
    i.chroma_width = chroma == 2 ? w : chroma == 3 ? 0 : (w + 1) / 2;
    i.chroma_height = chroma == 0 ? (h + 1) / 2 : chroma == 3 ? 0 : h;
    i.plane_rows[0] = h;
    i.plane_rows[1] = i.plane_rows[2] = i.chroma_height;
    i.plane_row_bytes[0] = bps * w;
    i.plane_row_bytes[1] = i.plane_row_bytes[2] = bps * i.chroma_width;
    i.plane_offset[0] = 0;
    i.plane_offset[1] = bps * w * h;
    i.plane_offset[2] = i.plane_offset[1] + bps * i.chroma_width * i.chroma_height;
    i.frame_samples = i.plane_offset[2] + bps * i.chroma_width * i.chroma_height;
    return i;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 12) return 0;
    pattern_settings s{};
    s.width = 24 + data[0];
    s.height = 24 + data[1] / 2;
    s.bits = 10;
    s.full_range = (data[6] >> 3) & 1;
    s.frame_id = (data[6] >> 4) & 1;
    s.scanline_id = (data[6] >> 5) & 1;
    const int field = std::min(1, ((data[6] >> 6) & 3) - 1);  // -1 whole frame, 0 or 1
    for (int lane = 1; lane < 4; ++lane) {
        s.bar_px[lane] = ((data[2] >> (2 * (lane - 1))) & 3) * s.width / 8;
        const int motion = static_cast<int8_t>(data[3] << (4 * (lane % 2))) >> 4;
        s.motion_px[lane] = motion * (lane == 3 ? 3 : 1);
    }
    const int32_t cw = 8 + (data[4] & 127);
    const int32_t ch = 8 + (data[5] & 127);
    const y4m_info info = layout(cw, ch, data[6] & 3, (data[6] >> 2) & 1);
    const int32_t last = data[7];
    const int64_t expected = data[8] == 255 ? -1 : data[8];
    capture_region region;
    const int32_t shrink = data[11] & 7;
    region.w = std::max(1, cw - shrink * 2);
    region.h = std::max(1, ch - shrink * 2);
    region.x = std::min<int32_t>(data[9], cw - region.w);
    region.y = std::min<int32_t>(data[10], ch - region.h);

    const pattern_model m = pattern_model_make(s, 0, last, info, region);
    analysis a;
    a.capture_rate = {60, 1};
    a.segments.push_back({0, 0, last + 1, {24000, 1001}});
    levels_state lv = levels_begin(m);

    const auto frame_bytes = static_cast<size_t>(info.frame_samples);
    const uint8_t* samples = data + 12;
    const size_t available = size - 12;
    const size_t frames = std::min<size_t>(4, std::max<size_t>(1, available / frame_bytes));
    std::vector<uint8_t> frame(frame_bytes);
    rows_scratch rows;
    std::vector<frame_part> parts;
    for (size_t n = 0; n < frames; ++n) {
        std::memset(frame.data(), 0, frame.size());
        const size_t from = n * frame_bytes;
        if (from < available)
            std::memcpy(frame.data(), samples + from, std::min(frame_bytes, available - from));
        frame_view v;
        for (int p = 0; p < 3; ++p) {
            v.plane[p] = frame.data() + info.plane_offset[p];
            v.stride[p] = info.plane_row_bytes[p];
        }
        v.bytes_per_sample = info.bits > 8 ? 2 : 1;
        frame_measure f;
        pattern_measure(m, v, f);
        identity id = pattern_identify(m, f, expected);
        rows_examine(m, v, field, expected, rows, parts, id);
        if (!id.parts.empty()) {
            if (id.parts.size() < 2 || id.parts[0].row != 0) fail("bad parts");
            for (size_t i = 0; i < id.parts.size(); ++i) {
                const frame_part& p = id.parts[i];
                if (p.frame < 0 || p.frame > last) fail("part outside the plan");
                if (!(p.row_low <= p.row && p.row <= p.row_high && p.row_high < s.height))
                    fail("bad part rows");
                if (i > 0 && (p.row_low < id.parts[i - 1].row || p.frame <= id.parts[i - 1].frame))
                    fail("parts out of order");
            }
        }
        if (id.known) {
            if (id.frame < 0 || id.frame > last) fail("frame outside the plan");
            if (id.second >= 0) {
                if (id.second > last || id.second == id.frame) fail("bad second frame");
                if (!(id.second_weight >= 0.0 && id.second_weight <= 1.0)) fail("bad weight");
            }
        }
        if (f.strip.ok && (f.strip.frame < 0 || f.strip.frame > 0x7FFFFFFF)) fail("bad strip");
        levels_add(lv, m, v, f, id);
        timeline_add(a, id);
    }
    timeline_finish(a);
    if (a.identified + a.unknown != static_cast<int64_t>(a.frames.size())) fail("counts");
    const levels_report r = levels_finish(lv, info);
    if (r.measured && (r.effective_bits < 1 || r.effective_bits > info.bits)) fail("bits");

    // The strip decoder on the raw bytes as cell levels.
    std::vector<double> cells(frame_id_cells);
    for (int i = 0; i < frame_id_cells; ++i)
        cells[static_cast<size_t>(i)] = static_cast<double>(data[(12 + i) % size]);
    const strip_reading sr = strip_decode(cells, 8.0);
    if (sr.ok && !sr.present) fail("strip ok without guards");
    return 0;
}

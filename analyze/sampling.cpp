// Reading a capture frame held in memory (see sampling.h).
#include "analyze/sampling.h"

frame_view frame_view_of(const y4m_reader& r)
{
    frame_view v;
    for (int p = 0; p < 3; ++p) {
        v.plane[p] = r.frame.data() + r.info.plane_offset[p];
        v.stride[p] = r.info.plane_row_bytes[p];
    }
    v.bytes_per_sample = r.info.bits > 8 ? 2 : 1;
    return v;
}

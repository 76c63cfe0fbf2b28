// The free-space check before the first frame: a frame whose files cannot
// fit in the output folder's free space (or whose size cannot even be
// counted) is refused before anything is rendered, with status 1.
#pragma once

#include <cstdint>

#include "driver/job.h"

// The bytes one frame's files take at the least (PPM and YUV files exactly,
// DPX files their image offset and tightly packed samples, HDR DPX files
// their header); false when the count does not fit in 64 bits.
bool frame_file_bytes(const job& j, uint64_t& bytes);

// Ends the process with the message and status 1 when one frame's files do
// not fit in the free space of the job's output folder.
void check_frame_space(const job& j);

// Interlaced frames: two fields, each a picture of the whole height drawn
// at its own moment, woven into one frame, and the 4:2:0 chroma of such a
// frame made field by field.
//
// Row y of a woven frame comes from the field of its parity: even rows from
// `even`, odd rows from `odd`. Its 4:2:0 chroma is made per field: field f
// (rows 2j + f) is taken as a picture of half the height, filtered to 4:2:0
// by the same filter as a progressive picture (yuv422to420), and its chroma
// row j stored as chroma row 2j + f, the layout of interlaced 4:2:0. So a
// field's chroma never mixes with the other field's moment.
//
// Rows are shared, not copied, where both pictures are on demand and come
// from the same pool. Nothing here prints or ends the process but a refused
// allocation.
#pragma once

#include "convert/convert_status.h"
#include "picture/picture.h"

// A new picture (rows on demand from `pool`, no alpha plane) with the
// layout and tags of `even` whose row y of every plane shows row y of
// `even` for even y and of `odd` for odd y. Both pictures must have the
// same layout.
picture* weave_fields(const picture* even, const picture* odd, picture_pool* pool);

// 4:2:2 -> 4:2:0 of a woven frame, field by field as above; the destination
// is made as for yuv422to420 and the height must be a multiple of 4.
// Returns yuv422to420's status for the first field that fails, else ok.
convert_status yuv422to420_by_field(const picture* src, picture* dst, picture_pool* pool);

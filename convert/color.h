// RGB <-> YCbCr 4:4:4 conversion (BT.601, BT.709, BT.2020 matrices).
//
// Both fill planes 0..2 of a destination the caller created (rows on demand
// or distinct) and set its limited_range tag; plane 3 and the other tags stay
// as they are. Each distinct triple of source rows is converted once and the
// result shared by the destination slots of that triple. A mismatch of the
// pictures converts nothing and returns its status (convert/convert_status.h).
#pragma once

#include "convert/convert_status.h"
#include "picture/picture.h"

convert_status rgb2yuv(const picture* src, picture* dst);
convert_status yuv2rgb(const picture* src, picture* dst);

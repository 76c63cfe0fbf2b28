// convertbits: a new 16-bit integer picture from a picture of 8 bits up
// (integer, float or double samples), its rows on demand from `pool`
// (nullptr: plain allocation). On success *result is the new picture, which
// the caller owns; otherwise *result is nullptr and nothing was allocated.
// Nothing is printed (see convert/convert_status.h).
#pragma once

#include "convert/convert_status.h"
#include "picture/picture.h"

convert_status convertbits(const picture* src, picture_pool* pool, picture** result);

// convertbits: a new 16-bit integer picture from one of 8 bits up (integer,
// float or double samples). The caller owns the result.
#pragma once

#include "picture/picture.h"

picture* convertbits(const picture* src);

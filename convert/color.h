// RGB <-> YCbCr 4:4:4 conversion (BT.601, BT.709, BT.2020 matrices).
// Both fill planes 0..2 of a destination the caller created; a mismatch of
// the pictures prints its message on stderr and ends the process (status 1).
#pragma once

#include "picture/picture.h"

void rgb2yuv(const picture* src, picture* dst);
void yuv2rgb(const picture* src, picture* dst);

// PPM ("P6") writer. write_ppm returns 0 when the file is written and closed,
// -1 when it cannot be opened (nothing printed), and 1 when a write or the
// close failed. YCbCr pictures are shown through the interpolators and
// yuv2rgb, float pictures through convertbits.
#pragma once

#include <cstdio>

#include "common/out_file.h"
#include "picture/picture.h"
#include "writers/writer_context.h"

int write_ppm(const char* path, const picture* p, writer_context& ctx);
// Header and samples of an RGB 4:4:4 picture; does not close the file. Each
// distinct row (by its R, G and B row buffers) is packed once.
void write_ppm_pixels(out_file& f, const picture* p, writer_context& ctx);

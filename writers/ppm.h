// PPM ("P6") writer. write_ppm writes one picture into a file its caller
// opened (and closes afterwards) and returns 0 when every write succeeded,
// 1 when one failed (the file's error says why) and 2 when a conversion
// failed (nothing more is written; `conversion`, when given, receives its
// status, which is ok otherwise); it prints nothing. YCbCr pictures are
// shown through the interpolators and yuv2rgb, float pictures through
// convertbits.
#pragma once

#include <cstdio>

#include "common/out_file.h"
#include "convert/convert_status.h"
#include "picture/picture.h"
#include "writers/writer_context.h"

int write_ppm(out_file& f, const picture* p, writer_context& ctx,
              convert_status* conversion = nullptr);
// Header and samples of an RGB 4:4:4 picture; does not close the file. Each
// distinct row (by its R, G and B row buffers) is packed once.
void write_ppm_pixels(out_file& f, const picture* p, writer_context& ctx);

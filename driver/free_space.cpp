/*
 * Adds up, from the job's picture size and chosen outputs, the fewest bytes one frame's files
 * need, and compares the sum with the space left on the output folder's file system. Sizes go
 * through add_product, so an overflow surfaces as false instead of as a small wrong total.
 * check_frame_space returns quietly when the frame fits and otherwise ends the process.
 */
#include "driver/free_space.h"

#include <sys/statvfs.h>

#include <cstdio>

#include "common/diag.h"
#include "common/printable.h"
#include "dpx/dpx_writer.h"

namespace {

// a * b + c in 64 bits; false when it does not fit.
bool add_product(uint64_t& total, uint64_t a, uint64_t b)
{
    // When the addition overflows, total already holds the wrapped sum, so a caller must not use
    // it after false.
    uint64_t product = 0;
    return !__builtin_mul_overflow(a, b, &product) &&
           !__builtin_add_overflow(total, product, &total);
}

}  // namespace

bool frame_file_bytes(const job& j, uint64_t& bytes)
{
    const int32_t width = j.pattern.width;
    const int32_t height = j.pattern.height;
    const auto w = static_cast<uint64_t>(width);
    const auto h = static_cast<uint64_t>(height);
    bytes = 0;
    bool ok = true;
    if (j.out.ppm) {
        char header[96];
        const int n = std::snprintf(header, sizeof header, "P6\n%d %d\n%d\n", width, height,
                                    (1 << j.pattern.bits) - 1);
        // Six bytes a pixel: 1920 x 1080 at 10 bits is 18 header bytes plus 12,441,600, so
        // 12,441,618.
        ok = ok && add_product(bytes, 1, static_cast<uint64_t>(n)) && add_product(bytes, w * 6, h);
    }
    // Samples of the YUV, DPX and HDR DPX files: the YCbCr layout's planes.
    const bool half_width = j.chroma == job_chroma::y422 || j.chroma == job_chroma::y420;
    const uint64_t chroma_w = half_width ? w / 2 : w;
    const uint64_t chroma_h = j.chroma == job_chroma::y420 ? h / 2 : h;
    uint64_t samples = 0;
    // 1920 x 1080 in 4:2:0 gives 2,073,600 + 2 * 960 * 540 = 3,110,400 samples.
    ok = ok && add_product(samples, w, h) && add_product(samples, 2 * chroma_w, chroma_h);
    if (j.out.yuv) {
        if (j.out.yuv_format == 1) {
            ok = ok && add_product(bytes, (w / 2) * 8, h);
        } else {
            ok = ok && add_product(bytes, samples, 2);
        }
    }
    if (j.out.dpx) {
        uint64_t bits = 0;
        ok = ok && add_product(bits, samples, static_cast<uint64_t>(j.pattern.bits));
        // The division drops a partial last byte, which keeps the result a lower bound.
        ok = ok && add_product(bytes, 1, DPX_IMAGE_OFFSET) && add_product(bytes, bits / 8, 1);
    }
    if (j.out.hdr_dpx) ok = ok && add_product(bytes, 1, 2048);
    return ok;
}

void check_frame_space(const job& j)
{
    const int32_t width = j.pattern.width;
    const int32_t height = j.pattern.height;
    uint64_t bytes = 0;
    if (!frame_file_bytes(j, bytes)) {
        std::fprintf(stderr,
                     "Error: the files of one %d x %d frame are too large: more than %llu "
                     "bytes\n",
                     width, height, static_cast<unsigned long long>(UINT64_MAX));
        terminate_process(1);
    }
    struct statvfs fs {};
    // A folder that cannot be queried skips the check instead of stopping the run.
    if (bytes == 0 || ::statvfs(j.out.out_dir.c_str(), &fs) != 0) return;
    uint64_t free_bytes = 0;
    // Free space beyond 64 bits exceeds every size that could be counted above.
    if (!add_product(free_bytes, fs.f_bavail, fs.f_frsize)) return;
    if (bytes <= free_bytes) return;
    std::fprintf(stderr,
                 "Error: the files of one %d x %d frame take %llu bytes, more than the %llu "
                 "bytes free in %s\n",
                 width, height, static_cast<unsigned long long>(bytes),
                 static_cast<unsigned long long>(free_bytes),
                 printable_text(j.out.out_dir).c_str());
    terminate_process(1);
}

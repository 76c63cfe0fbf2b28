// The writers on several threads at once, each thread with its own writer
// context: every file holds the bytes the same call gives on one thread.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "dpx/dpx_writer.h"
#include "dpx/hdr_dpx.h"
#include "picture/picture.h"
#include "tests/support/run.h"
#include "tests/support/shared_rows.h"
#include "writers/ppm.h"
#include "writers/writer_context.h"
#include "writers/yuv.h"

namespace {

// One file: which writer, and the picture it gets.
struct job {
    int kind;  // 0 PPM, 1 DPX, 2 DPX packed little-endian, 3 HDR DPX, 4 planar YUV, 5 packed YUV
    const picture* p;
};

int write_job(const job& j, const std::string& path, writer_context& ctx)
{
    return write_output(path, [&](out_file& f) {
        switch (j.kind) {
        case 0:
            return write_ppm(f, j.p, ctx);
        case 1:
            return dpx_write(f, j.p, dpx_options_for(j.p, dpx_options{}), ctx);
        case 2: {
            dpx_options packed;
            packed.packing = 0;
            packed.byte_swap = 1;
            return dpx_write(f, j.p, dpx_options_for(j.p, packed), ctx);
        }
        case 4:
            return write_yuv(f, j.p, 0, yuv_layout{0}, ctx);
        case 5:
            return write_yuv(f, j.p, 0, yuv_layout{1}, ctx);
        default: {
            hdr_dpx_header tmpl;
            std::memset(tmpl.bytes, 0xFF, sizeof tmpl.bytes);
            hdr_dpx_header header;
            const int rc = hdr_dpx_prepare(&tmpl, j.p, &header);
            return rc != 0 ? rc : hdr_dpx_write(f, j.p, &header, nullptr, ctx);
        }
        }
    });
}

TEST(WriterThreads, EachThreadWithItsOwnContextWritesTheSameBytes)
{
    // Pictures of several sizes and kinds, so that the threads' contexts
    // grow and shrink at different times.
    std::mt19937 rng(5);
    std::vector<std::unique_ptr<shared_rows_picture>> pictures;
    const struct {
        int color_type, chroma_format, width, height, bits;
    } shapes[] = {{0, 2, 64, 48, 10},
                  {2, 1, 33, 17, 10},
                  {1, 0, 40, 30, 12},
                  {0, 2, 7, 5, 12},
                  {2, 2, 120, 9, 10}};
    for (const auto& s : shapes) {
        pictures.push_back(std::make_unique<shared_rows_picture>(
            pcreate_ext(0, s.color_type, s.chroma_format, s.width, s.height, s.bits)));
        make_rows_shared(*pictures.back(), rng, 1u << s.bits);
    }
    std::vector<job> jobs;
    for (const auto& pic : pictures)
        for (int kind = 0; kind < 6; ++kind)
            if (kind != 0 || pic->p->color_type == COLOR_RGB) jobs.push_back({kind, pic->p});

    scratch_dir dir;
    // One thread first: the expected bytes.
    std::vector<std::vector<uint8_t>> want;
    {
        writer_context ctx;
        for (size_t i = 0; i < jobs.size(); ++i) {
            const std::string path = dir.file("want" + std::to_string(i));
            ASSERT_EQ(write_job(jobs[i], path, ctx), 0);
            want.push_back(read_file(path));
        }
    }

    // Three threads, each through every job many times in its own order.
    constexpr int threads = 3;
    constexpr int rounds = 20;
    std::vector<std::string> faults(threads);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            writer_context ctx;
            for (int r = 0; r < rounds; ++r) {
                for (size_t k = 0; k < jobs.size(); ++k) {
                    const size_t i =
                        (k * static_cast<size_t>(t + 1) + static_cast<size_t>(r)) % jobs.size();
                    const std::string path =
                        dir.file("t" + std::to_string(t) + "_" + std::to_string(i));
                    if (write_job(jobs[i], path, ctx) != 0 || read_file(path) != want[i]) {
                        faults[static_cast<size_t>(t)] =
                            "job " + std::to_string(i) + " round " + std::to_string(r);
                        return;
                    }
                }
            }
        });
    }
    for (std::thread& th : pool) th.join();
    for (int t = 0; t < threads; ++t)
        EXPECT_EQ(faults[static_cast<size_t>(t)], "") << "thread " << t;
}

}  // namespace

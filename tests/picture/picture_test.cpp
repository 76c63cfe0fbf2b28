// The picture record: plane layout for each colour type and chroma format,
// default tags, zero-filled samples and the failure paths of pcreate_ext.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "picture/picture.h"

namespace {

struct plane_size {
    int32_t cells;  // cells per row
    int32_t rows;
};

struct layout_case {
    int32_t format, color_type, chroma_format, width, height, bits;
    int32_t plane_count;
    std::array<plane_size, 8> planes;
};

// Expected layouts worked out by hand: L = width, doubled for bits > 32;
// 4:2:0 chroma L/2 x height/2, 4:2:2 chroma L/2 x height.
const layout_case layout_cases[] = {
    {0, 2, 0, 1921, 1081, 10, 4, {{{1921, 1081}, {960, 540}, {960, 540}, {1921, 1081}}}},
    {0, 1, 1, 1920, 1080, 64, 4, {{{3840, 1080}, {1920, 1080}, {1920, 1080}, {3840, 1080}}}},
    // The chroma format does not shrink RGB planes.
    {0, 0, 0, 640, 480, 10, 4, {{{640, 480}, {640, 480}, {640, 480}, {640, 480}}}},
    {0, 0, 2, 5, 3, 64, 4, {{{10, 3}, {10, 3}, {10, 3}, {10, 3}}}},
    {0, 3, 2, 64, 64, 16, 1, {{{64, 64}}}},
    {0, 10, 2, 64, 64, 16, 8,
     {{{64, 64}, {64, 64}, {64, 64}, {64, 64}, {64, 64}, {64, 64}, {64, 64}, {64, 64}}}},
    {0, 5, 0, 7, 3, 10, 3, {{{7, 3}, {7, 3}, {7, 3}}}},  // generic: chroma format ignored
    {0, 2, 3, 33, 17, 12, 4, {{{33, 17}, {33, 17}, {33, 17}, {33, 17}}}},  // second 4:4:4 code
    {0, 2, 2, 33, 17, 12, 4, {{{33, 17}, {33, 17}, {33, 17}, {33, 17}}}},
    {0, 2, 1, 33, 17, 32, 4, {{{33, 17}, {16, 17}, {16, 17}, {33, 17}}}},  // float: no doubling
    {0, 1, 0, 33, 17, 64, 4, {{{66, 17}, {33, 8}, {33, 8}, {66, 17}}}},
    {1, 0, 2, 64, 64, 10, 4, {{{64, 64}, {64, 64}, {64, 64}, {64, 64}}}},
    {-3, 1, 1, 8, 4, 10, 4, {{{8, 4}, {4, 4}, {4, 4}, {8, 4}}}},
};

std::string describe(const layout_case& c)
{
    return "pcreate_ext(" + std::to_string(c.format) + ", " + std::to_string(c.color_type) + ", " +
           std::to_string(c.chroma_format) + ", " + std::to_string(c.width) + ", " +
           std::to_string(c.height) + ", " + std::to_string(c.bits) + ")";
}

// Every plane holds its rows and cells, all zero; the other slots are empty.
// Writing a distinct value into every cell and reading all back shows that
// no two rows overlap (and lets the address sanitizer check the extents).
TEST(picture_test, plane_layout_and_zero_fill)
{
    for (const layout_case& c : layout_cases) {
        SCOPED_TRACE(describe(c));
        picture* p = pcreate_ext(c.format, c.color_type, c.chroma_format, c.width, c.height, c.bits);
        ASSERT_NE(p, nullptr);
        for (int32_t s = 0; s < 8; ++s) {
            if (s >= c.plane_count) {
                EXPECT_EQ(p->planes[s], nullptr) << "slot " << s;
                continue;
            }
            ASSERT_NE(p->planes[s], nullptr) << "slot " << s;
            const plane_size sz = c.planes[static_cast<size_t>(s)];
            for (int32_t y = 0; y < sz.rows; ++y)
                for (int32_t x = 0; x < sz.cells; ++x)
                    ASSERT_EQ(p->planes[s][y][x], 0) << "slot " << s << " x " << x << " y " << y;
            for (int32_t y = 0; y < sz.rows; ++y)
                for (int32_t x = 0; x < sz.cells; ++x) p->planes[s][y][x] = s * 1000003 + y * sz.cells + x + 1;
        }
        for (int32_t s = 0; s < c.plane_count; ++s) {
            const plane_size sz = c.planes[static_cast<size_t>(s)];
            for (int32_t y = 0; y < sz.rows; ++y)
                for (int32_t x = 0; x < sz.cells; ++x)
                    ASSERT_EQ(p->planes[s][y][x], s * 1000003 + y * sz.cells + x + 1)
                        << "slot " << s << " x " << x << " y " << y;
        }
        EXPECT_EQ(pdestroy(p), 0);
    }
}

// Tags: the arguments as passed, interlaced from format, the rest defaults.
TEST(picture_test, tags_hold_arguments_and_defaults)
{
    for (const layout_case& c : layout_cases) {
        SCOPED_TRACE(describe(c));
        picture* p = pcreate_ext(c.format, c.color_type, c.chroma_format, c.width, c.height, c.bits);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->format, c.format);
        EXPECT_EQ(p->color_type, c.color_type);
        EXPECT_EQ(p->chroma_format, c.chroma_format);
        EXPECT_EQ(p->width, c.width);
        EXPECT_EQ(p->height, c.height);
        EXPECT_EQ(p->bits, c.bits);
        EXPECT_EQ(p->interlaced, c.format != 0 ? 1 : 0);
        EXPECT_EQ(p->transfer_curve, 5);
        EXPECT_EQ(p->colorimetry, 3);
        EXPECT_EQ(p->has_alpha, 0);
        EXPECT_EQ(p->pixel_aspect_h, -1);
        EXPECT_EQ(p->pixel_aspect_v, -1);
        EXPECT_EQ(p->frame_position, -1);
        EXPECT_EQ(p->sequence_length, -1);
        EXPECT_EQ(p->frame_rate, 0.0f);
        EXPECT_EQ(p->limited_range, 1);
        EXPECT_EQ(p->chroma_siting, 0);
        EXPECT_EQ(pdestroy(p), 0);
    }
}

TEST(picture_test, rgb_shorthand_is_progressive_444)
{
    picture* p = pcreate_rgb(12, 6, 12);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->format, 0);
    EXPECT_EQ(p->color_type, 0);
    EXPECT_EQ(p->chroma_format, 2);
    EXPECT_EQ(p->width, 12);
    EXPECT_EQ(p->height, 6);
    EXPECT_EQ(p->bits, 12);
    EXPECT_EQ(p->interlaced, 0);
    EXPECT_EQ(p->limited_range, 1);
    for (int32_t s = 0; s < 4; ++s) {
        ASSERT_NE(p->planes[s], nullptr);
        EXPECT_EQ(p->planes[s][5][11], 0);
    }
    for (int32_t s = 4; s < 8; ++s) EXPECT_EQ(p->planes[s], nullptr);
    EXPECT_EQ(pdestroy(p), 0);
}

// A YCbCr picture with an unknown chroma format: message on stderr, no
// picture, the process goes on. RGB and generic pictures ignore the code.
TEST(picture_test, unknown_chroma_format)
{
    struct chroma_case {
        int32_t color_type, chroma_format;
        bool created;
    };
    const chroma_case cases[] = {
        {1, 5, false}, {2, -1, false}, {2, 4, false}, {0, 5, true}, {4, 9, true},
    };
    for (const chroma_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "color " << c.color_type << " chroma " << c.chroma_format);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        picture* p = pcreate_ext(0, c.color_type, c.chroma_format, 64, 64, 10);
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(out, "");
        if (c.created) {
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(err, "");
            EXPECT_EQ(pdestroy(p), 0);
        } else {
            EXPECT_EQ(p, nullptr);
            EXPECT_EQ(err, "pcreate_ext() failed, unrecognized chroma format\n");
        }
    }
}

TEST(picture_test, destroy_of_nothing_returns_zero) { EXPECT_EQ(pdestroy(nullptr), 0); }

// A plane too large for memory ends the process with status 1. The address
// sanitizer reports such a request itself instead of returning null.
TEST(picture_death_test, allocation_failure_ends_with_status_1)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer aborts impossible allocations itself";
#else
    EXPECT_EXIT(pcreate_ext(0, 0, 2, INT32_MAX, INT32_MAX, 16), testing::ExitedWithCode(1),
                "^ERROR: Failed to allocate memory\\.\n$");
#endif
}

}  // namespace

namespace {

bool all_zero(const picture* p, int slot, int32_t cols, int32_t rows)
{
    for (int32_t y = 0; y < rows; ++y)
        for (int32_t x = 0; x < cols; ++x)
            if (p->planes[slot][y][x] != 0) return false;
    return true;
}

void scribble(picture* p, int slots)
{
    for (int s = 0; s < slots; ++s)
        for (int32_t y = 0; y < p->height; ++y)
            for (int32_t x = 0; x < p->width; ++x) p->planes[s][y][x] = 1000 + s;
}

// Released sample blocks are handed out again: a new picture must still read
// zero wherever zeros are promised, whatever the previous owner wrote.
TEST(PlaneReuse, NewPicturesReadZeroAfterWrittenOnesAreReleased)
{
    for (int round = 0; round < 3; ++round) {
        picture* a = pcreate_rgb(48, 20, 10);
        picture* b = pcreate_ext_overwrite(0, 0, 2, 48, 20, 10);
        scribble(a, 4);
        scribble(b, 3);  // plane 3 of an overwrite picture is never written
        EXPECT_TRUE(all_zero(b, 3, 48, 20));
        pdestroy(a);
        pdestroy(b);

        picture* c = pcreate_ext(0, 2, 2, 48, 20, 10);
        for (int s = 0; s < 4; ++s) EXPECT_TRUE(all_zero(c, s, 48, 20)) << "slot " << s;
        picture* d = pcreate_ext_overwrite(0, 2, 2, 48, 20, 10);
        EXPECT_TRUE(all_zero(d, 3, 48, 20));
        picture* e = pcreate_ext(0, 2, 2, 48, 20, 10);
        for (int s = 0; s < 4; ++s) EXPECT_TRUE(all_zero(e, s, 48, 20)) << "slot " << s;
        scribble(c, 4);
        scribble(e, 4);
        pdestroy(c);
        pdestroy(d);
        pdestroy(e);
    }
}

}  // namespace

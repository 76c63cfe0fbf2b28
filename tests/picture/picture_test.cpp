// The picture record: plane layout for each colour type and chroma format,
// default tags, zero-filled samples and the failure paths of pcreate_ext.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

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
    {0,
     10,
     2,
     64,
     64,
     16,
     8,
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
        picture* p =
            pcreate_ext(c.format, c.color_type, c.chroma_format, c.width, c.height, c.bits);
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
                for (int32_t x = 0; x < sz.cells; ++x)
                    p->planes[s][y][x] = s * 1000003 + y * sz.cells + x + 1;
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
        picture* p =
            pcreate_ext(c.format, c.color_type, c.chroma_format, c.width, c.height, c.bits);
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
        SCOPED_TRACE(testing::Message()
                     << "color " << c.color_type << " chroma " << c.chroma_format);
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

// Released sample blocks are handed out again by a pool: a new picture must
// still read zero wherever zeros are promised, whatever the previous owner
// wrote.
TEST(PlaneReuse, NewPicturesReadZeroAfterWrittenOnesAreReleased)
{
    picture_pool* pool = picture_pool_create();
    auto zeroed = [pool](int32_t color_type) {
        return pcreate_in(pool, picture_storage::zeroed, 0, color_type, 2, 48, 20, 10);
    };
    auto overwrite = [pool](int32_t color_type) {
        return pcreate_in(pool, picture_storage::overwrite, 0, color_type, 2, 48, 20, 10);
    };
    for (int round = 0; round < 3; ++round) {
        picture* a = zeroed(0);
        picture* b = overwrite(0);
        scribble(a, 4);
        scribble(b, 3);  // plane 3 of an overwrite picture is never written
        EXPECT_TRUE(all_zero(b, 3, 48, 20));
        pdestroy(a);
        pdestroy(b);

        picture* c = zeroed(2);
        for (int s = 0; s < 4; ++s) EXPECT_TRUE(all_zero(c, s, 48, 20)) << "slot " << s;
        picture* d = overwrite(2);
        EXPECT_TRUE(all_zero(d, 3, 48, 20));
        picture* e = zeroed(2);
        for (int s = 0; s < 4; ++s) EXPECT_TRUE(all_zero(e, s, 48, 20)) << "slot " << s;
        scribble(c, 4);
        scribble(e, 4);
        pdestroy(c);
        pdestroy(d);
        pdestroy(e);
    }
    picture_pool_destroy(pool);
}

}  // namespace

// ---------------------------------------------------------------------------
// Rows on demand

namespace {

std::vector<int32_t> row_of(const picture* p, int plane, int32_t y)
{
    return std::vector<int32_t>(p->planes[plane][y], p->planes[plane][y] + p->stores[plane].cells);
}

void fill_row(int32_t* row, int32_t cells, int32_t first)
{
    for (int32_t x = 0; x < cells; ++x) row[x] = first + x;
}

class rows_on_demand : public testing::Test {
protected:
    picture_pool* pool = picture_pool_create();
    void TearDown() override
    {
        // Every row went back: nothing leaks out of the pictures.
        EXPECT_EQ(picture_pool_usage_of(pool).rows_in_use, 0);
        picture_pool_destroy(pool);
    }
    picture* make(int32_t color_type, int32_t chroma, int32_t w, int32_t h, int32_t bits = 10)
    {
        return pcreate_in(pool, picture_storage::on_demand, 0, color_type, chroma, w, h, bits);
    }
};

// The same layouts, tags and zeros as pcreate_ext; every plane starts on one
// zero row, shared by the planes of one row length.
TEST_F(rows_on_demand, layout_tags_and_zero_rows)
{
    for (const layout_case& c : layout_cases) {
        SCOPED_TRACE(describe(c));
        picture* p = pcreate_in(pool, picture_storage::on_demand, c.format, c.color_type,
                                c.chroma_format, c.width, c.height, c.bits);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->interlaced, c.format != 0 ? 1 : 0);
        EXPECT_EQ(p->transfer_curve, 5);
        EXPECT_EQ(p->colorimetry, 3);
        EXPECT_EQ(p->limited_range, 1);
        for (int32_t s = 0; s < 8; ++s) {
            if (s >= c.plane_count) {
                EXPECT_EQ(p->planes[s], nullptr) << "slot " << s;
                continue;
            }
            const plane_size sz = c.planes[static_cast<size_t>(s)];
            EXPECT_EQ(p->stores[s].cells, sz.cells);
            EXPECT_EQ(p->stores[s].rows, sz.rows);
            EXPECT_EQ(pplane_distinct_rows(p, s), sz.rows > 0 ? 1 : 0);
            for (int32_t y = 0; y < sz.rows; ++y) {
                ASSERT_EQ(p->planes[s][y], p->planes[s][0]);
                for (int32_t x = 0; x < sz.cells; ++x) ASSERT_EQ(p->planes[s][y][x], 0);
            }
        }
        // Planes of one row length show the same zero row.
        if (c.plane_count == 4 && c.planes[0].cells == c.planes[3].cells) {
            EXPECT_EQ(p->planes[0][0], p->planes[3][0]);
        }
        pdestroy(p);
    }
}

// Without alpha: RGB and YCbCr pictures lack slot 3 and nothing else; a
// generic picture keeps every plane (its slot 3 is a component).
TEST_F(rows_on_demand, without_alpha_only_the_alpha_slot_is_empty)
{
    for (const layout_case& c : layout_cases) {
        SCOPED_TRACE(describe(c));
        picture* p = pcreate_in(pool, picture_storage::on_demand_no_alpha, c.format, c.color_type,
                                c.chroma_format, c.width, c.height, c.bits);
        ASSERT_NE(p, nullptr);
        const bool generic = c.color_type >= 3;
        for (int32_t s = 0; s < 8; ++s) {
            const bool present = s < c.plane_count && (generic || s != 3);
            EXPECT_EQ(p->planes[s] != nullptr, present) << "slot " << s;
            if (!present) continue;
            const plane_size sz = c.planes[static_cast<size_t>(s)];
            EXPECT_EQ(p->stores[s].rows, sz.rows);
            if (sz.rows > 0) {
                EXPECT_EQ(pplane_distinct_rows(p, s), 1);
            }
        }
        pdestroy(p);
    }
}

TEST_F(rows_on_demand, fresh_share_and_unshare)
{
    picture* p = make(COLOR_RGB, CHROMA_444, 7, 5);
    int32_t* r1 = prow_fresh(p, 0, 1);
    fill_row(r1, 7, 100);
    EXPECT_EQ(p->planes[0][1], r1);
    EXPECT_FALSE(prow_is_shared(p, 0, 1));
    EXPECT_EQ(row_of(p, 0, 0), std::vector<int32_t>(7, 0));  // the others stay zero
    EXPECT_EQ(row_of(p, 0, 2), std::vector<int32_t>(7, 0));

    prow_share(p, 0, 3, 1);
    EXPECT_EQ(p->planes[0][3], r1);
    EXPECT_TRUE(prow_is_shared(p, 0, 1));
    EXPECT_TRUE(prow_is_shared(p, 0, 3));
    EXPECT_EQ(pplane_distinct_rows(p, 0), 2);

    // A fresh row for a shared slot is a new row; the other slot keeps its
    // samples.
    int32_t* r3 = prow_fresh(p, 0, 3);
    EXPECT_NE(r3, r1);
    fill_row(r3, 7, 500);
    EXPECT_EQ(row_of(p, 0, 1), (std::vector<int32_t>{100, 101, 102, 103, 104, 105, 106}));
    EXPECT_FALSE(prow_is_shared(p, 0, 1));

    // Unsharing copies the samples; an unshared row is given back as it is.
    prow_share(p, 0, 4, 1);
    int32_t* r4 = prow_unshare(p, 0, 4);
    EXPECT_NE(r4, r1);
    EXPECT_EQ(row_of(p, 0, 4), row_of(p, 0, 1));
    EXPECT_EQ(prow_unshare(p, 0, 4), r4);
    EXPECT_EQ(prow_fresh(p, 0, 4), r4);

    // Writing the zero row's slot does not touch the other zero slots.
    int32_t* r0 = prow_unshare(p, 0, 0);
    r0[6] = 9;
    EXPECT_EQ(p->planes[0][2][6], 0);
    EXPECT_EQ(p->planes[1][0][6], 0);
    pdestroy(p);
}

// Sharing across planes and pictures of one pool hands over the row itself;
// it outlives the picture it was built in.
TEST_F(rows_on_demand, rows_shared_across_planes_and_pictures)
{
    picture* a = make(COLOR_RGB, CHROMA_444, 6, 4);
    picture* b = make(COLOR_YCBCR_709, CHROMA_422, 6, 4);
    fill_row(prow_fresh(a, 0, 2), 6, 40);
    prow_share_from(a, 1, 2, a, 0, 2);
    EXPECT_EQ(a->planes[1][2], a->planes[0][2]);
    prow_share_from(b, 0, 0, a, 0, 2);
    prow_share_from(b, 0, 3, a, 0, 2);
    EXPECT_EQ(b->planes[0][0], a->planes[0][2]);
    EXPECT_TRUE(prow_is_shared(b, 0, 0));
    pdestroy(a);
    EXPECT_EQ(row_of(b, 0, 3), (std::vector<int32_t>{40, 41, 42, 43, 44, 45}));
    EXPECT_EQ(b->planes[0][0], b->planes[0][3]);
    // Chroma rows are shorter: such a row is copied, not shared.
    picture* c = make(COLOR_YCBCR_709, CHROMA_422, 6, 4);
    fill_row(prow_fresh(c, 1, 1), 3, 7);
    prow_share_from(b, 1, 1, c, 1, 1);
    EXPECT_EQ(b->planes[1][1], c->planes[1][1]);
    pdestroy(c);
    EXPECT_EQ(row_of(b, 1, 1), (std::vector<int32_t>{7, 8, 9}));
    pdestroy(b);
}

// Between pools, and into or out of distinct-row planes, rows are copied.
TEST_F(rows_on_demand, rows_are_copied_where_they_cannot_be_shared)
{
    picture_pool* other = picture_pool_create();
    picture* a = make(COLOR_RGB, CHROMA_444, 5, 3);
    picture* b = pcreate_in(other, picture_storage::on_demand, 0, COLOR_RGB, CHROMA_444, 5, 3, 10);
    picture* d = pcreate_rgb(5, 3, 10);
    fill_row(prow_fresh(a, 0, 0), 5, 10);
    prow_share_from(b, 0, 1, a, 0, 0);
    prow_share_from(d, 2, 2, a, 0, 0);
    EXPECT_NE(b->planes[0][1], a->planes[0][0]);
    EXPECT_NE(d->planes[2][2], a->planes[0][0]);
    EXPECT_FALSE(prow_is_shared(a, 0, 0));
    EXPECT_EQ(row_of(b, 0, 1), row_of(a, 0, 0));
    EXPECT_EQ(row_of(d, 2, 2), row_of(a, 0, 0));
    fill_row(d->planes[1][0], 5, 70);
    prow_share_from(a, 2, 1, d, 1, 0);
    EXPECT_EQ(row_of(a, 2, 1), row_of(d, 1, 0));
    pdestroy(a);
    pdestroy(b);
    pdestroy(d);
    EXPECT_EQ(picture_pool_usage_of(other).rows_in_use, 0);
    picture_pool_destroy(other);
}

// Distinct-row planes: the routines work on each slot's own row, and
// sharing copies.
TEST(rows_distinct, routines_keep_every_row_distinct)
{
    picture* p = pcreate_ext(0, COLOR_YCBCR_709, CHROMA_444, 4, 3, 12);
    int32_t* own = p->planes[1][0];
    EXPECT_EQ(prow_fresh(p, 1, 0), own);
    EXPECT_EQ(prow_unshare(p, 1, 0), own);
    fill_row(own, 4, 1);
    prow_share(p, 1, 2, 0);
    EXPECT_NE(p->planes[1][2], own);
    EXPECT_EQ(row_of(p, 1, 2), row_of(p, 1, 0));
    EXPECT_FALSE(prow_is_shared(p, 1, 0));
    EXPECT_FALSE(prow_is_shared(p, 1, 2));
    EXPECT_EQ(pplane_distinct_rows(p, 1), 3);
    pdestroy(p);
}

// Only distinct rows take memory, and released rows are taken again.
TEST_F(rows_on_demand, memory_follows_distinct_rows)
{
    constexpr int32_t w = 1920;
    constexpr int64_t row_bytes = w * 4;
    for (int round = 0; round < 3; ++round) {
        picture* p = make(COLOR_RGB, CHROMA_444, w, 1080);
        EXPECT_EQ(picture_pool_usage_of(pool).bytes_in_use, row_bytes);  // one zero row
        for (int c = 0; c < 3; ++c) {
            for (int32_t band = 0; band < 10; ++band) {
                const int32_t first = band * 108;
                fill_row(prow_fresh(p, c, first), w, band * 1000 + c);
                for (int32_t y = first + 1; y < first + 108; ++y) prow_share(p, c, y, first);
            }
        }
        // 30 rows built; every slot of planes 0 to 2 left the zero row,
        // which plane 3 still shows.
        EXPECT_EQ(picture_pool_usage_of(pool).rows_in_use, 31);
        EXPECT_EQ(pplane_distinct_rows(p, 0), 10);
        EXPECT_EQ(p->planes[2][1079][5], 9002 + 5);
        pdestroy(p);
        EXPECT_EQ(picture_pool_usage_of(pool).peak_bytes_in_use, 31 * row_bytes);
    }
}

// A plane that could never be held with every row distinct is refused like
// the allocation of such a plane.
TEST(rows_on_demand_death, impossible_sizes_end_with_status_1)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer aborts impossible allocations itself";
#else
    EXPECT_EXIT(pcreate_in(nullptr, picture_storage::on_demand, 0, 0, 2, 1000000, 1000000, 16),
                testing::ExitedWithCode(1), "^ERROR: Failed to allocate memory\\.\n$");
#endif
}

}  // namespace

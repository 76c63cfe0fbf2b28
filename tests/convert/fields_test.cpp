// Woven frames: every row of every plane comes from the field of its
// parity, and 4:2:0 chroma made field by field never mixes the two fields:
// with the even field's chroma flat at 100 and the odd field's rising from
// 600, the woven frame's even chroma rows stay 100 exactly and its odd ones
// are the odd field filtered (a + 2b + c) >> 2 over its own rows (edges
// repeated).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "convert/fields.h"
#include "picture/picture.h"
#include "tests/support/picture.h"

namespace fields_test {
namespace {

struct pool_owner {
    picture_pool* pool = picture_pool_create();
    ~pool_owner() { picture_pool_destroy(pool); }
};

// A 4:2:2 picture from `pool` whose sample (plane, x, y) is value(plane, y) + x.
template <typename Value>
picture* make_422(picture_pool* pool, int32_t w, int32_t h, Value value)
{
    picture* p = pcreate_in(pool, picture_storage::on_demand_no_alpha, 0, COLOR_YCBCR_709,
                            CHROMA_422, w, h, 10);
    for (int s = 0; s < 3; ++s) {
        const int32_t cols = s == 0 ? w : w / 2;
        for (int32_t y = 0; y < h; ++y) {
            int32_t* row = prow_fresh(p, s, y);
            for (int32_t x = 0; x < cols; ++x) row[x] = value(s, y) + x;
        }
    }
    return p;
}

TEST(WeaveFields, RowsOfEachParityFromTheirField)
{
    pool_owner o;
    picture_owner even(make_422(o.pool, 8, 6, [](int s, int32_t y) { return 100 * s + y; }));
    picture_owner odd(make_422(o.pool, 8, 6, [](int s, int32_t y) { return 500 + 100 * s + y; }));
    picture_owner w(weave_fields(even.p, odd.p, o.pool));
    EXPECT_EQ(w.p->chroma_format, CHROMA_422);
    for (int s = 0; s < 3; ++s) {
        for (int32_t y = 0; y < 6; ++y) {
            const picture* from = y % 2 == 0 ? even.p : odd.p;
            EXPECT_EQ(w.p->planes[s][y][1], from->planes[s][y][1]) << "plane " << s << " row " << y;
        }
    }
}

TEST(YuvToFieldChroma, NeverMixesTheFieldsAndFiltersEachOverItsOwnRows)
{
    pool_owner o;
    const int32_t w = 8;
    const int32_t h = 12;
    // Field 0 (even rows): chroma flat at 100. Field 1 (odd rows): chroma
    // rising 40 per field row from 600.
    picture_owner src(make_422(o.pool, w, h, [](int s, int32_t y) {
        if (s == 0) return 64 + y;
        return y % 2 == 0 ? 100 : 600 + 40 * (y / 2);
    }));
    picture_owner dst(pcreate_in(o.pool, picture_storage::on_demand_no_alpha, 0, COLOR_YCBCR_709,
                                 CHROMA_420, w, h, 10));
    ASSERT_EQ(yuv422to420_by_field(src.p, dst.p, o.pool), convert_status::ok);
    EXPECT_EQ(dst.p->chroma_format, CHROMA_420);
    for (int32_t y = 0; y < h; ++y) EXPECT_EQ(dst.p->planes[0][y][3], 64 + y + 3);
    const int32_t field_rows = h / 2;
    auto field1 = [&](int32_t i) { return 600 + 40 * std::clamp(i, 0, field_rows - 1); };
    for (int s = 1; s < 3; ++s) {
        for (int32_t r = 0; r < h / 2; ++r) {
            const int32_t j = r / 2;
            const int32_t want =
                r % 2 == 0 ? 100 : (field1(2 * j - 1) + 2 * field1(2 * j) + field1(2 * j + 1)) >> 2;
            for (int32_t x = 0; x < w / 2; ++x)
                EXPECT_EQ(dst.p->planes[s][r][x], want + x) << "plane " << s << " row " << r;
        }
    }
}

TEST(YuvToFieldChroma, RefusesWhatTheProgressiveFilterRefuses)
{
    pool_owner o;
    picture_owner src(make_422(o.pool, 8, 8, [](int, int32_t) { return 0; }));
    picture_owner wrong_size(pcreate_in(o.pool, picture_storage::on_demand_no_alpha, 0,
                                        COLOR_YCBCR_709, CHROMA_420, 8, 4, 10));
    EXPECT_EQ(yuv422to420_by_field(src.p, wrong_size.p, o.pool), convert_status::resample_size);
    picture_owner not_422(pcreate_in(o.pool, picture_storage::on_demand_no_alpha, 0,
                                     COLOR_YCBCR_709, CHROMA_444, 8, 8, 10));
    picture_owner dst(pcreate_in(o.pool, picture_storage::on_demand_no_alpha, 0, COLOR_YCBCR_709,
                                 CHROMA_420, 8, 8, 10));
    EXPECT_EQ(yuv422to420_by_field(not_422.p, dst.p, o.pool),
              convert_status::resample_input_chroma);
}

}  // namespace
}  // namespace fields_test

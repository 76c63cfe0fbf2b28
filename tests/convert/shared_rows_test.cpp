// The conversions on pictures whose rows are shared, against straightforward
// per-sample forms of the same conversions written out below.
//
// Each case builds a source whose rows are drawn from a few distinct rows
// (shared within a plane, and across planes where the lengths allow), and
// the same samples in a picture with distinct rows. The conversion of the
// shared source into a destination with rows on demand, and of the distinct
// source into a distinct destination, must both equal the per-sample form,
// and the shared destination must hold exactly one row per distinct set of
// source rows it was computed from.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "convert/bitdepth.h"
#include "convert/chroma.h"
#include "convert/color.h"
#include "picture/picture.h"

namespace {

using pic_ptr = std::unique_ptr<picture, int (*)(picture*)>;

// Ties a picture to pdestroy, so it is released when its handle leaves scope. A picture made from
// a pool must be released before that pool is destroyed, so handles on pool pictures stay local to
// the test body or to a loop inside it.
pic_ptr own(picture* p) { return pic_ptr(p, &pdestroy); }

struct size_case {
    int32_t w, h;
};

// One pixel up; odd and even widths and heights.
constexpr size_case sizes[] = {{1, 1}, {2, 2}, {3, 5}, {5, 3}, {7, 4}, {16, 9}, {33, 17}, {64, 11}};

// ---------------------------------------------------------------------------
// Sources

struct source_pair {
    // Both handles need an explicit initializer: a unique_ptr whose deleter is a plain function
    // pointer has no default constructor. While the pointer is null the deleter is not called.
    pic_ptr shared{nullptr, &pdestroy};
    pic_ptr distinct{nullptr, &pdestroy};
};

// Filled from brace lists such as {COLOR_RGB, CHROMA_444, w, h, bits, limited, colorimetry}, so
// the order of the fields is part of the interface. Swapping two int32_t fields would still
// compile and silently test another shape.
struct source_shape {
    int32_t color_type, chroma, w, h, bits;
    int32_t limited = 1;
    int32_t colorimetry = COLORIMETRY_BT709;
    bool wild = false;  // some samples outside 0..2^bits-1
};

// Rows of each length come from a set of three; each slot repeats the row
// above or takes one of the three at random, so rows repeat in runs and
// apart, pairs and triples of rows recur with different neighbours, and
// planes of one length show the same rows at some slots.
source_pair make_sources(picture_pool* pool, const source_shape& s, uint32_t seed)
{
    source_pair sp;
    sp.shared = own(
        pcreate_in(pool, picture_storage::on_demand, 0, s.color_type, s.chroma, s.w, s.h, s.bits));
    sp.distinct = own(pcreate_ext(0, s.color_type, s.chroma, s.w, s.h, s.bits));
    // The conversions choose their formulas from these two fields, so both pictures must carry the
    // same values or their results could not be compared.
    for (picture* p : {sp.shared.get(), sp.distinct.get()}) {
        p->limited_range = s.limited;
        p->colorimetry = s.colorimetry;
    }
    // The standard fixes the output sequence of mt19937, so a given seed and shape rebuild the
    // same rows on each run. Adding or reordering a draw changes the rows of every later slot.
    std::mt19937 rng(seed);
    // Largest code of the depth, capped at 16 bits: 10 bits give 1023, and the draw modulo top + 1
    // then falls in 0..1023.
    const int32_t top = (1 << std::min(s.bits, 16)) - 1;
    // One entry per distinct row content. Plane and y name the slot of the shared picture where
    // the content was first placed; plane stays -1 until that happens.
    struct first_use {
        int32_t cells, k, plane, y;
    };
    std::vector<first_use> firsts;
    std::vector<std::vector<int32_t>> contents;  // per (cells, k)
    // Returns the row for a (length, k) pair and makes it on first request. The reference points
    // into contents and a later push_back may move the elements, so it is used up before the next
    // call.
    auto content = [&](int32_t cells, int32_t k) -> const std::vector<int32_t>& {
        for (size_t i = 0; i < firsts.size(); ++i)
            if (firsts[i].cells == cells && firsts[i].k == k) return contents[i];
        std::vector<int32_t> row(static_cast<size_t>(cells));
        for (int32_t& v : row) v = static_cast<int32_t>(rng() % static_cast<uint32_t>(top + 1));
        // One of the three contents gets a sample below zero and one above the top code: at 10
        // bits it starts with -5 and ends with 1323. In a row of one cell the second write wins,
        // leaving 1323.
        if (s.wild && k == 1 && cells > 0) {
            row[0] = -5;
            row[static_cast<size_t>(cells - 1)] = top + 300;
        }
        // firsts and contents grow together, so one index serves both; pushing to one alone would
        // pair slots with the wrong samples.
        firsts.push_back({cells, k, -1, -1});
        contents.push_back(row);
        return contents.back();
    };
    for (int p = 0; p < 4; ++p) {
        const row_store& st = sp.shared->stores[p];
        // Each plane starts again from content 0, so planes with equal row lengths have a common
        // row to meet on from the top.
        int32_t k = 0;
        for (int32_t y = 0; y < st.rows; ++y) {
            // Half of the slots draw a new k, and about a third of those draws give the old one,
            // so roughly two slots in three repeat the row above.
            if (rng() % 2 == 0) k = static_cast<int32_t>(rng() % 3);
            const std::vector<int32_t>& row = content(st.cells, k);
            // The distinct picture gets its own copy in every slot. Rows without cells are
            // skipped, because data() of an empty vector may be null and must not reach memcpy.
            if (!row.empty()) std::memcpy(sp.distinct->planes[p][y], row.data(), row.size() * 4);
            // The search needs no bound: content() has just ensured that an entry for this length
            // and k exists.
            size_t i = 0;
            while (firsts[i].cells != st.cells || firsts[i].k != k) ++i;
            // A content already placed is shared from its first slot, even when that slot is in
            // another plane. Equal content therefore means an equal row pointer, which the counts
            // by distinct_keys depend on.
            if (firsts[i].plane >= 0) {
                prow_share_from(sp.shared.get(), p, y, sp.shared.get(), firsts[i].plane,
                                firsts[i].y);
            } else {
                if (!row.empty())
                    std::memcpy(prow_fresh(sp.shared.get(), p, y), row.data(), row.size() * 4);
                // Recorded for empty rows as well, so later empty slots take the sharing branch.
                firsts[i].plane = p;
                firsts[i].y = y;
            }
        }
    }
    return sp;
}

// Every plane the two pictures hold, sample by sample.
testing::AssertionResult same_samples(const picture* got, const picture* want)
{
    // A plane missing from both pictures counts as equal. The extent comes from `want`, so `got`
    // must have at least as many rows and cells. The first mismatch ends the scan and is the one
    // reported.
    for (int p = 0; p < 8; ++p) {
        if ((got->planes[p] == nullptr) != (want->planes[p] == nullptr))
            return testing::AssertionFailure() << "plane " << p << " present in one picture only";
        if (got->planes[p] == nullptr) continue;
        const row_store& st = want->stores[p];
        for (int32_t y = 0; y < st.rows; ++y)
            for (int32_t x = 0; x < st.cells; ++x)
                if (got->planes[p][y][x] != want->planes[p][y][x])
                    return testing::AssertionFailure()
                           << "plane " << p << " x " << x << " y " << y << ": got "
                           << got->planes[p][y][x] << ", want " << want->planes[p][y][x];
    }
    return testing::AssertionSuccess();
}

// Distinct keys of `n` destination slots, each key the list of source row
// pointers that slot is computed from.
template <class Key>
int32_t distinct_keys(int32_t n, Key key)
{
    // Keys compare by pointer and by order, not by samples. Slots with keys {a, b}, {a, b} and {a,
    // c} count as two, and two separate rows that happen to hold equal samples still count apart,
    // as can occur at width 1.
    std::set<std::vector<const int32_t*>> keys;
    for (int32_t y = 0; y < n; ++y) keys.insert(key(y));
    return static_cast<int32_t>(keys.size());
}

// ---------------------------------------------------------------------------
// Per-sample conversions

struct levels {
    // Fi is the integer twin of F: rgb2yuv subtracts it from the integer sample before going to
    // float, while the other formulas work with the float value.
    int32_t Fi;
    float F, E, T, A, D;
};

// Scales the 8-bit levels up to the depth, which must be at least 8 or the shift count turns
// negative. At 10 bits s is 4, giving F 64, E 876, T 512, A 896 and D 1023.
levels levels_of(int32_t bits)
{
    const float s = static_cast<float>(1 << (bits - 8));
    return {16 << (bits - 8), 16 * s,  219 * s,
            128 * s,          224 * s, static_cast<float>((1 << bits) - 1)};
}

// Rounds by adding a half and truncating. The clamp comes before the cast, since converting a
// double outside the int32_t range is undefined. With D 1023, 1022.5 gives 1023, 1023.4 gives 1023
// and -3 gives 0.
int32_t store(double v, double D)
{
    v += 0.5;
    if (v > D) v = D;
    if (v < 0) v = 0;
    return static_cast<int32_t>(v);
}

// The tests compare results exactly, so the places where values narrow to float are part of this
// reference. Merging or reordering the casts can move a value across a rounding boundary and
// change a stored code.
void reference_rgb2yuv(const picture* src, picture* dst)
{
    const levels L = levels_of(src->bits);
    for (int32_t y = 0; y < src->height; ++y)
        for (int32_t x = 0; x < src->width; ++x) {
            float c[3];
            for (int k = 0; k < 3; ++k) {
                const int32_t v = src->planes[k][y][x];
                // Limited input is stretched to the full code range: at 10 bits 64 becomes 0 and
                // 940 becomes (940 - 64) * 1023 / 876 = 1023. Codes below 64 turn negative here
                // and are not clamped until store().
                c[k] = src->limited_range != 0 ? static_cast<float>(v - L.Fi) * L.D / L.E
                                               : static_cast<float>(v);
            }
            const double R = c[0], G = c[1], B = c[2];
            float Y, Cb, Cr;
            // Tested before the color type, so for this colorimetry the destination's type has no
            // influence on the result.
            if (src->colorimetry == 7) {
                // The weighted sum narrows to float before it is scaled, unlike the two branches
                // below, where the offset is added in double first. White at 10 bits gives 1023 /
                // 1023 * 876 + 64 = 940.
                Y = static_cast<float>(0.2627 * R + 0.678 * G + 0.0593 * B) / L.D * L.E + L.F;
                Cb = static_cast<float>(0.5 * B - 0.139630063 * R - 0.360369937 * G) / L.D * L.A +
                     L.T;
                Cr = static_cast<float>(0.5 * R - 0.459785705 * G - 0.040214295 * B) / L.D * L.A +
                     L.T;
            } else if (dst->color_type == 1) {
                // The coefficients already include the reduction to limited range, so no division
                // by L.D follows. White at 10 bits gives 0.859 * 1023 + 64 = 942.757, stored as
                // 943; the chroma weights sum to zero, so grey gives 512.
                Y = static_cast<float>(0.257 * R + 0.504 * G + 0.098 * B + L.F);
                Cb = static_cast<float>(-0.148 * R - 0.291 * G + 0.439 * B + L.T);
                Cr = static_cast<float>(0.439 * R - 0.368 * G - 0.071 * B + L.T);
            } else {
                Y = static_cast<float>(0.183 * R + 0.614 * G + 0.062 * B + L.F);
                Cb = static_cast<float>(-0.101 * R - 0.338 * G + 0.439 * B + L.T);
                Cr = static_cast<float>(0.439 * R - 0.399 * G - 0.040 * B + L.T);
            }
            dst->planes[0][y][x] = store(Y, L.D);
            dst->planes[1][y][x] = store(Cb, L.D);
            dst->planes[2][y][x] = store(Cr, L.D);
        }
    // The result is limited whatever the range of the source, since each branch adds the F offset
    // and uses reduced spans.
    dst->limited_range = 1;
}

void reference_yuv2rgb(const picture* src, picture* dst)
{
    const levels L = levels_of(src->bits);
    for (int32_t y = 0; y < src->height; ++y)
        for (int32_t x = 0; x < src->width; ++x) {
            const float Y = static_cast<float>(src->planes[0][y][x]);
            const float Cb = static_cast<float>(src->planes[1][y][x]);
            const float Cr = static_cast<float>(src->planes[2][y][x]);
            double R, G, B;
            if (src->colorimetry == 7) {
                // Full-range input needs just the chroma offset removed; luma is taken as it is.
                // The limited case below replaces all three values.
                double Yn = Y, Cbn = Cb - L.T, Crn = Cr - L.T;
                if (src->limited_range != 0) {
                    // At 10 bits luma 940 becomes 876 * 1023 / 876 = 1023. The expression is
                    // evaluated in float and widened afterwards, while the matrix below works in
                    // double.
                    Yn = (Y - L.F) * L.D / L.E;
                    Cbn = (Cb - L.T) * L.D / L.A;
                    Crn = (Cr - L.T) * L.D / L.A;
                }
                R = Yn + 1.4746 * Crn;
                G = Yn - 0.164553127 * Cbn - 0.571353127 * Crn;
                B = Yn + 1.8814 * Cbn;
            } else {
                // This path removes the luma offset without looking at limited_range, so both
                // settings of the flag give the same samples. At 10 bits (940, 512, 512) gives
                // 1.164 * 876 = 1019.66, stored as 1020.
                const double Yd = Y - L.F, Cbd = Cb - L.T, Crd = Cr - L.T;
                // The matrix follows the source's color type here, because the destination is RGB;
                // reference_rgb2yuv reads it from the destination for the same reason.
                const bool bt601 = src->color_type == 1;
                R = 1.164 * Yd + (bt601 ? 1.596 : 1.793) * Crd;
                G = 1.164 * Yd - (bt601 ? 0.813 : 0.534) * Crd - (bt601 ? 0.391 : 0.213) * Cbd;
                B = 1.164 * Yd + (bt601 ? 2.018 : 2.115) * Cbd;
            }
            dst->planes[0][y][x] = store(R, L.D);
            dst->planes[1][y][x] = store(G, L.D);
            dst->planes[2][y][x] = store(B, L.D);
        }
    dst->limited_range = 0;
}

int32_t stored_filter(float sum, int32_t maxval)
{
    if (sum > static_cast<float>(maxval)) return maxval;
    return static_cast<int32_t>(std::max(0.0f, sum));
}

// Luma is copied without a clamp, so a wild -5 stays -5 in the result, while filtered chroma is
// forced into 0..maxval.
void copy_luma(const picture* src, picture* dst, int32_t cols, int32_t rows)
{
    for (int32_t y = 0; y < rows; ++y)
        for (int32_t x = 0; x < cols; ++x) dst->planes[0][y][x] = src->planes[0][y][x];
}

// Each output column j is filtered around source column 2j of its own row. Width 5 gives two
// columns centred on 0 and 2; width 1 gives none, and then luma alone is written.
void reference_444to422(const picture* src, picture* dst)
{
    const int32_t maxval = (1 << src->bits) - 1;
    copy_luma(src, dst, dst->width, dst->height);
    for (int p = 1; p <= 2; ++p)
        for (int32_t i = 0; i < dst->height; ++i)
            for (int32_t j = 0; j < dst->width / 2; ++j)
                dst->planes[p][i][j] =
                    stored_filter(filter_sample(src->planes[p], &horizontal_chroma_kernel,
                                                dst->width, dst->height, 2 * j, i),
                                  maxval);
    dst->chroma_format = CHROMA_422;
}

// The vertical counterpart: output row i is filtered around source row 2i. The extent passed to
// the filter is that of a 4:2:2 chroma plane, half as wide as the picture but of full height.
void reference_422to420(const picture* src, picture* dst)
{
    const int32_t maxval = (1 << src->bits) - 1;
    copy_luma(src, dst, dst->width, dst->height);
    for (int p = 1; p <= 2; ++p)
        for (int32_t i = 0; i < dst->height / 2; ++i)
            for (int32_t j = 0; j < dst->width / 2; ++j)
                dst->planes[p][i][j] =
                    stored_filter(filter_sample(src->planes[p], &vertical_chroma_kernel,
                                                dst->width / 2, dst->height, j, 2 * i),
                                  maxval);
    dst->chroma_format = CHROMA_420;
}

// The weights -1, 9, 9, -1 sum to 16, so a flat 100 gives (1800 - 200 + 8) >> 4 = 100. Sharp edges
// overshoot and need the clamp: 0, 1023, 1023, 0 gives 1151, cut to 1023 at 10 bits.
int32_t interpolated(int32_t n0, int32_t n1, int32_t n2, int32_t n3, int32_t maxval)
{
    return std::clamp((9 * (n1 + n2) - n0 - n3 + 8) >> 4, 0, maxval);
}

// Even columns copy a chroma sample and odd ones interpolate between it and the next. Width 5
// gives L = 1, so columns 0 to 3 are written and column 4 is left alone in each plane. Width 1
// gives L = -1 and the loop body, with its clamp to 0..L, does not run.
void reference_422to444(const picture* src, picture* dst)
{
    const int32_t maxval = (1 << src->bits) - 1;
    const int32_t L = src->width / 2 - 1;
    for (int32_t i = 0; i < src->height; ++i)
        for (int32_t j = 0; j <= L; ++j) {
            dst->planes[0][i][2 * j] = src->planes[0][i][2 * j];
            dst->planes[0][i][2 * j + 1] = src->planes[0][i][2 * j + 1];
            for (int p = 1; p <= 2; ++p) {
                const int32_t* s = src->planes[p][i];
                // Past either end the edge sample repeats: at j = L the four inputs are S(L - 1),
                // S(L), S(L), S(L).
                auto S = [&](int32_t n) { return s[std::clamp(n, 0, L)]; };
                dst->planes[p][i][2 * j] = s[j];
                dst->planes[p][i][2 * j + 1] =
                    interpolated(S(j - 1), S(j), S(j + 1), S(j + 2), maxval);
            }
        }
}

// The same scheme turned vertical: row 2r copies chroma row r, and row 2r + 1 interpolates from
// rows r - 1 to r + 2 with edge rows repeated. An odd height leaves the last row unwritten, and an
// odd width leaves the last luma column.
void reference_420to422(const picture* src, picture* dst)
{
    const int32_t maxval = (1 << src->bits) - 1;
    const int32_t L = src->height / 2 - 1;
    for (int32_t r = 0; r <= L; ++r)
        for (int32_t j = 0; j < src->width / 2; ++j) {
            for (int32_t y = 2 * r; y <= 2 * r + 1; ++y)
                for (int32_t x = 2 * j; x <= 2 * j + 1; ++x)
                    dst->planes[0][y][x] = src->planes[0][y][x];
            for (int p = 1; p <= 2; ++p) {
                auto S = [&](int32_t n) { return src->planes[p][std::clamp(n, 0, L)][j]; };
                dst->planes[p][2 * r][j] = S(r);
                dst->planes[p][2 * r + 1][j] =
                    interpolated(S(r - 1), S(r), S(r + 1), S(r + 2), maxval);
            }
        }
}

// ---------------------------------------------------------------------------
// Cross-checks

class shared_rows : public testing::Test {
protected:
    // googletest builds a new fixture object for each test, so no rows carry over from one test's
    // pool to the next.
    picture_pool* pool = picture_pool_create();
    // Runs after the test body has returned and its local handles have released their pictures, so
    // a row still in use here means a reference was not given back. The count has to be read
    // before the pool goes away.
    void TearDown() override
    {
        EXPECT_EQ(picture_pool_usage_of(pool).rows_in_use, 0);
        picture_pool_destroy(pool);
    }
    pic_ptr on_demand(int32_t color_type, int32_t chroma, int32_t w, int32_t h, int32_t bits)
    {
        return own(pcreate_in(pool, picture_storage::on_demand, 0, color_type, chroma, w, h, bits));
    }
};

TEST_F(shared_rows, rgb2yuv_matches_per_sample_form)
{
    uint32_t seed = 1;
    for (const size_case& sz : sizes)
        for (int32_t bits : {8, 10, 12, 16})
            for (int32_t limited : {0, 1})
                for (int32_t colorimetry : {COLORIMETRY_BT709, COLORIMETRY_BT2020})
                    for (int32_t type : {COLOR_YCBCR_601, COLOR_YCBCR_709}) {
                        SCOPED_TRACE(testing::Message() << sz.w << "x" << sz.h << " bits " << bits
                                                        << " limited " << limited << " colorimetry "
                                                        << colorimetry << " type " << type);
                        // The seed advances with every case, so the sharing pattern varies between
                        // cases while each one stays repeatable.
                        const source_pair src = make_sources(
                            pool, {COLOR_RGB, CHROMA_444, sz.w, sz.h, bits, limited, colorimetry},
                            ++seed);
                        pic_ptr want = own(pcreate_ext(0, type, CHROMA_444, sz.w, sz.h, bits));
                        reference_rgb2yuv(src.distinct.get(), want.get());
                        pic_ptr fast = own(pcreate_ext(0, type, CHROMA_444, sz.w, sz.h, bits));
                        // The distinct source goes first: a mismatch here lies in the arithmetic,
                        // while one that appears only in the shared run below lies in the handling
                        // of shared rows.
                        ASSERT_EQ(rgb2yuv(src.distinct.get(), fast.get()), convert_status::ok);
                        ASSERT_TRUE(same_samples(fast.get(), want.get()));
                        pic_ptr shared = on_demand(type, CHROMA_444, sz.w, sz.h, bits);
                        ASSERT_EQ(rgb2yuv(src.shared.get(), shared.get()), convert_status::ok);
                        ASSERT_TRUE(same_samples(shared.get(), want.get()));
                        EXPECT_EQ(shared->limited_range, 1);
                        const picture* s = src.shared.get();
                        // Each output row depends on the R, G and B rows together, so the key
                        // holds all three pointers. Two slots with the same G row but different R
                        // rows must give two output rows.
                        EXPECT_EQ(pplane_distinct_rows(shared.get(), 0),
                                  distinct_keys(sz.h, [s](int32_t y) {
                                      return std::vector<const int32_t*>{
                                          s->planes[0][y], s->planes[1][y], s->planes[2][y]};
                                  }));
                    }
}

TEST_F(shared_rows, yuv2rgb_matches_per_sample_form)
{
    uint32_t seed = 100;
    for (const size_case& sz : sizes)
        for (int32_t bits : {10, 12})
            for (int32_t limited : {0, 1})
                for (int32_t colorimetry : {COLORIMETRY_BT709, COLORIMETRY_BT2020})
                    for (int32_t type : {COLOR_YCBCR_601, COLOR_YCBCR_709}) {
                        SCOPED_TRACE(testing::Message() << sz.w << "x" << sz.h << " bits " << bits
                                                        << " limited " << limited << " colorimetry "
                                                        << colorimetry << " type " << type);
                        // The source carries the YCbCr type that selects the matrix, so `type`
                        // goes into the shape here rather than into the destination as in the
                        // opposite test.
                        const source_pair src = make_sources(
                            pool, {type, CHROMA_444, sz.w, sz.h, bits, limited, colorimetry},
                            ++seed);
                        pic_ptr want = own(pcreate_rgb(sz.w, sz.h, bits));
                        reference_yuv2rgb(src.distinct.get(), want.get());
                        pic_ptr fast = own(pcreate_rgb(sz.w, sz.h, bits));
                        ASSERT_EQ(yuv2rgb(src.distinct.get(), fast.get()), convert_status::ok);
                        ASSERT_TRUE(same_samples(fast.get(), want.get()));
                        pic_ptr shared = on_demand(COLOR_RGB, CHROMA_444, sz.w, sz.h, bits);
                        ASSERT_EQ(yuv2rgb(src.shared.get(), shared.get()), convert_status::ok);
                        ASSERT_TRUE(same_samples(shared.get(), want.get()));
                        EXPECT_EQ(shared->limited_range, 0);
                    }
}

// 4:4:4 -> 4:2:2 -> 4:2:0, with samples outside the code range in some rows
// (the exact single-precision path), into destinations of the source's pool
// (rows shared with the source), of another pool (rows copied) and with
// distinct rows.
TEST_F(shared_rows, downsamplers_match_per_sample_form)
{
    // Owned by this test rather than by the fixture, so its usage check and its destruction are
    // repeated at the end of the body.
    picture_pool* other = picture_pool_create();
    uint32_t seed = 200;
    for (const size_case& sz : sizes)
        for (int32_t bits : {10, 12})
            for (bool wild : {false, true}) {
                SCOPED_TRACE(testing::Message()
                             << sz.w << "x" << sz.h << " bits " << bits << " wild " << wild);
                source_shape shape{COLOR_YCBCR_709, CHROMA_444, sz.w, sz.h, bits};
                shape.wild = wild;
                const source_pair src = make_sources(pool, shape, ++seed);
                pic_ptr want422 =
                    own(pcreate_ext(0, COLOR_YCBCR_709, CHROMA_422, sz.w, sz.h, bits));
                reference_444to422(src.distinct.get(), want422.get());
                pic_ptr want420 =
                    own(pcreate_ext(0, COLOR_YCBCR_709, CHROMA_420, sz.w, sz.h, bits));
                // Built from the 4:2:2 reference, not from the source, so the clamping and
                // truncation of the first step enter the second just as they do in the chained
                // conversions.
                reference_422to420(want422.get(), want420.get());

                pic_ptr fast422 =
                    own(pcreate_ext(0, COLOR_YCBCR_709, CHROMA_422, sz.w, sz.h, bits));
                ASSERT_EQ(yuv444to422(src.distinct.get(), fast422.get()), convert_status::ok);
                ASSERT_TRUE(same_samples(fast422.get(), want422.get()));
                pic_ptr fast420 =
                    own(pcreate_ext(0, COLOR_YCBCR_709, CHROMA_420, sz.w, sz.h, bits));
                ASSERT_EQ(yuv422to420(fast422.get(), fast420.get()), convert_status::ok);
                ASSERT_TRUE(same_samples(fast420.get(), want420.get()));

                for (picture_pool* dst_pool : {pool, other}) {
                    pic_ptr s422 = own(pcreate_in(dst_pool, picture_storage::on_demand, 0,
                                                  COLOR_YCBCR_709, CHROMA_422, sz.w, sz.h, bits));
                    ASSERT_EQ(yuv444to422(src.shared.get(), s422.get()), convert_status::ok);
                    ASSERT_TRUE(same_samples(s422.get(), want422.get()));
                    EXPECT_EQ(s422->chroma_format, CHROMA_422);
                    // Luma rows are the source's own rows within one pool.
                    EXPECT_EQ(s422->planes[0][sz.h - 1] == src.shared->planes[0][sz.h - 1],
                              dst_pool == pool);
                    const picture* s = src.shared.get();
                    if (sz.w >= 2) {
                        // The horizontal filter reads a single source row, so one pointer is the
                        // whole key. At width 1 there are no chroma columns, and the count is not
                        // checked.
                        EXPECT_EQ(pplane_distinct_rows(s422.get(), 1),
                                  distinct_keys(sz.h, [s](int32_t y) {
                                      return std::vector<const int32_t*>{s->planes[1][y]};
                                  }));
                    }
                    pic_ptr s420 = own(pcreate_in(dst_pool, picture_storage::on_demand, 0,
                                                  COLOR_YCBCR_709, CHROMA_420, sz.w, sz.h, bits));
                    ASSERT_EQ(yuv422to420(s422.get(), s420.get()), convert_status::ok);
                    ASSERT_TRUE(same_samples(s420.get(), want420.get()));
                    const picture* m = s422.get();
                    const int32_t h = sz.h;
                    if (sz.w >= 2 && h >= 2) {
                        // The key names the three rows the vertical filter reads. For i = 0 they
                        // are 0, 0 and 1, the top row repeating; for i = 1 they are 1, 2 and 3.
                        // The pointers come from the 4:2:2 picture, the direct input of this step.
                        EXPECT_EQ(pplane_distinct_rows(s420.get(), 2),
                                  distinct_keys(h / 2, [m, h](int32_t i) {
                                      return std::vector<const int32_t*>{
                                          m->planes[2][std::max(2 * i - 1, 0)], m->planes[2][2 * i],
                                          m->planes[2][std::min(2 * i + 1, h - 1)]};
                                  }));
                    }
                }
            }
    EXPECT_EQ(picture_pool_usage_of(other).rows_in_use, 0);
    picture_pool_destroy(other);
}

// The interpolators. With an odd width (height) the last luma column (row)
// keeps what the destination held: marked before, in a few rows only.
TEST_F(shared_rows, interpolators_match_per_sample_form)
{
    // Above the largest 12-bit code, 4095, so a surviving mark cannot be mistaken for a source
    // sample.
    constexpr int32_t marker = 4444;
    uint32_t seed = 300;
    for (const size_case& sz : sizes)
        for (int32_t bits : {10, 12}) {
            SCOPED_TRACE(testing::Message() << sz.w << "x" << sz.h << " bits " << bits);
            // Marks the last luma column in rows 0 and 2 and the last luma row.
            auto mark = [&](picture* p) {
                // Writes go through prow_unshare because slots of an on-demand picture may share
                // one row, and a mark must land in its own slot alone. If row 0 or 2 is also the
                // last row, the loop below overwrites its mark.
                for (int32_t y : {0, 2})
                    if (y < sz.h) prow_unshare(p, 0, y)[sz.w - 1] = marker;
                int32_t* last = prow_unshare(p, 0, sz.h - 1);
                for (int32_t x = 0; x < sz.w; ++x) last[x] = marker + x;
            };
            for (int32_t chroma : {CHROMA_422, CHROMA_420}) {
                const source_pair src =
                    make_sources(pool, {COLOR_YCBCR_709, chroma, sz.w, sz.h, bits}, ++seed);
                const int32_t target = chroma == CHROMA_422 ? CHROMA_444 : CHROMA_422;
                // Picks the conversion and its reference by the same condition, which also sets
                // the target format; the three choices must stay in step.
                auto convert = chroma == CHROMA_422 ? yuv422to444 : yuv420to422;
                auto reference = chroma == CHROMA_422 ? reference_422to444 : reference_420to422;
                pic_ptr want = own(pcreate_ext(0, COLOR_YCBCR_709, target, sz.w, sz.h, bits));
                // Every destination is marked before its conversion. With odd sizes the marks in
                // the uncovered edge must survive; with even sizes they must all be overwritten.
                mark(want.get());
                reference(src.distinct.get(), want.get());
                pic_ptr fast = own(pcreate_ext(0, COLOR_YCBCR_709, target, sz.w, sz.h, bits));
                mark(fast.get());
                convert(src.distinct.get(), fast.get());
                ASSERT_TRUE(same_samples(fast.get(), want.get())) << "chroma " << chroma;
                pic_ptr shared = on_demand(COLOR_YCBCR_709, target, sz.w, sz.h, bits);
                mark(shared.get());
                convert(src.shared.get(), shared.get());
                ASSERT_TRUE(same_samples(shared.get(), want.get())) << "chroma " << chroma;
            }
        }
}

// convertbits from shared rows gives what it gives from distinct rows, for
// every layout rule, with one result row per distinct source row.
TEST_F(shared_rows, convertbits_shares_like_its_source)
{
    struct layout {
        int32_t color_type, chroma;
    };
    const layout layouts[] = {{COLOR_RGB, CHROMA_444},
                              {COLOR_YCBCR_709, CHROMA_444},
                              {COLOR_YCBCR_601, CHROMA_422},
                              {COLOR_YCBCR_709, CHROMA_420},
                              {5, CHROMA_420}};
    uint32_t seed = 400;
    for (const size_case& sz : sizes)
        for (const layout& l : layouts)
            for (int32_t limited : {0, 1}) {
                SCOPED_TRACE(testing::Message()
                             << sz.w << "x" << sz.h << " type " << l.color_type << " chroma "
                             << l.chroma << " limited " << limited);
                const source_pair src =
                    make_sources(pool, {l.color_type, l.chroma, sz.w, sz.h, 12, limited}, ++seed);
                // convertbits creates its result and hands it back through a pointer, so the
                // handles take ownership after the calls.
                picture* from_distinct = nullptr;
                picture* from_shared = nullptr;
                ASSERT_EQ(convertbits(src.distinct.get(), nullptr, &from_distinct),
                          convert_status::ok);
                ASSERT_EQ(convertbits(src.shared.get(), pool, &from_shared), convert_status::ok);
                pic_ptr a = own(from_distinct);
                pic_ptr b = own(from_shared);
                // The expected samples come from convertbits itself on distinct rows, so this
                // proves that sharing does not alter the result, not that the values are right.
                ASSERT_TRUE(same_samples(b.get(), a.get()));
                if (l.color_type == COLOR_RGB && sz.w > 0) {
                    const picture* s = src.shared.get();
                    // Checked for plane 1 of RGB, where one output row depends on one source row,
                    // so the key is a single pointer.
                    EXPECT_EQ(pplane_distinct_rows(b.get(), 1), distinct_keys(sz.h, [s](int32_t y) {
                                  return std::vector<const int32_t*>{s->planes[1][y]};
                              }));
                }
            }
}

}  // namespace

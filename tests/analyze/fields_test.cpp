// Fields: the view of one field's rows in every chroma layout, the field's
// own layout and region, the field order the votes give, which combed
// frames are faults, and the outputs and status they lead to.
#include "analyze/fields.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "analyze/report.h"
#include "analyze/sampling.h"

namespace fields_test {
namespace {

// A frame whose every sample holds its plane and row: 100 * plane + row.
struct tagged_frame {
    std::vector<uint8_t> bytes;
    frame_view view;
};

tagged_frame tag_rows(int32_t width, const std::array<int32_t, 3>& rows)
{
    tagged_frame t;
    std::array<size_t, 3> offset{};
    for (size_t p = 0; p < 3; ++p) {
        offset[p] = t.bytes.size();
        for (int32_t y = 0; y < rows[p]; ++y)
            t.bytes.insert(t.bytes.end(), static_cast<size_t>(width),
                           static_cast<uint8_t>(100 * p + static_cast<size_t>(y)));
    }
    for (size_t p = 0; p < 3; ++p) {
        t.view.plane[p] = t.bytes.data() + offset[p];
        t.view.stride[p] = width;
    }
    return t;
}

TEST(fields_view, field_row_j_is_plane_row_2j_plus_parity_in_every_layout)
{
    struct layout {
        y4m_chroma chroma;
        int32_t height;
        int32_t chroma_rows;
        std::array<int32_t, 2> field_luma;  // rows per field, top and bottom
        std::array<int32_t, 2> field_chroma;
    };
    // 4:2:0 stores the two fields' chroma rows interlaced (row 2j + f is
    // field f's row j); 4:2:2 and 4:4:4 have a chroma row per luma row.
    const layout cases[] = {
        {y4m_chroma::c420, 12, 6, {6, 6}, {3, 3}},
        {y4m_chroma::c420, 13, 7, {7, 6}, {4, 3}},
        {y4m_chroma::c422, 10, 10, {5, 5}, {5, 5}},
        {y4m_chroma::c444, 9, 9, {5, 4}, {5, 4}},
    };
    for (const layout& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.chroma) * 100 + c.height);
        y4m_info info;
        info.chroma = c.chroma;
        info.height = c.height;
        info.chroma_height = c.chroma_rows;
        info.plane_rows[0] = c.height;
        info.plane_rows[1] = info.plane_rows[2] = c.chroma_rows;
        info.interlace = 't';
        const tagged_frame t = tag_rows(4, {c.height, c.chroma_rows, c.chroma_rows});
        for (int parity = 0; parity < 2; ++parity) {
            const y4m_info f = field_info(info, parity);
            const auto ps = static_cast<size_t>(parity);
            EXPECT_EQ(f.height, c.field_luma[ps]);
            EXPECT_EQ(f.plane_rows[0], c.field_luma[ps]);
            EXPECT_EQ(f.chroma_height, c.field_chroma[ps]);
            EXPECT_EQ(f.plane_rows[1], c.field_chroma[ps]);
            EXPECT_EQ(f.interlace, 'p');
            const frame_view v = field_view(t.view, parity);
            for (int plane = 0; plane < 3; ++plane) {
                for (int32_t j = 0; j < f.plane_rows[plane]; ++j) {
                    EXPECT_EQ(sample_at(v, plane, j, 3), 100u * plane + 2u * j + parity)
                        << "plane " << plane << " row " << j << " parity " << parity;
                }
            }
        }
    }
}

TEST(fields_view, field_region_holds_the_field_rows_inside_the_region)
{
    // Field row i is capture row 2i + parity: the field's region is exactly
    // the field rows whose capture rows lie in [y, y + h).
    for (const capture_region g : {capture_region{0, 0, 640, 360}, capture_region{8, 1, 320, 180},
                                   capture_region{0, 3, 100, 7}, capture_region{2, 2, 50, 1}}) {
        for (int parity = 0; parity < 2; ++parity) {
            std::vector<int32_t> inside;
            for (int32_t i = 0; i < 400; ++i)
                if (2 * i + parity >= g.y && 2 * i + parity < g.y + g.h) inside.push_back(i);
            const capture_region f = field_region(g, parity);
            EXPECT_EQ(f.x, g.x);
            EXPECT_EQ(f.w, g.w);
            ASSERT_EQ(f.h, static_cast<int32_t>(inside.size())) << g.y << "+" << g.h;
            if (!inside.empty()) {
                EXPECT_EQ(f.y, inside.front());
            }
        }
    }
}

identity one(int32_t frame)
{
    identity id;
    id.known = true;
    id.frame = frame;
    return id;
}

identity combed(int32_t even, int32_t odd)
{
    identity id = one(even);
    id.second = odd;
    id.combed = true;
    return id;
}

TEST(fields_order, votes_need_two_fields_of_different_frames_and_a_lead)
{
    field_order_votes v;
    identity blend = one(4);
    blend.second = 5;
    blend.second_weight = 0.5;
    field_order_vote(v, one(3), one(3));      // the same frame: no vote
    field_order_vote(v, one(3), identity{});  // unknown: no vote
    field_order_vote(v, blend, one(6));       // a blend: no vote
    EXPECT_EQ(v.top_first + v.bottom_first, 0);
    EXPECT_EQ(field_order_choice(v, 1, false), -1);
    EXPECT_EQ(field_order_choice(v, 1, true), 1);  // nothing shown: as flagged

    field_order_vote(v, one(8), one(7));  // bottom shows the earlier
    for (int32_t k = 0; k < 3; ++k) field_order_vote(v, one(2 * k), one(2 * k + 1));
    EXPECT_EQ(v.top_first, 3);
    EXPECT_EQ(v.bottom_first, 1);
    EXPECT_EQ(field_order_choice(v, 1, false), -1);  // a lead of 2 is not yet enough
    EXPECT_EQ(field_order_choice(v, 1, true), 0);    // the majority, when it must
    field_order_vote(v, one(10), one(11));
    EXPECT_EQ(field_order_choice(v, 1, false), 0);
}

TEST(fields_order, finish_names_the_order_shown_against_the_flag)
{
    struct order_case {
        int64_t top_first;
        int64_t bottom_first;
        int flagged;
        const char* order;
        bool ok;
    };
    const order_case cases[] = {
        {5, 0, 0, "tff", true},  {5, 0, 1, "tff", false}, {0, 7, 1, "bff", true},
        {1, 7, 0, "bff", false}, {0, 0, 1, "", true},  // progressive content flagged interlaced
    };
    for (const order_case& c : cases) {
        analysis a;
        a.by_fields = true;
        a.moments = 2;  // one frame's two fields: a capture with frames
        fields_finish(a, true, field_order_votes{c.top_first, c.bottom_first}, c.flagged,
                      source_fields::progressive);
        EXPECT_EQ(a.field_order, c.order);
        EXPECT_EQ(a.field_order_ok, c.ok);
        EXPECT_EQ(analysis_status(a, levels_report{}, false), c.ok ? 0 : 3);
        const std::string json = summary_json(a, capture_facts{}, levels_report{});
        EXPECT_NE(json.find(c.order[0] == '\0' ? "\"field_order\": null"
                                               : "\"field_order\": \"" + std::string(c.order)),
                  std::string::npos);
    }
    analysis progressive;
    fields_finish(progressive, false, field_order_votes{4, 0}, -1, source_fields::progressive);
    EXPECT_EQ(progressive.field_order, "progressive");
    EXPECT_TRUE(progressive.field_order_ok);
}

TEST(fields_combed, woven_pairs_of_the_source_order_are_not_faults)
{
    // Even rows, odd rows, and whether a tff or bff source makes that pair.
    struct pair_case {
        int32_t even;
        int32_t odd;
        bool tff_pair;
        bool bff_pair;
    };
    const pair_case cases[] = {
        {10, 11, true, false},  {11, 10, false, true},  {11, 12, true, false},
        {10, 12, false, false}, {12, 10, false, false},
    };
    for (const pair_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.even) + "/" + std::to_string(c.odd));
        const identity id = combed(c.even, c.odd);
        EXPECT_FALSE(woven_pair(id, source_fields::progressive));
        EXPECT_EQ(woven_pair(id, source_fields::tff), c.tff_pair);
        EXPECT_EQ(woven_pair(id, source_fields::bff), c.bff_pair);
    }
    EXPECT_FALSE(woven_pair(one(3), source_fields::tff));  // not combed at all

    // The timeline counts them as they come, against the source's order.
    for (const source_fields source : {source_fields::tff, source_fields::progressive}) {
        analysis a;
        a.woven_step = woven_step_of(source);
        timeline_add(a, combed(0, 1));
        timeline_add(a, combed(2, 3));
        timeline_add(a, combed(4, 6));
        timeline_add(a, one(7));
        fields_finish(a, false, {}, -1, source);
        EXPECT_EQ(a.combed, 3);
        EXPECT_EQ(a.combed_faults, source == source_fields::tff ? 1 : 3);
        EXPECT_EQ(analysis_status(a, levels_report{}, false), 3);
        EXPECT_EQ(a.frames[0].event, frame_event::combed);
        // A combed row names both frames and no weight.
        EXPECT_EQ(csv_row(a.frames[0], rate{30, 1}), "0,0.000000,0,1,,combed,0,,\n");
    }
}

TEST(fields_combed, only_frames_read_as_a_blend_or_nothing_are_looked_at)
{
    identity blend = one(4);
    blend.second = 5;
    blend.second_weight = 0.5;
    identity between = blend;
    between.interpolated = true;
    EXPECT_TRUE(combing_possible(identity{}));
    EXPECT_TRUE(combing_possible(blend));
    EXPECT_FALSE(combing_possible(one(4)));
    EXPECT_FALSE(combing_possible(between));
}

}  // namespace
}  // namespace fields_test

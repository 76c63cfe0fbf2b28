// Events, drops, stalls and cadence of identified capture frames. Expected
// cadences are worked out by hand from the rates: capture frame k shows
// source frame floor(k * source / capture), so each source frame is shown
// for the number of k that land on it.
#include "analyze/timeline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

struct cadence_row {
    const char* name;
    rate source;
    rate capture;
    const char* cadence;
};

// 24/1.001 into 60/1.001: 2.5 capture frames per source frame, 3 then 2
// (smallest rotation 2:3). 25 into 60/1.001: 2.3976 per frame, 3:2:3:2:2
// (smallest rotation 2:2:3:2:3). 60 into 24: frames 0, 2, 5, 7, 10 shown,
// counts 1 0 1 0 0. 50 into 60: six capture frames per five source frames.
const cadence_row cadence_rows[] = {
    {"film_to_ntsc", {24000, 1001}, {60000, 1001}, "2:3"},
    {"ntsc30_to_ntsc60", {30000, 1001}, {60000, 1001}, "2:2"},
    {"film24_to_120", {24, 1}, {120, 1}, "5:5"},
    {"pal_to_ntsc", {25, 1}, {60000, 1001}, "2:2:3:2:3"},
    {"sixty_to_24", {60, 1}, {24, 1}, "0:0:1:0:1"},
    {"same_rate", {60, 1}, {60, 1}, "1:1"},
    {"sixty_to_ntsc", {60, 1}, {60000, 1001}, "1:1"},
    {"fifty_to_sixty", {50, 1}, {60, 1}, "1:1:1:1:2"},
};

class IdealCadence : public ::testing::TestWithParam<cadence_row> {};

TEST_P(IdealCadence, ComputedFromTheRates)
{
    const cadence_row& row = GetParam();
    EXPECT_EQ(ideal_cadence(row.source, row.capture), row.cadence);
}

INSTANTIATE_TEST_SUITE_P(Rates, IdealCadence, ::testing::ValuesIn(cadence_rows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CadenceOfCounts, PatternRotationOrIrregular)
{
    EXPECT_EQ(cadence_of_counts({3, 2, 3, 2, 3, 2, 3, 2, 3}), "2:3");
    EXPECT_EQ(cadence_of_counts({2, 2, 2, 2, 2, 2, 2}), "2:2");
    // One stall in twenty frames still shows the cadence.
    std::vector<int64_t> counts(20, 2);
    counts[9] = 5;
    EXPECT_EQ(cadence_of_counts(counts), "2:2");
    EXPECT_EQ(cadence_of_counts({1, 4, 2, 7, 3, 1, 5, 2, 6, 1, 3, 7}), "irregular");
    EXPECT_EQ(cadence_of_counts({}), "irregular");
}

identity shows(int32_t frame) { return identity{true, frame, -1, 0.0, 0.0}; }
identity mix(int32_t frame, int32_t second, double w)
{
    return identity{true, frame, second, w, 0.0};
}

analysis one_segment(rate source, rate capture, int64_t frames)
{
    analysis a;
    a.capture_rate = capture;
    source_segment s;
    s.index = 0;
    s.first = 0;
    s.frames = frames;
    s.source_rate = source;
    a.segments.push_back(s);
    return a;
}

TEST(TimelineEvents, EachRelativeToThePreviousIdentifiedFrame)
{
    analysis a = one_segment({60, 1}, {60, 1}, 100);
    struct step {
        identity id;
        frame_event event;
        int64_t skipped;
    };
    const step steps[] = {
        {shows(10), frame_event::new_frame, 0},  // the first frame seen
        {shows(11), frame_event::new_frame, 0},    {shows(11), frame_event::repeat, 0},
        {shows(14), frame_event::skip, 2},         {identity{}, frame_event::unknown, 0},
        {shows(15), frame_event::new_frame, 0},  // unknown frames are passed over
        {shows(13), frame_event::back, 0},         {mix(14, 15, 0.5), frame_event::blend, 0},
        {mix(18, 19, 0.3), frame_event::blend, 2},  // 16 and 17 passed over
        {shows(20), frame_event::new_frame, 0},
    };
    for (const step& s : steps) {
        const frame_record& r = timeline_add(a, s.id);
        EXPECT_EQ(r.event, s.event) << "capture frame " << r.capture_frame;
        EXPECT_EQ(r.skipped, s.skipped) << "capture frame " << r.capture_frame;
    }
    timeline_finish(a);
    EXPECT_EQ(a.identified, 9);
    EXPECT_EQ(a.unknown, 1);
    EXPECT_EQ(a.blended, 2);
    EXPECT_EQ(a.out_of_order, 1);
    EXPECT_EQ(a.first_source, 10);
    EXPECT_EQ(a.last_source, 20);
    // 12 is never shown; 16 and 17 neither (the blend shows 18 and 19).
    EXPECT_EQ(a.dropped, (std::vector<int64_t>{12, 16, 17}));
}

// The frame the next capture frame should show: the last identified frame
// (the later one of a blend) plus the capture frames since, times source
// rate / capture rate (0.4 for 24/1.001 into 60/1.001), rounded half away
// from zero; a ratio of 1 for a frame outside the plan.
TEST(TimelineExpected, FromTheLastIdentifiedFrameAtItsSegmentsRate)
{
    analysis a = one_segment({24000, 1001}, {60000, 1001}, 100);
    EXPECT_EQ(timeline_expected(a), -1);  // nothing identified yet
    struct step {
        identity id;
        int64_t expected;  // for the capture frame after it
    };
    const identity unknown{};
    const step steps[] = {
        {shows(10), 10},         // 10 + round(1 x 0.4)
        {unknown, 11},           // 10 + round(2 x 0.4)
        {unknown, 11},           // 10 + round(3 x 0.4)
        {unknown, 12},           // 10 + round(4 x 0.4)
        {mix(13, 12, 0.3), 13},  // 13 + round(1 x 0.4)
        {shows(500), 501},       // outside the plan: 500 + 1
        {unknown, 502},
    };
    for (const step& s : steps) {
        timeline_add(a, s.id);
        EXPECT_EQ(timeline_expected(a), s.expected)
            << "after capture frame " << a.frames.size() - 1;
    }
}

TEST(TimelineDrops, FasterCaptureMissesEveryAbsentFrame)
{
    // 23.976 into 59.94 with 2:3 pulldown, frames 4 and 5 missing.
    analysis a = one_segment({24000, 1001}, {60000, 1001}, 100);
    std::vector<int32_t> shown;
    for (int32_t f = 0; f < 12; ++f) {
        if (f == 4 || f == 5) continue;
        const int n = f % 2 == 0 ? 3 : 2;
        for (int i = 0; i < n; ++i) shown.push_back(f);
    }
    for (int32_t f : shown) timeline_add(a, shows(f));
    timeline_finish(a);
    EXPECT_EQ(a.dropped, (std::vector<int64_t>{4, 5}));
    EXPECT_TRUE(a.stalled.empty());
}

TEST(TimelineDrops, SlowerCaptureCountsOnlyFramesTheScheduleShows)
{
    // 60 into 24: the schedule shows floor(2.5 k) = 0, 2, 5, 7, 10, 12, 15.
    // The capture loses the frame that showed 7; 1, 3, 4, 6, 8, 9, 11 and 13
    // are passed over by the cadence itself.
    analysis a = one_segment({60, 1}, {24, 1}, 100);
    for (int32_t f : {0, 2, 5, 10, 12, 15}) timeline_add(a, shows(f));
    timeline_finish(a);
    EXPECT_EQ(a.dropped, (std::vector<int64_t>{7}));
    EXPECT_TRUE(a.stalled.empty());
    ASSERT_EQ(a.segment_reports.size(), 1u);
    EXPECT_EQ(a.segment_reports[0].ideal_cadence, "0:0:1:0:1");
}

TEST(TimelineStalls, HeldFrameCountsOnceAndLeavesTheStatusAlone)
{
    // 30 into 60 (2:2), frame 5 held for 7 capture frames, none dropped.
    analysis a = one_segment({30, 1}, {60, 1}, 100);
    for (int32_t f = 0; f < 20; ++f) {
        const int n = f == 5 ? 7 : 2;
        for (int i = 0; i < n; ++i) timeline_add(a, shows(f));
    }
    timeline_finish(a);
    EXPECT_TRUE(a.dropped.empty());
    EXPECT_EQ(a.stalled, (std::vector<int64_t>{5}));
    ASSERT_EQ(a.segment_reports.size(), 1u);
    const segment_report& s = a.segment_reports[0];
    EXPECT_EQ(s.ideal_cadence, "2:2");
    EXPECT_EQ(s.measured_cadence, "2:2");
    EXPECT_TRUE(s.cadence_ok);
    // Frames 1..18 shown: seventeen for 2/60 s = their 1/30 s, one for 7/60 s.
    const double off = 7000.0 / 60 - 1000.0 / 30;
    EXPECT_NEAR(s.judder_ms, std::sqrt(off * off / 18), 1e-9);
}

TEST(TimelineStalls, StallThatShiftsThePhaseFlagsOnlyTheHeldFrame)
{
    // 23.976 into 59.94 (3, 2, 3, 2, ...): frame 19 held for three extra
    // capture frames, every later frame in its usual slot three frames late.
    analysis a = one_segment({24000, 1001}, {60000, 1001}, 100);
    for (int32_t f = 0; f < 40; ++f) {
        const int n = (f % 2 == 0 ? 3 : 2) + (f == 19 ? 3 : 0);
        for (int i = 0; i < n; ++i) timeline_add(a, shows(f));
    }
    timeline_finish(a);
    EXPECT_EQ(a.stalled, (std::vector<int64_t>{19}));
    EXPECT_TRUE(a.dropped.empty());
}

TEST(TimelineCadence, MeasuredAgainstIdealPerSegment)
{
    // Two segments: 24 Hz shown 2:3 and 30 Hz shown 2:2 in a 60 Hz capture
    // (the second segment carried with a wrong 3:3).
    analysis a;
    a.capture_rate = {60, 1};
    a.segments.push_back({0, 0, 20, {24, 1}});
    a.segments.push_back({1, 20, 20, {30, 1}});
    for (int32_t f = 0; f < 20; ++f)
        for (int i = 0; i < (f % 2 == 0 ? 2 : 3); ++i) timeline_add(a, shows(f));
    for (int32_t f = 20; f < 40; ++f)
        for (int i = 0; i < 3; ++i) timeline_add(a, shows(f));
    timeline_finish(a);
    ASSERT_EQ(a.segment_reports.size(), 2u);
    EXPECT_EQ(a.segment_reports[0].measured_cadence, "2:3");
    EXPECT_TRUE(a.segment_reports[0].cadence_ok);
    EXPECT_EQ(a.segment_reports[1].ideal_cadence, "2:2");
    EXPECT_EQ(a.segment_reports[1].measured_cadence, "3:3");
    EXPECT_FALSE(a.segment_reports[1].cadence_ok);
}

}  // namespace

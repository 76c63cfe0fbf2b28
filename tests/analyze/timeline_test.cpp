// Events, drops, stalls and cadence of identified capture frames. Expected
// cadences are worked out by hand from the rates: capture frame k shows
// source frame floor(k * source / capture), so each source frame is shown
// for the number of k that land on it.
#include "analyze/report.h"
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
// (smallest rotation 2:3). 60 into 24: frames 0, 2, 5, 7, 10 shown, counts
// 1 0 1 0 0. 50 into 60: six capture frames per five source frames. Whole
// patterns repeat after the reduced numerator of source / capture rate in
// source frames: 25 into 60/1.001 is 1001/2400 (1001 frames over 2400
// capture frames, 398 shown 3 times and 603 twice: runs of 2:2:3:2:3 in two
// rotations, broken every 33 or 34 frames by 2:2:3); 60 into 60/1.001 is
// 1001/1000 (one frame in 1001 never shown); 24 into 25 is 24/25 (one frame
// in 24 shown twice). The long ones are written as the notation's greedy
// rule gives them (each "(group)xN" the longest repeat at its place) from
// counts ceil((f + 1) / r) - ceil(f / r) over one period, worked out apart
// from the analyzer.
const cadence_row cadence_rows[] = {
    {"film_to_ntsc", {24000, 1001}, {60000, 1001}, "2:3"},
    {"ntsc30_to_ntsc60", {30000, 1001}, {60000, 1001}, "2:2"},
    {"film24_to_120", {24, 1}, {120, 1}, "5:5"},
    {"pal_to_ntsc",
     {25, 1},
     {60000, 1001},
     "(2:2:3)x2:(2:3:2:2:3)x16:(2:2:3:2:3)x16:(2:2:3)x2:(2:3:2:2:3)x16:(2:2:3:2:3)x16:(2:2:3)x2:"
     "(2:3:2:2:3)x16:(2:2:3:2:3)x16:(2:2:3)x2:(2:3:2:2:3)x16:(2:2:3:2:3)x16:(2:2:3)x2:(2:3:2:2:3)"
     "x16:(2:2:3:2:3)x16:(2:2:3)x2:(2:3:2:2:3)x16:(2:2:3:2:3)x17"},
    {"sixty_to_24", {60, 1}, {24, 1}, "0:0:1:0:1"},
    {"same_rate", {60, 1}, {60, 1}, "1:1"},
    {"sixty_to_ntsc", {60, 1}, {60000, 1001}, "0:1x1000"},
    {"film24_to_25", {24, 1}, {25, 1}, "1x23:2"},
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
    // A stall breaks the pattern: the counts repeat no pattern twice over.
    // (The segment's measured cadence is taken over the frames around it.)
    std::vector<int64_t> counts(20, 2);
    counts[9] = 5;
    EXPECT_EQ(cadence_of_counts(counts), "irregular");
    // Patterns longer than twelve in the compact notation: twelve ones and
    // a two, twice over; up to twelve, written in full.
    std::vector<int64_t> thirteen;
    for (int i = 0; i < 26; ++i) thirteen.push_back(i % 13 == 12 ? 2 : 1);
    EXPECT_EQ(cadence_of_counts(thirteen), "1x12:2");
    EXPECT_EQ(cadence_of_counts({1, 1, 1, 2, 1, 1, 1, 2}), "1:1:1:2");
    EXPECT_EQ(cadence_of_counts({1, 4, 2, 7, 3, 1, 5, 2, 6, 1, 3, 7}), "irregular");
    EXPECT_EQ(cadence_of_counts({}), "irregular");
}

identity shows(int32_t frame)
{
    identity id;
    id.known = true;
    id.frame = frame;
    return id;
}
identity mix(int32_t frame, int32_t second, double w)
{
    identity id = shows(frame);
    id.second = second;
    id.second_weight = w;
    return id;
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

// A capture of a source played at `played_hz` (its nominal rate in the plan
// is `source`) into a capture at `capture_hz`: capture frame k shows
// floor(k x played / capture), computed here directly from the rates.
analysis played_at(rate source, double played_hz, rate capture, double capture_hz,
                   int64_t capture_frames)
{
    analysis a = one_segment(source, capture, 1000000);
    for (int64_t k = 0; k < capture_frames; ++k) {
        const auto f = static_cast<int32_t>(
            std::floor(static_cast<double>(k) * played_hz / capture_hz + 1e-9));
        timeline_add(a, shows(f));
    }
    timeline_finish(a);
    return a;
}

// 24 into 60 shows frames 3, 2, 3, 2, ... capture frames; `counts` replaces
// some of them (frame -> count).
analysis pulldown(const std::vector<std::pair<int32_t, int>>& counts, int32_t frames)
{
    analysis a = one_segment({24, 1}, {60, 1}, 1000);
    for (int32_t f = 0; f < frames; ++f) {
        int n = f % 2 == 0 ? 3 : 2;
        for (const auto& [g, m] : counts)
            if (g == f) n = m;
        for (int i = 0; i < n; ++i) timeline_add(a, shows(f));
    }
    timeline_finish(a);
    return a;
}

TEST(TimelineSchedule, SwappedCountsAreOneHeldShortAndOneHeldLong)
{
    // Frame 10 shown 2 where the cadence gives 3, frame 11 shown 3 where it
    // gives 2; later on frames 30 and 31 the same. The phase never moves.
    const analysis a = pulldown({{10, 2}, {11, 3}, {30, 2}, {31, 3}}, 60);
    EXPECT_EQ(a.held_short, (std::vector<int64_t>{10, 30}));
    EXPECT_EQ(a.stalled, (std::vector<int64_t>{11, 31}));
    EXPECT_TRUE(a.dropped.empty());
    EXPECT_EQ(analysis_status(a, levels_report{}, false), 0);
}

TEST(TimelineSchedule, HeldShortThatMovesThePhaseIsListedOnce)
{
    // Frame 10 shown once where the cadence gives 3: every later frame
    // comes two capture frames early, in its usual pattern.
    const analysis a = pulldown({{10, 1}}, 40);
    EXPECT_EQ(a.held_short, (std::vector<int64_t>{10}));
    EXPECT_TRUE(a.stalled.empty());
    EXPECT_TRUE(a.dropped.empty());
}

TEST(TimelineSchedule, SpeedUpDropsAreTheFramesBeyondTheNominalRates)
{
    // A 24 Hz plan played at 25 into a 24000/1001 capture for 30 s. The
    // content passes over the frames k x 25 / 23.976 skips; the nominal rates
    // (24 into 23.976) pass over the ones k x 24 / 23.976 skips. The drops
    // are the difference; each is a frame the content passed over.
    const double capture_hz = 24000.0 / 1001;
    const int64_t frames = 719;
    const analysis a = played_at({24, 1}, 25.0, {24000, 1001}, capture_hz, frames);
    auto passed = [&](double hz) {
        const auto last = static_cast<int64_t>(std::floor((frames - 1) * hz / capture_hz + 1e-9));
        return last + 1 - frames;
    };
    const int64_t expected = passed(25.0) - passed(24.0);
    EXPECT_NEAR(static_cast<double>(a.dropped.size()), static_cast<double>(expected), 1.0);
    for (int64_t f : a.dropped) {
        bool shown = false;
        for (const frame_record& r : a.frames) shown = shown || r.id.frame == f;
        EXPECT_FALSE(shown) << f;
    }
    ASSERT_EQ(a.segment_reports.size(), 1u);
    const segment_report& s = a.segment_reports[0];
    // 25 / 24 - 1 = +41 667 ppm.
    EXPECT_NEAR(s.skew_ppm, 1e6 / 24, 500);
    EXPECT_GT(s.skew_ppm_low, 0);
    EXPECT_EQ(analysis_status(a, levels_report{}, false), 3);
}

struct skew_row {
    const char* name;
    double ppm;      // the true skew of the played rate
    double seconds;  // length of the capture
    double within;   // the measurement's target
};

// 24 Hz content into a 60 Hz capture, played fast or slow by `ppm`.
const skew_row skew_rows[] = {
    {"clean_minute", 0, 60, 30},
    {"slow_999_over_200_s", -999, 200, 100},
    {"fast_200_over_10_min", 200, 600, 60},
};

class TimelineSkew : public ::testing::TestWithParam<skew_row> {};

TEST_P(TimelineSkew, MeasuredWithinItsTarget)
{
    const skew_row& row = GetParam();
    const analysis a = played_at({24, 1}, 24.0 * (1 + row.ppm * 1e-6), {60, 1}, 60.0,
                                 static_cast<int64_t>(row.seconds * 60));
    ASSERT_EQ(a.segment_reports.size(), 1u);
    const segment_report& s = a.segment_reports[0];
    EXPECT_NEAR(s.skew_ppm, row.ppm, row.within);
    EXPECT_LE(s.skew_ppm_low, s.skew_ppm);
    EXPECT_GE(s.skew_ppm_high, s.skew_ppm);
    EXPECT_NEAR(s.skew_ppm, (s.skew_ppm_low + s.skew_ppm_high) / 2, 1e-6);
    EXPECT_TRUE(a.dropped.empty());
    if (row.ppm == 0) {
        EXPECT_TRUE(std::isnan(s.slip_period_seconds));
        EXPECT_TRUE(a.stalled.empty());
        EXPECT_TRUE(a.held_short.empty());
    } else {
        // One source frame gained or lost every 1 / (|skew| x 24) s.
        EXPECT_NEAR(s.slip_period_seconds, 1e6 / (std::fabs(row.ppm) * 24),
                    0.03 * 1e6 / (std::fabs(row.ppm) * 24));
        // Frames start at whole and half capture frames of the 2.5 line: the
        // cadence changes (one frame held long or short) each time the
        // drift crosses half a capture frame, and nowhere else.
        EXPECT_LE(static_cast<double>(a.stalled.size() + a.held_short.size()),
                  2 * row.seconds * 60 * std::fabs(row.ppm) * 1e-6 + 1);
        EXPECT_GT(a.stalled.size() + a.held_short.size(), 0u);
    }
    EXPECT_EQ(analysis_status(a, levels_report{}, false), 0);
}

INSTANTIATE_TEST_SUITE_P(Rates, TimelineSkew, ::testing::ValuesIn(skew_rows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TimelineDurations, NearestRankOverInnerFramesShown)
{
    // 24 into 60: frames shown 3 and 2 capture frames, 50 and 33.3 ms.
    // Frames 1..38 are inner: nineteen of each, so the 50th percentile
    // (rank 19) is 33.3 and the 95th (rank 37) 50.
    const analysis a = pulldown({}, 40);
    ASSERT_EQ(a.segment_reports.size(), 1u);
    const segment_report& s = a.segment_reports[0];
    EXPECT_EQ(s.durations, 38);
    EXPECT_NEAR(s.display_min, 2000.0 / 60, 1e-9);
    EXPECT_NEAR(s.display_p50, 2000.0 / 60, 1e-9);
    EXPECT_NEAR(s.display_p95, 3000.0 / 60, 1e-9);
    EXPECT_NEAR(s.display_p99, 3000.0 / 60, 1e-9);
    EXPECT_NEAR(s.display_max, 3000.0 / 60, 1e-9);

    // A frame held 5 capture frames at 60 Hz is on screen 83.3 ms; a frame
    // dropped (frame 20) is left out, not counted as 0.
    const analysis b = pulldown({{7, 5}, {20, 0}}, 40);
    EXPECT_NEAR(b.segment_reports[0].display_max, 5000.0 / 60, 1e-9);
    EXPECT_NEAR(b.segment_reports[0].display_min, 2000.0 / 60, 1e-9);
    EXPECT_EQ(b.segment_reports[0].durations, 37);
    EXPECT_EQ(b.dropped, (std::vector<int64_t>{20}));
}

identity between(int32_t frame, int32_t second, double w)
{
    identity id = mix(frame, second, w);
    id.interpolated = true;
    return id;
}

TEST(TimelineInterpolated, InBetweenFramesShowBothForDropsAndNeitherForDurations)
{
    // 24 into 60 with motion interpolation: capture frame k stands at source
    // time 0.4 k, plain where that is whole (every fifth capture frame shows
    // an even frame), else between floor and ceil, named after the nearer.
    analysis a = one_segment({24, 1}, {60, 1}, 100);
    for (int32_t k = 0; k < 60; ++k) {
        const int32_t whole = (2 * k) / 5;
        const int fifths = (2 * k) % 5;  // 0.4 k - whole, in fifths
        if (fifths == 0) {
            timeline_add(a, shows(whole));
        } else if (fifths < 3) {
            timeline_add(a, between(whole, whole + 1, fifths / 5.0));
        } else {
            timeline_add(a, between(whole + 1, whole, (5 - fifths) / 5.0));
        }
    }
    for (const frame_record& r : a.frames) {
        if (r.id.interpolated) {
            EXPECT_EQ(r.event, frame_event::interpolated) << r.capture_frame;
            EXPECT_STREQ(frame_event_name(r.event), "interpolated");
        }
    }
    timeline_finish(a);
    EXPECT_EQ(a.interpolated, 48);
    EXPECT_EQ(a.blended, 0);
    EXPECT_TRUE(a.dropped.empty());
    EXPECT_TRUE(a.stalled.empty());
    ASSERT_EQ(a.segment_reports.size(), 1u);
    const segment_report& s = a.segment_reports[0];
    EXPECT_EQ(s.measured_cadence, "interpolated");
    EXPECT_FALSE(s.cadence_ok);
    // Only the even frames are shown plain, once each: 16.7 ms; the odd
    // ones, seen only in between, are left out.
    EXPECT_EQ(s.durations, 10);  // frames 2..20 of 0..22
    EXPECT_NEAR(s.display_max, 1000.0 / 60, 1e-9);
    EXPECT_EQ(analysis_status(a, levels_report{}, false), 0);
    EXPECT_NE(summary_json(a, capture_facts{}, levels_report{}).find("\"interpolated\": 48"),
              std::string::npos);
}

}  // namespace

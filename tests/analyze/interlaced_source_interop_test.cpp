// The generator's own interlaced output (FIELD_ORDER) read back by the
// analyzer with the same job: the woven stream directly (field by field, in
// the order its header flags), and after a bob deinterlacer (one progressive
// frame per field): every field moment in order, no fault. The truth is the
// plan itself: 2 s at 60 fields a second, each field a plan frame of its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/analyze_support.h"
#include "tests/support/run.h"

namespace interlaced_source_interop_test {
namespace {

TEST(InterlacedSource, TheGeneratorsWovenStreamReadsBackDirectlyAndAfterABob)
{
    if (!have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    for (const char* order : {"tff", "bff"}) {
        SCOPED_TRACE(order);
        scratch_dir dir;
        const std::vector<std::string> job =
            interop_job_args("2s@TFR10", {"-O", std::string("FIELD_ORDER ") + order});
        const std::string woven = dir.file("woven.y4m");
        make_stream(job, woven, dir);

        const std::string direct_json = dir.file("direct.json");
        std::vector<std::string> a = job;
        a.insert(a.end(), {"-O", "ANALYSIS_JSON " + direct_json, woven});
        const run_result direct = run_analyze(a);
        EXPECT_EQ(direct.status, 0) << direct.out << direct.err;
        nlohmann::json j;
        ASSERT_TRUE(parse_json(text_of(direct_json), j));
        EXPECT_EQ(j.value("capture_frames", -1), 60);
        EXPECT_EQ(j.value("identified", -1), 120);
        EXPECT_EQ(j.value("first_source_frame", -1), 0);
        EXPECT_EQ(j.value("last_source_frame", -1), 119);
        EXPECT_EQ(j.value("field_order", std::string()), order);
        EXPECT_TRUE(j.value("field_order_ok", false));
        EXPECT_EQ(j.at("dropped").size(), 0u);

        for (const char* bob : {"bwdif=mode=send_field", "yadif=mode=send_field"}) {
            SCOPED_TRACE(bob);
            const std::string capture = dir.file("bob.y4m");
            ffmpeg_capture(woven, bob, false, dir, capture);
            const std::string json = dir.file("bob.json");
            std::vector<std::string> b = job;
            b.insert(b.end(), {"-O", "ANALYSIS_JSON " + json, capture});
            const run_result r = run_analyze(b);
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            nlohmann::json k;
            ASSERT_TRUE(parse_json(text_of(json), k));
            EXPECT_EQ(k.value("capture_frames", -1), 120);
            EXPECT_EQ(k.value("identified", -1), 120);
            EXPECT_EQ(k.value("first_source_frame", -1), 0);
            EXPECT_EQ(k.value("last_source_frame", -1), 119);
            EXPECT_EQ(k.value("out_of_order", -1), 0);
            EXPECT_EQ(k.value("blended", -1), 0);
            EXPECT_EQ(k.value("combed", -1), 0);
            EXPECT_EQ(k.at("dropped").size(), 0u);
        }
    }
}

}  // namespace
}  // namespace interlaced_source_interop_test

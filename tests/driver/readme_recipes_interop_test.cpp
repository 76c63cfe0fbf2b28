// README.md's recipes with other tools, run as written in a scratch folder:
// the GNU parallel sharding line gives the files of one full run; the
// mixed-rate recipe muxes a file exactly as long as the plan; the ProRes
// and FFV1 lines give files that name their matrix and range; the
// interlaced recipe gives a stream ffprobe reads as top field first at the
// frame rate and a bob-deinterlaced file of one frame per field. Each test
// skips when its tool is missing.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/support/readme.h"
#include "tests/support/run.h"

namespace {

// Runs README.md's block containing `marker` with sh -e in d, beside the
// example configurations, with zentrova on PATH.
void run_recipe_with_examples(const scratch_dir& d, const std::string& marker)
{
    const std::string recipe = readme_block_with(marker);
    ASSERT_FALSE(recipe.empty()) << marker;
    copy_example_configurations(d.path);
    write_text_file(d.file("recipe.sh"), recipe);
    const run_result r = run_with_zentrova_on_path(d.path, "sh", {"-e", "recipe.sh"});
    ASSERT_EQ(r.status, 0) << r.err;
}

TEST(ReadmeRecipes, GnuParallelShardsGiveTheFullRun)
{
    if (!have_tool("parallel")) GTEST_SKIP() << "GNU parallel not installed";
    const std::string recipe = readme_block_with("parallel -j");
    ASSERT_FALSE(recipe.empty());
    scratch_dir d;
    write_text_file(d.file("job.cfg"), shard_job_cfg);
    write_text_file(d.file("recipe.sh"), recipe);
    const run_result r = run_with_zentrova_on_path(d.path, "sh", {"recipe.sh"});
    ASSERT_EQ(r.status, 0) << r.err;
    expect_shards_give_the_full_run(d.path);
}

// The plan of examples/demo.cfg: 15 frames at 60 Hz and 6 at 30 Hz, 0.45 s.
TEST(ReadmeRecipes, MixedRatePlanMuxesToThePlansDuration)
{
    if (!have_tool("ffmpeg") || !have_tool("ffprobe") || !have_tool("sha256sum")) {
        GTEST_SKIP() << "ffmpeg, ffprobe or sha256sum not installed";
    }
    scratch_dir d;
    ASSERT_NO_FATAL_FAILURE(run_recipe_with_examples(d, "run.setts"));

    const run_result p = run_program("ffprobe",
                                     {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                      "stream=time_base,duration_ts,nb_frames:packet=duration",
                                      "-of", "default=nw=1", "vfr.mov"},
                                     d.path);
    ASSERT_EQ(p.status, 0) << p.err;
    const double tick = time_base_seconds(p.out);
    ASSERT_GT(tick, 0) << p.out;
    const std::vector<std::string> duration_ts = values_of(p.out, "duration_ts");
    ASSERT_EQ(duration_ts.size(), 1u) << p.out;
    const double plan_ticks = 0.45 / tick;
    EXPECT_LE(std::fabs(std::stod(duration_ts[0]) - plan_ticks), 1.0) << p.out;
    // Every frame keeps its duration: 1/60 s, then 1/30 s.
    const std::vector<std::string> durations = values_of(p.out, "duration");
    ASSERT_EQ(durations.size(), 21u) << p.out;
    for (size_t i = 0; i < durations.size(); ++i) {
        const double expected = (i < 15 ? 1.0 / 60 : 1.0 / 30) / tick;
        EXPECT_LE(std::fabs(std::stod(durations[i]) - expected), 1.0) << "frame " << i;
    }
}

// The two lines take the demo's pictures at one rate; ffprobe reads the
// BT.709 matrix and limited range from each file.
TEST(ReadmeRecipes, ProresAndFfv1FilesNameTheirMatrixAndRange)
{
    if (!have_tool("ffmpeg") || !have_tool("ffprobe")) {
        GTEST_SKIP() << "ffmpeg or ffprobe not installed";
    }
    scratch_dir d;
    ASSERT_NO_FATAL_FAILURE(run_recipe_with_examples(d, "prores_ks"));
    for (const char* file : {"out.mov", "out.mkv"}) {
        const run_result p =
            run_program("ffprobe",
                        {"-v", "error", "-select_streams", "v:0", "-show_entries",
                         "stream=color_space,color_range,pix_fmt", "-of", "default=nw=1", file},
                        d.path);
        ASSERT_EQ(p.status, 0) << file << ": " << p.err;
        EXPECT_EQ(values_of(p.out, "color_space"), std::vector<std::string>{"bt709"}) << file;
        EXPECT_EQ(values_of(p.out, "color_range"), std::vector<std::string>{"tv"}) << file;
        EXPECT_EQ(values_of(p.out, "pix_fmt"), std::vector<std::string>{"yuv422p10le"}) << file;
    }
}

TEST(ReadmeRecipes, InterlacedStreamAndItsBob)
{
    if (!have_tool("ffmpeg") || !have_tool("ffprobe")) {
        GTEST_SKIP() << "ffmpeg or ffprobe not installed";
    }
    scratch_dir d;
    ASSERT_NO_FATAL_FAILURE(run_recipe_with_examples(d, "bob.mkv"));
    const run_result woven = run_program("ffprobe",
                                         {"-v", "error", "-count_frames", "-show_entries",
                                          "stream=field_order,r_frame_rate,nb_read_frames", "-of",
                                          "default=nw=1", "fields.y4m"},
                                         d.path);
    EXPECT_EQ(values_of(woven.out, "field_order"), std::vector<std::string>{"tt"});
    EXPECT_EQ(values_of(woven.out, "r_frame_rate"), std::vector<std::string>{"30000/1001"});
    EXPECT_EQ(values_of(woven.out, "nb_read_frames"), std::vector<std::string>{"30"});
    const run_result bob = run_program("ffprobe",
                                       {"-v", "error", "-count_frames", "-show_entries",
                                        "stream=nb_read_frames", "-of", "default=nw=1", "bob.mkv"},
                                       d.path);
    EXPECT_EQ(values_of(bob.out, "nb_read_frames"), std::vector<std::string>{"60"});
}

}  // namespace

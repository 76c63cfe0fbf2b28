// What the analyzer cannot see, said through the built program: capture
// rates it refuses, a reading that knows frames only modulo a short period,
// a strip the job asks for that the capture does not carry, and a job that
// leaves most frames unknown. Captures are the generator's own streams.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/analyze_support.h"
#include "tests/support/run.h"

namespace analyzer_fit_test {
namespace {

std::vector<std::string> job_of(int width, int height, const std::vector<std::string>& extra)
{
    std::vector<std::string> a = {"-pw",   std::to_string(width),
                                  "-ph",   std::to_string(height),
                                  "-bpc",  "10",
                                  "-u420", "1",
                                  "-bw",   "0,25,25,25",
                                  "-ma",   "0,50,-50,100",
                                  "-f",    "1s@TFR10"};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
}

std::string capture_of(const scratch_dir& dir, const std::vector<std::string>& job)
{
    const std::string path = dir.file("cap.y4m");
    std::vector<std::string> a = job;
    a.insert(a.end(), {"-ppm", "0", "-O", "Y4M_OUTPUT " + path});
    const run_result r = run_zentrova(a);
    EXPECT_EQ(r.status, 0) << r.err;
    return path;
}

run_result analyze(const std::vector<std::string>& job, const std::vector<std::string>& extra,
                   const std::string& capture)
{
    std::vector<std::string> a = job;
    a.insert(a.end(), extra.begin(), extra.end());
    a.push_back(capture);
    return run_analyze(a);
}

TEST(AnalyzerFit, CaptureRatesOutsideTheRangeAreRefused)
{
    scratch_dir dir;
    const std::vector<std::string> job = job_of(64, 48, {});
    const std::string capture = capture_of(dir, job);
    struct rate_case {
        const char* rate;
        bool accepted;
    };
    for (const rate_case& c :
         {rate_case{"1/1000", true}, rate_case{"10000", true}, rate_case{"1/1001", false},
          rate_case{"10001", false}, rate_case{"1/2147483647", false}}) {
        SCOPED_TRACE(c.rate);
        const run_result r = analyze(job, {"-O", std::string("CAPTURE_RATE ") + c.rate}, capture);
        if (c.accepted) {
            EXPECT_NE(r.status, 2) << r.err;
        } else {
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.err, "\nError: CAPTURE_RATE '" + std::string(c.rate) +
                                 "' is outside 1/1000 to 10000 Hz\n");
        }
    }
    // A header's rate as well: F1:2147483647.
    std::string bytes = text_of(capture);
    const size_t f = bytes.find(" F60:1 ");
    ASSERT_NE(f, std::string::npos);
    bytes.replace(f, 7, " F1:2147483647 ");
    write_text_file(dir.file("slow.y4m"), bytes);
    const run_result r = analyze(job, {}, dir.file("slow.y4m"));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "\nError: capture " + dir.file("slow.y4m") +
                         " has a frame rate of 1/2147483647, outside 1/1000 to 10000 Hz: set "
                         "CAPTURE_RATE (N or N/D)\n");
}

TEST(AnalyzerFit, APictureTooShortForTheLanesSaysWhatItCannotSee)
{
    // At 192x108 the lanes leave no bar rows: the band alone, frames known
    // modulo 6. A jump of 6 frames then goes unseen, and the summary says so;
    // with the frame-number strip the frames are placed absolutely.
    scratch_dir dir;
    const std::vector<std::string> job = job_of(192, 108, {});
    std::string bytes = text_of(capture_of(dir, job));
    const size_t header = bytes.find('\n') + 1;
    const size_t record = (bytes.size() - header) / 60;
    bytes.erase(header + 20 * record, 6 * record);  // frames 20 to 25 left out
    write_text_file(dir.file("jump.y4m"), bytes);
    const run_result r =
        analyze(job, {"-O", "ANALYSIS_JSON " + dir.file("a.json")}, dir.file("jump.y4m"));
    EXPECT_NE(r.out.find("WARNING: only part of the pattern can be read in this capture (the band "
                         "alone): frames are known modulo 6, so a jump of a multiple of 6 frames "
                         "cannot be seen. Set FRAME_ID 1"),
              std::string::npos)
        << r.out;
    nlohmann::json j;
    ASSERT_TRUE(parse_json(text_of(dir.file("a.json")), j));
    EXPECT_EQ(j.value("reading_period", -1), 6);
    EXPECT_EQ(j.at("warnings").size(), 1u);

    const std::vector<std::string> with_strip = job_of(192, 108, {"-O", "FRAME_ID 1"});
    const std::string strip_capture = capture_of(dir, with_strip);
    const run_result s = analyze(with_strip, {}, strip_capture);
    EXPECT_EQ(s.status, 0) << s.out;
    EXPECT_EQ(s.out.find("WARNING"), std::string::npos) << s.out;
}

TEST(AnalyzerFit, AStripTheCaptureDoesNotCarryIsNamed)
{
    scratch_dir dir;
    const std::vector<std::string> job = job_of(320, 180, {});
    const std::string capture = capture_of(dir, job);
    const run_result r = analyze(job, {"-O", "FRAME_ID 1"}, capture);
    EXPECT_NE(r.out.find("WARNING: the frame-number strip FRAME_ID asks for was found in no frame"),
              std::string::npos)
        << r.out;
}

TEST(AnalyzerFit, AJobThatLeavesMostFramesUnknownSaysWhatToCheck)
{
    // Lanes other than the capture's; and a picture of another shape.
    scratch_dir dir;
    const std::vector<std::string> job = job_of(320, 180, {});
    const std::string capture = capture_of(dir, job);
    const run_result lanes = analyze(job, {"-bw", "0,10,10,10", "-ma", "0,30,-30,60"}, capture);
    EXPECT_EQ(lanes.status, 3);
    EXPECT_NE(lanes.out.find(" frames are unknown: the configuration may not fit the capture; "
                             "check PIC_WIDTH and PIC_HEIGHT, ANALYZE_REGION"),
              std::string::npos)
        << lanes.out;
    const run_result shape = analyze(job, {"-O", "ANALYZE_REGION 0,0,320,120"}, capture);
    EXPECT_NE(shape.out.find("the picture read (320x120 at 0,0) is not the shape of the job's "
                             "320x180: check PIC_WIDTH, PIC_HEIGHT and ANALYZE_REGION"),
              std::string::npos)
        << shape.out;
}

}  // namespace
}  // namespace analyzer_fit_test

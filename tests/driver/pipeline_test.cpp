// Frame ranges, the Y4M stream's checks, the run manifest and frame
// information in DPX headers, through the built binary: shards of a plan
// give exactly the full run's files and manifest rows, the manifest's sizes
// and digests match the files on disk, and DPX headers carry each frame's
// position, the plan's length, the segment's rate and a counting time code.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run.h"

// Named after the file: its helpers share names with other files of its
// program, which compile with it as one unit.
namespace pipeline_test {
namespace {

std::vector<std::string> plus(std::vector<std::string> args, const std::vector<std::string>& more)
{
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

std::string err2(const std::string& message) { return "\nError: " + message + "\n"; }

// The run's files (not folders), sorted.
std::vector<std::string> files_in(const std::string& folder)
{
    std::vector<std::string> names;
    for (const std::string& n : list_dir(folder)) {
        if (!std::filesystem::is_directory(folder + "/" + n)) names.push_back(n);
    }
    return names;
}

std::vector<std::string> lines_of(const std::vector<uint8_t>& bytes)
{
    std::vector<std::string> lines;
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> csv_fields(const std::string& line)
{
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, ',')) fields.push_back(field);
    return fields;
}

std::string sha256_hex(const std::vector<uint8_t>& bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr), 1);
    std::string hex;
    char two[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

// ---- Frame ranges ----

// 3 frames at 60 Hz, 3 at 29.97 Hz, 2 at 25 Hz; PPM, DPX and planar 4:2:2
// YUV files, and a manifest in a folder of its own.
const std::string shard_plan = "0.05s@TFR10,0.1s@TFR4,0.08s@TFR3";
const std::vector<std::string> shard_outputs = {"-dpx",  "1", "-yuvo", "1",
                                                "-u422", "1", "-O",    "MANIFEST m/run"};

void prepare_manifest_folder(const scratch_dir& d)
{
    std::filesystem::create_directories(d.file("m"));
}

TEST(FrameRange, ThreeShardsGiveTheFullRunsFilesAndManifestRows)
{
    const std::vector<std::string> args = run_args(64, 36, 10, shard_plan, shard_outputs);
    scratch_dir full;
    prepare_manifest_folder(full);
    const run_result f = run_zentrova(args, full.path);
    ASSERT_EQ(f.status, 0) << f.err;
    const std::vector<std::string> full_files = files_in(full.path);
    ASSERT_EQ(full_files.size(), 8u * 3u);
    const std::vector<std::string> full_rows = lines_of(read_file(full.file("m/run.csv")));
    ASSERT_EQ(full_rows.size(), 1u + 8u * 3u);

    struct shard {
        std::vector<std::string> range;
    };
    // The last shard leaves LAST_FRAME at its default.
    const std::vector<shard> shards = {{{"-O", "FIRST_FRAME 0", "-O", "LAST_FRAME 2"}},
                                       {{"-O", "FIRST_FRAME 3", "-O", "LAST_FRAME 4"}},
                                       {{"-O", "FIRST_FRAME 5"}}};
    std::set<std::string> union_of_files;
    std::vector<std::string> shard_rows = {full_rows[0]};
    for (const shard& s : shards) {
        scratch_dir d;
        prepare_manifest_folder(d);
        const run_result r = run_zentrova(plus(args, s.range), d.path);
        SCOPED_TRACE(s.range.back());
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, f.out);  // the plan prints as always
        EXPECT_EQ(r.err, f.err);
        for (const std::string& name : files_in(d.path)) {
            EXPECT_TRUE(union_of_files.insert(name).second) << name << " written by two shards";
            EXPECT_TRUE(read_file(d.file(name)) == read_file(full.file(name))) << name;
        }
        const std::vector<std::string> rows = lines_of(read_file(d.file("m/run.csv")));
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ(rows[0], full_rows[0]);
        shard_rows.insert(shard_rows.end(), rows.begin() + 1, rows.end());
    }
    EXPECT_EQ(std::vector<std::string>(union_of_files.begin(), union_of_files.end()), full_files);
    EXPECT_EQ(shard_rows, full_rows);
}

// ---- Parameter checks: message, status 2, nothing written ----

struct check_row {
    const char* name;
    std::vector<std::string> args;
    std::string err;  // exact standard error; empty: only the status is fixed
};

void PrintTo(const check_row& r, std::ostream* os) { *os << r.name; }

class PipelineChecks : public testing::TestWithParam<check_row> {};

TEST_P(PipelineChecks, StatusTwoAndNoFile)
{
    const check_row& c = GetParam();
    scratch_dir d;
    const run_result r = run_zentrova(c.args, d.path);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 2);
    if (!c.err.empty()) {
        EXPECT_EQ(r.err, c.err);
    } else {
        EXPECT_EQ(r.err.rfind("\nError: ", 0), 0u) << r.err;
    }
    EXPECT_EQ(list_dir(d.path), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PipelineChecks,
    testing::Values(check_row{"inverted_range",
                              run_args(16, 8, 10, "0.1s@TFR10",
                                       {"-O", "FIRST_FRAME 5", "-O", "LAST_FRAME 2"}),
                              err2("FIRST_FRAME (5) is after LAST_FRAME (2)")},
                    check_row{"y4m_without_ycbcr",
                              run_args(16, 8, 10, "0.1s@TFR10", {"-O", "Y4M_OUTPUT s.y4m"}),
                              err2("Y4M_OUTPUT needs OUTPUT_Y444, OUTPUT_422 or OUTPUT_420")},
                    check_row{"y4m_to_stdout_without_ycbcr",
                              run_args(16, 8, 10, "0.1s@TFR10", {"-O", "Y4M_OUTPUT -"}),
                              err2("Y4M_OUTPUT needs OUTPUT_Y444, OUTPUT_422 or OUTPUT_420")},
                    check_row{"y4m_mixed_rates_without_rate",
                              run_args(16, 8, 10, "0.05s@TFR10,0.1s@TFR5",
                                       {"-u420", "1", "-O", "Y4M_OUTPUT s.y4m"}),
                              ""}),
    [](const testing::TestParamInfo<check_row>& i) { return std::string(i.param.name); });

// The first line of a Y4M file.
std::string y4m_header_of(const std::string& path)
{
    const std::vector<uint8_t> bytes = read_file(path);
    const std::string text(bytes.begin(), bytes.end());
    return text.substr(0, text.find('\n'));
}

TEST(Y4mRate, SegmentsWithoutFramesDoNotMixTheRate)
{
    // The empty 30 Hz segment has no frames, so the stream takes 60 Hz.
    scratch_dir d;
    const run_result r = run_zentrova(run_args(16, 8, 10, "0.05s@TFR10,0s@TFR5,0.05s@TFR10",
                                               {"-u420", "1", "-O", "Y4M_OUTPUT s.y4m"}),
                                      d.path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(y4m_header_of(d.file("s.y4m")).find(" F60:1 "), std::string::npos)
        << y4m_header_of(d.file("s.y4m"));
}

TEST(Y4mRate, GivenRateServesAMixedPlan)
{
    scratch_dir d;
    const run_result r =
        run_zentrova(run_args(16, 8, 10, "0.05s@TFR10,0.1s@TFR5",
                              {"-u420", "1", "-O", "Y4M_OUTPUT s.y4m", "-O", "Y4M_RATE TFR4"}),
                     d.path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(y4m_header_of(d.file("s.y4m")).find(" F30000:1001 "), std::string::npos);
}

// ---- Manifest ----

TEST(Manifest, OneRowPerFileWithItsSizeDigestAndTiming)
{
    scratch_dir d;
    prepare_manifest_folder(d);
    const run_result r = run_zentrova(
        run_args(33, 17, 10, shard_plan, {"-hdrdpx", "1", "-O", "MANIFEST m/run"}), d.path);
    ASSERT_EQ(r.status, 0) << r.err;

    const std::vector<std::string> rows = lines_of(read_file(d.file("m/run.csv")));
    ASSERT_EQ(rows.size(), 1u + 8u * 2u);  // header, 8 frames x (PPM, HDR DPX)
    EXPECT_EQ(csv_fields(rows[0]).size(), 9u) << rows[0];
    EXPECT_EQ(rows[0].find_first_of("0123456789"), rows[0].find("sha256") + 3)
        << "a header, not a data row";

    // 3 frames at 60 Hz, 3 at 30000/1001 Hz, 2 at 25 Hz.
    auto rate_of = [](int frame) { return frame < 3 ? 60.0 : frame < 6 ? 30000.0 / 1001.0 : 25.0; };
    std::set<std::string> listed;
    int previous_frame = -1;
    for (size_t i = 1; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i]);
        const std::vector<std::string> f = csv_fields(rows[i]);
        ASSERT_EQ(f.size(), 9u);
        const int frame = std::stoi(f[0]);
        EXPECT_GE(frame, previous_frame);
        previous_frame = frame;
        EXPECT_EQ(std::stoi(f[1]), frame < 3 ? 0 : frame < 6 ? 1 : 2);
        EXPECT_EQ(std::stoi(f[2]), frame < 3 ? 10 : frame < 6 ? 4 : 3);
        EXPECT_NEAR(std::stod(f[3]), rate_of(frame), 1e-9);
        double start = 0;
        for (int e = 0; e < frame; ++e) start += 1.0 / rate_of(e);
        EXPECT_NEAR(std::stod(f[4]), start, 1e-9);
        EXPECT_NEAR(std::stod(f[5]), 1.0 / rate_of(frame), 1e-12);

        // The path is taken from the manifest's folder.
        const std::string path = d.file("m/" + f[6]);
        const std::string name = std::filesystem::path(f[6]).filename().string();
        char expected_name[32];
        std::snprintf(expected_name, sizeof expected_name, "out_%06d.", frame);
        EXPECT_EQ(name.rfind(expected_name, 0), 0u);
        EXPECT_TRUE(listed.insert(name).second) << name << " listed twice";
        ASSERT_TRUE(file_exists(path)) << path;
        const std::vector<uint8_t> bytes = read_file(path);
        EXPECT_EQ(f[7], std::to_string(bytes.size()));
        EXPECT_EQ(f[8], sha256_hex(bytes));
    }
    std::vector<std::string> frame_files;
    for (const std::string& n : files_in(d.path)) frame_files.push_back(n);
    EXPECT_EQ(std::vector<std::string>(listed.begin(), listed.end()), frame_files);
}

// The filter line beside the ffconcat list: the listed frames last 3 x 4000
// ticks at 60 Hz, 3 x 8008 at 29.97 Hz and 2 x 9600 at 25 Hz, 55224 in all.
// The manifest's folder holds the four texts and nothing else.
TEST(Manifest, SettsLineBesideTheFfconcatList)
{
    scratch_dir d;
    prepare_manifest_folder(d);
    const run_result r =
        run_zentrova(run_args(16, 8, 10, shard_plan, {"-O", "MANIFEST m/run"}), d.path);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<uint8_t> setts = read_file(d.file("m/run.setts"));
    EXPECT_EQ(std::string(setts.begin(), setts.end()),
              "setts=duration=if(eq(NEXT_PTS\\,NOPTS)\\,round(55224/240000/TB)-PTS\\,NEXT_PTS-"
              "PTS)\n");
    EXPECT_EQ(list_dir(d.file("m")),
              (std::vector<std::string>{"run.csv", "run.ffconcat", "run.setts", "run.sha256"}));
}

// ---- Outputs that are not frame files: checked before the first frame ----

struct early_row {
    const char* name;
    std::vector<std::string> outputs;
    std::string err;
    bool needs_permissions = false;  // root writes into a read-only folder
};

void PrintTo(const early_row& r, std::ostream* os) { *os << r.name; }

class CheckedBeforeTheFirstFrame : public testing::TestWithParam<early_row> {};

// The folder holds a regular file "plain" and a folder "ro" that nobody
// but root may write into. The run writes PPM files of 30 frames: none of
// them appears, nor a stream file, a manifest text or a temporary file.
TEST_P(CheckedBeforeTheFirstFrame, StatusOneAndNothingWritten)
{
    const early_row& c = GetParam();
    if (c.needs_permissions && geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
    scratch_dir d;
    write_text_file(d.file("plain"), "x");
    std::filesystem::create_directory(d.file("ro"));
    std::filesystem::permissions(d.file("ro"), std::filesystem::perms::owner_read |
                                                   std::filesystem::perms::owner_exec);
    const run_result r = run_zentrova(run_args(16, 8, 10, "0.5s@TFR10", c.outputs), d.path);
    std::filesystem::permissions(d.file("ro"), std::filesystem::perms::owner_all);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "zentrova test pattern generator model version 0.1\n(c) the zentrova "
                     "authors\n\nFrame pattern: Frames 0 through 29 at 60.000 Hz;\n\n");
    EXPECT_EQ(r.err, c.err);
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::recursive_directory_iterator(d.path)) {
        left.push_back(std::filesystem::relative(e.path(), d.path).string());
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"plain", "ro"}));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CheckedBeforeTheFirstFrame,
    testing::Values(
        early_row{"manifest_folder_missing",
                  {"-O", "MANIFEST shards/part0"},
                  "Error writing manifest file shards/part0.csv\nreason: No such file or "
                  "directory\n"},
        early_row{"manifest_folder_is_a_file",
                  {"-O", "MANIFEST plain/run"},
                  "Error writing manifest file plain/run.csv\nreason: Not a directory\n"},
        early_row{"manifest_folder_read_only",
                  {"-O", "MANIFEST ro/run"},
                  "Error writing manifest file ro/run.csv\nreason: Permission denied\n",
                  true},
        // The manifest's folder is checked before the stream's file is made.
        early_row{"manifest_folder_missing_with_a_stream",
                  {"-u420", "1", "-O", "Y4M_OUTPUT s.y4m", "-O", "MANIFEST m/run"},
                  "Error writing manifest file m/run.csv\nreason: No such file or directory\n"},
        // A name the file system cannot hold fails before the first frame,
        // not at the rename after the last: the first manifest file too long.
        early_row{"manifest_name_too_long",
                  {"-O", "MANIFEST " + std::string(252, 'm')},
                  "Error writing manifest file " + std::string(252, 'm') +
                      ".csv\nreason: File name too long\n"},
        early_row{"manifest_name_too_long_for_one_file",
                  {"-O", "MANIFEST " + std::string(247, 'm')},
                  "Error writing manifest file " + std::string(247, 'm') +
                      ".ffconcat\nreason: File name too long\n"},
        early_row{"stream_folder_missing",
                  {"-u420", "1", "-O", "Y4M_OUTPUT nodir/s.y4m"},
                  "Cannot open Y4M stream nodir/s.y4m\nreason: No such file or directory\n"},
        early_row{"stream_folder_read_only",
                  {"-u420", "1", "-O", "Y4M_OUTPUT ro/s.y4m"},
                  "Cannot open Y4M stream ro/s.y4m\nreason: Permission denied\n",
                  true}),
    [](const testing::TestParamInfo<early_row>& i) { return std::string(i.param.name); });

// ---- Frame information in DPX headers ----

uint32_t read32(const std::vector<uint8_t>& b, size_t at, bool big_endian)
{
    return big_endian ? uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 |
                            uint32_t{b[at + 2]} << 8 | b[at + 3]
                      : uint32_t{b[at + 3]} << 24 | uint32_t{b[at + 2]} << 16 |
                            uint32_t{b[at + 1]} << 8 | b[at];
}

float read_float32(const std::vector<uint8_t>& b, size_t at, bool big_endian)
{
    const uint32_t bits = read32(b, at, big_endian);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// SMPTE time code of `frame` at `rate`, as BCD hours, minutes, seconds,
// frames: whole seconds s = floor(frame / rate), frames within the second
// frame - ceil(s * rate).
uint32_t time_code(int frame, double rate)
{
    const double s = std::floor(frame / rate);
    const int frames = frame - static_cast<int>(std::ceil(s * rate));
    const int seconds = static_cast<int>(s);
    const int hh = seconds / 3600;
    const int mm = seconds / 60 % 60;
    const int ss = seconds % 60;
    auto bcd = [](int v) { return static_cast<uint32_t>(v / 10 << 4 | v % 10); };
    return bcd(hh) << 24 | bcd(mm) << 16 | bcd(ss) << 8 | bcd(frames);
}

constexpr size_t frame_position_at = 1712;
constexpr size_t sequence_length_at = 1716;
constexpr size_t frame_rate_at = 1724;
constexpr size_t time_code_at = 1920;
constexpr size_t temporal_rate_at = 1940;

struct frame_info_case {
    const char* name;
    std::vector<std::string> outputs;
    bool big_endian;
    bool time_code;  // false: the header keeps its template's undefined time code
};

void PrintTo(const frame_info_case& c, std::ostream* os) { *os << c.name; }

class DpxFrameInfo : public testing::TestWithParam<frame_info_case> {};

// 30 frames at 25 Hz then 66 at 59.94 Hz; frames 24 to 91 are written.
const std::string info_plan = "1.2s@TFR3,1.1s@TFR9";
const std::vector<std::string> info_range = {"-O", "FIRST_FRAME 24", "-O", "LAST_FRAME 91"};

TEST_P(DpxFrameInfo, ZeroLeavesTheBytesAsTheyWere)
{
    const frame_info_case& c = GetParam();
    const std::vector<std::string> args =
        run_args(16, 8, 10, info_plan, plus(c.outputs, info_range));
    scratch_dir plain, zero;
    ASSERT_EQ(run_zentrova(args, plain.path).status, 0);
    ASSERT_EQ(run_zentrova(plus(args, {"-O", "DPX_FRAME_INFO 0"}), zero.path).status, 0);
    const std::vector<std::string> names = files_in(plain.path);
    EXPECT_EQ(names.size(), 68u);
    EXPECT_EQ(names, files_in(zero.path));
    for (const std::string& n : names)
        EXPECT_TRUE(read_file(plain.file(n)) == read_file(zero.file(n))) << n;
}

TEST_P(DpxFrameInfo, HeadersCarryPositionLengthRateAndTimeCode)
{
    const frame_info_case& c = GetParam();
    scratch_dir d;
    const run_result r =
        run_zentrova(run_args(16, 8, 10, info_plan,
                              plus(plus(c.outputs, info_range), {"-O", "DPX_FRAME_INFO 1"})),
                     d.path);
    ASSERT_EQ(r.status, 0) << r.err;
    for (int frame = 24; frame <= 91; ++frame) {
        SCOPED_TRACE(frame);
        char name[32];
        std::snprintf(name, sizeof name, "out_%06d.dpx", frame);
        const std::vector<uint8_t> b = read_file(d.file(name));
        ASSERT_GE(b.size(), 2048u);
        EXPECT_EQ(std::string(b.begin(), b.begin() + 4), c.big_endian ? "SDPX" : "XPDS");
        const double rate =
            frame < 30 ? 25.0 : static_cast<float>(60000.0 / 1001.0);  // as the header holds it
        EXPECT_EQ(read32(b, frame_position_at, c.big_endian), static_cast<uint32_t>(frame));
        EXPECT_EQ(read32(b, sequence_length_at, c.big_endian),
                  96u);  // the whole plan, not the range
        EXPECT_EQ(read_float32(b, frame_rate_at, c.big_endian), static_cast<float>(rate));
        EXPECT_EQ(read_float32(b, temporal_rate_at, c.big_endian), static_cast<float>(rate));
        const uint32_t expected_code = c.time_code ? time_code(frame, rate) : 0xffffffffu;
        EXPECT_EQ(read32(b, time_code_at, c.big_endian), expected_code)
            << std::hex << expected_code;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, DpxFrameInfo,
    testing::Values(
        frame_info_case{"dpx_big_endian", {"-ppm", "0", "-dpx", "1"}, true, true},
        frame_info_case{
            "dpx_little_endian", {"-ppm", "0", "-dpx", "1", "-dpxwbs", "1"}, false, true},
        frame_info_case{"dpx_422", {"-ppm", "0", "-dpx", "1", "-u422", "1"}, true, true},
        // HDR DPX files are little-endian; their time code comes
        // from the template, the rates and positions from the frame.
        frame_info_case{"hdr_dpx", {"-ppm", "0", "-hdrdpx", "1"}, false, false}),
    [](const testing::TestParamInfo<frame_info_case>& i) { return std::string(i.param.name); });

// Worked examples of the time code: frame 4 at 25 Hz, frame 25 at 25 Hz and
// frame 4 at 59.94 Hz, whose second starts at frame 0.
TEST(DpxTimeCode, WorkedExamples)
{
    EXPECT_EQ(time_code(4, 25.0), 0x00000004u);
    EXPECT_EQ(time_code(25, 25.0), 0x00000100u);
    EXPECT_EQ(time_code(4, 60000.0 / 1001.0), 0x00000004u);
    EXPECT_EQ(time_code(60, 60000.0 / 1001.0), 0x00000100u);  // ceil(59.94...) = 60
    EXPECT_EQ(time_code(91532, 25.0), 0x01010107u);
}

}  // namespace
}  // namespace pipeline_test

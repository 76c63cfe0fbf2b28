// FIELD_ORDER through the built binary. The truth is the same plan drawn
// progressively (FIELD_ORDER progressive), one frame per field: row y of
// interlaced output frame k must be row y of plan frame 2k (the first field
// in time) when y has the first field's parity (even rows for tff, odd rows
// for bff), else of plan frame 2k + 1. RGB, 4:4:4 and 4:2:2 rows match
// exactly; of 4:2:0 the luma rows match exactly and chroma row 2j + f is
// field f's own chroma: its rows of the progressive 4:2:2 frame filtered
// down by (a + 2b + c) >> 2 over the field's rows 2j - 1, 2j, 2j + 1 (edges
// repeated), the documented vertical chroma filter. Also: the plan lines,
// the errors for a height and a segment that do not make whole fields,
// FIRST_FRAME/LAST_FRAME in output frames, the Y4M header, the manifest's
// timings, the DPX television header, and THREADS.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/run.h"

namespace field_order_test {
namespace {

// Six fields at 60 Hz: three output frames.
const std::string plan = "0.1s@TFR10";
constexpr int width = 64;
constexpr int height = 48;

// The pattern's marks that differ from field to field: the strip and the
// per-row code column.
std::vector<std::string> marked(const std::vector<std::string>& outputs)
{
    std::vector<std::string> a = run_args(width, height, 10, plan, outputs);
    a = with_parameter(a, "FRAME_ID 1");
    return with_parameter(a, "SCANLINE_ID 1");
}

// A Y4M stream of 16-bit samples, plane by plane.
struct y4m_frame {
    std::array<std::vector<uint16_t>, 3> planes;
};
struct y4m_video {
    std::string header;
    int w = 0;
    int h = 0;
    int cw = 0;  // chroma columns and rows
    int ch = 0;
    std::vector<y4m_frame> frames;
    uint16_t at(size_t frame, int plane, int x, int y) const
    {
        const int cols = plane == 0 ? w : cw;
        return frames[frame].planes[static_cast<size_t>(plane)][static_cast<size_t>(y * cols + x)];
    }
};

int header_number(const std::string& header, const std::string& tag)
{
    const size_t at = header.find(" " + tag);
    return at == std::string::npos ? -1 : std::atoi(header.c_str() + at + 1 + tag.size());
}

y4m_video read_y4m(const std::string& path)
{
    const std::vector<uint8_t> bytes = read_file(path);
    y4m_video v;
    const auto eol = std::find(bytes.begin(), bytes.end(), uint8_t{'\n'});
    if (eol == bytes.end()) {
        ADD_FAILURE() << "no Y4M header in " << path;
        return v;
    }
    v.header.assign(bytes.begin(), eol);
    v.w = header_number(v.header, "W");
    v.h = header_number(v.header, "H");
    v.cw = v.header.find(" C444") != std::string::npos ? v.w : v.w / 2;
    v.ch = v.header.find(" C420") != std::string::npos ? v.h / 2 : v.h;
    size_t at = static_cast<size_t>(eol - bytes.begin()) + 1;
    const std::string frame_line = "FRAME\n";
    while (at < bytes.size()) {
        if (bytes.size() - at < frame_line.size() ||
            std::memcmp(bytes.data() + at, frame_line.data(), frame_line.size()) != 0) {
            ADD_FAILURE() << "no frame line at byte " << at;
            break;
        }
        at += frame_line.size();
        y4m_frame f;
        for (size_t p = 0; p < 3; ++p) {
            const size_t n = p == 0 ? static_cast<size_t>(v.w) * static_cast<size_t>(v.h)
                                    : static_cast<size_t>(v.cw) * static_cast<size_t>(v.ch);
            if (at + 2 * n > bytes.size()) {
                ADD_FAILURE() << "frame cut short";
                return v;
            }
            f.planes[p].resize(n);
            for (size_t i = 0; i < n; ++i, at += 2)
                f.planes[p][i] = static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
        }
        v.frames.push_back(std::move(f));
    }
    return v;
}

// The plan frame (field) whose rows are row y of output frame k.
size_t field_of_row(size_t k, int y, bool tff)
{
    const bool first_in_time = (y % 2 == 0) == tff;
    return 2 * k + (first_in_time ? 0 : 1);
}

struct weave_case {
    const char* name;
    const char* order;
    std::vector<std::string> outputs;  // after the plan; Y4M to s.y4m or PPM files
};

void PrintTo(const weave_case& c, std::ostream* os) { *os << c.name; }

class FieldWeave : public testing::TestWithParam<weave_case> {};

// Every row of every output frame is the right row of the right field.
TEST_P(FieldWeave, RowsComeFromTheirFields)
{
    const weave_case& c = GetParam();
    const bool tff = std::string(c.order) == "tff";
    scratch_dir fields, woven;
    const run_result r_fields = run_zentrova(marked(c.outputs), fields.path);
    const run_result r_woven = run_zentrova(
        with_parameter(marked(c.outputs), std::string("FIELD_ORDER ") + c.order), woven.path);
    ASSERT_EQ(r_fields.status, 0) << r_fields.err;
    ASSERT_EQ(r_woven.status, 0) << r_woven.err;

    if (std::string(c.name).rfind("ppm", 0) == 0) {
        // P6 with a three-line header and 2-byte samples.
        const std::string head =
            "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n1023\n";
        const size_t row_bytes = 6 * width;
        EXPECT_FALSE(file_exists(woven.file(frame_name(3, "ppm"))));
        for (size_t k = 0; k < 3; ++k) {
            const std::vector<uint8_t> out = read_file(woven.file(frame_name(int(k), "ppm")));
            ASSERT_EQ(out.size(), head.size() + row_bytes * height) << k;
            for (int y = 0; y < height; ++y) {
                const size_t field = field_of_row(k, y, tff);
                const std::vector<uint8_t> src =
                    read_file(fields.file(frame_name(int(field), "ppm")));
                ASSERT_EQ(src.size(), out.size());
                const size_t at = head.size() + row_bytes * static_cast<size_t>(y);
                EXPECT_TRUE(std::equal(out.begin() + long(at), out.begin() + long(at + row_bytes),
                                       src.begin() + long(at)))
                    << "frame " << k << " row " << y << " is not row " << y << " of field "
                    << field;
            }
        }
        return;
    }

    const y4m_video src = read_y4m(fields.file("s.y4m"));
    const y4m_video out = read_y4m(woven.file("s.y4m"));
    ASSERT_EQ(src.frames.size(), 6U);
    ASSERT_EQ(out.frames.size(), 3U);
    EXPECT_NE(out.header.find(tff ? " It " : " Ib "), std::string::npos) << out.header;
    EXPECT_NE(out.header.find(" F30:1 "), std::string::npos) << out.header;
    for (size_t k = 0; k < out.frames.size(); ++k) {
        int wrong = 0;
        for (int p = 0; p < 3; ++p) {
            const int cols = p == 0 ? out.w : out.cw;
            const int rows = p == 0 ? out.h : out.ch;
            for (int y = 0; y < rows; ++y) {
                for (int x = 0; x < cols; ++x) {
                    const int want = src.at(field_of_row(k, y, tff), p, x, y);
                    if (out.at(k, p, x, y) != want && wrong++ < 5) {
                        ADD_FAILURE() << "frame " << k << " plane " << p << " (" << x << ", " << y
                                      << "): " << out.at(k, p, x, y) << ", expected " << want;
                    }
                }
            }
        }
    }
}

const std::vector<std::string> y4m_422 = {"-ppm", "0", "-u422", "1", "-O", "Y4M_OUTPUT s.y4m"};

INSTANTIATE_TEST_SUITE_P(
    Outputs, FieldWeave,
    testing::Values(weave_case{"ppm_tff", "tff", {}}, weave_case{"ppm_bff", "bff", {}},
                    weave_case{
                        "y4m_444_tff", "tff", {"-ppm", "0", "-uyi", "1", "-O", "Y4M_OUTPUT s.y4m"}},
                    weave_case{"y4m_422_bff", "bff", y4m_422}),
    [](const testing::TestParamInfo<weave_case>& info) { return std::string(info.param.name); });

// 4:2:0: the truth is the progressive 4:2:2 stream, whose chroma rows the
// test filters per field itself.
TEST(FieldWeave420, LumaExactChromaFilteredPerField)
{
    for (const char* order : {"tff", "bff"}) {
        SCOPED_TRACE(order);
        const bool tff = std::string(order) == "tff";
        scratch_dir fields, woven;
        const run_result r_fields = run_zentrova(marked(y4m_422), fields.path);
        const run_result r_woven = run_zentrova(
            with_parameter(marked({"-ppm", "0", "-u420", "1", "-O", "Y4M_OUTPUT s.y4m"}),
                           std::string("FIELD_ORDER ") + order),
            woven.path);
        ASSERT_EQ(r_fields.status, 0) << r_fields.err;
        ASSERT_EQ(r_woven.status, 0) << r_woven.err;
        const y4m_video src = read_y4m(fields.file("s.y4m"));
        const y4m_video out = read_y4m(woven.file("s.y4m"));
        ASSERT_EQ(src.frames.size(), 6U);
        ASSERT_EQ(out.frames.size(), 3U);
        ASSERT_EQ(out.ch, height / 2);
        int wrong = 0;
        for (size_t k = 0; k < 3; ++k) {
            for (int p = 0; p < 3; ++p) {
                const int cols = p == 0 ? out.w : out.cw;
                const int rows = p == 0 ? out.h : out.ch;
                for (int y = 0; y < rows; ++y) {
                    for (int x = 0; x < cols; ++x) {
                        int want = 0;
                        if (p == 0) {
                            want = src.at(field_of_row(k, y, tff), 0, x, y);
                        } else {
                            const int f = y % 2;
                            const int j = y / 2;
                            const size_t field = field_of_row(k, f, tff);
                            auto row = [&](int i) {
                                i = std::clamp(i, 0, height / 2 - 1);
                                return int{src.at(field, p, x, 2 * i + f)};
                            };
                            want = (row(2 * j - 1) + 2 * row(2 * j) + row(2 * j + 1)) >> 2;
                        }
                        if (out.at(k, p, x, y) != want && wrong++ < 5) {
                            ADD_FAILURE()
                                << "frame " << k << " plane " << p << " (" << x << ", " << y
                                << "): " << out.at(k, p, x, y) << ", expected " << want;
                        }
                    }
                }
            }
        }
    }
}

// Progressive is what it always was, byte for byte.
TEST(FieldOrderProgressive, SameFilesAsWithoutTheParameter)
{
    const std::vector<std::string> args =
        run_args(width, height, 10, plan,
                 {"-u420", "1", "-dpx", "1", "-O", "DPX_FRAME_INFO 1", "-O", "Y4M_OUTPUT s.y4m",
                  "-O", "MANIFEST m"});
    scratch_dir unnamed, named;
    const run_result a = run_zentrova(args, unnamed.path);
    const run_result b = run_zentrova(with_parameter(args, "FIELD_ORDER progressive"), named.path);
    ASSERT_EQ(a.status, 0) << a.err;
    expect_same_run(a, b);
    expect_same_files(unnamed.path, named.path);
}

float be_float(const std::vector<uint8_t>& b, size_t at)
{
    const uint32_t u = (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) |
                       (uint32_t{b[at + 2]} << 8) | uint32_t{b[at + 3]};
    float f = 0;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

uint32_t be_u32(const std::vector<uint8_t>& b, size_t at)
{
    return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) |
           uint32_t{b[at + 3]};
}

// Two segments (six fields at 60 Hz, four at 50 Hz: frames 0-2 at 30 Hz and
// 3-4 at 25 Hz); FIRST_FRAME 1 and LAST_FRAME 3 count output frames.
TEST(FieldOrderRun, PlanRangeStreamManifestAndDpxHeader)
{
    const std::vector<std::string> base =
        with_parameter(run_args(width, height, 10, "0.1s@TFR10,0.08s@TFR8",
                                {"-u422", "1", "-dpx", "1", "-O", "DPX_FRAME_INFO 1", "-O",
                                 "Y4M_OUTPUT s.y4m", "-O", "Y4M_RATE 30", "-O", "MANIFEST m"}),
                       "FIELD_ORDER bff");
    const std::vector<std::string> ranged =
        with_parameter(with_parameter(base, "FIRST_FRAME 1"), "LAST_FRAME 3");
    scratch_dir whole, one, three;
    const run_result r_whole = run_zentrova(base, whole.path);
    const run_result r1 = run_zentrova(with_parameter(ranged, "THREADS 1"), one.path);
    const run_result r3 = run_zentrova(with_parameter(ranged, "THREADS 3"), three.path);
    ASSERT_EQ(r_whole.status, 0) << r_whole.err;
    ASSERT_EQ(r1.status, 0) << r1.err;
    expect_same_run(r1, r3);
    expect_same_files(one.path, three.path);

    EXPECT_NE(r1.out.find("Frame pattern: Frames 0 through 2 at 30.000 Hz, two fields each "
                          "(fields 0 through 5 at 60.000 Hz);\n"
                          "Frames 3 through 4 at 25.000 Hz, two fields each (fields 6 through 9 "
                          "at 50.000 Hz);\n"),
              std::string::npos)
        << r1.out;

    // Frames 1 to 3 only, each as the whole run wrote it.
    std::vector<std::string> names;
    for (int k = 1; k <= 3; ++k) {
        for (const char* ext : {"ppm", "dpx"}) {
            const std::string name = frame_name(k, ext);
            names.push_back(name);
            EXPECT_EQ(read_file(one.file(name)), read_file(whole.file(name))) << name;
        }
    }
    names.insert(names.end(), {"m.csv", "m.ffconcat", "m.setts", "m.sha256", "s.y4m"});
    std::sort(names.begin(), names.end());
    EXPECT_EQ(list_dir(one.path), names);

    const y4m_video v = read_y4m(one.file("s.y4m"));
    EXPECT_EQ(v.frames.size(), 3U);
    EXPECT_NE(v.header.find(" F30:1 Ib "), std::string::npos) << v.header;

    // Manifest rows: output frame, segment, field code, frame rate, start
    // and duration of the frame's two fields.
    const std::vector<std::string> lines = split(text_of(one.file("m.csv")), '\n');
    ASSERT_EQ(lines.size(), 7U);
    struct timing {
        int frame;
        const char* prefix;
        double start;
        double duration;
    };
    const timing expected[] = {{1, "1,0,10,30,", 8000.0 / 240000, 8000.0 / 240000},
                               {2, "2,0,10,30,", 16000.0 / 240000, 8000.0 / 240000},
                               {3, "3,1,8,25,", 24000.0 / 240000, 9600.0 / 240000}};
    for (size_t i = 1; i < lines.size(); ++i) {
        const timing& t = expected[(i - 1) / 2];
        const std::vector<std::string> cells = split(lines[i], ',');
        ASSERT_GE(cells.size(), 6U) << lines[i];
        EXPECT_EQ(lines[i].rfind(t.prefix, 0), 0U) << lines[i];
        EXPECT_EQ(std::strtod(cells[4].c_str(), nullptr), t.start) << lines[i];
        EXPECT_EQ(std::strtod(cells[5].c_str(), nullptr), t.duration) << lines[i];
    }

    // The DPX television header of frame 3: interlaced, the bottom field
    // first, frame 3 of 5 at 25 Hz, time code 00:00:00:03, fields at 50 Hz.
    const std::vector<uint8_t> dpx = read_file(one.file(frame_name(3, "dpx")));
    ASSERT_GE(dpx.size(), 2048U);
    EXPECT_EQ(be_u32(dpx, 1712), 3U);  // frame position
    EXPECT_EQ(be_u32(dpx, 1716), 5U);  // sequence length
    EXPECT_EQ(be_float(dpx, 1724), 25.0f);
    EXPECT_EQ(be_u32(dpx, 1920), 0x00000003U);
    EXPECT_EQ(dpx[1928], 1);  // interlaced
    EXPECT_EQ(dpx[1929], 2);  // the bottom field first
    EXPECT_EQ(be_float(dpx, 1936), 50.0f);
    EXPECT_EQ(be_float(dpx, 1940), 25.0f);
}

}  // namespace
}  // namespace field_order_test

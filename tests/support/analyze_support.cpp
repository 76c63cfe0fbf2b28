/*
 * Runs the generator, ffmpeg and the analyzer as child processes, reads back what they write, and
 * judges the analyzer's answers against a known truth. Streams and captures pass between the
 * programs as files, while the readers turn CSV, JSON, framemd5 and Y4M data into plain values.
 * For torn captures, the parts drawn by torn_plan tell compose_rows which source rows to put
 * together, and the same parts are the truth that score_torn compares with the CSV rows and the
 * JSON summary. The functions share no state. A fatal failure in make_stream or ffmpeg_capture
 * returns from that function only, so a test that needs its output has to check for the failure
 * itself.
 */
#include "tests/support/analyze_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

run_result run_analyze(const std::vector<std::string>& args)
{
    return run_program(ZENTROVA_ANALYZE_BINARY, args);
}

std::vector<std::string> interop_job_args(const std::string& plan,
                                          const std::vector<std::string>& extra)
{
    std::vector<std::string> a = {"-pw", "640", "-ph", "360", "-bpc",       "10",  "-u420",
                                  "1",   "-f",  plan,  "-bw", "0,5,10,2.5", "-ma", "0,50,-25,100"};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
}

bool ffmpeg_has_encoder(const std::string& encoder)
{
    // A plain substring search of the listing. When ffmpeg cannot be started, the child ends with
    // no output and the answer is false.
    const run_result enc = run_program("ffmpeg", {"-v", "error", "-hide_banner", "-encoders"});
    return enc.out.find(encoder) != std::string::npos;
}

void make_stream(const std::vector<std::string>& args, const std::string& stream,
                 const scratch_dir& dir)
{
    std::vector<std::string> gen = args;
    gen.insert(gen.end(), {"-ppm", "0", "-O", "Y4M_OUTPUT " + stream, "-O", "OUT_DIR " + dir.path});
    const run_result made = run_zentrova(gen);
    ASSERT_EQ(made.status, 0) << made.err;
}

run_result ffmpeg(std::vector<std::string> args)
{
    // The general options go in front, before any input or output is named. -y overwrites an
    // existing output, so a second run into the same folder does not stop at a question.
    args.insert(args.begin(), {"-v", "error", "-nostdin", "-y"});
    return run_program("ffmpeg", args);
}

void ffmpeg_capture(const std::string& source, const std::string& vf, bool x264,
                    const scratch_dir& dir, const std::string& capture)
{
    std::vector<std::string> pipe = {"-i", source};
    if (!vf.empty()) pipe.insert(pipe.end(), {"-vf", vf});
    // Passthrough keeps ffmpeg from dropping or doubling frames to even out the rate, which would
    // shift every later capture frame number.
    pipe.insert(pipe.end(), {"-fps_mode", "passthrough"});
    if (x264) {
        const std::string coded = dir.file("coded.mkv");
        pipe.insert(pipe.end(), {"-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset", "veryfast",
                                 "-crf", "30", coded});
        const run_result enc = ffmpeg(pipe);
        ASSERT_EQ(enc.status, 0) << enc.err;
        // The second run starts from a fresh argument list: the filter chain is already in the
        // coded file and must not be applied twice.
        pipe = {"-i", coded, "-fps_mode", "passthrough"};
    }
    // yuv4mpegpipe refuses pixel formats outside the basic set, such as 10-bit ones, unless
    // -strict -1 allows them.
    pipe.insert(pipe.end(), {"-strict", "-1", "-f", "yuv4mpegpipe", capture});
    const run_result piped = ffmpeg(pipe);
    ASSERT_EQ(piped.status, 0) << piped.err;
}

std::vector<md5_line> frame_md5s(const std::string& path)
{
    std::vector<md5_line> frames;
    for (const std::string& line : split(text_of(path), '\n')) {
        if (line.empty() || line[0] == '#') continue;
        const std::vector<std::string> fields = split(line, ',');
        if (fields.size() < 6) continue;
        std::string md5 = fields.back();
        // The columns are padded with blanks after the comma. Without this, equal hashes could
        // compare as different; a field of blanks only becomes empty.
        md5.erase(0, md5.find_first_not_of(' '));
        frames.push_back({std::atoll(fields[1].c_str()), md5});
    }
    return frames;
}

std::vector<csv_line> read_csv(const std::string& path, std::string& header)
{
    std::vector<csv_line> rows;
    const std::vector<std::string> lines = split(text_of(path), '\n');
    if (lines.empty()) return rows;
    header = lines[0];
    for (size_t i = 1; i < lines.size(); ++i) {
        // split drops an empty last part, so the extra comma keeps a last field that is empty:
        // "a,b," gives a, b and "". The resize then pads a short row to nine fields, which makes
        // the fixed indexes below valid.
        std::vector<std::string> f = split(lines[i] + ",", ',');
        f.resize(9);
        rows.push_back({f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8]});
    }
    return rows;
}

bool shows_alone(const csv_line& r, int64_t frame, int64_t prev)
{
    std::string event = "new";
    int64_t skipped = 0;
    if (prev >= 0) {
        if (frame == prev) event = "repeat";
        if (frame < prev) event = "back";
        // With prev 4, frame 5 stays "new" with 0 skipped, while frame 7 is a "skip" with 7 - 4 -
        // 1 = 2.
        if (frame > prev + 1) {
            event = "skip";
            skipped = frame - prev - 1;
        }
    }
    // Numbers are compared as text, so the CSV must write them without padding. For the first
    // capture frame the skipped field is not looked at.
    return r.source_frame == std::to_string(frame) && r.second_frame.empty() &&
           r.second_weight.empty() && r.event == event &&
           (prev < 0 || r.skipped == std::to_string(skipped));
}

bool parse_json(const std::string& text, nlohmann::json& out)
{
    // The false turns off exceptions: a syntax error yields a discarded value, which the next line
    // tests.
    out = nlohmann::json::parse(text, nullptr, false);
    return !out.is_discarded();
}

y4m_420_stream read_y4m_420(const std::string& path)
{
    y4m_420_stream s;
    const std::vector<uint8_t> bytes = read_file(path);
    size_t at = 0;
    // Returns the text up to the next line feed and steps past it. At the end of the data `at` can
    // land one beyond the size, so the tests below use < and > rather than equality.
    auto line = [&]() {
        std::string l;
        while (at < bytes.size() && bytes[at] != '\n') l.push_back(static_cast<char>(bytes[at++]));
        ++at;
        return l;
    };
    const std::string header = line();
    s.header = header + "\n";
    std::istringstream words(header);
    std::string w;
    while (words >> w) {
        if (w[0] == 'W') s.width = std::atoi(w.c_str() + 1);
        if (w[0] == 'H') s.height = std::atoi(w.c_str() + 1);
        if (w[0] == 'C' && w.find('p') != std::string::npos) s.bytes = 2;  // C420p10 and deeper
    }
    // Luma plus two chroma planes whose sides are rounded up for odd sizes. For 640x360 at two
    // bytes a sample: (230400 + 2 * 320 * 180) * 2 = 691200 bytes.
    const size_t size = (static_cast<size_t>(s.width) * s.height +
                         2 * static_cast<size_t>((s.width + 1) / 2) * ((s.height + 1) / 2)) *
                        static_cast<size_t>(s.bytes);
    while (at < bytes.size()) {
        // The call to line() also moves `at` to the first sample byte, so it has to come before
        // the size test. A last frame cut short is dropped and the whole frames before it are
        // kept.
        if (line().rfind("FRAME", 0) != 0 || at + size > bytes.size()) break;
        s.frames.emplace_back(bytes.begin() + static_cast<long>(at),
                              bytes.begin() + static_cast<long>(at + size));
        at += size;
    }
    return s;
}

bool write_y4m_420(const std::string& path, const y4m_420_stream& s,
                   const std::vector<std::vector<uint8_t>>& frames)
{
    std::ofstream out(path, std::ios::binary);
    // The header already ends with its line feed. Each frame must have the size that this header
    // states, as nothing here compares them.
    out << s.header;
    for (const std::vector<uint8_t>& f : frames) {
        out << "FRAME\n";
        out.write(reinterpret_cast<const char*>(f.data()), static_cast<std::streamsize>(f.size()));
    }
    return static_cast<bool>(out);
}

std::vector<uint8_t> compose_rows(const y4m_420_stream& s, const row_parts& parts)
{
    // at(0) throws when the stream holds no frames. The output has the size and plane layout of a
    // source frame, so one offset serves both sides of every copy below.
    std::vector<uint8_t> out(s.frames.at(0).size());
    const size_t W = static_cast<size_t>(s.width) * static_cast<size_t>(s.bytes);
    const size_t cw = (static_cast<size_t>(s.width) + 1) / 2 * static_cast<size_t>(s.bytes);
    const size_t ch = (static_cast<size_t>(s.height) + 1) / 2;
    const size_t luma = W * static_cast<size_t>(s.height);
    // Finds the last part that starts at or above `row`: with rows 0, 100, 200, row 150 belongs to
    // part 1. This needs rows in ascending order and at least one part.
    auto part_of = [&](int32_t row) -> const std::vector<uint8_t>& {
        size_t p = 0;
        while (p + 1 < parts.rows.size() && parts.rows[p + 1] <= row) ++p;
        return s.frames.at(static_cast<size_t>(parts.frames[p]));
    };
    for (int32_t y = 0; y < s.height; ++y) {
        const std::vector<uint8_t>& src = part_of(y);
        std::copy_n(src.begin() + static_cast<long>(y * W), W,
                    out.begin() + static_cast<long>(y * W));
    }
    for (size_t j = 0; j < ch; ++j) {
        // A cut on an odd row leaves the shared chroma row with the upper part: for a cut at 101,
        // chroma row 50 covers luma rows 100 and 101 and is taken by row 100.
        const std::vector<uint8_t>& src = part_of(static_cast<int32_t>(2 * j));
        for (size_t plane = 0; plane < 2; ++plane) {
            const size_t at = luma + plane * cw * ch + j * cw;
            std::copy_n(src.begin() + static_cast<long>(at), cw,
                        out.begin() + static_cast<long>(at));
        }
    }
    return out;
}

std::vector<row_parts> torn_plan(int64_t last, int height, unsigned seed)
{
    // The standard fixes the output of mt19937, and the draws use a plain remainder instead of a
    // library distribution, so a seed gives the same plan with every standard library.
    std::mt19937 rng(seed);
    std::vector<row_parts> plan;
    constexpr int least = 8;  // rows of the smallest part
    int64_t c = 0;
    for (int k = 0;; ++k) {
        const int tears = k % 4 == 3 ? 0 : static_cast<int>(rng() % 3) + 1;
        // c + tears is the last source frame this picture would show, so the plan ends before it
        // needs one beyond `last`.
        if (c + tears > last) break;
        row_parts p;
        p.rows.push_back(0);
        p.frames.push_back(c);
        std::vector<int32_t> cuts;
        // Draws rows until enough of them lie at least 8 apart. At height 360 a row falls in 8 to
        // 351, which leaves room for the first and last parts too. The height must be well above
        // 16: at 16 the remainder would divide by zero, and a little above it the cuts might not
        // fit.
        while (static_cast<int>(cuts.size()) < tears) {
            const auto r =
                static_cast<int32_t>(least + rng() % static_cast<unsigned>(height - 2 * least));
            bool apart = true;
            for (int32_t x : cuts) apart = apart && std::abs(x - r) >= least;
            if (apart) cuts.push_back(r);
        }
        std::sort(cuts.begin(), cuts.end());
        for (int32_t r : cuts) {
            p.rows.push_back(r);
            p.frames.push_back(p.frames.back() + 1);
        }
        plan.push_back(p);
        // A picture torn into frames 0, 1, 2 is followed by one that starts at 2; a whole picture
        // of frame 5 is followed by one that starts at 6.
        c = tears == 0 ? c + 1 : p.frames.back();
    }
    return plan;
}

int32_t moving_rows(int height, int32_t first, int32_t end)
{
    // The band (rows [0, H/4)) and each lane's bar rows [iH/4 + 30,
    // (i+1)H/4 - 1) change from frame to frame; labels, ticks and the rows
    // between never do.
    auto overlap = [&](int32_t a, int32_t b) {
        return std::max(0, std::min(end, b) - std::max(first, a));
    };
    // At height 360 the band is rows 0 to 89 and the bars are rows 120 to 178, 210 to 268 and 300
    // to 358. A part [100, 130) thus has 10 moving rows and a part [90, 120) has none.
    int32_t n = overlap(0, height / 4);
    for (int lane = 1; lane <= 3; ++lane)
        n += overlap(lane * height / 4 + 30, (lane + 1) * height / 4 - 1);
    return n;
}

torn_score score_torn(const std::vector<row_parts>& truth, const std::vector<csv_line>& rows,
                      const nlohmann::json& summary, int height, int tolerance, bool brackets)
{
    torn_score s;
    // Keyed by capture frame, the same index as k below. Without "torn_frames" the map stays empty
    // and every torn frame counts as a failure.
    std::map<int64_t, nlohmann::json> reported;
    if (summary.contains("torn_frames"))
        for (const nlohmann::json& t : summary["torn_frames"])
            reported[t["capture_frame"].get<int64_t>()] = t["parts"];
    // Stops at the shorter list; frames beyond it enter no total, so compare the totals with the
    // expected number of frames.
    for (size_t k = 0; k < truth.size() && k < rows.size(); ++k) {
        const row_parts& t = truth[k];
        const csv_line& r = rows[k];
        if (t.frames.size() == 1) {
            ++s.untorn;
            if (r.event == "torn" || reported.count(static_cast<int64_t>(k)) != 0) {
                ++s.untorn_called_torn;
                s.failures.push_back(k);
            }
            continue;
        }
        ++s.torn;
        // The parts that must be reported (most of their rows move) and
        // those that may be (a few moving rows); without brackets every
        // part must be.
        struct want {
            int64_t frame;
            int32_t row;
            bool optional;
        };
        std::vector<want> wanted;
        for (size_t i = 0; i < t.frames.size(); ++i) {
            const int32_t end = i + 1 < t.rows.size() ? t.rows[i + 1] : height;
            const int32_t moving = moving_rows(height, t.rows[i], end);
            if (brackets && moving == 0) continue;
            // With brackets at height 360, a part [100, 123) has 3 moving rows and is optional,
            // while [100, 124) has 4 and must be reported.
            wanted.push_back({t.frames[i], t.rows[i], brackets && moving < 4});
        }
        bool ok = r.event == "torn" && reported.count(static_cast<int64_t>(k)) != 0;
        if (ok) {
            const nlohmann::json& parts = reported[static_cast<int64_t>(k)];
            size_t w = 0;
            // Walks both lists in step. A wanted part may be passed over only if it is optional,
            // and a reported frame that then does not match fails the picture. Wanted parts left
            // at the end must all be optional.
            for (size_t i = 0; i < parts.size() && ok; ++i) {
                const int64_t f = parts[i]["frame"].get<int64_t>();
                while (w < wanted.size() && wanted[w].optional && wanted[w].frame != f) ++w;
                if (w == wanted.size() || wanted[w].frame != f) {
                    ok = false;
                    break;
                }
                const int row = parts[i]["row"].get<int>();
                if (i == 0) {
                    ok = row == 0;
                } else if (brackets) {
                    // The part's true first row lies in its bracket.
                    ok = parts[i]["row_low"].get<int>() - 1 <= wanted[w].row &&
                         wanted[w].row <= parts[i]["row_high"].get<int>() + 1;
                } else {
                    ok = std::abs(row - wanted[w].row) <= tolerance;
                }
                ++w;
            }
            while (ok && w < wanted.size()) ok = wanted[w++].optional;
        }
        if (ok) {
            ++s.right;
        } else {
            s.failures.push_back(k);
        }
    }
    return s;
}

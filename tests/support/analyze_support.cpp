#include "tests/support/analyze_support.h"

#include <gtest/gtest.h>

#include <cstdlib>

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
    args.insert(args.begin(), {"-v", "error", "-nostdin", "-y"});
    return run_program("ffmpeg", args);
}

void ffmpeg_capture(const std::string& source, const std::string& vf, bool x264,
                    const scratch_dir& dir, const std::string& capture)
{
    std::vector<std::string> pipe = {"-i", source};
    if (!vf.empty()) pipe.insert(pipe.end(), {"-vf", vf});
    pipe.insert(pipe.end(), {"-fps_mode", "passthrough"});
    if (x264) {
        const std::string coded = dir.file("coded.mkv");
        pipe.insert(pipe.end(), {"-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset", "veryfast",
                                 "-crf", "30", coded});
        const run_result enc = ffmpeg(pipe);
        ASSERT_EQ(enc.status, 0) << enc.err;
        pipe = {"-i", coded, "-fps_mode", "passthrough"};
    }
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
        md5.erase(0, md5.find_first_not_of(' '));
        frames.push_back({std::atoll(fields[1].c_str()), md5});
    }
    return frames;
}

std::vector<csv_row> read_csv(const std::string& path, std::string& header)
{
    std::vector<csv_row> rows;
    const std::vector<std::string> lines = split(text_of(path), '\n');
    if (lines.empty()) return rows;
    header = lines[0];
    for (size_t i = 1; i < lines.size(); ++i) {
        std::vector<std::string> f = split(lines[i] + ",", ',');
        f.resize(9);
        rows.push_back({f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8]});
    }
    return rows;
}

bool shows_alone(const csv_row& r, int64_t frame, int64_t prev)
{
    std::string event = "new";
    int64_t skipped = 0;
    if (prev >= 0) {
        if (frame == prev) event = "repeat";
        if (frame < prev) event = "back";
        if (frame > prev + 1) {
            event = "skip";
            skipped = frame - prev - 1;
        }
    }
    return r.source_frame == std::to_string(frame) && r.second_frame.empty() &&
           r.second_weight.empty() && r.event == event &&
           (prev < 0 || r.skipped == std::to_string(skipped));
}

bool parse_json(const std::string& text, nlohmann::json& out)
{
    out = nlohmann::json::parse(text, nullptr, false);
    return !out.is_discarded();
}

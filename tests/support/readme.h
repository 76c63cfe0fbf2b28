// Test helpers for the recipes README.md shows: its fenced code blocks, and
// a scratch folder where a block runs as written, with the built program
// first on PATH.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run.h"

// The fenced code blocks of README.md, each without its fence lines.
inline std::vector<std::string> readme_code_blocks()
{
    const std::vector<uint8_t> bytes = read_file(source_dir() + "/README.md");
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    std::vector<std::string> blocks;
    std::string block;
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("```", 0) == 0) {
            if (inside) blocks.push_back(block);
            block.clear();
            inside = !inside;
        } else if (inside) {
            block += line + "\n";
        }
    }
    return blocks;
}

// The one code block of README.md that holds `marker`; empty when none or
// several do.
inline std::string readme_block_with(const std::string& marker)
{
    std::string found;
    int count = 0;
    for (const std::string& b : readme_code_blocks()) {
        if (b.find(marker) != std::string::npos) {
            found = b;
            ++count;
        }
    }
    return count == 1 ? found : std::string();
}

// Runs `command` with `args` in `cwd`, the built zentrova's folder first on
// PATH and `settings` ("NAME=value") added to the environment.
inline run_result run_with_zentrova_on_path(const std::string& cwd, const std::string& command,
                                            const std::vector<std::string>& args,
                                            const std::vector<std::string>& settings = {})
{
    const char* path = std::getenv("PATH");
    std::vector<std::string> env_args = {
        "PATH=" + std::filesystem::path(ZENTROVA_BINARY).parent_path().string() + ":" +
        (path != nullptr ? path : "/usr/bin:/bin")};
    env_args.insert(env_args.end(), settings.begin(), settings.end());
    env_args.push_back(command);
    env_args.insert(env_args.end(), args.begin(), args.end());
    return run_program("env", env_args, cwd);
}

// Copies the example configurations into `folder`, as a user who runs the
// recipes from examples/ has them.
inline void copy_example_configurations(const std::string& folder)
{
    for (const auto& e : std::filesystem::directory_iterator(source_dir() + "/examples")) {
        if (e.path().extension() == ".cfg") {
            std::filesystem::copy_file(e.path(),
                                       std::filesystem::path(folder) / e.path().filename());
        }
    }
}

// Every regular file under `folder`, by its path relative to the folder.
inline std::map<std::string, std::vector<uint8_t>> files_under(const std::string& folder)
{
    std::map<std::string, std::vector<uint8_t>> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
        if (!e.is_regular_file()) continue;
        files[std::filesystem::relative(e.path(), folder).string()] = read_file(e.path().string());
    }
    return files;
}

// The sharding recipes' job: 120 frames at 59.94 Hz (2 x 59.94 + 0.5),
// then 960 at 120 Hz, tiny PPM files; shards of 1000 frames cover it with
// two, the rest find no frame in their range.
inline const char* const shard_job_cfg = "BITS_PER_COMPONENT 10\n"
                                         "PIC_WIDTH 16\n"
                                         "PIC_HEIGHT 8\n"
                                         "BAR_WIDTHS 0,25,25,25\n"
                                         "MOTION_AMOUNTS 0,50,-50,100\n"
                                         "FRAME_PATTERN 2s@TFR9,8s@TFR13\n";

// The frame files and shards/run.csv of a folder where shards ran, against
// those of one run of the whole job with MANIFEST shards/run: the same
// names with the same bytes.
inline void expect_shards_give_the_full_run(const std::string& sharded)
{
    scratch_dir full;
    write_text_file(full.file("job.cfg"), shard_job_cfg);
    std::filesystem::create_directory(full.file("shards"));
    const run_result r = run_zentrova({"-F", "job.cfg", "-O", "MANIFEST shards/run"}, full.path);
    ASSERT_EQ(r.status, 0) << r.err;
    auto wanted = [](const std::string& name) {
        return name.rfind("out_", 0) == 0 || name == "shards/run.csv";
    };
    std::map<std::string, std::vector<uint8_t>> expected;
    for (auto& [name, bytes] : files_under(full.path)) {
        if (wanted(name)) expected[name] = std::move(bytes);
    }
    ASSERT_EQ(expected.size(), 1080u + 1u);
    std::map<std::string, std::vector<uint8_t>> got;
    for (auto& [name, bytes] : files_under(sharded)) {
        if (wanted(name)) got[name] = std::move(bytes);
    }
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected) << "the sharded files differ from the full run's";
    EXPECT_EQ(got["shards/run.csv"], expected["shards/run.csv"]);
}

// Committing a frame's files and the run's last outputs, called directly: a
// rename that fails takes back the renames before it, leaves no temporary
// file and puts back the file a Y4M stream replaced. A rename is made to
// fail by a non-empty folder standing at the final name.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/frame_job.h"
#include "driver/run_outputs.h"
#include "tests/support/run.h"

namespace {

// Writes `text` under a temporary name pending onto `final_path`.
void write_pending(out_file& out, const std::string& final_path, const std::string& text,
                   pending_file& pending)
{
    out.sync_on_close = false;
    ASSERT_TRUE(out_create(out, final_path.c_str(), pending));
    out_write(out, text.data(), text.size());
    ASSERT_TRUE(out_close(out));
}

// A folder that a rename of a file cannot replace.
void block_name(const std::string& path)
{
    ASSERT_EQ(::mkdir(path.c_str(), 0777), 0);
    ASSERT_EQ(::mkdir((path + "/inside").c_str(), 0777), 0);
}

TEST(FinalOutputs, AllRenamedInOrder)
{
    scratch_dir dir;
    out_file out;
    std::vector<final_output> outputs(3);
    const std::vector<std::string> names = {"p.csv", "p.setts", "p.sha256"};
    for (size_t i = 0; i < names.size(); ++i)
        write_pending(out, dir.file(names[i]), names[i] + " text", outputs[i].pending);
    output_failure failure;
    ASSERT_TRUE(commit_final_outputs(outputs, out, failure));
    EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"p.csv", "p.setts", "p.sha256"}));
    EXPECT_EQ(text_of(dir.file("p.setts")), "p.setts text");
}

TEST(FinalOutputs, FailedRenameTakesBackTheOthersAndRestoresTheReplacedStream)
{
    scratch_dir dir;
    out_file out;
    // The stream replaces a file of an earlier run.
    {
        out_file old;
        pending_file p;
        write_pending(old, dir.file("run.y4m"), "earlier stream", p);
        ASSERT_EQ(pending_commit(p), 0);
    }
    block_name(dir.file("p.sha256"));
    std::vector<final_output> outputs(3);
    write_pending(out, dir.file("p.csv"), "csv", outputs[0].pending);
    write_pending(out, dir.file("run.y4m"), "new stream", outputs[1].pending);
    outputs[1].is_stream = true;
    write_pending(out, dir.file("p.sha256"), "sums", outputs[2].pending);

    output_failure failure;
    EXPECT_FALSE(commit_final_outputs(outputs, out, failure));
    EXPECT_EQ(failure.path, dir.file("p.sha256"));
    EXPECT_NE(failure.error, 0);
    EXPECT_FALSE(failure.is_stream);
    // Only the earlier stream, as it was, and the blocking folder remain.
    EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"p.sha256", "run.y4m"}));
    EXPECT_EQ(text_of(dir.file("run.y4m")), "earlier stream");
}

TEST(FinalOutputs, FailedStreamRenameIsTheStreamsFailure)
{
    scratch_dir dir;
    out_file out;
    block_name(dir.file("run.y4m"));
    std::vector<final_output> outputs(2);
    write_pending(out, dir.file("p.csv"), "csv", outputs[0].pending);
    write_pending(out, dir.file("run.y4m"), "stream", outputs[1].pending);
    outputs[1].is_stream = true;
    output_failure failure;
    EXPECT_FALSE(commit_final_outputs(outputs, out, failure));
    EXPECT_TRUE(failure.is_stream);
    EXPECT_EQ(failure.path, dir.file("run.y4m"));
    EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"run.y4m"}));
}

// The manifest written with a stream file: P.csv, P.ffconcat, P.setts, the
// stream and P.sha256; a manifest whose folder is missing leaves nothing,
// not even the stream's temporary file.
TEST(RunOutputsCommit, ManifestAndStreamAllOrNothing)
{
    scratch_dir dir;
    out_file out;
    out.sync_on_close = false;
    y4m_output stream;
    stream.to_file = true;
    stream.file.sync_on_close = false;
    ASSERT_TRUE(out_create(stream.file, dir.file("s.y4m").c_str(), stream.pending));
    const std::string bytes = "YUV4MPEG2 W2 H2\n";
    ASSERT_TRUE(
        y4m_send(stream, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()),
                                                  bytes.size())));
    ASSERT_TRUE(out_close(stream.file));
    output_failure failure;
    ASSERT_TRUE(commit_run_outputs({}, dir.file("m"), out, stream, failure));
    EXPECT_EQ(list_dir(dir.path),
              (std::vector<std::string>{"m.csv", "m.ffconcat", "m.setts", "m.sha256", "s.y4m"}));
    EXPECT_EQ(text_of(dir.file("s.y4m")), bytes);

    scratch_dir second;
    y4m_output lost;
    lost.to_file = true;
    lost.file.sync_on_close = false;
    ASSERT_TRUE(out_create(lost.file, second.file("s.y4m").c_str(), lost.pending));
    ASSERT_TRUE(out_close(lost.file));
    EXPECT_FALSE(commit_run_outputs({}, second.file("missing/m"), out, lost, failure));
    EXPECT_EQ(failure.path, second.file("missing/m.csv"));
    EXPECT_EQ(failure.error, ENOENT);
    EXPECT_TRUE(list_dir(second.path).empty());
}

TEST(FrameCommit, FailedRenameTakesTheFramesOtherFilesAlong)
{
    scratch_dir dir;
    frame_context c;
    block_name(dir.file("f_000003.dpx"));
    write_pending(c.out, dir.file("f_000003.ppm"), "ppm", c.files[0].pending);
    c.files[0].kind = output_kind::ppm;
    write_pending(c.out, dir.file("f_000003.dpx"), "dpx", c.files[1].pending);
    c.files[1].kind = output_kind::dpx;
    c.file_count = 2;

    EXPECT_FALSE(commit_frame(c));
    EXPECT_EQ(c.outcome.stop, frame_stop::open_failed);
    EXPECT_EQ(c.outcome.kind, output_kind::dpx);
    EXPECT_EQ(c.outcome.path, dir.file("f_000003.dpx"));
    discard_frame(c);
    EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"f_000003.dpx"}));

    // The same frame once the name is free: both files reach their names.
    std::filesystem::remove_all(dir.file("f_000003.dpx"));
    write_pending(c.out, dir.file("f_000003.ppm"), "ppm", c.files[0].pending);
    write_pending(c.out, dir.file("f_000003.dpx"), "dpx", c.files[1].pending);
    c.file_count = 2;
    EXPECT_TRUE(commit_frame(c));
    EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"f_000003.dpx", "f_000003.ppm"}));
}

}  // namespace

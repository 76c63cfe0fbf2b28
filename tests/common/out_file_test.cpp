// Output files: the temporary name, exclusive creation that never follows
// what sits at a name, commit by rename over symlinks and FIFOs, discard,
// the recorded reason of a failure, and a handle used for several files.
#include "common/out_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/run.h"

namespace {

std::vector<uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// Creates, writes `text` and closes; the file stays pending.
void write_pending(out_file& f, pending_file& pending, const std::string& path,
                   const std::string& text)
{
    ASSERT_TRUE(out_create(f, path.c_str(), pending)) << f.error;
    out_write(f, text.data(), text.size());
    ASSERT_TRUE(out_close(f)) << f.error;
}

TEST(OutFile, TemporaryNameIsHiddenBesideTheFinalName)
{
    struct row {
        const char* final_path;
        const char* temp_path;
    } rows[] = {
        {"out_000007.dpx", ".out_000007.dpx.4242.tmp"},
        {"./out_000007.dpx", "./.out_000007.dpx.4242.tmp"},
        {"/a/b/c.ppm", "/a/b/.c.ppm.4242.tmp"},
        {"a/b.c/d", "a/b.c/.d.4242.tmp"},
    };
    for (const row& r : rows) EXPECT_EQ(out_temp_path(r.final_path, 4242), r.temp_path);
}

TEST(OutFile, FinalNameAppearsOnlyAtCommit)
{
    scratch_dir dir;
    const std::string path = dir.file("f.ppm");
    const std::string temp = out_temp_path(path, getpid());
    const mode_t old_mask = umask(027);
    out_file f;
    pending_file pending;
    write_pending(f, pending, path, "complete");
    umask(old_mask);
    EXPECT_EQ(pending.temp_path, temp);
    EXPECT_EQ(pending.final_path, path);
    EXPECT_FALSE(file_exists(path));
    EXPECT_EQ(read_file(temp), bytes_of("complete"));

    ASSERT_EQ(pending_commit(pending), 0);
    EXPECT_EQ(read_file(path), bytes_of("complete"));
    EXPECT_FALSE(file_exists(temp));
    EXPECT_TRUE(pending.temp_path.empty());
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);  // 0666 less the umask
}

TEST(OutFile, CommitReplacesWhatSitsAtTheNameWithoutOpeningIt)
{
    scratch_dir dir;
    write_text_file(dir.file("victim"), "untouched");
    struct row {
        const char* name;
        void (*make)(const std::string& at, const std::string& victim);
    } rows[] = {
        {"old file", [](const std::string& at,
                        const std::string&) { write_text_file(at, "older and longer"); }},
        {"symlink to a file",
         [](const std::string& at, const std::string& victim) {
             ASSERT_EQ(symlink(victim.c_str(), at.c_str()), 0);
         }},
        {"dangling symlink",
         [](const std::string& at, const std::string& victim) {
             ASSERT_EQ(symlink((victim + ".new").c_str(), at.c_str()), 0);
         }},
        {"FIFO",
         [](const std::string& at, const std::string&) { ASSERT_EQ(mkfifo(at.c_str(), 0666), 0); }},
        {"symlink to /dev/full",
         [](const std::string& at, const std::string&) {
             ASSERT_EQ(symlink("/dev/full", at.c_str()), 0);
         }},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string path = dir.file("f.dpx");
        r.make(path, dir.file("victim"));
        out_file f;
        pending_file pending;
        write_pending(f, pending, path, "new");
        ASSERT_EQ(pending_commit(pending), 0);
        struct stat st {};
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(read_file(path), bytes_of("new"));
        EXPECT_EQ(read_file(dir.file("victim")), bytes_of("untouched"));
        EXPECT_FALSE(file_exists(dir.file("victim.new")));
        ASSERT_EQ(unlink(path.c_str()), 0);
    }
}

TEST(OutFile, CreationIsExclusiveAndNeverFollowsALink)
{
    scratch_dir dir;
    const std::string path = dir.file("f.yuv");
    const std::string temp = out_temp_path(path, getpid());
    write_text_file(dir.file("victim"), "untouched");
    ASSERT_EQ(symlink(dir.file("victim").c_str(), temp.c_str()), 0);
    out_file f;
    pending_file pending;
    EXPECT_FALSE(out_create(f, path.c_str(), pending));
    EXPECT_EQ(f.error, EEXIST);
    EXPECT_TRUE(pending.temp_path.empty());
    EXPECT_EQ(read_file(dir.file("victim")), bytes_of("untouched"));
    EXPECT_FALSE(file_exists(path));
}

TEST(OutFile, MissingFolderFailsWithItsReasonAndCreatesNothing)
{
    scratch_dir dir;
    out_file f;
    pending_file pending;
    EXPECT_FALSE(out_create(f, dir.file("missing/f.ppm").c_str(), pending));
    EXPECT_EQ(f.error, ENOENT);
    EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{});
}

TEST(OutFile, DiscardAndDestructionRemoveTheTemporaryFile)
{
    scratch_dir dir;
    const std::string path = dir.file("f.ppm");
    {
        out_file f;
        pending_file pending;
        write_pending(f, pending, path, "x");
        pending_discard(pending);
        EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{});
        write_pending(f, pending, path, "y");
        EXPECT_EQ(temp_files_in(dir.path).size(), 1u);
    }
    // Neither committed nor discarded: gone with its record.
    EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{});
}

TEST(OutFile, WritePastTheFileSizeLimitRecordsTheReason)
{
    // Through the buffer, directly (a block larger than the buffer) and at
    // an offset past the limit: each fails with EFBIG, and the file is not
    // committed.
    scratch_dir dir;
    const std::string path = dir.file("big");
    const std::vector<uint8_t> block(size_t{5} << 20, 7);
    const std::function<int(out_file&)> writes[] = {
        [&](out_file& f) {
            out_write(f, block.data(), 5000);
            return out_flush(f) ? 0 : 1;
        },
        [&](out_file& f) {
            out_write(f, block.data(), block.size());
            return f.error == 0 ? 0 : 1;
        },
        [&](out_file& f) {
            out_seek(f, 8192);
            out_write(f, block.data(), 4);
            return out_flush(f) ? 0 : 1;
        },
    };
    for (const auto& write : writes) {
        const limited_write w = write_output_file_limit(path, 4096, write);
        EXPECT_EQ(w.status, 1);
        EXPECT_EQ(w.error, EFBIG);
        EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{});
    }
}

TEST(OutFile, PositionsCountBufferedBytes)
{
    scratch_dir dir;
    const std::string path = dir.file("f.dpx");
    ASSERT_EQ(write_output(path,
                           [](out_file& f) {
                               out_seek(f, 4);
                               out_write(f, "data", 4);
                               EXPECT_EQ(out_tell(f), 8);
                               uint8_t* room = out_reserve(f, 2);
                               room[0] = '!';
                               room[1] = '?';
                               out_commit(f, 2);
                               EXPECT_EQ(out_tell(f), 10);
                               EXPECT_EQ(out_seek_end(f), 10);
                               out_seek(f, 0);
                               out_write(f, "head", 4);
                               return out_flush(f) ? 0 : 1;
                           }),
              0);
    EXPECT_EQ(read_file(path), bytes_of("headdata!?"));
}

TEST(OutFile, OneHandleWritesFileAfterFileWithItsBuffer)
{
    scratch_dir dir;
    out_file f;
    pending_file first;
    pending_file second;
    write_pending(f, first, dir.file("a"), "first");
    const uint8_t* buffer = f.buffer;
    ASSERT_NE(buffer, nullptr);
    write_pending(f, second, dir.file("b"), "second");
    EXPECT_EQ(f.buffer, buffer);
    ASSERT_EQ(pending_commit(first), 0);
    ASSERT_EQ(pending_commit(second), 0);
    EXPECT_EQ(read_file(dir.file("a")), bytes_of("first"));
    EXPECT_EQ(read_file(dir.file("b")), bytes_of("second"));
}

}  // namespace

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
    // A fatal assertion leaves only this helper, so the calling test runs on after a failure here.
    // Nothing checks out_write by itself; a write that failed is expected to show in the result of
    // out_close.
    ASSERT_TRUE(out_create(f, path.c_str(), pending)) << f.error;
    out_write(f, text.data(), text.size());
    ASSERT_TRUE(out_close(f)) << f.error;
}

TEST(OutFile, TemporaryNameIsHiddenBesideTheFinalName)
{
    // The process id is fixed at 4242, so only folder and serial vary. The part up to the last
    // slash is kept as written: "./" stays, a bare name gets no folder, and the dot in "b.c" is
    // not taken for a suffix. The UINT64_MAX row has the longest serial, 20 digits.
    struct row {
        const char* final_path;
        const char* temp_path;
        uint64_t serial;
    } rows[] = {
        {"out_000007.dpx", ".zt4242-0.tmp", 0},
        {"./out_000007.dpx", "./.zt4242-17.tmp", 17},
        {"/a/b/c.ppm", "/a/b/.zt4242-18446744073709551615.tmp", UINT64_MAX},
        {"a/b.c/d", "a/b.c/.zt4242-3.tmp", 3},
    };
    for (const row& r : rows) {
        EXPECT_EQ(out_temp_path(r.final_path, 4242, r.serial), r.temp_path);
    }
}

TEST(OutFile, FinalNameAppearsOnlyAtCommit)
{
    scratch_dir dir;
    const std::string path = dir.file("f.ppm");
    // Nothing in the folder holds serial 0, so the first name tried can be worked out before the
    // file is made.
    const std::string temp = out_temp_path(path, getpid(), 0);
    // The umask belongs to the whole process, so it is changed just for the creation and put back
    // before the commit. The mode checked at the end therefore comes from creation: 0666 without
    // the bits of 027 is 0640.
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
    // An emptied temp_path is how the record shows that nothing is pending any more.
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
             // The link points to a name that does not exist. Opening it for creation would make
             // "victim.new", which the loop below checks for.
             ASSERT_EQ(symlink((victim + ".new").c_str(), at.c_str()), 0);
         }},
        {"FIFO",
         [](const std::string& at, const std::string&) { ASSERT_EQ(mkfifo(at.c_str(), 0666), 0); }},
        {"symlink to /dev/full",
         [](const std::string& at, const std::string&) {
             // Writes to /dev/full fail with ENOSPC, so a commit that wrote through this link
             // could not succeed.
             ASSERT_EQ(symlink("/dev/full", at.c_str()), 0);
         }},
    };
    // Each row puts its obstacle at the same final name before the file is created. Opening the
    // FIFO for writing would block for want of a reader, so that row would hang rather than fail.
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string path = dir.file("f.dpx");
        r.make(path, dir.file("victim"));
        out_file f;
        pending_file pending;
        write_pending(f, pending, path, "new");
        ASSERT_EQ(pending_commit(pending), 0);
        struct stat st {};
        // lstat looks at the name itself; stat would follow a surviving symlink and report the
        // regular file behind it.
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(read_file(path), bytes_of("new"));
        EXPECT_EQ(read_file(dir.file("victim")), bytes_of("untouched"));
        EXPECT_FALSE(file_exists(dir.file("victim.new")));
        // The next row needs the name free, since symlink and mkfifo fail with EEXIST on a taken
        // one.
        ASSERT_EQ(unlink(path.c_str()), 0);
    }
}

TEST(OutFile, CreationIsExclusiveAndNeverFollowsALink)
{
    // Names already taken (a symlink, a file left by an earlier process of
    // the same id) are passed over, never opened or followed.
    scratch_dir dir;
    const std::string path = dir.file("f.yuv");
    write_text_file(dir.file("victim"), "untouched");
    // Serials 0 and 1 are both occupied before the creation, so the search has to go on to 2.
    const std::string link0 = out_temp_path(path, getpid(), 0);
    const std::string left1 = out_temp_path(path, getpid(), 1);
    ASSERT_EQ(symlink(dir.file("victim").c_str(), link0.c_str()), 0);
    write_text_file(left1, "left behind");
    out_file f;
    pending_file pending;
    write_pending(f, pending, path, "new");
    EXPECT_EQ(pending.temp_path, out_temp_path(path, getpid(), 2));
    EXPECT_EQ(read_file(dir.file("victim")), bytes_of("untouched"));
    EXPECT_EQ(read_file(left1), bytes_of("left behind"));
    ASSERT_EQ(pending_commit(pending), 0);
    EXPECT_EQ(read_file(path), bytes_of("new"));
}

TEST(OutFile, NameAsLongAsTheSystemAllowsIsWritten)
{
    // The temporary name does not grow with the final name: a final name
    // of 255 bytes (the longest most file systems accept) is written; one
    // byte more fails at the rename with the final name's own reason.
    scratch_dir dir;
    const std::string longest = dir.file(std::string(255, 'n'));
    out_file f;
    pending_file pending;
    write_pending(f, pending, longest, "long");
    ASSERT_EQ(pending_commit(pending), 0);
    EXPECT_EQ(read_file(longest), bytes_of("long"));

    // Creation and close still succeed because the temporary name is short. The failed commit
    // leaves the temporary file to its record, so the discard has to remove it.
    write_pending(f, pending, dir.file(std::string(256, 'n')), "too long");
    EXPECT_EQ(pending_commit(pending), ENAMETOOLONG);
    pending_discard(pending);
    EXPECT_TRUE(temp_files_in(dir.path).empty());
}

TEST(OutFile, RegistryHoldsExactlyThePendingTemporaryFiles)
{
    scratch_dir dir;
    // Declared ahead of the handle that points to it and of the pending files, so it is destroyed
    // after all of them.
    temp_registry registry;
    out_file f;
    // Set before the first creation, so that all three files are entered.
    f.registry = &registry;
    pending_file kept;
    pending_file dropped;
    pending_file left;
    write_pending(f, kept, dir.file("a"), "a");
    write_pending(f, dropped, dir.file("b"), "b");
    write_pending(f, left, dir.file("c"), "c");
    EXPECT_EQ(registry.paths.size(), 3u);
    // Commit and discard each take their own entry out: of three paths, one is left.
    ASSERT_EQ(pending_commit(kept), 0);
    pending_discard(dropped);
    ASSERT_EQ(registry.paths.size(), 1u);
    EXPECT_EQ(registry.paths[0], left.temp_path);
    EXPECT_TRUE(file_exists(left.temp_path));
    // What ends the process removes what is left.
    temp_registry_remove_all(registry);
    EXPECT_TRUE(registry.paths.empty());
    EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"a"});
}

TEST(OutFile, MissingFolderFailsWithItsReasonAndCreatesNothing)
{
    scratch_dir dir;
    out_file f;
    pending_file pending;
    // The temporary file belongs in the same folder as the final one, so a missing folder already
    // shows at creation, not first at the rename.
    EXPECT_FALSE(out_create(f, dir.file("missing/f.ppm").c_str(), pending));
    EXPECT_EQ(f.error, ENOENT);
    EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{});
}

TEST(OutFile, DiscardAndDestructionRemoveTheTemporaryFile)
{
    scratch_dir dir;
    const std::string path = dir.file("f.ppm");
    {
        // The inner scope ends the life of the pending record before the last check of the folder.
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
    // Each function returns 1 if the failure was noticed, which is the status expected below.
    const std::function<int(out_file&)> writes[] = {
        [&](out_file& f) {
            // 5000 bytes pass the limit of 4096 by 904, but they may sit in the buffer, so the
            // flush is what must report the failure.
            out_write(f, block.data(), 5000);
            return out_flush(f) ? 0 : 1;
        },
        [&](out_file& f) {
            // No flush here: the reason must already be recorded when out_write returns.
            out_write(f, block.data(), block.size());
            return f.error == 0 ? 0 : 1;
        },
        [&](out_file& f) {
            // Four bytes are far below the limit in number; it is their offset, 8192, that lies
            // past it.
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
                               // Starts at 4 to leave a gap that "head" fills at the end. Four
                               // bytes of "data" bring the position to 8 and the two reserved
                               // bytes to 10, with no out_flush before the positions are read.
                               out_seek(f, 4);
                               out_write(f, "data", 4);
                               EXPECT_EQ(out_tell(f), 8);
                               // Reserved room is filled in place and counts only once out_commit
                               // says how many bytes were used.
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
    // Kept to compare with the pointer after the second file: the handle must hold on to its
    // allocation.
    const uint8_t* buffer = f.buffer;
    ASSERT_NE(buffer, nullptr);
    write_pending(f, second, dir.file("b"), "second");
    EXPECT_EQ(f.buffer, buffer);
    // The first file is committed after the handle has moved on to another, so the pending record
    // alone must be enough.
    ASSERT_EQ(pending_commit(first), 0);
    ASSERT_EQ(pending_commit(second), 0);
    EXPECT_EQ(read_file(dir.file("a")), bytes_of("first"));
    EXPECT_EQ(read_file(dir.file("b")), bytes_of("second"));
}

}  // namespace

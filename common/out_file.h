// Output files: a small owning handle with a large write buffer of its own,
// written under a temporary name and committed onto the final name by a
// rename.
//
// out_create makes a short hidden name ".zt<pid>-<n>.tmp" in the folder of
// the final name "<folder>/<name>", exclusively (a name already taken, by a
// file left from an earlier process of the same id for example, is passed
// over for the next n). The temporary name never grows with the final one,
// so every final name the file system accepts can be written. It never opens
// what sits at the final name,
// so a FIFO, device or symlink left there can neither block nor redirect the
// output (the rename replaces it). The writer fills the file through the
// buffer (out_write, or out_reserve then out_commit, which spares a copy per
// line); the caller closes it with out_close and then either renames it onto
// its final name with pending_commit or removes it with pending_discard. A
// caller that writes several files that belong together commits them only
// after every one of them was written and closed, so a final name only ever
// holds a complete file.
//
// Every open, write, seek and close is checked: out_file::error keeps the
// errno of the first one that failed, for the caller's report. After a
// failure nothing more reaches the file. Nothing here is shared between
// handles: threads may each write their own files at the same time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "common/sha256.h"

// The temporary files of a run that are neither renamed nor removed yet, so
// that whatever ends the process (a stop signal, a failure on another
// thread) can remove them first. Handles that carry a registry create,
// commit and discard their files under its lock; a caller that must commit
// several files as one (the files of a frame) holds the lock around the
// renames, and whoever ends the process takes the lock and keeps it, so no
// temporary file appears and no rename happens after the removal.
struct temp_registry {
    std::recursive_mutex lock;
    std::vector<std::string> paths;
    uint64_t next_serial = 0;  // n of the next temporary name
};

// Removes every registered temporary file (under the lock, which the caller
// may hold already).
void temp_registry_remove_all(temp_registry& registry);

struct out_file {
    int fd = -1;                // the open temporary file, -1 when closed
    uint8_t* buffer = nullptr;  // kept from file to file written through this handle
    size_t capacity = 0;
    size_t used = 0;       // bytes in the buffer not yet written
    int64_t position = 0;  // file offset where the buffered bytes go
    int error = 0;         // errno of the first failed operation, 0 while none failed
    // Whole-file mode (set before out_create): the buffer holds the whole
    // file from offset 0 and seeks move within it; out_close hands the
    // bytes to `hash` (when set) in file order and writes them at once. Used
    // when the run needs each file's digest from the bytes as written.
    bool whole = false;
    size_t whole_length = 0;  // bytes of the file held (whole-file mode)
    sha256_hasher* hash = nullptr;
    bool sync_on_close = true;          // fsync before closing; off only for scratch files
                                        // that need not survive a power cut (tests)
    temp_registry* registry = nullptr;  // where temporary files are recorded, if anywhere
    uint64_t temp_serial = 0;           // n of the next temporary name without a registry

    out_file() = default;
    out_file(const out_file&) = delete;
    out_file& operator=(const out_file&) = delete;
    ~out_file();  // closes an open file without reporting and frees the buffer
};

// A temporary file waiting to be renamed onto its final name. Empty paths
// when nothing is pending. Its destructor removes a temporary file that was
// neither committed nor discarded.
struct pending_file {
    std::string temp_path;
    std::string final_path;
    temp_registry* registry = nullptr;  // the registry the temporary file is recorded in

    pending_file() = default;
    pending_file(const pending_file&) = delete;
    pending_file& operator=(const pending_file&) = delete;
    pending_file(pending_file&& other) noexcept;
    pending_file& operator=(pending_file&& other) noexcept;
    ~pending_file();
};

// Temporary name number `serial` for `final_path`: ".zt<pid>-<serial>.tmp"
// in its folder.
std::string out_temp_path(const std::string& final_path, long pid, uint64_t serial);

// Creates the temporary file for `final_path` (mode 0666 less the umask) and
// records both names in `pending`. Returns false when that fails: f.error
// holds the reason and nothing was created.
bool out_create(out_file& f, const char* final_path, pending_file& pending);
// Writes all bytes (through the buffer).
void out_write(out_file& f, const void* data, size_t bytes);
// Room for `bytes` bytes at the end of the buffer; fill it, then call
// out_commit with the number of bytes used. Null when no buffer of that size
// can be allocated (the file is then failed with ENOMEM).
uint8_t* out_reserve(out_file& f, size_t bytes);
void out_commit(out_file& f, size_t bytes);
// Writes what is buffered; true while every operation so far succeeded.
bool out_flush(out_file& f);
// Seeks from the start (after writing what is buffered).
void out_seek(out_file& f, int64_t offset);
// Seeks to the end of the file and returns that position, -1 on failure.
int64_t out_seek_end(out_file& f);
// Current position (including buffered bytes), -1 when the file is not open.
int64_t out_tell(const out_file& f);
// Writes what is buffered, waits until the data is on the storage device
// (fsync, unless sync_on_close is off) and closes the file; true when every
// write, seek, the fsync and the close succeeded. The temporary file stays; the buffer stays with
// the handle for its next file.
bool out_close(out_file& f);

// Keeps the regular file at `final_path`, if there is one, under a second
// temporary name (a hard link) recorded in `kept` as pending onto
// `final_path`: pending_commit then puts it back after a replacement was
// renamed onto the name, pending_discard lets it go. False (and `kept`
// empty) when there is no regular file there or no link could be made.
bool out_keep_link(out_file& f, const char* final_path, pending_file& kept);

// Renames the temporary file onto the final name (replacing whatever is
// there, never opening it) and empties `pending`. Returns 0, or the errno of
// the failed rename, in which case the temporary file is still pending.
int pending_commit(pending_file& pending);
// Removes the temporary file, if any, and empties `pending`.
void pending_discard(pending_file& pending);

// Output files: a small owning handle with a large write buffer of its own,
// written under a temporary name and committed onto the final name by a
// rename.
//
// out_create makes ".<name>.<pid>.tmp" in the folder of the final name
// "<folder>/<name>", exclusively: it never opens what sits at the final name,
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
#include <string>

#include "common/sha256.h"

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
    bool sync_on_close = true;  // fsync before closing; off only for scratch files
                                // that need not survive a power cut (tests)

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

    pending_file() = default;
    pending_file(const pending_file&) = delete;
    pending_file& operator=(const pending_file&) = delete;
    pending_file(pending_file&& other) noexcept;
    pending_file& operator=(pending_file&& other) noexcept;
    ~pending_file();
};

// The temporary name of `final_path`: ".<name>.<pid>.tmp" in its folder.
std::string out_temp_path(const std::string& final_path, long pid);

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

// Renames the temporary file onto the final name (replacing whatever is
// there, never opening it) and empties `pending`. Returns 0, or the errno of
// the failed rename, in which case the temporary file is still pending.
int pending_commit(pending_file& pending);
// Removes the temporary file, if any, and empties `pending`.
void pending_discard(pending_file& pending);

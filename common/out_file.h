// A small owning handle for an output file, with a large write buffer of
// its own and write-error tracking: every write, seek and the close are
// checked, so a writer can report a lost frame instead of ending with
// status 0.
//
// Writers either hand over bytes (out_write) or pack straight into the
// buffer (out_reserve, then out_commit), which spares a copy per line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct out_file {
    std::FILE* fp = nullptr;   // unbuffered stream; all buffering is ours
    uint8_t* buffer = nullptr;
    size_t capacity = 0;
    size_t used = 0;           // bytes in the buffer not yet written
    bool failed = false;       // any write or seek failed

    out_file() = default;
    out_file(const out_file&) = delete;
    out_file& operator=(const out_file&) = delete;
    ~out_file();  // closes without reporting (error paths)
};

// Opens for binary writing with `mode` ("wb", "ab", ...). Returns false when
// the open fails.
bool out_open(out_file& f, const char* path, const char* mode);
// Writes all bytes (through the buffer); records a failure.
void out_write(out_file& f, const void* data, size_t bytes);
// Room for `bytes` bytes at the end of the buffer; fill it, then call
// out_commit with the number of bytes used.
uint8_t* out_reserve(out_file& f, size_t bytes);
void out_commit(out_file& f, size_t bytes);
// Writes what is buffered; records a failure.
void out_flush(out_file& f);
// Seeks from the start (after writing what is buffered); records a failure.
void out_seek(out_file& f, int64_t offset);
// Seeks to the end of the file and returns that position, -1 on failure.
int64_t out_seek_end(out_file& f);
// Current position, -1 on failure.
int64_t out_tell(out_file& f);
// Closes; returns true when every write, seek and the close succeeded.
bool out_close(out_file& f);

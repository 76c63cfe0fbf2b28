// A small owning handle for an output file with a buffer of its own, and
// write-error tracking: every write, seek and the close are checked, so a
// writer can report a lost frame instead of ending with status 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct out_file {
    std::FILE* fp = nullptr;
    char* buffer = nullptr;   // given to setvbuf; released after fclose
    bool failed = false;      // any write or seek failed

    out_file() = default;
    out_file(const out_file&) = delete;
    out_file& operator=(const out_file&) = delete;
    ~out_file();  // closes without reporting (error paths)
};

// Opens for binary writing with `mode` ("wb", "ab", ...) and a stdio buffer
// of `buffer_bytes` (0 keeps the library's). Returns false when the open fails.
bool out_open(out_file& f, const char* path, const char* mode, size_t buffer_bytes = 1u << 20);
// Writes all bytes; records a failure.
void out_write(out_file& f, const void* data, size_t bytes);
// Seeks from the start; records a failure.
void out_seek(out_file& f, int64_t offset);
// Current position, -1 on failure.
int64_t out_tell(out_file& f);
// Closes; returns true when every write, seek and the close succeeded.
bool out_close(out_file& f);

#include "common/out_file.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t default_capacity = size_t{4} << 20;

// One buffer is kept between files: a thread writes one file at a time, and
// reusing the buffer spares mapping and faulting in megabytes per frame.
// Each thread keeps its own, so that files written at the same time on
// several threads never share a buffer.
thread_local uint8_t* spare_buffer = nullptr;
thread_local size_t spare_capacity = 0;

void release_buffer(out_file& f)
{
    if (f.buffer == nullptr) return;
    if (spare_buffer == nullptr) {
        spare_buffer = f.buffer;
        spare_capacity = f.capacity;
    } else {
        std::free(f.buffer);
    }
    f.buffer = nullptr;
    f.capacity = 0;
    f.used = 0;
}

bool ensure_buffer(out_file& f, size_t bytes)
{
    if (f.buffer != nullptr && f.capacity >= bytes) return true;
    size_t want = bytes > default_capacity ? bytes : default_capacity;
    if (f.buffer == nullptr && spare_buffer != nullptr && spare_capacity >= want) {
        f.buffer = spare_buffer;
        f.capacity = spare_capacity;
        spare_buffer = nullptr;
        spare_capacity = 0;
        return true;
    }
    auto* grown = static_cast<uint8_t*>(std::realloc(f.buffer, want));
    if (grown == nullptr) return false;
    f.buffer = grown;
    f.capacity = want;
    return true;
}

}  // namespace

out_file::~out_file()
{
    if (fp != nullptr) std::fclose(fp);
    release_buffer(*this);
}

bool out_open(out_file& f, const char* path, const char* mode)
{
    f.fp = std::fopen(path, mode);
    if (f.fp == nullptr) return false;
    std::setvbuf(f.fp, nullptr, _IONBF, 0);
    f.failed = false;
    f.used = 0;
    return true;
}

void out_flush(out_file& f)
{
    if (f.used == 0) return;
    if (f.fp == nullptr || std::fwrite(f.buffer, 1, f.used, f.fp) != f.used) f.failed = true;
    f.used = 0;
}

void out_write(out_file& f, const void* data, size_t bytes)
{
    if (bytes == 0) return;
    if (f.fp == nullptr) {
        f.failed = true;
        return;
    }
    if (f.used + bytes > f.capacity) out_flush(f);
    if (bytes >= default_capacity) {
        // Large blocks go to the file directly.
        if (std::fwrite(data, 1, bytes, f.fp) != bytes) f.failed = true;
        return;
    }
    if (!ensure_buffer(f, bytes)) {
        if (std::fwrite(data, 1, bytes, f.fp) != bytes) f.failed = true;
        return;
    }
    std::memcpy(f.buffer + f.used, data, bytes);
    f.used += bytes;
}

uint8_t* out_reserve(out_file& f, size_t bytes)
{
    if (f.used + bytes > f.capacity) out_flush(f);
    if (!ensure_buffer(f, f.used + bytes)) {
        // Without memory for a buffer there is nowhere to pack: count the
        // file as failed and hand out a scratch area that is never written.
        static uint8_t scratch[1 << 16];
        f.failed = true;
        return bytes <= sizeof scratch ? scratch : nullptr;
    }
    return f.buffer + f.used;
}

void out_commit(out_file& f, size_t bytes)
{
    if (f.buffer == nullptr || f.used + bytes > f.capacity) return;
    f.used += bytes;
}

void out_seek(out_file& f, int64_t offset)
{
    out_flush(f);
    if (f.fp == nullptr || std::fseek(f.fp, static_cast<long>(offset), SEEK_SET) != 0) f.failed = true;
}

int64_t out_seek_end(out_file& f)
{
    out_flush(f);
    if (f.fp == nullptr || std::fseek(f.fp, 0, SEEK_END) != 0) {
        f.failed = true;
        return -1;
    }
    return out_tell(f);
}

int64_t out_tell(out_file& f)
{
    if (f.fp == nullptr) return -1;
    long pos = std::ftell(f.fp);
    if (pos < 0) {
        f.failed = true;
        return -1;
    }
    return pos + static_cast<int64_t>(f.used);
}

bool out_close(out_file& f)
{
    out_flush(f);
    bool ok = !f.failed;
    if (f.fp != nullptr) {
        if (std::ferror(f.fp)) ok = false;
        if (std::fclose(f.fp) != 0) ok = false;
        f.fp = nullptr;
    }
    release_buffer(f);
    return ok;
}

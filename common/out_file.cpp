#include "common/out_file.h"

#include <cstdlib>

out_file::~out_file()
{
    if (fp != nullptr) std::fclose(fp);
    std::free(buffer);
}

bool out_open(out_file& f, const char* path, const char* mode, size_t buffer_bytes)
{
    f.fp = std::fopen(path, mode);
    if (f.fp == nullptr) return false;
    f.failed = false;
    if (buffer_bytes > 0) {
        // setvbuf ignores the size unless it is also given the buffer.
        f.buffer = static_cast<char*>(std::malloc(buffer_bytes));
        if (f.buffer != nullptr) std::setvbuf(f.fp, f.buffer, _IOFBF, buffer_bytes);
    }
    return true;
}

void out_write(out_file& f, const void* data, size_t bytes)
{
    if (bytes == 0 || f.fp == nullptr) return;
    if (std::fwrite(data, 1, bytes, f.fp) != bytes) f.failed = true;
}

void out_seek(out_file& f, int64_t offset)
{
    if (f.fp == nullptr || std::fseek(f.fp, static_cast<long>(offset), SEEK_SET) != 0) f.failed = true;
}

int64_t out_tell(out_file& f)
{
    if (f.fp == nullptr) return -1;
    long pos = std::ftell(f.fp);
    if (pos < 0) f.failed = true;
    return pos;
}

bool out_close(out_file& f)
{
    bool ok = !f.failed;
    if (f.fp != nullptr) {
        if (std::fflush(f.fp) != 0) ok = false;
        if (std::ferror(f.fp)) ok = false;
        if (std::fclose(f.fp) != 0) ok = false;
        f.fp = nullptr;
    }
    std::free(f.buffer);
    f.buffer = nullptr;
    return ok;
}

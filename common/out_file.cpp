#include "common/out_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace {

// Small enough to stay in a core's cache while a writer fills it and the
// kernel copies it out: a larger buffer makes each byte travel through
// memory once more, which costs more than the extra write calls.
constexpr size_t default_capacity = size_t{256} << 10;

void fail(out_file& f, int error)
{
    if (f.error == 0) f.error = error != 0 ? error : EIO;
}

bool ensure_buffer(out_file& f, size_t bytes)
{
    if (f.buffer != nullptr && f.capacity >= bytes) return true;
    size_t want = bytes > default_capacity ? bytes : default_capacity;
    auto* grown = static_cast<uint8_t*>(std::realloc(f.buffer, want));
    if (grown == nullptr) return false;
    f.buffer = grown;
    f.capacity = want;
    return true;
}

// Hands all bytes to the file, however many write calls that takes. After a
// failure nothing more is written.
void write_all(out_file& f, const uint8_t* data, size_t bytes)
{
    if (f.error != 0) return;
    if (f.fd < 0) {
        fail(f, EBADF);
        return;
    }
    while (bytes > 0) {
        ssize_t n = ::write(f.fd, data, bytes);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(f, errno);
            return;
        }
        if (n == 0) {
            fail(f, EIO);
            return;
        }
        data += n;
        bytes -= static_cast<size_t>(n);
        f.position += n;
    }
}

void close_quietly(out_file& f)
{
    if (f.fd >= 0) ::close(f.fd);
    f.fd = -1;
}

// Takes the registry's lock when there is a registry.
std::unique_lock<std::recursive_mutex> hold(temp_registry* registry)
{
    if (registry == nullptr) return {};
    return std::unique_lock<std::recursive_mutex>(registry->lock);
}

void forget(temp_registry* registry, const std::string& path)
{
    if (registry == nullptr) return;
    std::vector<std::string>& paths = registry->paths;
    for (size_t i = 0; i < paths.size(); ++i) {
        if (paths[i] == path) {
            paths[i].swap(paths.back());
            paths.pop_back();
            return;
        }
    }
}

// Names passed over because they exist already, before creation gives up.
constexpr int max_taken_names = 1000;

}  // namespace

void temp_registry_remove_all(temp_registry& registry)
{
    std::lock_guard<std::recursive_mutex> held(registry.lock);
    for (const std::string& path : registry.paths) ::unlink(path.c_str());
    registry.paths.clear();
}

out_file::~out_file()
{
    close_quietly(*this);
    std::free(buffer);
}

pending_file::pending_file(pending_file&& other) noexcept
    : temp_path(std::move(other.temp_path)), final_path(std::move(other.final_path)),
      registry(other.registry)
{
    other.temp_path.clear();
    other.final_path.clear();
}

pending_file& pending_file::operator=(pending_file&& other) noexcept
{
    if (this != &other) {
        pending_discard(*this);
        temp_path = std::move(other.temp_path);
        final_path = std::move(other.final_path);
        registry = other.registry;
        other.temp_path.clear();
        other.final_path.clear();
    }
    return *this;
}

pending_file::~pending_file() { pending_discard(*this); }

std::string out_temp_path(const std::string& final_path, long pid, uint64_t serial)
{
    const size_t slash = final_path.rfind('/');
    const size_t name_at = slash == std::string::npos ? 0 : slash + 1;
    return final_path.substr(0, name_at) + ".zt" + std::to_string(pid) + "-" +
           std::to_string(serial) + ".tmp";
}

bool out_create(out_file& f, const char* final_path, pending_file& pending)
{
    pending_discard(pending);
    close_quietly(f);
    f.used = 0;
    f.position = 0;
    f.error = 0;
    f.whole_length = 0;

    temp_registry* const registry = f.registry;
    const long pid = static_cast<long>(::getpid());
    std::unique_lock<std::recursive_mutex> held = hold(registry);
    // Exclusive creation: an existing entry of that name (a file, a symlink,
    // anything) is never opened or followed; the next name is tried.
    std::string temp;
    int fd = -1;
    for (int tries = 0; fd < 0 && tries < max_taken_names; ++tries) {
        uint64_t& serial = registry != nullptr ? registry->next_serial : f.temp_serial;
        temp = out_temp_path(final_path, pid, serial++);
        do {
            fd = ::open(temp.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        fail(f, errno);
        return false;
    }
    if (registry != nullptr) {
        try {
            registry->paths.push_back(temp);
        } catch (const std::bad_alloc&) {
            ::close(fd);
            ::unlink(temp.c_str());
            throw;
        }
    }
    f.fd = fd;
    pending.temp_path = std::move(temp);
    pending.final_path = final_path;
    pending.registry = registry;
    return true;
}

bool out_keep_link(out_file& f, const char* final_path, pending_file& kept)
{
    pending_discard(kept);
    struct stat st {};
    if (::lstat(final_path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    temp_registry* const registry = f.registry;
    const long pid = static_cast<long>(::getpid());
    std::unique_lock<std::recursive_mutex> held = hold(registry);
    for (int tries = 0; tries < max_taken_names; ++tries) {
        uint64_t& serial = registry != nullptr ? registry->next_serial : f.temp_serial;
        std::string temp = out_temp_path(final_path, pid, serial++);
        if (::link(final_path, temp.c_str()) != 0) {
            if (errno == EEXIST) continue;
            return false;
        }
        if (registry != nullptr) {
            try {
                registry->paths.push_back(temp);
            } catch (const std::bad_alloc&) {
                ::unlink(temp.c_str());
                throw;
            }
        }
        kept.temp_path = std::move(temp);
        kept.final_path = final_path;
        kept.registry = registry;
        return true;
    }
    return false;
}

// Whole-file mode: room for the file up to `end` bytes; bytes between the
// held length and a seek target read as zero, as a hole in a file would.
bool whole_room(out_file& f, size_t end)
{
    if (end > f.capacity) {
        size_t want = f.capacity > 0 ? f.capacity : default_capacity;
        while (want < end) want *= 2;
        auto* grown = static_cast<uint8_t*>(std::realloc(f.buffer, want));
        if (grown == nullptr) {
            fail(f, ENOMEM);
            return false;
        }
        f.buffer = grown;
        f.capacity = want;
    }
    if (f.used > f.whole_length) {
        std::memset(f.buffer + f.whole_length, 0, f.used - f.whole_length);
        f.whole_length = f.used;
    }
    return true;
}

bool out_flush(out_file& f)
{
    if (f.whole) return f.error == 0;
    if (f.used > 0) {
        write_all(f, f.buffer, f.used);
        f.used = 0;
    }
    return f.error == 0;
}

void out_write(out_file& f, const void* data, size_t bytes)
{
    if (bytes == 0) return;
    const auto* src = static_cast<const uint8_t*>(data);
    if (f.whole) {
        if (f.error != 0 || !whole_room(f, f.used + bytes)) return;
        std::memcpy(f.buffer + f.used, src, bytes);
        f.used += bytes;
        if (f.used > f.whole_length) f.whole_length = f.used;
        return;
    }
    if (f.used + bytes > f.capacity) out_flush(f);
    if (bytes >= default_capacity || !ensure_buffer(f, bytes)) {
        // Large blocks (and any block when no buffer can be had) go to the
        // file directly.
        out_flush(f);
        write_all(f, src, bytes);
        return;
    }
    std::memcpy(f.buffer + f.used, src, bytes);
    f.used += bytes;
}

uint8_t* out_reserve(out_file& f, size_t bytes)
{
    if (f.whole) return whole_room(f, f.used + bytes) ? f.buffer + f.used : nullptr;
    if (f.used + bytes > f.capacity) out_flush(f);
    if (!ensure_buffer(f, f.used + bytes)) {
        fail(f, ENOMEM);
        return nullptr;
    }
    return f.buffer + f.used;
}

void out_commit(out_file& f, size_t bytes)
{
    if (f.buffer == nullptr || f.used + bytes > f.capacity) return;
    f.used += bytes;
    if (f.whole && f.used > f.whole_length) f.whole_length = f.used;
}

void out_seek(out_file& f, int64_t offset)
{
    if (f.whole) {
        if (offset < 0) {
            fail(f, EINVAL);
            return;
        }
        f.used = static_cast<size_t>(offset);
        return;
    }
    out_flush(f);
    if (f.error != 0) return;
    if (f.fd < 0) {
        fail(f, EBADF);
        return;
    }
    off_t at = ::lseek(f.fd, static_cast<off_t>(offset), SEEK_SET);
    if (at < 0) {
        fail(f, errno);
        return;
    }
    f.position = at;
}

int64_t out_seek_end(out_file& f)
{
    if (f.whole) {
        if (f.error != 0) return -1;
        f.used = f.whole_length;
        return static_cast<int64_t>(f.used);
    }
    out_flush(f);
    if (f.error != 0) return -1;
    if (f.fd < 0) {
        fail(f, EBADF);
        return -1;
    }
    off_t at = ::lseek(f.fd, 0, SEEK_END);
    if (at < 0) {
        fail(f, errno);
        return -1;
    }
    f.position = at;
    return at;
}

int64_t out_tell(const out_file& f)
{
    if (f.fd < 0) return -1;
    return f.position + static_cast<int64_t>(f.used);
}

bool out_close(out_file& f)
{
    if (f.whole) {
        // A seek past the end that nothing followed leaves no bytes, as a
        // file would not grow either.
        if (f.error == 0 && f.hash != nullptr) sha256_update(*f.hash, f.buffer, f.whole_length);
        if (f.whole_length > 0) write_all(f, f.buffer, f.whole_length);
        f.used = 0;
        f.whole_length = 0;
    }
    out_flush(f);
    // The data reaches the storage device before the file can be renamed onto
    // its final name, so that after a power cut that name never holds a file
    // whose data was lost. A write error that only shows at writeback shows
    // here too.
    if (f.fd >= 0 && f.error == 0 && f.sync_on_close) {
        int rc;
        do {
            rc = ::fsync(f.fd);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) fail(f, errno);
    }
    if (f.fd >= 0) {
        // The descriptor is released whatever close reports; EINTR is not
        // retried, as on Linux the file is closed by then.
        if (::close(f.fd) != 0) fail(f, errno);
        f.fd = -1;
    } else {
        fail(f, EBADF);
    }
    f.used = 0;
    return f.error == 0;
}

int pending_commit(pending_file& pending)
{
    if (pending.temp_path.empty()) return ENOENT;
    std::unique_lock<std::recursive_mutex> held = hold(pending.registry);
    if (std::rename(pending.temp_path.c_str(), pending.final_path.c_str()) != 0) {
        return errno != 0 ? errno : EIO;
    }
    forget(pending.registry, pending.temp_path);
    pending.temp_path.clear();
    pending.final_path.clear();
    return 0;
}

void pending_discard(pending_file& pending)
{
    if (!pending.temp_path.empty()) {
        std::unique_lock<std::recursive_mutex> held = hold(pending.registry);
        ::unlink(pending.temp_path.c_str());
        forget(pending.registry, pending.temp_path);
    }
    pending.temp_path.clear();
    pending.final_path.clear();
}

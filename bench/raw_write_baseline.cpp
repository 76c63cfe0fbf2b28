// Raw-write baseline of the benchmark: the cost of putting a run's files on
// the disk and nothing else.
//
// Writes files of given sizes from one prefilled buffer, the way zentrova's
// output files reach the disk: one file per frame, opened under a temporary
// name as an unbuffered stream, written in chunks of the output buffer's
// size, closed, then renamed to its final name.
//
// Usage: raw_write_baseline [-j WRITERS] DIR CHUNK_BYTES COUNTxBYTES...
//   e.g. raw_write_baseline /dev/shm/b 262144 60x8294400
// With -j, WRITERS threads share the files (file i goes to thread
// i mod WRITERS): what the machine gains from writing several files at once
// is the most that several workers of zentrova can gain on a job that is
// all writing.
// Exit status 0 on success, 1 on a failed write, 2 on bad arguments.

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

struct file_group {
    uint64_t count = 0;
    uint64_t bytes = 0;
};

bool parse_number(std::string_view text, uint64_t& value)
{
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end;
}

bool parse_group(std::string_view text, file_group& group)
{
    size_t x = text.find('x');
    if (x == std::string_view::npos) return false;
    return parse_number(text.substr(0, x), group.count) &&
           parse_number(text.substr(x + 1), group.bytes);
}

// Writes one file of `bytes` bytes in chunks of at most buffer.size() bytes
// under `temp_path`, closes it and renames it to `final_path`.
bool write_file(const std::string& temp_path, const std::string& final_path,
                const std::vector<unsigned char>& buffer, uint64_t bytes)
{
    std::FILE* fp = std::fopen(temp_path.c_str(), "wb");
    if (fp == nullptr) return false;
    std::setvbuf(fp, nullptr, _IONBF, 0);
    bool ok = true;
    while (bytes > 0 && ok) {
        size_t n = bytes < buffer.size() ? static_cast<size_t>(bytes) : buffer.size();
        ok = std::fwrite(buffer.data(), 1, n, fp) == n;
        bytes -= n;
    }
    if (std::fclose(fp) != 0) ok = false;
    return ok && std::rename(temp_path.c_str(), final_path.c_str()) == 0;
}

}  // namespace

// The files of every group, numbered in order, as (index, bytes).
struct file_job {
    uint64_t index;
    uint64_t bytes;
};

// Writes the jobs j with j % writers == writer; false after a failure
// (reported on the standard error stream).
bool write_share(const std::string& dir, const std::vector<file_job>& jobs,
                 const std::vector<unsigned char>& buffer, uint64_t writers, uint64_t writer)
{
    for (uint64_t j = writer; j < jobs.size(); j += writers) {
        char name[64];
        std::snprintf(name, sizeof name, "/raw_%06llu.bin",
                      static_cast<unsigned long long>(jobs[j].index));
        const std::string final_path = dir + name;
        if (!write_file(final_path + ".tmp", final_path, buffer, jobs[j].bytes)) {
            std::fprintf(stderr, "cannot write %s: %s\n", final_path.c_str(), std::strerror(errno));
            return false;
        }
    }
    return true;
}

int main(int argc, char** argv)
{
    uint64_t writers = 1;
    int first = 1;
    if (argc > 2 && std::string_view(argv[1]) == "-j") {
        if (!parse_number(argv[2], writers) || writers == 0 || writers > 256) {
            std::fprintf(stderr, "bad writer count '%s'\n", argv[2]);
            return 2;
        }
        first = 3;
    }
    if (argc - first < 3) {
        std::fprintf(stderr,
                     "usage: raw_write_baseline [-j WRITERS] DIR CHUNK_BYTES COUNTxBYTES...\n");
        return 2;
    }
    const std::string dir = argv[first];
    uint64_t chunk = 0;
    if (!parse_number(argv[first + 1], chunk) || chunk == 0) {
        std::fprintf(stderr, "bad chunk size '%s'\n", argv[first + 1]);
        return 2;
    }
    std::vector<file_job> jobs;
    for (int i = first + 2; i < argc; ++i) {
        file_group group;
        if (!parse_group(argv[i], group)) {
            std::fprintf(stderr, "bad file group '%s' (want COUNTxBYTES)\n", argv[i]);
            return 2;
        }
        for (uint64_t k = 0; k < group.count; ++k) jobs.push_back({jobs.size(), group.bytes});
    }

    // Prefilled, so every page of the buffer is resident before the first write.
    std::vector<unsigned char> buffer(static_cast<size_t>(chunk));
    for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<unsigned char>(i * 31 + 7);

    std::vector<char> ok(static_cast<size_t>(writers), 1);
    std::vector<std::thread> threads;
    for (uint64_t w = 1; w < writers; ++w)
        threads.emplace_back([&, w] { ok[w] = write_share(dir, jobs, buffer, writers, w); });
    ok[0] = write_share(dir, jobs, buffer, writers, 0);
    for (std::thread& t : threads) t.join();
    for (char good : ok)
        if (!good) return 1;
    return 0;
}

// word_fifo: hand-computed words for both put directions, overflow and
// underflow (message on stdout, status 1), the ring wrap, and a random
// comparison against a one-bit-at-a-time model of the stated addressing.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "dpx/word_fifo.h"
#include "tests/support/params.h"

namespace {

struct put_op {
    uint32_t value;
    int32_t n;
};

enum class direction { msb, lsb };

void put(word_fifo* f, direction d, uint32_t value, int32_t n)
{
    if (d == direction::msb) fifo_put_msb(f, value, n);
    else fifo_put_lsb(f, value, n);
}

struct word_case {
    const char* name;
    direction dir;
    std::vector<put_op> puts;
    uint32_t word;
};

void PrintTo(const word_case& c, std::ostream* os) { *os << c.name; }

class FifoWord : public ::testing::TestWithParam<word_case> {};

TEST_P(FifoWord, PutsMakeTheWord)
{
    const word_case& c = GetParam();
    word_fifo f;
    fifo_init(&f, 64);
    for (const put_op& op : c.puts) put(&f, c.dir, op.value, op.n);
    ASSERT_EQ(f.fullness, 32);
    EXPECT_EQ(fifo_get_word(&f), c.word);
    EXPECT_EQ(f.fullness, 0);
    std::free(f.data);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FifoWord,
    ::testing::Values(
        // 0000000001 0000000010 0000000011 00
        word_case{"ten_bit_msb", direction::msb, {{1, 10}, {2, 10}, {3, 10}, {0, 2}}, 0x0040200Cu},
        // 1 | 2 << 10 | 3 << 20
        word_case{"ten_bit_lsb", direction::lsb, {{1, 10}, {2, 10}, {3, 10}, {0, 2}}, 0x00300801u},
        word_case{"one_bit_msb", direction::msb, {{1, 1}, {0, 31}}, 0x80000000u},
        word_case{"one_bit_lsb", direction::lsb, {{1, 1}, {0, 31}}, 0x00000001u},
        // Only the n low bits of the value are taken.
        word_case{
            "high_bits_ignored_msb", direction::msb, {{0xFFFFFC01u, 10}, {0, 22}}, 0x00400000u},
        word_case{
            "high_bits_ignored_lsb", direction::lsb, {{0xFFFFFC01u, 10}, {0, 22}}, 0x00000001u},
        word_case{"whole_word_msb", direction::msb, {{0x89ABCDEFu, 32}}, 0x89ABCDEFu},
        word_case{"whole_word_lsb", direction::lsb, {{0x89ABCDEFu, 32}}, 0x89ABCDEFu},
        // 12-bit halves: 0xABC << 4 in the low half, 0x123 << 4 in the high half.
        word_case{"twelve_bit_lsb",
                  direction::lsb,
                  {{0, 4}, {0xABC, 12}, {0, 4}, {0x123, 12}},
                  0x1230ABC0u},
        word_case{"twelve_bit_msb",
                  direction::msb,
                  {{0xABC, 12}, {0, 4}, {0x123, 12}, {0, 4}},
                  0xABC01230u},
        // Zero-width puts change nothing.
        word_case{
            "zero_width_puts", direction::lsb, {{7, 0}, {0xFF, 8}, {7, 0}, {0, 24}}, 0x000000FFu}),
    row_name{});

// Runs `body` in a child process with its stdout captured.
struct child_result {
    int status;
    std::string out;
};

child_result run_in_child(const std::function<void()>& body)
{
    int fds[2];
    if (pipe(fds) != 0) return {-1, ""};
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], 1);
        close(fds[1]);
        body();
        std::fflush(stdout);
        _exit(99);  // the body was expected to end the process
    }
    close(fds[1]);
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, out};
}

TEST(FifoLimits, HoldsExactly512Bits)
{
    for (direction d : {direction::msb, direction::lsb}) {
        word_fifo f;
        fifo_init(&f, 64);
        EXPECT_EQ(f.size_bits, 512);
        for (int i = 0; i < 16; ++i) put(&f, d, 0xFFFFFFFFu, 32);
        EXPECT_EQ(f.fullness, 512);
        std::free(f.data);
    }
}

TEST(FifoLimits, OneBitMoreIsAnOverflow)
{
    for (direction d : {direction::msb, direction::lsb}) {
        child_result r = run_in_child([d] {
            word_fifo f;
            fifo_init(&f, 64);
            for (int i = 0; i < 16; ++i) put(&f, d, 0, 32);
            put(&f, d, 1, 1);
        });
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "FIFO overflow!\n");
    }
}

TEST(FifoLimits, GettingFrom31BitsIsAnUnderflow)
{
    child_result r = run_in_child([] {
        word_fifo f;
        fifo_init(&f, 64);
        fifo_put_msb(&f, 0, 31);
        fifo_get_word(&f);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "FIFO underflow!\n");
}

TEST(FifoLimits, UnderflowOnEmptyFifo)
{
    child_result r = run_in_child([] {
        word_fifo f;
        fifo_init(&f, 64);
        fifo_get_word(&f);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "FIFO underflow!\n");
}

TEST(FifoRing, InitialState)
{
    word_fifo f;
    fifo_init(&f, 64);
    EXPECT_NE(f.data, nullptr);
    EXPECT_EQ(f.size_bits, 512);
    EXPECT_EQ(f.fullness, 0);
    EXPECT_EQ(f.read_pos, 0);
    EXPECT_EQ(f.write_pos, 0);
    std::free(f.data);
}

// A word whose bits come from both puts has bits that no put wrote:
// fifo_put_lsb of 4 bits writes bits 0..3, fifo_put_msb of 28 bits then
// writes bits 27..0 again, and bits 28..31 are left as the buffer was
// made. They must read as 0, never as what the memory held before.
TEST(FifoRing, BitsNoPutWroteReadAsZero)
{
    auto mixed_word = [](word_fifo* f) {
        fifo_put_lsb(f, 0, 4);
        fifo_put_msb(f, 0, 28);
        return fifo_get_word(f);
    };
    for (int run = 0; run < 8; ++run) {
        word_fifo f;
        fifo_init(&f, 4);
        EXPECT_EQ(mixed_word(&f), 0u) << "run " << run;
        EXPECT_EQ(mixed_word(&f), 0u) << "run " << run;
        std::free(f.data);
    }

    // A block of the FIFO's size filled with ones and released is handed
    // back by the next allocation of that size. The allocator keeps its
    // free-list links in the first 16 bytes, so the ones show from the
    // fifth word on; every word of the ring is taken twice.
    void* stale = std::malloc(24);
    ASSERT_NE(stale, nullptr);
    std::memset(stale, 0xFF, 24);
    asm volatile("" : : "r"(stale) : "memory");  // keep the fill and the release
    std::free(stale);
    word_fifo f;
    fifo_init(&f, 24);
    for (int w = 0; w < 12; ++w) EXPECT_EQ(mixed_word(&f), 0u) << "word " << w;
    std::free(f.data);
}

TEST(FifoRing, SeventeenthWordReusesTheStart)
{
    for (direction d : {direction::msb, direction::lsb}) {
        word_fifo f;
        fifo_init(&f, 64);
        // 10-bit datums and fill as a writer puts them; 16 words pass through.
        for (int w = 0; w < 16; ++w) {
            put(&f, d, 1, 10);
            put(&f, d, 2, 10);
            put(&f, d, 3, 10);
            put(&f, d, 0, 2);
            EXPECT_EQ(fifo_get_word(&f), d == direction::msb ? 0x0040200Cu : 0x00300801u) << w;
        }
        EXPECT_EQ(f.read_pos, 0);
        EXPECT_EQ(f.write_pos, 0);
        EXPECT_EQ(f.fullness, 0);
        put(&f, d, 1, 10);
        put(&f, d, 2, 10);
        put(&f, d, 3, 10);
        put(&f, d, 0, 2);
        EXPECT_EQ(f.write_pos, 32);
        EXPECT_EQ(fifo_get_word(&f), d == direction::msb ? 0x0040200Cu : 0x00300801u);
        EXPECT_EQ(f.read_pos, 32);
        std::free(f.data);
    }
}

TEST(FifoRing, DatumSplitAcrossTheWrap)
{
    // 500 bits, drain 15 words (480), then a 24-bit datum that crosses
    // position 512 back to 0.
    for (direction d : {direction::msb, direction::lsb}) {
        word_fifo f;
        fifo_init(&f, 64);
        for (int i = 0; i < 15; ++i) put(&f, d, 0, 32);
        put(&f, d, 0, 20);
        for (int i = 0; i < 15; ++i) fifo_get_word(&f);
        put(&f, d, 0xABCDEF, 24);
        EXPECT_EQ(f.write_pos, 12);
        put(&f, d, 0, 20);
        // Bits 480..511: 20 zero bits, then the datum's first 12 bits put
        // (0xABC with msb, which puts bit 23 first; 0xDEF with lsb).
        const uint32_t w1 = fifo_get_word(&f);
        // Bits 0..31: the datum's last 12 bits, then 20 zero bits.
        const uint32_t w2 = fifo_get_word(&f);
        if (d == direction::msb) {
            EXPECT_EQ(w1, 0x00000ABCu);
            EXPECT_EQ(w2, 0xDEF00000u);
        } else {
            EXPECT_EQ(w1, 0xDEF00000u);
            EXPECT_EQ(w2, 0x00000ABCu);
        }
        std::free(f.data);
    }
}

// One bit at a time, straight from the stated addressing.
struct model_fifo {
    std::vector<uint8_t> data;
    int32_t size_bits = 0, fullness = 0, read_pos = 0, write_pos = 0;

    void put_msb(uint32_t v, int32_t n)
    {
        fullness += n;
        for (int32_t k = n - 1; k >= 0; --k) {
            const int32_t p = write_pos;
            set(p / 8, 7 - p % 8, (v >> k) & 1u);
            write_pos = (write_pos + 1) % size_bits;
        }
    }
    void put_lsb(uint32_t v, int32_t n)
    {
        fullness += n;
        for (int32_t k = 0; k < n; ++k) {
            const int32_t p = write_pos;
            set(4 * (p / 32) + 3 - (p / 8) % 4, p % 8, (v >> k) & 1u);
            write_pos = (write_pos + 1) % size_bits;
        }
    }
    uint32_t get()
    {
        uint32_t r = 0;
        for (int k = 0; k < 32; ++k) {
            const int32_t p = read_pos;
            r = (r << 1) | ((data[static_cast<size_t>(p / 8)] >> (7 - p % 8)) & 1u);
            read_pos = (read_pos + 1) % size_bits;
        }
        fullness -= 32;
        return r;
    }
    void set(int32_t byte, int32_t bit, uint32_t b)
    {
        uint8_t& x = data[static_cast<size_t>(byte)];
        x = static_cast<uint8_t>(b ? (x | (1u << bit)) : (x & ~(1u << bit)));
    }
};

TEST(FifoModel, RandomTrafficMatchesBitByBitModel)
{
    std::mt19937 rng(12345);
    for (int bytes : {64, 4, 8, 12, 5}) {  // 5: words not on 32-bit boundaries
        word_fifo f;
        fifo_init(&f, bytes);
        model_fifo m;
        m.size_bits = 8 * bytes;
        // The lsb addressing reaches the end of the last started 32-bit word.
        const int whole_words = (bytes + 3) / 4 * 4;
        m.data.resize(static_cast<size_t>(whole_words));
        // Untouched bits must keep whatever the buffer held.
        for (int i = 0; i < whole_words; ++i)
            f.data[i] = m.data[static_cast<size_t>(i)] = static_cast<uint8_t>(rng());
        for (int step = 0; step < 20000; ++step) {
            const int32_t room = f.size_bits - f.fullness;
            int32_t n = static_cast<int32_t>(rng() % 33u);
            if (n > room) n = room;
            const uint32_t v = static_cast<uint32_t>(rng());
            // Mixed directions on purpose: the addressing is defined per bit.
            if (rng() & 1u) {
                fifo_put_msb(&f, v, n);
                m.put_msb(v, n);
            } else {
                fifo_put_lsb(&f, v, n);
                m.put_lsb(v, n);
            }
            while (f.fullness >= 32 && (rng() % 3u) != 0)
                ASSERT_EQ(fifo_get_word(&f), m.get()) << step;
            ASSERT_EQ(f.fullness, m.fullness);
            ASSERT_EQ(f.read_pos, m.read_pos);
            ASSERT_EQ(f.write_pos, m.write_pos);
            ASSERT_EQ(0, std::memcmp(f.data, m.data.data(), static_cast<size_t>(whole_words)))
                << step;
        }
        std::free(f.data);
    }
}

}  // namespace

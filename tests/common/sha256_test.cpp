// Incremental SHA-256: the published test vectors, fed whole and in
// uneven pieces, and the digest taken only once.
#include "common/sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

struct vector_case {
    const char* name;
    std::string message;
    const char* digest;
};

void PrintTo(const vector_case& c, std::ostream* os) { *os << c.name; }

class sha256_vectors : public ::testing::TestWithParam<vector_case> {};

// The same digest whether the bytes come at once or in pieces of 1, 2, 3,
// ... bytes, as a writer hands them over.
TEST_P(sha256_vectors, whole_and_in_pieces)
{
    const vector_case& c = GetParam();
    sha256_hasher whole;
    sha256_update(whole, c.message.data(), c.message.size());
    EXPECT_EQ(sha256_hex_digest(whole), c.digest);

    sha256_hasher pieces;
    size_t at = 0;
    for (size_t n = 1; at < c.message.size(); ++n) {
        const size_t take = std::min(n, c.message.size() - at);
        sha256_update(pieces, c.message.data() + at, take);
        sha256_update(pieces, c.message.data() + at, 0);
        at += take;
    }
    EXPECT_EQ(sha256_hex_digest(pieces), c.digest);
}

INSTANTIATE_TEST_SUITE_P(
    published, sha256_vectors,
    ::testing::Values(
        vector_case{"abc", "abc",
                    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        vector_case{"empty", "",
                    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        vector_case{"two_blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
                    "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        vector_case{"million_a", std::string(1000000, 'a'),
                    "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"}),
    [](const ::testing::TestParamInfo<vector_case>& info) { return std::string(info.param.name); });

// A digest is taken once; bytes after it would be missing from it, so
// they spoil the hasher rather than start a new digest.
TEST(sha256_hasher, digest_is_taken_once)
{
    sha256_hasher h;
    sha256_update(h, "abc", 3);
    EXPECT_EQ(sha256_hex_digest(h).size(), 64u);
    EXPECT_EQ(sha256_hex_digest(h), "");
    EXPECT_TRUE(h.failed);

    sha256_hasher late;
    sha256_update(late, "ab", 2);
    EXPECT_FALSE(sha256_hex_digest(late).empty());
    sha256_update(late, "c", 1);
    EXPECT_TRUE(late.failed);
}

// A hasher moved mid-file (into a list of open files, say) carries on
// with the bytes it has seen.
TEST(sha256_hasher, move_carries_the_running_digest)
{
    sha256_hasher first;
    sha256_update(first, "a", 1);
    std::vector<sha256_hasher> open_files;
    open_files.push_back(std::move(first));
    open_files.emplace_back();  // may move the first again
    sha256_update(open_files[0], "bc", 2);
    EXPECT_EQ(sha256_hex_digest(open_files[0]),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256_hex_digest(first), "");  // the source holds nothing
}

}  // namespace

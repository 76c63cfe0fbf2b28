// The line cache: which lines share an entry, that an entry is packed once
// however many lines use it, that a line with the cells of the line before
// copies its bytes, that a carried-in state the bytes were not packed from
// gets a fresh packing, and that slots come back for reuse.
#include "writers/line_cache.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/run.h"

namespace {

// Row buffers stand for rows; only their addresses count as keys.
int32_t rows[6][4];

line_key key_of(std::initializer_list<int> row_numbers, uint64_t extra = 0)
{
    line_key k{};
    int i = 0;
    for (int r : row_numbers) k.rows[i++] = rows[r];
    k.extra = extra;
    return k;
}

struct emitted {
    std::vector<uint8_t> bytes;  // the file
    std::vector<int> packed;     // the lines pack() was called for
};

// Plans the keys, then emits every line (same_cells says which lines hold
// the cells of the line before): its bytes are the line's "content" byte,
// followed by the state it was packed from; packing adds `step` to the
// state.
emitted run_lines(line_cache& c, const std::vector<line_key>& keys, const std::vector<int>& content,
                  const std::vector<bool>& same_cells, uint64_t state = 0, uint64_t step = 0)
{
    const auto lines = static_cast<int32_t>(keys.size());
    line_cache_begin(c, lines, 2);
    for (int32_t l = 0; l < lines; ++l) line_cache_plan(c, l, keys[static_cast<size_t>(l)]);
    line_cache_end_plan(c);

    scratch_dir dir;
    const std::string path = dir.file("lines");
    emitted e;
    EXPECT_EQ(write_output(path,
                           [&](out_file& f) {
                               for (int32_t l = 0; l < lines; ++l) {
                                   const size_t n = line_cache_emit(
                                       c, f, l, state,
                                       [&](uint8_t* out, uint64_t& s) {
                                           e.packed.push_back(l);
                                           out[0] = static_cast<uint8_t>(
                                               content[static_cast<size_t>(l)]);
                                           out[1] = static_cast<uint8_t>(s);
                                           s += step;
                                           return out + 2;
                                       },
                                       [&] { return bool(same_cells[static_cast<size_t>(l)]); });
                                   EXPECT_EQ(n, 2u);
                               }
                               return 0;
                           }),
              0);
    e.bytes = read_file(path);
    return e;
}

TEST(LineCache, EachDistinctLineIsPackedOnce)
{
    line_cache c;
    // Lines 0, 2, 5 read rows (0, 1); line 4 holds the cells of line 3 in
    // rows of its own; line 1 is alone.
    const std::vector<line_key> keys = {key_of({0, 1}), key_of({2, 1}), key_of({0, 1}),
                                        key_of({3, 4}), key_of({5, 4}), key_of({0, 1})};
    const std::vector<int> content = {10, 20, 10, 30, 30, 10};
    const std::vector<bool> same = {false, false, false, false, true, false};
    const emitted e = run_lines(c, keys, content, same);
    EXPECT_EQ(e.packed, (std::vector<int>{0, 1, 3}));
    EXPECT_EQ(e.bytes, (std::vector<uint8_t>{10, 0, 20, 0, 10, 0, 30, 0, 30, 0, 10, 0}));
    ASSERT_EQ(c.entries.size(), 4u);
    EXPECT_EQ(c.entries[0].uses, 3);
    EXPECT_EQ(c.entries[1].uses, 1);
    EXPECT_EQ(c.entries[2].uses, 1);
    EXPECT_EQ(c.entries[3].uses, 1);
    // Only entry 0 needs a slot, given back after line 5.
    EXPECT_EQ(c.free_slots.size(), 1u);
    for (const line_entry& entry : c.entries) EXPECT_EQ(entry.slot, -1);
}

TEST(LineCache, KeysDifferingInExtraOrInOneRowAreDistinct)
{
    line_cache c;
    // Same rows, other extra; the same rows in another order.
    const std::vector<line_key> keys = {key_of({0, 1}, 0), key_of({0, 1}, 7), key_of({1, 0}, 7),
                                        key_of({0, 1}, 7)};
    const std::vector<int> content = {1, 2, 3, 2};
    const std::vector<bool> same = {false, false, false, false};
    const emitted e = run_lines(c, keys, content, same);
    EXPECT_EQ(e.packed, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(c.entries.size(), 3u);
}

TEST(LineCache, CellsOfTheLineBeforeAreCopiedOnlyFromTheSameState)
{
    line_cache c;
    // Lines 1 and 2 hold the cells of the line before. The packing adds 1 to
    // the state: line 1 starts from another state than line 0 did, so it is
    // packed; so is line 2.
    const std::vector<line_key> keys = {key_of({0}), key_of({1}), key_of({2})};
    const std::vector<bool> same = {false, true, true};
    EXPECT_EQ(run_lines(c, keys, {5, 5, 5}, same, 0, 1).packed, (std::vector<int>{0, 1, 2}));
    // With the state left alone, lines 1 and 2 are copies.
    const emitted e = run_lines(c, keys, {5, 5, 5}, same, 0, 0);
    EXPECT_EQ(e.packed, (std::vector<int>{0}));
    EXPECT_EQ(e.bytes, (std::vector<uint8_t>{5, 0, 5, 0, 5, 0}));
}

TEST(LineCache, AnotherStatePacksAfresh)
{
    line_cache c;
    // One key on every line: packed from state 5 on line 0, which leaves 6;
    // line 1 starts from 6, so its bytes are packed again (straight), and
    // line 2 from 7. Each line's bytes name the state they were packed from.
    const std::vector<line_key> keys = {key_of({0}), key_of({0}), key_of({0})};
    const emitted e = run_lines(c, keys, {4, 4, 4}, {false, false, false}, 5, 1);
    EXPECT_EQ(e.packed, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(e.bytes, (std::vector<uint8_t>{4, 5, 4, 6, 4, 7}));
}

TEST(LineCache, TheSameStateReusesTheBytesAndItsEndState)
{
    line_cache c;
    // Keys a b a b: the packing of a takes the state from 3 to 8, the one
    // of b from 8 to 3, so the third and fourth lines start from the states
    // the first two were packed from: copies, which restore the end states.
    line_cache_begin(c, 4, 1);
    for (int32_t l = 0; l < 4; ++l) line_cache_plan(c, l, key_of({l % 2}));
    line_cache_end_plan(c);
    scratch_dir dir;
    uint64_t state = 3;
    int packs = 0;
    ASSERT_EQ(write_output(dir.file("x"),
                           [&](out_file& f) {
                               for (int32_t l = 0; l < 4; ++l)
                                   line_cache_emit(
                                       c, f, l, state,
                                       [&](uint8_t* out, uint64_t& s) {
                                           ++packs;
                                           out[0] = static_cast<uint8_t>(l);
                                           s = s == 3 ? 8 : 3;
                                           return out + 1;
                                       },
                                       [] { return false; });
                               return 0;
                           }),
              0);
    EXPECT_EQ(packs, 2);
    EXPECT_EQ(state, 3u);
    EXPECT_EQ(read_file(dir.file("x")), (std::vector<uint8_t>{0, 1, 0, 1}));
}

TEST(LineCache, ReusedFromPassToPass)
{
    // A long pass, then a short one and a long one again with other keys:
    // nothing of the earlier pass leaks into the next.
    line_cache c;
    std::vector<line_key> many;
    std::vector<int> content;
    for (int l = 0; l < 300; ++l) {
        many.push_back(key_of({l % 6}));
        content.push_back(l % 6);
    }
    const std::vector<bool> no(300, false);
    EXPECT_EQ(run_lines(c, many, content, no).packed.size(), 6u);
    const emitted small = run_lines(c, {key_of({5}), key_of({4})}, {9, 8}, {false, false});
    EXPECT_EQ(small.bytes, (std::vector<uint8_t>{9, 0, 8, 0}));
    for (auto& k : many) k.extra = 1;
    const emitted again = run_lines(c, many, content, no);
    EXPECT_EQ(again.packed.size(), 6u);
    EXPECT_EQ(again.bytes.size(), 600u);
    for (size_t l = 0; l < 300; ++l) EXPECT_EQ(again.bytes[2 * l], l % 6);
}

}  // namespace

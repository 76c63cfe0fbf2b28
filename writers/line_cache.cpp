#include "writers/line_cache.h"

#include <algorithm>

namespace {

bool keys_equal(const line_key& a, const line_key& b)
{
    for (int32_t i = 0; i < LINE_KEY_ROWS; ++i)
        if (a.rows[i] != b.rows[i]) return false;
    return a.extra == b.extra;
}

uint64_t mix(uint64_t h, uint64_t v)
{
    h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    return h * 0xFF51AFD7ED558CCDull;
}

size_t key_hash(const line_key& k)
{
    uint64_t h = k.extra;
    for (int32_t i = 0; i < LINE_KEY_ROWS; ++i) h = mix(h, reinterpret_cast<uintptr_t>(k.rows[i]));
    return static_cast<size_t>(h ^ (h >> 32));
}

}  // namespace

void line_cache_begin(line_cache& c, int32_t lines, size_t slot_bytes)
{
    const size_t n = static_cast<size_t>(std::max(lines, 0));
    // At most one key per line; keep the table at most half full.
    size_t size = 16;
    while (size < 2 * n) size *= 2;
    if (c.table.size() < size) {
        c.table.assign(size, line_table_slot{});
        c.generation = 0;
    }
    // A new generation empties the table without touching it; on the rare
    // wrap every slot is cleared once.
    if (++c.generation == 0) {
        for (line_table_slot& s : c.table) s.generation = 0;
        c.generation = 1;
    }
    c.entries.clear();
    c.line_entry_of.assign(n, -1);
    c.previous = line_key{};
    c.slot_bytes = slot_bytes;
    c.free_slots.clear();
}

int32_t line_cache_lookup(const line_cache& c, const line_key& k)
{
    const size_t mask = c.table.size() - 1;
    for (size_t i = key_hash(k) & mask;; i = (i + 1) & mask) {
        const line_table_slot& s = c.table[i];
        if (s.generation != c.generation) return -1;
        if (keys_equal(s.key, k)) return s.entry;
    }
}

void line_cache_assign(line_cache& c, int32_t l, const line_key& k, int32_t entry)
{
    if (entry < 0) {
        entry = static_cast<int32_t>(c.entries.size());
        c.entries.push_back(line_entry{0, 0, l, l, -1, 0, 0, 0});
    }
    line_entry& e = c.entries[static_cast<size_t>(entry)];
    ++e.uses;
    ++e.left;
    e.last_line = l;
    c.line_entry_of[static_cast<size_t>(l)] = entry;
    c.previous = k;

    const size_t mask = c.table.size() - 1;
    for (size_t i = key_hash(k) & mask;; i = (i + 1) & mask) {
        line_table_slot& s = c.table[i];
        if (s.generation != c.generation) {
            s = line_table_slot{k, entry, c.generation};
            return;
        }
        if (keys_equal(s.key, k)) return;  // filed already
    }
}

void line_cache_end_plan(line_cache& c)
{
    // Entries used more than once hold a slot from their first line to
    // their last: count the most held at once.
    int32_t live = 0;
    int32_t most = 0;
    const int32_t lines = static_cast<int32_t>(c.line_entry_of.size());
    for (int32_t l = 0; l < lines; ++l) {
        const line_entry& e = c.entries[static_cast<size_t>(c.line_entry_of[static_cast<size_t>(l)])];
        if (e.uses < 2) continue;
        if (e.first_line == l) most = std::max(most, ++live);
        if (e.last_line == l) --live;
    }
    const size_t bytes = static_cast<size_t>(most) * c.slot_bytes;
    if (c.slot_store.size() < bytes) c.slot_store.resize(bytes);
    c.free_slots.clear();
    for (int32_t s = most - 1; s >= 0; --s) c.free_slots.push_back(s);
}

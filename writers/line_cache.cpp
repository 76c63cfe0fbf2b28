#include "writers/line_cache.h"

#include <algorithm>

namespace {

// Row addresses differ mostly in their middle bits (rows lie a row length
// apart), so every word is mixed through all 64 bits before the table's low
// bits are taken.
uint64_t mix(uint64_t h)
{
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 33;
    return h;
}

uint64_t key_hash(const line_key& k)
{
    uint64_t h = mix(k.extra);
    for (int32_t i = 0; i < LINE_KEY_ROWS; ++i) h = mix(h ^ reinterpret_cast<uintptr_t>(k.rows[i]));
    return h;
}

bool same_key(const line_key& a, const line_key& b)
{
    for (int32_t i = 0; i < LINE_KEY_ROWS; ++i)
        if (a.rows[i] != b.rows[i]) return false;
    return a.extra == b.extra;
}

// Files key `key` (hash h) in the first free slot of its probe sequence.
void file_key(line_cache& c, uint64_t h, int32_t key)
{
    const size_t mask = c.table.size() - 1;
    size_t i = static_cast<size_t>(h) & mask;
    while (c.table[i].generation == c.generation) i = (i + 1) & mask;
    c.table[i] = line_table_slot{h, key, c.generation};
}

// Doubles the table and files every key again; the table grows with the
// distinct keys of a pass, not with its lines.
void grow_table(line_cache& c)
{
    c.table.assign(c.table.size() * 2, line_table_slot{});
    c.generation = 1;
    for (size_t k = 0; k < c.keys.size(); ++k) {
        file_key(c, key_hash(c.keys[k]), static_cast<int32_t>(k));
    }
}

}  // namespace

void line_cache_begin(line_cache& c, int32_t lines, size_t slot_bytes)
{
    const size_t n = static_cast<size_t>(std::max(lines, 0));
    if (c.table.empty()) {
        c.table.assign(16, line_table_slot{});
        c.generation = 0;
    }
    // A new generation empties the table without touching it; on the rare
    // wrap every slot is cleared once.
    if (++c.generation == 0) {
        for (line_table_slot& s : c.table) s.generation = 0;
        c.generation = 1;
    }
    c.keys.clear();
    c.key_entry.clear();
    c.entries.clear();
    c.runs.clear();
    c.lines = static_cast<int32_t>(n);
    c.run_at = 0;
    c.previous = line_key{};
    c.slot_bytes = slot_bytes;
    c.free_slots.clear();
    c.last_at = nullptr;
    c.last_buffer = nullptr;
    c.last_length = 0;
}

void line_cache_plan(line_cache& c, int32_t l, const line_key& k)
{
    // Runs of lines with one key are the common case: they need no table.
    int32_t entry = l > 0 && same_key(k, c.previous) ? c.runs.back().entry : -1;
    if (entry < 0) {
        const uint64_t h = key_hash(k);
        const size_t mask = c.table.size() - 1;
        size_t i = static_cast<size_t>(h) & mask;
        for (;; i = (i + 1) & mask) {
            const line_table_slot& s = c.table[i];
            if (s.generation != c.generation) break;
            if (s.hash == h && same_key(c.keys[static_cast<size_t>(s.key)], k)) {
                entry = c.key_entry[static_cast<size_t>(s.key)];
                break;
            }
        }
        if (entry < 0) {
            // A new key: a new entry, filed in the empty slot the probe ended
            // on; the table is kept at most half full.
            entry = static_cast<int32_t>(c.entries.size());
            c.entries.push_back(line_entry{0, 0, l, l, -1, 0, 0, 0});
            c.table[i] = line_table_slot{h, static_cast<int32_t>(c.keys.size()), c.generation};
            c.keys.push_back(k);
            c.key_entry.push_back(entry);
            if (2 * c.keys.size() > c.table.size()) grow_table(c);
        }
    }
    line_entry& e = c.entries[static_cast<size_t>(entry)];
    ++e.uses;
    ++e.left;
    e.last_line = l;
    if (c.runs.empty() || c.runs.back().entry != entry) c.runs.push_back(line_run{l, entry});
    c.previous = k;
}

void line_cache_end_plan(line_cache& c)
{
    // Entries used more than once hold a slot from their first line to
    // their last: count the most held at once. An entry's first line starts
    // a run and its last line ends one.
    int32_t live = 0;
    int32_t most = 0;
    for (size_t r = 0; r < c.runs.size(); ++r) {
        const int32_t first = c.runs[r].first_line;
        const int32_t last = r + 1 < c.runs.size() ? c.runs[r + 1].first_line - 1 : c.lines - 1;
        const line_entry& e = c.entries[static_cast<size_t>(c.runs[r].entry)];
        if (e.uses < 2) continue;
        if (e.first_line == first) most = std::max(most, ++live);
        if (e.last_line == last) --live;
    }
    c.run_at = 0;
    const size_t bytes = static_cast<size_t>(most) * c.slot_bytes;
    if (c.slot_store.size() < bytes) c.slot_store.resize(bytes);
    c.free_slots.clear();
    for (int32_t s = most - 1; s >= 0; --s) c.free_slots.push_back(s);
}

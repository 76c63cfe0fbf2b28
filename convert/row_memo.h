// Work done once per distinct row: the conversions' shared bookkeeping.
//
// Two slots that show the same row pointer hold the same samples (a shared
// row is never written in place), so a destination row computed from a given
// set of source rows comes out the same for every slot computed from that
// set. A conversion keys each destination row by the pointers of the source
// rows it reads (and, when it leaves part of the destination row as it was,
// by the destination's present row too), computes the first slot of each key
// and shares that slot's row with the later ones. Source pictures with
// distinct rows give distinct keys and are computed row by row.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "picture/picture.h"

struct row_key {
    std::array<const int32_t*, 8> rows{};
    bool operator==(const row_key&) const = default;
};

// Keys seen in one pass and the slot first computed for each. The table
// grows with the distinct keys, not with the rows of the pass.
struct row_memo {
    std::vector<row_key> keys;
    std::vector<int32_t> first_slot;
    std::vector<int32_t> table;  // open addressing: index into keys, -1 for empty
    int shift = 64;
    int32_t last = -1;  // index of the key looked up last
};

inline uint64_t memo_hash(const row_key& k)
{
    uint64_t h = 0;
    for (const int32_t* p : k.rows)
        h = (h ^ reinterpret_cast<uintptr_t>(p)) * 0x9E3779B97F4A7C15ull;
    return h;
}

// An empty table of 2^bits entries holding every key recorded so far.
inline void memo_rebuild(row_memo& m, int bits)
{
    m.table.assign(size_t{1} << bits, -1);
    m.shift = 64 - bits;
    const size_t mask = m.table.size() - 1;
    for (size_t e = 0; e < m.keys.size(); ++e) {
        size_t i = static_cast<size_t>(memo_hash(m.keys[e]) >> m.shift);
        while (m.table[i] >= 0) i = (i + 1) & mask;
        m.table[i] = static_cast<int32_t>(e);
    }
}

// Prepares the memo for a pass (of any number of rows).
inline void memo_start(row_memo& m)
{
    m.keys.clear();
    m.first_slot.clear();
    memo_rebuild(m, 4);
    m.last = -1;
}

// The slot first recorded with key `k`, or -1 after recording `slot` for it.
inline int32_t memo_first(row_memo& m, const row_key& k, int32_t slot)
{
    // Runs of slots with one key are the common case.
    if (m.last >= 0 && m.keys[static_cast<size_t>(m.last)] == k)
        return m.first_slot[static_cast<size_t>(m.last)];
    const size_t mask = m.table.size() - 1;
    for (size_t i = static_cast<size_t>(memo_hash(k) >> m.shift);; i = (i + 1) & mask) {
        const int32_t e = m.table[i];
        if (e < 0) {
            m.table[i] = static_cast<int32_t>(m.keys.size());
            m.last = m.table[i];
            m.keys.push_back(k);
            m.first_slot.push_back(slot);
            // At most half full, so probes stay short.
            if (2 * m.keys.size() > m.table.size()) memo_rebuild(m, 64 - m.shift + 1);
            return -1;
        }
        if (m.keys[static_cast<size_t>(e)] == k) {
            m.last = e;
            return m.first_slot[static_cast<size_t>(e)];
        }
    }
}

// The destination row for slot y of plane `plane` that receives `cells`
// cells computed from the source rows in `k`: nullptr when an earlier slot
// with the same key already has it (and slot y now shares it). A row longer
// than `cells` keeps the rest, so its present row joins the key.
inline int32_t* row_to_compute(row_memo& memo, row_key k, size_t used, picture* dst, int plane,
                               int32_t y, int32_t cells)
{
    const bool whole = cells == dst->stores[plane].cells;
    if (!whole) k.rows[used] = dst->planes[plane][y];
    const int32_t first = memo_first(memo, k, y);
    if (first >= 0) {
        prow_share(dst, plane, y, first);
        return nullptr;
    }
    return whole ? prow_fresh(dst, plane, y) : prow_unshare(dst, plane, y);
}

// Slot y of destination plane `dp` receives `cells` cells of slot sy of
// source plane `sp`, the rest of the row kept. A whole row is shared or
// copied through prow_share_from; rows keyed alike share the first copy.
inline void copy_row_once(row_memo& m, picture* dst, int dp, int32_t y, const picture* src, int sp,
                          int32_t sy, int32_t cells)
{
    if (cells <= 0) return;
    const bool whole = cells == dst->stores[dp].cells && cells == src->stores[sp].cells;
    row_key k;
    k.rows[0] = src->planes[sp][sy];
    if (!whole) k.rows[1] = dst->planes[dp][y];
    const int32_t first = memo_first(m, k, y);
    if (first >= 0) {
        prow_share(dst, dp, y, first);
    } else if (whole) {
        prow_share_from(dst, dp, y, src, sp, sy);
    } else {
        std::memcpy(prow_unshare(dst, dp, y), src->planes[sp][sy],
                    static_cast<size_t>(cells) * sizeof(int32_t));
    }
}

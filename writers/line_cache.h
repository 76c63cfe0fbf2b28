// Packed lines shared by the lines of a file that read the same rows.
//
// A picture's rows may be shared: several row slots of a plane can point at
// one row buffer, and a rendered frame has far fewer distinct rows than
// lines. A writer packs each distinct line once and emits its bytes for
// every line that uses it with one copy.
//
// A writer first plans a pass (line_cache_plan): for every line it names a
// key, the rows the line reads (one row pointer per component, nullptr for
// one that reads nothing) and whatever else known before packing decides the
// line's bytes (a start phase, which plane a component reads). Lines with
// equal keys share an entry; the plan counts the uses of every entry. While
// writing (line_cache_emit), an entry used more than once is packed into a
// slot of the cache on its first use and copied into the output buffer for
// every use, and its slot is given back after its last use. An entry used
// once is packed straight into the output buffer, unless its rows hold the
// same cells as the previous line's (rows alike in buffers of their own):
// then the previous line's bytes are copied while they still sit in the
// output buffer just before.
//
// Entries also carry a writer state: the bytes of a line may depend on a
// state known only while writing (bits carried over from the previous line
// of a packed DPX pass). Bytes are reused only for the state they were
// packed from; any other state packs the line afresh.
//
// The cache belongs to one writer context and is used by one file at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/out_file.h"

constexpr int32_t LINE_KEY_ROWS = 8;

struct line_key {
    const int32_t* rows[LINE_KEY_ROWS];  // unused ones nullptr
    uint64_t extra;                      // anything else the bytes depend on
};

struct line_entry {
    int32_t uses;  // lines of the pass that use it
    int32_t left;  // uses still to come
    int32_t first_line;
    int32_t last_line;
    int32_t slot;        // slot holding its bytes, -1 none
    size_t length;       // bytes in the slot
    uint64_t state_in;   // writer state the slot's bytes were packed from
    uint64_t state_out;  // writer state after them
};

// Lines first_line .. (the next run's first line - 1) use one entry.
struct line_run {
    int32_t first_line;
    int32_t entry;
};

// A slot of the key table: the key's hash and where the key is filed.
struct line_table_slot {
    uint64_t hash;
    int32_t key;          // index into line_cache::keys
    uint32_t generation;  // in use when equal to the table's generation
};

struct line_cache {
    std::vector<line_table_slot> table;  // open addressing, power-of-two size
    uint32_t generation = 0;
    std::vector<line_key> keys;      // every key of the plan
    std::vector<int32_t> key_entry;  // the entry of each key
    std::vector<line_entry> entries;
    // The entry of every line of the pass, as runs of lines with one entry:
    // a tall picture has far fewer runs than lines.
    std::vector<line_run> runs;
    int32_t lines = 0;
    size_t run_at = 0;    // the run line_cache_entry_of found last
    line_key previous{};  // key of the line planned last
    // Slots of slot_bytes bytes each; free ones on the stack.
    std::vector<uint8_t> slot_store;
    size_t slot_bytes = 0;
    std::vector<int32_t> free_slots;
    // The bytes of the line emitted last, in the output buffer, and the
    // writer states before and after it.
    const uint8_t* last_at = nullptr;
    const uint8_t* last_buffer = nullptr;  // the output buffer they sit in
    size_t last_length = 0;
    uint64_t last_state_in = 0;
    uint64_t last_state_out = 0;
};

// Starts the plan of a pass of `lines` lines whose packed bytes never
// exceed slot_bytes.
void line_cache_begin(line_cache& c, int32_t lines, size_t slot_bytes);

// Plans line l (lines are planned in order from 0): the entry of its key,
// or a new one.
void line_cache_plan(line_cache& c, int32_t l, const line_key& k);

// Ends the plan: sizes the slots for the most entries alive at once.
void line_cache_end_plan(line_cache& c);

// The entry of planned line l; lines asked in order cost a step each.
inline int32_t line_cache_entry_of(line_cache& c, int32_t l)
{
    size_t r = c.run_at;
    if (r >= c.runs.size() || c.runs[r].first_line > l) r = 0;
    while (r + 1 < c.runs.size() && c.runs[r + 1].first_line <= l) ++r;
    c.run_at = r;
    return c.runs[r].entry;
}

// Writes line l's bytes to f and brings `state` to the state after the
// line. pack(out, state) packs the line at out from `state`, updates it and
// returns the end of the bytes; it writes at most slot_bytes bytes.
// same_cells() says whether line l (above 0) reads the same cells as line
// l - 1; it is asked only for a line whose bytes are not in a slot.
// Returns the number of bytes emitted (0 when the output buffer failed; the
// file is then marked failed).
template <typename Pack, typename SameCells>
size_t line_cache_emit(line_cache& c, out_file& f, int32_t l, uint64_t& state, Pack&& pack,
                       SameCells&& same_cells)
{
    line_entry& e = c.entries[static_cast<size_t>(line_cache_entry_of(c, l))];
    --e.left;
    const uint64_t state_in = state;
    const uint8_t* from = nullptr;  // bytes to copy, when not packed in place
    size_t bytes = 0;
    if (e.slot >= 0 && e.state_in == state) {
        from = c.slot_store.data() + static_cast<size_t>(e.slot) * c.slot_bytes;
        bytes = e.length;
        state = e.state_out;
    } else if (e.uses > 1 && e.slot < 0 && !c.free_slots.empty()) {
        e.slot = c.free_slots.back();
        c.free_slots.pop_back();
        uint8_t* const at = c.slot_store.data() + static_cast<size_t>(e.slot) * c.slot_bytes;
        e.state_in = state;
        bytes = static_cast<size_t>(pack(at, state) - at);
        e.state_out = state;
        e.length = bytes;
        from = at;
    }
    uint8_t* const at = out_reserve(f, from != nullptr ? bytes : c.slot_bytes);
    if (at != nullptr) {
        if (from != nullptr) {
            std::memcpy(at, from, bytes);
        } else if (l > 0 && c.last_at != nullptr && c.last_buffer == f.buffer &&
                   c.last_at + c.last_length == at && c.last_state_in == state_in && same_cells()) {
            std::memcpy(at, c.last_at, c.last_length);
            bytes = c.last_length;
            state = c.last_state_out;
        } else {
            bytes = static_cast<size_t>(pack(at, state) - at);
        }
        out_commit(f, bytes);
    } else {
        bytes = 0;
    }
    c.last_at = at;
    c.last_buffer = f.buffer;
    c.last_length = bytes;
    c.last_state_in = state_in;
    c.last_state_out = state;
    if (e.left == 0 && e.slot >= 0) {
        c.free_slots.push_back(e.slot);
        e.slot = -1;
    }
    return bytes;
}

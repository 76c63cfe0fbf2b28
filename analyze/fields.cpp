// Fields and combed frames (see fields.h).
#include "analyze/fields.h"

namespace {

// Votes one side needs over the other before the order is taken as known.
constexpr int64_t order_lead = 3;

// A field that shows one source frame alone.
bool single_frame(const identity& id)
{
    return id.known && id.second < 0 && !id.interpolated && !id.combed && id.parts.empty();
}

}  // namespace

std::vector<row_run> field_rows_needed(const pattern_model& field_model, int parity)
{
    std::vector<row_run> runs = pattern_rows_needed(field_model);
    for (row_run& r : runs) {
        // One capture row per field row: runs of single rows stay single.
        r.first = 2 * r.first + parity;
        r.last = 2 * (r.last - 1) + parity + 1;
    }
    return runs;
}

identity identify_field(const pattern_model& field_model, const frame_view& whole, int parity,
                        frame_measure& scratch, int64_t expected)
{
    pattern_measure(field_model, field_view(whole, parity), scratch);
    return pattern_identify(field_model, scratch, expected);
}

bool combing_possible(const identity& id)
{
    return !id.known || (id.second >= 0 && !id.interpolated);
}

identity combed_reading(const std::array<pattern_model, 2>& field_models, const frame_view& whole,
                        frame_measure& scratch, int64_t expected)
{
    const identity even = identify_field(field_models[0], whole, 0, scratch, expected);
    if (!single_frame(even)) return {};
    const identity odd = identify_field(field_models[1], whole, 1, scratch, expected);
    if (!single_frame(odd) || odd.frame == even.frame) return {};
    identity id;
    id.known = true;
    id.combed = true;
    id.frame = even.frame;
    id.second = odd.frame;
    id.second_weight = 0.0;
    id.cost = even.cost + odd.cost;
    id.absolute = even.absolute && odd.absolute;
    id.disagree = even.disagree || odd.disagree;
    return id;
}

bool woven_pair(const identity& id, source_fields source)
{
    if (!id.combed) return false;
    if (source == source_fields::tff) return int64_t{id.second} == int64_t{id.frame} + 1;
    if (source == source_fields::bff) return int64_t{id.frame} == int64_t{id.second} + 1;
    return false;
}

int woven_step_of(source_fields source)
{
    return source == source_fields::tff ? 1 : source == source_fields::bff ? -1 : 0;
}

void field_order_vote(field_order_votes& v, const identity& top, const identity& bottom)
{
    if (!single_frame(top) || !single_frame(bottom) || top.frame == bottom.frame) return;
    if (top.frame < bottom.frame) {
        ++v.top_first;
    } else {
        ++v.bottom_first;
    }
}

int field_order_choice(const field_order_votes& v, int flagged, bool settle)
{
    if (v.top_first >= v.bottom_first + order_lead) return 0;
    if (v.bottom_first >= v.top_first + order_lead) return 1;
    if (!settle) return -1;
    if (v.top_first != v.bottom_first) return v.top_first > v.bottom_first ? 0 : 1;
    return flagged;
}

void fields_finish(analysis& a, bool by_fields, const field_order_votes& v, int flagged,
                   source_fields source)
{
    // Combed frames are counted by the timeline as they come (woven pairs
    // by analysis::woven_step, which woven_step_of gives for the source).
    (void)source;
    a.field_order = "progressive";
    a.field_order_ok = true;
    if (!by_fields) return;
    if (v.top_first == 0 && v.bottom_first == 0) {
        a.field_order.clear();  // no frame's two fields differ: nothing to tell
        return;
    }
    const int shown = field_order_choice(v, flagged, true);
    a.field_order = shown == 0 ? "tff" : "bff";
    a.field_order_ok = shown == flagged;
}

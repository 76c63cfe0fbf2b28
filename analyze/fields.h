// Fields: reading a capture field by field, the field order its content
// shows, and combed frames (a progressive frame whose two fields show
// different source frames).
//
// A field is read like a frame, from a model of a picture of half the
// height (pattern_model_field) and the view of that field's rows
// (field_view). A capture read field by field gives two timeline moments
// per frame; which of the two is the earlier is what the content shows,
// voted frame by frame where the two fields show different source frames.
// A capture read as progressive has a frame looked at field by field only
// when the whole frame is explained as a blend or not at all: a woven
// frame shows one bar per row parity, which the whole-frame reading takes
// for a blend or nothing.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "analyze/identify.h"
#include "analyze/timeline.h"

// How the source's frames were made: progressive, or (FIELD_ORDER) as
// fields, the plan's frames being fields woven top field first or bottom
// field first.
enum class source_fields { progressive, tff, bff };

// The rows of the capture (every plane) field `parity`'s model reads, for
// y4m_want_rows: the field's row r is the plane's row 2r + parity.
std::vector<row_run> field_rows_needed(const pattern_model& field_model, int parity);

// Identifies field `parity` of the frame in view `whole`, measured with
// `scratch`.
identity identify_field(const pattern_model& field_model, const frame_view& whole, int parity,
                        frame_measure& scratch, int64_t expected);

// Whether a frame the whole-frame reading identified as `id` may be
// combed: it is explained only as a blend, or not at all.
bool combing_possible(const identity& id);

// A combed identity (even rows `frame`, odd rows `second`) when the two
// fields of the frame each show one source frame and the two differ; an
// unknown identity otherwise. field_models[p] reads field p.
identity combed_reading(const std::array<pattern_model, 2>& field_models, const frame_view& whole,
                        frame_measure& scratch, int64_t expected);

// Whether a combed frame is a woven pair of the source's fields: its two
// fields are consecutive field moments in the source's order (with tff the
// even rows show the earlier).
bool woven_pair(const identity& id, source_fields source);

// The analysis's woven_step for a source: the frame a woven pair's odd rows
// show, relative to its even rows' (+1 top field first, -1 bottom, 0 none).
int woven_step_of(source_fields source);

// Frames whose two fields show different source frames, counted by which
// field shows the earlier.
struct field_order_votes {
    int64_t top_first = 0;
    int64_t bottom_first = 0;
};

// Adds a frame's two fields (each counts only when it shows one source
// frame).
void field_order_vote(field_order_votes& v, const identity& top, const identity& bottom);

// The order to place a frame's fields in: 0 the top field first, 1 the
// bottom; -1 while the votes cannot tell yet. `settle` decides anyway (by
// majority, `flagged` on a tie or without votes).
int field_order_choice(const field_order_votes& v, int flagged, bool settle);

// Fills the field order (read field by field: from the votes against the
// flagged first field, 0 top, 1 bottom). The combed counts come from the
// timeline (analysis::woven_step).
void fields_finish(analysis& a, bool by_fields, const field_order_votes& v, int flagged,
                   source_fields source);

// Summary, CSV, JSON and SVG of an analysis (see report.h). Numbers are
// printed with fixed formats so the same capture always gives the same text.
#include "analyze/report.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// The attribute makes GCC and Clang check a call's arguments against its format string; 1 is the
// position of fmt and 2 that of the first variable argument, counted from 1.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Runs vsnprintf twice: the first pass only measures, the second writes into a string of that
// size. Text of any length fits, and a formatting error gives an empty string.
std::string format(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    // vsnprintf uses up the va_list it is given, so the measuring pass works on a copy and args is
    // still at its start for the writing pass.
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    // vsnprintf also writes a terminating NUL, so the buffer holds one byte more than the text and
    // the resize below drops it. "dropped: 7" measures 10, is written into 11 bytes and is cut
    // back to 10. A negative n, the error result, counts as 0.
    std::string s(static_cast<size_t>(std::max(n, 0)) + 1, '\0');
    std::vsnprintf(s.data(), s.size(), fmt, args);
    va_end(args);
    s.resize(static_cast<size_t>(std::max(n, 0)));
    return s;
}

// A JSON string literal: quotes, backslashes and control bytes escaped.
std::string json_string(const std::string& s)
{
    std::string out = "\"";
    // The bytes are taken as unsigned so that those of 0x80 and above, as in UTF-8 names, pass
    // through unchanged. As signed char they would be negative and fall into the control-byte
    // branch.
    for (unsigned char ch : s) {
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += static_cast<char>(ch);
        } else if (ch < 0x20) {
            out += format("\\u%04x", ch);
        } else {
            out += static_cast<char>(ch);
        }
    }
    return out + "\"";
}

// A JSON number with `decimals` places; null for a value that is not finite
// (JSON has no NaN or infinity).
std::string json_number(double v, int decimals)
{
    // The result is text, not a number, so that callers can put either digits or null into their
    // JSON with %s.
    if (!std::isfinite(v)) return "null";
    return format("%.*f", decimals, v);
}

// Text for SVG content: the markup characters escaped.
std::string xml_text(const std::string& s)
{
    std::string out;
    for (char ch : s) {
        switch (ch) {
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '&':
            out += "&amp;";
            break;
        default:
            out += ch;
        }
    }
    return out;
}

std::string rate_text(rate r)
{
    // A denominator of 1 is left out. Other rates keep their exact fraction beside the rounded
    // figure, as in 60000/1001, which three decimals cannot give exactly.
    if (r.den == 1) return format("%.3f Hz (%" PRId64 ")", rate_hz(r), r.num);
    return format("%.3f Hz (%" PRId64 "/%" PRId64 ")", rate_hz(r), r.num, r.den);
}

const char* chroma_text(y4m_chroma c)
{
    switch (c) {
    case y4m_chroma::c420:
        return "4:2:0";
    case y4m_chroma::c422:
        return "4:2:2";
    case y4m_chroma::c444:
        return "4:4:4";
    case y4m_chroma::mono:
        break;
    }
    // Reached for mono and for a value outside the enumeration. The switch has no default, so a
    // compiler can warn when a new enumerator is not handled.
    return "mono";
}

// "12, 13, 40" with at most `most` numbers, then ", ... (N in all)".
std::string frame_list(const std::vector<int64_t>& v, size_t most)
{
    // An empty list gives an empty string. With 60 numbers and a limit of 50, the first 50 are
    // followed by ", ... (60 in all)". The JSON passes the list's own size as the limit, since
    // that tail would not be valid inside an array.
    std::string s;
    for (size_t i = 0; i < v.size() && i < most; ++i) {
        if (i > 0) s += ", ";
        s += std::to_string(v[i]);
    }
    if (v.size() > most) s += format(", ... (%zu in all)", v.size());
    return s;
}

// A tick step of 1, 2 or 5 times a power of ten that cuts `span` into
// about five parts.
double nice_step(double span)
{
    // The span must be positive for the logarithm. A span of 12 gives raw 2.4 and p 1; 1 and 2 are
    // too small, so the step is 5. Rounding up from raw keeps the span to at most about five
    // steps.
    const double raw = span / 5;
    const double p = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0})
        if (m * p >= raw) return m * p;
    // Reached when raw lies between 5p and 10p: a span of 300 gives raw 60 and p 10, 50 is too
    // small, and the step becomes 100.
    return 10 * p;
}

}  // namespace

std::string csv_header()
{
    // Nine columns, in the order in which csv_row writes them; a column added or moved here needs
    // the same change there.
    return "capture_frame,time_seconds,source_frame,second_frame,second_weight,event,skipped,"
           "field,parts\n";
}

// Values that do not apply are left empty but their commas are still written, so each row has the
// header's nine columns. An unknown moment has three empty columns between its time and its event.
std::string csv_row(const frame_record& r, rate capture_rate)
{
    // The moment's time: the frame's, or the field's at the field rate.
    const double t = static_cast<double>(r.moment) / rate_hz(capture_rate);
    std::string s = format("%" PRId64 ",%.6f,", r.capture_frame, t);
    if (r.id.known) s += std::to_string(r.id.frame);
    s += ',';
    // Both branches write the comma that ends second_frame. The one that ends second_weight is the
    // leading comma of the format after them, so neither branch may add it.
    if (r.id.known && r.id.second >= 0) {
        s += std::to_string(r.id.second);
        s += ',';
        // A combed frame names its odd rows' frame without a weight.
        if (!r.id.combed) s += format("%.3f", r.id.second_weight);
    } else {
        s += ',';
    }
    s += format(",%s,%" PRId64 ",", frame_event_name(r.event), r.skipped);
    // A field value other than 0 or 1 leaves the column empty, as for a moment that is a whole
    // frame.
    if (r.field == 0) s += "top";
    if (r.field == 1) s += "bottom";
    s += ',';
    // Parts are joined by spaces, not commas, so that they stay in one column: frame 12 at row 0
    // and frame 13 at row 540 give "12@0 13@540".
    for (size_t i = 0; i < r.id.parts.size(); ++i) {
        if (i > 0) s += ' ';
        s += format("%" PRId64 "@%d", r.id.parts[i].frame, r.id.parts[i].row);
    }
    s += '\n';
    return s;
}

namespace {

// Capture frames read: each holds two moments when read by fields.
int64_t capture_frame_count(const analysis& a)
{
    if (!a.by_fields) return a.moments;
    // Capture frames are numbered from 0, so the last one's number plus one is the count: a last
    // frame 99 means 100 frames. With no moments there is no last record to count from.
    return a.moments == 0 ? 0 : a.last.capture_frame + 1;
}

// Combed frames that are not woven pairs of the source's fields, and a
// field order other than the flag's.
bool fields_fault(const analysis& a) { return a.combed_faults > 0 || !a.field_order_ok; }

// The summary's lines for the fields: how the capture was read, the order
// its fields show, and combed frames.
std::string fields_summary(const analysis& a)
{
    std::string s;
    if (a.by_fields) {
        // An empty order means that the fields showed none, which is reported apart from an order
        // that differs from the flag.
        if (a.field_order.empty()) {
            s += "Field order: read field by field; no frame's two fields differ\n";
        } else {
            s += format("Field order: read field by field; the fields show %s, %s\n",
                        a.field_order.c_str(),
                        a.field_order_ok ? "as flagged" : "not as flagged (placed as shown)");
        }
    }
    if (a.combed > 0) {
        s += format("Combed: %" PRId64 " (%" PRId64 " not woven pairs of the source's fields)\n",
                    a.combed, a.combed_faults);
    }
    return s;
}

// JSON members for the fields, each line ending in a comma.
std::string fields_json(const analysis& a)
{
    std::string s;
    // An order that the fields did not show is null, not an empty string.
    s += "  \"field_order\": " +
         (a.field_order.empty() ? std::string("null") : json_string(a.field_order)) + ",\n";
    s += format("  \"field_order_ok\": %s,\n", a.field_order_ok ? "true" : "false");
    s += format("  \"combed\": %" PRId64 ",\n", a.combed);
    s += format("  \"combed_faults\": %" PRId64 ",\n", a.combed_faults);
    return s;
}

}  // namespace

// Gives 3 when there are no frames or the frames have a fault, else 0. Stalled, short-held,
// blended and in-between frames do not change the status; they are only reported. The reason for
// an early stop is not seen here either.
int analysis_status(const analysis& a, const levels_report& lv, bool levels_strict)
{
    if (a.moments == 0) return 3;
    if (!a.dropped.empty() || a.out_of_order > 0 || a.unknown > 0) return 3;
    if (fields_fault(a) || a.torn > 0) return 3;
    // A fault in the levels counts only when the caller asks for strict levels. The conditional
    // takes the whole && expression as its test.
    return levels_strict && lv.fault ? 3 : 0;
}

namespace {

const char* range_tag_text(int tag) { return tag == 1 ? "LIMITED" : tag == 2 ? "FULL" : "none"; }

// Indexed like the gain, offset and gain_measured arrays of levels_report.
constexpr const char* component_names[3] = {"Y", "Cb", "Cr"};

// "Levels gain: Y 0.900, Cb 1.000, Cr 1.000; offset: Y 0.00, Cb 0.00, Cr 0.00 codes\n",
// the components no region showed left out.
std::string levels_gain_line(const levels_report& lv)
{
    // The two lists grow together, one entry each per measured component, so the test for an empty
    // gain string gives the right separator for both.
    std::string gain, offset;
    for (size_t c = 0; c < 3; ++c) {
        if (!lv.gain_measured[c]) continue;
        const char* sep = gain.empty() ? "" : ", ";
        gain += format("%s%s %.3f", sep, component_names[c], lv.gain[c]);
        offset += format("%s%s %.2f", sep, component_names[c], lv.offset[c]);
    }
    return "Levels gain: " + gain + "; offset: " + offset + " codes\n";
}

// "[0.9, 1, 1]", null for a component no region showed.
std::string levels_component_array(const levels_report& lv, const std::array<double, 3>& v)
{
    // Keeps three places, unlike the text line, so that the index still tells the component: with
    // no Cb measured the array has null in the middle.
    std::string s = "[";
    for (size_t c = 0; c < 3; ++c) {
        if (c > 0) s += ", ";
        s += lv.gain_measured[c] ? json_number(v[c], 4) : "null";
    }
    return s + "]";
}

// The summary's line on what ended the reading early, "" for a capture read
// to its end.
std::string stopped_line(const std::string& stopped_by)
{
    // The named reasons get a sentence of their own; another reason is printed as it stands.
    if (stopped_by.empty()) return "";
    if (stopped_by == "cut") return "Stopped: the capture ended inside a frame\n";
    if (stopped_by == "malformed") return "Stopped: a malformed frame\n";
    if (stopped_by == "read_error") return "Stopped: a read error\n";
    return "Stopped: " + stopped_by + " (the frames read before it are reported)\n";
}

}  // namespace

// Torn frames: the summary's line and the JSON's items.
std::string torn_summary(const analysis& a)
{
    std::string s = format("Torn: %" PRId64, a.torn);
    if (a.torn == 0) return s + "\n";
    std::vector<int64_t> frames;
    // The list takes the frame numbers out of the stored records, while the count printed before
    // it comes from a.torn.
    for (const frame_record& r : a.torn_frames) frames.push_back(r.capture_frame);
    return s + " (capture frames " + frame_list(frames, 50) + ")\n";
}

// Writes two complete members, each ending in a comma, so more members must follow in the object
// that takes them.
std::string torn_json(const analysis& a)
{
    std::string s = format("  \"torn\": %" PRId64 ",\n  \"torn_frames\": [", a.torn);
    // Chooses the separator before an item and, after the loop, tells whether there were items at
    // all: an empty array closes as "[]" on the same line, a filled one on a line of its own.
    bool first = true;
    for (const frame_record& r : a.torn_frames) {
        s += first ? "\n    {" : ",\n    {";
        first = false;
        s += format("\"capture_frame\": %" PRId64 ", \"field\": ", r.capture_frame);
        // A negative field, a moment read as a whole frame, is null; 0 is the top field and other
        // values the bottom one.
        s += r.field < 0 ? "null" : r.field == 0 ? "\"top\"" : "\"bottom\"";
        s += ", \"parts\": [";
        for (size_t i = 0; i < r.id.parts.size(); ++i) {
            const frame_part& p = r.id.parts[i];
            s += format("%s{\"frame\": %" PRId64 ", \"row\": %d, \"row_low\": %d, "
                        "\"row_high\": %d}",
                        i > 0 ? ", " : "", p.frame, p.row, p.row_low, p.row_high);
        }
        s += "]}";
    }
    s += first ? "],\n" : "\n  ],\n";
    return s;
}

// Builds the text from top to bottom: the capture, the counts, the segments, the fields, the
// levels, then the warnings and the result. Counts such as dropped and unknown are printed even at
// zero, while lines such as held short and in-between appear only when there is something to tell.
std::string summary_text(const analysis& a, const capture_facts& c, const levels_report& lv)
{
    std::string s;
    // Without a header the size, format and rate are not known, so only the name is printed.
    if (!c.header_read) {
        s += format("Capture: %s, no header read\n", c.name.c_str());
    } else {
        s += format("Capture: %s, %dx%d %s %d-bit, %s%s\n", c.name.c_str(), c.info.width,
                    c.info.height, chroma_text(c.info.chroma), c.info.bits,
                    rate_text(a.capture_rate).c_str(), c.rate_overridden ? " (CAPTURE_RATE)" : "");
        s +=
            format("Picture region: %d,%d,%d,%d\n", c.region.x, c.region.y, c.region.w, c.region.h);
    }
    if (a.by_fields) {
        s += format("Capture frames: %" PRId64 " (read as %zu fields)\n", capture_frame_count(a),
                    static_cast<size_t>(a.moments));
    } else {
        s += format("Capture frames: %" PRId64 "\n", a.moments);
    }
    s += format("Identified: %" PRId64 "\n", a.identified);
    // A negative first_source means that no source frame was identified; the plot reads it in the
    // same way.
    if (a.first_source >= 0) {
        s += format("Source frames seen: %" PRId64 " through %" PRId64 "\n", a.first_source,
                    a.last_source);
    } else {
        s += "Source frames seen: none\n";
    }
    s += format("Dropped: %zu", a.dropped.size());
    s += a.dropped.empty() ? "\n" : " (" + frame_list(a.dropped, 50) + ")\n";
    s += format("Repeated beyond the cadence: %zu", a.stalled.size());
    s += a.stalled.empty() ? "\n" : " (" + frame_list(a.stalled, 50) + ")\n";
    if (!a.held_short.empty())
        s += format("Held short of the cadence: %zu (%s)\n", a.held_short.size(),
                    frame_list(a.held_short, 50).c_str());
    s += format("Blended: %" PRId64 "\n", a.blended);
    if (a.interpolated > 0) s += format("In-between: %" PRId64 "\n", a.interpolated);
    s += format("Out of order: %" PRId64 "\n", a.out_of_order);
    s += format("Unknown: %" PRId64 "\n", a.unknown);
    s += torn_summary(a);
    for (const segment_report& r : a.segment_reports) {
        s += format("Segment %d: %.3f Hz -> %.3f Hz, cadence ideal %s, measured %s (%s), "
                    "judder %.3f ms\n",
                    r.segment, rate_hz(r.source_rate), rate_hz(r.capture_rate),
                    r.ideal_cadence.c_str(), r.measured_cadence.c_str(),
                    r.cadence_ok ? "as expected" : "differs", r.judder_ms);
        // The skew is named only when the measurement rules out none.
        if (std::isfinite(r.slip_period_seconds)) {
            // The sign of the skew tells the direction and the text prints its size. A slow source
            // falls behind, so a frame is shown once more; a fast one gets ahead, so a frame is
            // passed over. At 60 Hz a skew of 100 ppm adds up to one frame in about 167 seconds.
            const bool slow = r.skew_ppm < 0;
            s += format("Segment %d: source runs %.0f ppm %s against the capture: one %s every "
                        "%.1f s\n",
                        r.segment, std::fabs(r.skew_ppm), slow ? "slow" : "fast",
                        slow ? "extra repeat" : "frame passed over", r.slip_period_seconds);
        }
    }
    s += fields_summary(a);
    // Either count is enough to print the line, so disagreements are still shown when no strip was
    // counted as read.
    if (a.strip_frames > 0 || a.strip_disagree > 0) {
        s += format("Frame-number strip: read in %" PRId64 " frames, disagrees with the lanes in "
                    "%" PRId64 "\n",
                    a.strip_frames, a.strip_disagree);
    }
    // Unmeasured levels have no figures worth printing, so one line stands for the whole block.
    if (!lv.measured) {
        s += "Levels: not measured (no frame identified)\n";
    } else {
        if (lv.transform == "unchanged") {
            s += "Levels: unchanged";
        } else {
            s += "Levels: " + lv.transform;
        }
        s += format(" (residual %.2f codes, largest error %.2f codes at %d bits)\n", lv.residual,
                    lv.max_code_error, lv.capture_bits);
        // Gain and offset are given only here, because the word "unexplained" by itself does not
        // tell how the levels changed.
        if (lv.transform == "unexplained") s += levels_gain_line(lv);
        s += format("Clipping: %s\n", lv.clipped ? "yes" : "none");
        s += format("Effective bits: %d of %d\n", lv.effective_bits, lv.capture_bits);
        if (lv.color_range_tag == 0) {
            s += format("Colour-range tag: none (the samples are %s range)\n",
                        lv.ends_full ? "full" : "limited");
        } else {
            // Tag 2 is full range, and ends_full is what the samples themselves show. A LIMITED
            // tag on limited samples compares false with false and so agrees; a LIMITED tag on
            // full samples contradicts.
            const bool agrees = (lv.color_range_tag == 2) == lv.ends_full;
            s += format("Colour-range tag: %s, %s the samples\n",
                        range_tag_text(lv.color_range_tag), agrees ? "agrees with" : "contradicts");
        }
    }
    // The same three conditions as the second test in analysis_status; a change to one needs the
    // other, or the result line and the status would differ.
    const bool lost = !a.dropped.empty() || a.out_of_order > 0 || a.unknown > 0;
    for (const std::string& line : fit_warnings(a, c, lv)) s += line + "\n";
    s += stopped_line(c.stopped_by);
    // Without this early return an empty capture would pass the tests below and be reported as
    // having every frame in order.
    if (a.moments == 0) {
        s += "Result: no frames\n";
        return s;
    }
    // Losses come first, so a capture with both dropped and torn frames is called lossy here and
    // its torn frames are told by the Torn line above.
    std::string result = lost         ? "frames dropped, out of order or unknown"
                         : a.torn > 0 ? "frames torn, none dropped or out of order"
                                      : "every frame in order, none dropped";
    // Added to the text instead of replacing it, since a fault in the fields can occur with or
    // without lost or torn frames.
    if (fields_fault(a)) result += "; combed frames or a field order other than flagged";
    // A capture that broke off says so before what its frames show.
    if (c.stopped_by == "cut" || c.stopped_by == "malformed" || c.stopped_by == "read_error")
        result = "the capture broke off (" + c.stopped_by + "); the frames before it: " + result;
    // A stop for a reason other than the three tested above does not change the result; it has its
    // own line before it.
    s += "Result: " + result + "\n";
    return s;
}

// The object is put together by hand, one member after another. Each one but the last must end in
// a comma, so a new member belongs before levels_fault. Measurements that are not finite become
// null through json_number.
std::string summary_json(const analysis& a, const capture_facts& c, const levels_report& lv)
{
    std::string s = "{\n";
    s += "  \"capture\": " + json_string(c.name) + ",\n";
    s += format("  \"capture_width\": %d,\n  \"capture_height\": %d,\n", c.info.width,
                c.info.height);
    s += format("  \"capture_bits\": %d,\n", c.info.bits);
    // Frames of the capture; with the fields each was read as, when read by fields.
    s += format("  \"capture_frames\": %" PRId64 ",\n", capture_frame_count(a));
    // Present only for a capture read by fields, where moments counts fields and not capture
    // frames.
    if (a.by_fields) s += format("  \"fields\": %" PRId64 ",\n", a.moments);
    s += format("  \"running\": %s,\n", c.running ? "true" : "false");
    s +=
        "  \"stopped_by\": " + (c.stopped_by.empty() ? "null" : "\"" + c.stopped_by + "\"") + ",\n";
    // A period of 0 or less means that there is none, written as null.
    s += "  \"reading_period\": " +
         (c.reading_period > 0 ? std::to_string(c.reading_period) : std::string("null")) + ",\n";
    s += "  \"warnings\": [";
    // The same warnings as the text summary prints, from the same function, escaped as JSON
    // strings.
    const std::vector<std::string> warnings = fit_warnings(a, c, lv);
    for (size_t i = 0; i < warnings.size(); ++i)
        s += (i > 0 ? ", " : "") + json_string(warnings[i]);
    s += "],\n";
    s += format("  \"identified\": %" PRId64 ",\n", a.identified);
    // Written as stored: a negative number here and in the next member means that no source frame
    // was identified.
    s += format("  \"first_source_frame\": %" PRId64 ",\n", a.first_source);
    s += format("  \"last_source_frame\": %" PRId64 ",\n", a.last_source);
    // Passing the list's own size as the limit writes it in full, where the text summary stops at
    // 50.
    s += "  \"dropped\": [" + frame_list(a.dropped, a.dropped.size()) + "],\n";
    s += "  \"stalled\": [" + frame_list(a.stalled, a.stalled.size()) + "],\n";
    s += format("  \"repeated_beyond_cadence\": %zu,\n", a.stalled.size());
    s += "  \"held_short\": [" + frame_list(a.held_short, a.held_short.size()) + "],\n";
    s += format("  \"blended\": %" PRId64 ",\n", a.blended);
    s += format("  \"interpolated\": %" PRId64 ",\n", a.interpolated);
    s += format("  \"out_of_order\": %" PRId64 ",\n", a.out_of_order);
    s += format("  \"unknown\": %" PRId64 ",\n", a.unknown);
    s += torn_json(a);
    // Items carry their separator in front, so there is no trailing comma, and an empty list
    // closes on the same line.
    s += "  \"segments\": [";
    for (size_t i = 0; i < a.segment_reports.size(); ++i) {
        const segment_report& r = a.segment_reports[i];
        s += i > 0 ? ",\n    {" : "\n    {";
        // The strings made by json_number live until the end of the whole statement, so the
        // pointers from c_str() stay valid while format reads them.
        s += format("\"segment\": %d, \"source_rate\": %s, \"capture_rate\": %s, ", r.segment,
                    json_number(rate_hz(r.source_rate), 6).c_str(),
                    json_number(rate_hz(r.capture_rate), 6).c_str());
        s += "\"ideal_cadence\": " + json_string(r.ideal_cadence) + ", ";
        s += "\"measured_cadence\": " + json_string(r.measured_cadence) + ", ";
        s += format("\"cadence_ok\": %s, \"judder\": %s, ", r.cadence_ok ? "true" : "false",
                    json_number(r.judder_ms, 6).c_str());
        // The skew can be finite while the slip period is not; the period is then null beside a
        // skew with its low and high bounds.
        s += format("\"skew_ppm\": %s, \"skew_ppm_low\": %s, \"skew_ppm_high\": %s, "
                    "\"slip_period_seconds\": %s, ",
                    json_number(r.skew_ppm, 1).c_str(), json_number(r.skew_ppm_low, 1).c_str(),
                    json_number(r.skew_ppm_high, 1).c_str(),
                    json_number(r.slip_period_seconds, 3).c_str());
        s += format("\"interpolated\": %" PRId64 ", ", r.interpolated);
        // The two braces at the end of the format close display_ms and then the segment itself.
        s += format("\"display_ms\": {\"min\": %s, \"p50\": %s, \"p95\": %s, \"p99\": %s, "
                    "\"max\": %s}}",
                    json_number(r.display_min, 3).c_str(), json_number(r.display_p50, 3).c_str(),
                    json_number(r.display_p95, 3).c_str(), json_number(r.display_p99, 3).c_str(),
                    json_number(r.display_max, 3).c_str());
    }
    s += a.segment_reports.empty() ? "],\n" : "\n  ],\n";
    s += fields_json(a);
    s += format("  \"strip_frames\": %" PRId64 ",\n  \"strip_disagree\": %" PRId64 ",\n",
                a.strip_frames, a.strip_disagree);
    s += "  \"levels\": {\"transform\": " + json_string(lv.transform);
    s += format(", \"residual\": %s, \"max_code_error\": %s, \"clipped\": %s, "
                "\"effective_bits\": %d, \"capture_bits\": %d, \"range_tag\": \"%s\", "
                "\"samples_full_range\": %s, ",
                json_number(lv.residual, 4).c_str(), json_number(lv.max_code_error, 4).c_str(),
                lv.clipped ? "true" : "false", lv.effective_bits, lv.capture_bits,
                range_tag_text(lv.color_range_tag), lv.ends_full ? "true" : "false");
    // Finishes the levels object opened above; a component that was not measured is null in both
    // arrays.
    s += "\"gain\": " + levels_component_array(lv, lv.gain) +
         ", \"offset\": " + levels_component_array(lv, lv.offset) + "},\n";
    // The last member, so it has no comma after it.
    s += format("  \"levels_fault\": %s\n", lv.fault ? "true" : "false");
    s += "}\n";
    return s;
}

namespace {

// What the plot draws, in the order a bin's colour is chosen (the first
// kind a bin holds names it): bit of plot_bin::kinds, colour, legend text.
struct plot_kind {
    // A mask that can hold several bits: the "frame shown" entry covers new, repeated and
    // skipped-to frames at once.
    uint32_t bit;
    const char* colour;
    const char* text;
};
// Gives an event the bit of its number, so event 3 has the value 8. The numbers must stay below 32
// and must not meet the plot_..._bit values kept in the same mask.
constexpr uint32_t event_bit(frame_event e) { return 1u << static_cast<unsigned>(e); }
// The plain "frame shown" entry must stay last: plot_svg uses the last entry both as the colour to
// fall back on and to recognise a bin with nothing unusual in it. Moving an entry up gives its
// kind precedence in mixed bins.
constexpr plot_kind plot_kinds[] = {
    {event_bit(frame_event::torn), "#8c564b", "torn"},
    {event_bit(frame_event::combed), "#17becf", "combed (line to the odd rows' frame)"},
    {event_bit(frame_event::back), "#9467bd", "out of order"},
    {event_bit(frame_event::blend), "#ff7f0e", "blended (line to the second frame)"},
    {event_bit(frame_event::interpolated), "#2ca02c", "in-between"},
    {plot_stalled_bit, "#bcbd22", "held beyond the cadence"},
    {plot_held_short_bit, "#e377c2", "held short of the cadence"},
    {event_bit(frame_event::new_frame) | event_bit(frame_event::repeat) |
         event_bit(frame_event::skip),
     "#1f77b4", "frame shown"},
};
constexpr const char* dropped_colour = "#d62728";
constexpr const char* unknown_colour = "#7f7f7f";
constexpr const char* schedule_colour = "#000000";
// Drops drawn one by one up to this many; past it, one mark per bin.
constexpr size_t drops_drawn_singly = 400;
// Schedule runs drawn; a capture whose schedule broke more often than this
// shows the first ones.
constexpr size_t runs_drawn = 4000;

}  // namespace

// Draws in the order in which SVG paints, later parts over earlier ones: axes, bins, drop marks,
// schedule, then the legend and figures beside them. Time runs along x and source frames along y.
// The bins must be drawn before the legend, since they gather the kinds it lists.
std::string plot_svg(const analysis& a, const std::string& stopped_by)
{
    // Plot area inside a 1100 x 680 picture: the source frames above a band
    // of their own for unknown moments; the legend and the summary's main
    // figures on the right.
    constexpr double W = 1100, H = 680, left = 80, right = 270, top = 40, bottom = 60;
    constexpr double unknown_band = 18;
    // With the sizes above, the plot is 750 wide and 562 high; the height leaves out the band for
    // unknown moments below it.
    const double pw = W - left - right;
    const double ph = H - top - bottom - unknown_band;
    // A capture stopped before its header has no rate: one moment a second.
    const double fps = rate_hz(a.capture_rate) > 0 ? rate_hz(a.capture_rate) : 1.0;
    // At least 1, so that an empty capture does not divide by zero in the scales below.
    const double moments = std::max<double>(1.0, static_cast<double>(a.moments));
    const double t_end = moments / fps;
    // With no source frame identified, the axis runs from 0 to 1 so that there is still something
    // to scale.
    double f_lo = a.first_source >= 0 ? static_cast<double>(a.first_source) : 0.0;
    double f_hi = a.last_source >= 0 ? static_cast<double>(a.last_source) : 1.0;
    // A capture that shows a single frame would have a range of zero and make Y divide by it.
    // Frame 5 alone gives 5 to 6, then 4.5 to 6.5 with the margins.
    if (f_hi <= f_lo) f_hi = f_lo + 1;
    f_lo -= 0.5;
    f_hi += 0.5;
    // X takes seconds and XK takes moments, on the same axis: with 600 moments at 60 Hz, X(10) and
    // XK(600) are both the right edge, 830.
    auto X = [&](double t) { return left + t / t_end * pw; };
    auto XK = [&](double k) { return left + k / moments * pw; };
    // Turned over because y grows downwards in SVG: f_lo lies at the bottom of the plot, 602, and
    // f_hi at the top, 40.
    auto Y = [&](double f) { return top + ph - (f - f_lo) / (f_hi - f_lo) * ph; };
    const double unknown_y = top + ph + unknown_band / 2;

    std::string s = format("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" "
                           "height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\" font-family=\"sans-serif\" "
                           "font-size=\"12\">\n",
                           W, H, W, H);
    s += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    s += format("<text x=\"%.0f\" y=\"24\" font-size=\"15\">Source frame shown against capture "
                "time</text>\n",
                left);
    // Axes, ticks at steps of 1, 2 or 5 times a power of ten.
    s += format("<path d=\"M%.1f %.1f V%.1f H%.1f\" stroke=\"black\" fill=\"none\"/>\n", left, top,
                top + ph + unknown_band, left + pw);
    const double t_step = nice_step(t_end);
    // The small allowance keeps a tick at the very end of the axis when repeated addition of the
    // step has rounded slightly past it.
    for (double t = 0; t <= t_end + 1e-9; t += t_step) {
        s += format("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"black\"/>"
                    "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">%g</text>\n",
                    X(t), top + ph + unknown_band, X(t), top + ph + unknown_band + 5, X(t),
                    top + ph + unknown_band + 20, t);
    }
    // Source frames are whole numbers, so the ticks are at least one frame apart.
    const double f_step = std::max(1.0, nice_step(f_hi - f_lo));
    // Adding 0.5 takes the margin off again, and the ceiling finds the first multiple of the step.
    // Frames 103 through 153 span 51 with the margins, which gives a step of 20 and ticks at 120
    // and 140.
    for (double f = std::ceil((f_lo + 0.5) / f_step) * f_step; f <= f_hi; f += f_step) {
        s += format("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"black\"/>"
                    "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\">%.0f</text>\n",
                    left - 5, Y(f), left, Y(f), left - 8, Y(f) + 4, f);
    }
    s += format("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#dddddd\"/>"
                "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\" font-size=\"10\">unknown</text>\n",
                left, top + ph, left + pw, top + ph, left - 4, unknown_y + 4);
    s += format("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">capture time (s)</text>\n",
                left + pw / 2, H - 15);
    s += format("<text transform=\"translate(20 %.1f) rotate(-90)\" text-anchor=\"middle\">"
                "source frame</text>\n",
                top + ph / 2);

    // The moments, bin by bin: the range of source frames each bin shows,
    // in the colour of the most telling kind it holds; unknown moments in
    // their band.
    uint32_t seen = 0;
    // The width of one bin in the picture, at least 1 so that a long capture's bins stay visible:
    // 75000 moments in bins of 10 would be 0.1 wide and are drawn as 1.
    const double bin_w = std::max(1.0, pw / moments * static_cast<double>(a.plot_bin_moments));
    // The radius follows the width of a bin within limits: a width of 1 gives 0.8 and a width of
    // 10 gives 2.5.
    const double dot = std::clamp(bin_w * 0.4, 0.8, 2.5);
    for (const plot_bin& b : a.plot) {
        seen |= b.kinds;
        const double x = XK((static_cast<double>(b.k0) + static_cast<double>(b.k1)) / 2);
        // Tested apart from the colours below, so a bin with both unknown and identified moments
        // is marked in the band and in the plot.
        if ((b.kinds & event_bit(frame_event::unknown)) != 0) {
            s += format("<rect x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"6\" fill=\"%s\"/>\n",
                        x - bin_w / 2, unknown_y - 3, bin_w, unknown_colour);
        }
        // A negative lo means that the bin has no source frame to place, so there is nothing to
        // draw above the band.
        if (b.lo < 0) continue;
        // Starts from the plain colour, which stays when no entry matches.
        const char* colour = plot_kinds[std::size(plot_kinds) - 1].colour;
        // The first match ends the search, so a bin with a torn and a repeated frame takes the
        // colour of the torn one.
        for (const plot_kind& k : plot_kinds) {
            if ((b.kinds & k.bit) != 0) {
                colour = k.colour;
                break;
            }
        }
        // A bin holding anything but frames shown as they should be stands
        // out by its size too.
        const bool plain_bin = colour == plot_kinds[std::size(plot_kinds) - 1].colour;
        // With a dot of 0.8 an unusual bin gets a radius of 3, and with 2.5 it gets 4, so it is
        // larger than a plain one at both limits.
        const double r = plain_bin ? dot : std::max(3.0, 1.6 * dot);
        // A bin with several source frames gets a line over their whole range, with the dot at its
        // main frame, or at the lowest when it has none.
        if (b.hi > b.lo) {
            s += format("<line x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\" stroke=\"%s\" "
                        "stroke-width=\"%.2f\"/>\n",
                        x, Y(static_cast<double>(b.lo)), x, Y(static_cast<double>(b.hi)), colour,
                        std::min(2.0, dot));
        }
        s += format("<circle cx=\"%.2f\" cy=\"%.2f\" r=\"%.2f\" fill=\"%s\"/>\n", x,
                    Y(static_cast<double>(b.main >= 0 ? b.main : b.lo)), r, colour);
    }

    // Drops: a mark at their moment on the schedule (one per bin when too
    // many to draw one by one).
    const auto drop_mark = [&](double x, double y) {
        s +=
            format("<path d=\"M%.2f %.2f l6 6 m0 -6 l-6 6\" stroke=\"%s\" stroke-width=\"1.5\"/>\n",
                   x - 3, y - 3, dropped_colour);
    };
    if (a.drop_marks.size() <= drops_drawn_singly) {
        // The pair holds the moment and the dropped source frame; adding 0.5 puts the mark in the
        // middle of that moment's width.
        for (const auto& [k, f] : a.drop_marks)
            drop_mark(XK(static_cast<double>(k) + 0.5), Y(static_cast<double>(f)));
    } else {
        for (const plot_bin& b : a.plot) {
            // The mark goes at the bin's lowest source frame, so a bin that has none gives no
            // height to draw at and is passed over.
            if ((b.kinds & plot_dropped_bit) == 0 || b.lo < 0) continue;
            drop_mark(XK((static_cast<double>(b.k0) + static_cast<double>(b.k1)) / 2),
                      Y(static_cast<double>(b.lo)));
        }
    }

    // The ideal schedule over the marks: steps where a moment is wide enough
    // to show them, else the line through them.
    const bool steps = pw / moments >= 1.5;
    for (size_t i = 0; i < a.runs.size() && i < runs_drawn; ++i) {
        const analysis::run& r = a.runs[i];
        auto f_at = [&](int64_t k) {
            // The source frame due at a moment. With a ratio of 0.4 and an offset of 0, moments 0
            // to 5 give 0, 0, 0, 1, 1, 2: frames held for three and two moments in turn. The floor
            // makes the steps.
            return std::floor(static_cast<double>(k) * r.ratio + r.offset);
        };
        std::string d;
        if (steps) {
            // Each moment draws a level line across its own width. The next one begins at the same
            // x, so its L command draws the upright of the step.
            for (int64_t k = r.k0; k <= r.k1; ++k) {
                d += format("%s%.2f %.2f H%.2f ", k == r.k0 ? "M" : "L", XK(static_cast<double>(k)),
                            Y(f_at(k)), XK(static_cast<double>(k + 1)));
            }
        } else {
            // The last moment k1 belongs to the run, so the line ends at k1 + 1, that moment's
            // right edge.
            d = format("M%.2f %.2f L%.2f %.2f", XK(static_cast<double>(r.k0)), Y(f_at(r.k0)),
                       XK(static_cast<double>(r.k1 + 1)), Y(f_at(r.k1)));
        }
        // Partly transparent, so that the marks underneath stay visible.
        s += "<path d=\"" + d + "\" stroke=\"" + schedule_colour +
             "\" stroke-opacity=\"0.6\" stroke-width=\"1\" fill=\"none\"/>\n";
    }

    // Legend: what occurred only.
    double ly = top + 10;
    const double lx = left + pw + 15;
    // Writes to s and moves ly down by 18 through its references, so each call starts below the
    // one before, and the figures follow on from wherever the legend ended.
    auto legend_line = [&](const char* colour, const std::string& text) {
        s += format("<rect x=\"%.1f\" y=\"%.1f\" width=\"10\" height=\"10\" fill=\"%s\"/>"
                    "<text x=\"%.1f\" y=\"%.1f\">%s</text>\n",
                    lx, ly, colour, lx + 15, ly + 9, xml_text(text).c_str());
        ly += 18;
    };
    // The combined entry is listed once when at least one of its events occurred, because a single
    // shared bit is enough.
    for (const plot_kind& k : plot_kinds)
        if ((seen & k.bit) != 0) legend_line(k.colour, k.text);
    // Decided by the list of dropped frames, since drops are not an entry of plot_kinds and their
    // bit has no colour there.
    if (!a.dropped.empty()) legend_line(dropped_colour, "dropped (x at its moment)");
    if ((seen & event_bit(frame_event::unknown)) != 0) legend_line(unknown_colour, "unknown");
    if (!a.runs.empty()) legend_line(schedule_colour, "ideal schedule");

    // The summary's main figures.
    ly += 12;
    // These figures are listed even at zero; those added after them appear only when they have
    // something to show.
    std::vector<std::string> figures = {
        a.by_fields ? format("capture frames: %" PRId64 " (read as %" PRId64 " fields)",
                             capture_frame_count(a), a.moments)
                    : format("capture frames: %" PRId64, capture_frame_count(a)),
        format("identified: %" PRId64, a.identified),
        format("dropped: %zu", a.dropped.size()),
        format("held beyond the cadence: %zu", a.stalled.size()),
        format("blended: %" PRId64, a.blended),
        format("unknown: %" PRId64, a.unknown),
    };
    if (!a.held_short.empty()) figures.push_back(format("held short: %zu", a.held_short.size()));
    if (a.interpolated > 0) figures.push_back(format("in-between: %" PRId64, a.interpolated));
    if (a.out_of_order > 0) figures.push_back(format("out of order: %" PRId64, a.out_of_order));
    if (a.torn > 0) figures.push_back(format("torn: %" PRId64, a.torn));
    if (a.combed > 0) figures.push_back(format("combed: %" PRId64, a.combed));
    if (!stopped_by.empty()) figures.push_back("stopped: " + stopped_by);
    // Four segments at most are listed beside the plot; the text and JSON summaries give them all.
    for (size_t i = 0; i < a.segment_reports.size() && i < 4; ++i) {
        const segment_report& r = a.segment_reports[i];
        figures.push_back(format("segment %d: cadence %s (%s)", r.segment,
                                 r.measured_cadence.c_str(),
                                 r.cadence_ok ? "as expected" : "differs"));
    }
    for (const std::string& f : figures) {
        // The figures can hold text that is not made here, such as a cadence or a stop reason, so
        // markup characters are escaped before they go into the SVG.
        s += format("<text x=\"%.1f\" y=\"%.1f\" font-size=\"11\">%s</text>\n", lx, ly + 9,
                    xml_text(f).c_str());
        ly += 15;
    }
    s += "</svg>\n";
    return s;
}

namespace {

// "event", "capture_frame", "time_seconds" and "field" of a line.
std::string event_head(const char* kind, int64_t capture_frame, int64_t moment, int field,
                       const analysis& a)
{
    // Opens the JSON object but does not close it; the caller adds its own members, each with a
    // comma in front, and then the brace and newline. The kind goes in without escaping, so it
    // must be a plain word.
    const double hz = rate_hz(a.capture_rate);
    // A capture with no rate gives time 0 instead of a division by zero.
    const double t = hz > 0 ? static_cast<double>(moment) / hz : 0.0;
    std::string s =
        format("{\"event\": \"%s\", \"capture_frame\": %" PRId64 ", \"time_seconds\": %s", kind,
               capture_frame, json_number(t, 6).c_str());
    // The field member exists only for a capture read by fields, and is null when the field is
    // neither 0 nor 1.
    if (a.by_fields) {
        s += ", \"field\": ";
        s += field == 0 ? "\"top\"" : field == 1 ? "\"bottom\"" : "null";
    }
    return s;
}

}  // namespace

// Gives one complete JSON object on one line, so that a reader can take the events line by line.
// Members that do not apply to the event are left out, except source_frame, which is null.
std::string event_line(const timeline_event& e, const analysis& a)
{
    std::string s = event_head(e.kind, e.capture_frame, e.moment, e.field, a);
    s += e.source_frame >= 0 ? format(", \"source_frame\": %" PRId64, e.source_frame)
                             : std::string(", \"source_frame\": null");
    if (e.second >= 0) {
        s += format(", \"second_frame\": %" PRId64, e.second);
        // A second frame without a finite weight keeps its number, and the weight is left out
        // instead of written as null.
        if (std::isfinite(e.second_weight))
            s += ", \"second_weight\": " + json_number(e.second_weight, 3);
    }
    // The kind is a C string, so its text is compared; == would compare addresses. The two counts
    // tell how long the frame was held and how long the cadence calls for.
    if (std::strcmp(e.kind, "stalled") == 0 || std::strcmp(e.kind, "held_short") == 0) {
        s += format(", \"shown\": %" PRId64 ", \"cadence\": %" PRId64, e.shown, e.ideal);
    }
    if (!e.parts.empty()) {
        s += ", \"parts\": [";
        for (size_t i = 0; i < e.parts.size(); ++i) {
            const frame_part& p = e.parts[i];
            s +=
                format("%s{\"frame\": %" PRId64 ", \"row\": %d, \"row_low\": %d, \"row_high\": %d}",
                       i > 0 ? ", " : "", p.frame, p.row, p.row_low, p.row_high);
        }
        s += "]";
    }
    return s + "}\n";
}

std::string skew_event_line(const analysis& a, const segment_report& r)
{
    // An unmeasured skew gives an empty string, which callers can append without a test.
    if (!std::isfinite(r.skew_ppm)) return "";
    // The skew belongs to a whole segment and not to one moment, so the line is placed at the last
    // moment read, or at 0 when nothing was read.
    const int64_t k = a.moments > 0 ? a.last.moment : 0;
    const int64_t frame = a.moments > 0 ? a.last.capture_frame : 0;
    const int field = a.moments > 0 ? a.last.field : -1;
    return event_head("skew", frame, k, field, a) +
           format(", \"source_frame\": null, \"segment\": %d, \"skew_ppm\": %s, "
                  "\"skew_ppm_low\": %s, \"skew_ppm_high\": %s, \"slip_period_seconds\": %s}\n",
                  r.segment, json_number(r.skew_ppm, 1).c_str(),
                  json_number(r.skew_ppm_low, 1).c_str(), json_number(r.skew_ppm_high, 1).c_str(),
                  json_number(r.slip_period_seconds, 3).c_str());
}

// Writes what is known only at the end, in a fixed order: field order, skew, levels, stop. An
// analysis with none of these gives an empty string.
std::string closing_event_lines(const analysis& a, const capture_facts& c, const levels_report& lv,
                                const std::vector<int32_t>& skew_written)
{
    // The last moment read gives the place and time of the lines below. With none read, the frame
    // and time are 0 and the field is -1, which event_head writes as null.
    const int64_t k = a.moments > 0 ? a.last.moment : 0;
    const int64_t frame = a.moments > 0 ? a.last.capture_frame : 0;
    const int field = a.moments > 0 ? a.last.field : -1;
    std::string s;
    if (!a.field_order_ok) {
        s += event_head("field_order", frame, k, field, a) +
             ", \"source_frame\": null, \"field_order\": " + json_string(a.field_order) + "}\n";
    }
    for (const segment_report& r : a.segment_reports) {
        // skew_written holds the numbers of the segments whose skew line is already out, so a
        // segment does not get a second one here.
        if (std::find(skew_written.begin(), skew_written.end(), r.segment) == skew_written.end())
            s += skew_event_line(a, r);
    }
    if (lv.fault) {
        s += event_head("levels", frame, k, field, a) +
             ", \"source_frame\": null, \"transform\": " + json_string(lv.transform) + "}\n";
    }
    // Last of all, so that the reason for the stop ends the event lines.
    if (!c.stopped_by.empty()) {
        s += event_head("stopped", frame, k, field, a) +
             ", \"source_frame\": null, \"stopped_by\": " + json_string(c.stopped_by) + "}\n";
    }
    return s;
}

// Makes three separate checks, so a capture can get several warnings or none. Both summaries call
// it and so carry the same text.
std::vector<std::string> fit_warnings(const analysis& a, const capture_facts& c,
                                      const levels_report& lv)
{
    std::vector<std::string> w;
    // Frames one period apart look alike: with a period of 64 and 600 planned frames, frame 10
    // cannot be told from frame 74. A period that covers the whole plan needs no warning.
    if (!c.readable_parts.empty() && c.reading_period > 0 && c.reading_period < c.plan_frames) {
        w.push_back(format("WARNING: only part of the pattern can be read in this capture (%s): "
                           "frames are known modulo %" PRId64
                           ", so a jump of a multiple of %" PRId64
                           " frames cannot be seen. Set FRAME_ID 1 (in the run that makes the "
                           "frames too), or use a taller picture with lanes that move.",
                           c.readable_parts.c_str(), c.reading_period, c.reading_period));
    }
    // Needs at least one moment, since a capture without frames tells nothing about the strip.
    if (c.strip_asked && a.moments > 0 && a.strip_frames == 0) {
        w.push_back("WARNING: the frame-number strip FRAME_ID asks for was found in no frame: the "
                    "frames may have been made without it (FRAME_ID 0), or the picture is not "
                    "where ANALYZE_REGION puts it.");
    }
    // More than half must be unknown: of 10 moments, 6 give the warning and 5 do not. Below 10
    // moments the share says too little.
    if (a.moments >= 10 && 2 * a.unknown > a.moments) {
        std::string hint;
        // The region's width to height over the pattern's, so 1 means the same shape at whatever
        // size. A 1440x1080 region for a 1920x1080 pattern gives 0.75. The casts avoid integer
        // division, and a missing height gives 1, which passes the test below.
        const double shape = c.pattern_height > 0 && c.region.h > 0
                                 ? (static_cast<double>(c.region.w) / c.region.h) /
                                       (static_cast<double>(c.pattern_width) / c.pattern_height)
                                 : 1.0;
        // Takes the most specific hint first: a shape more than 2 percent off, then levels that
        // fit no known change, then the general list. Only one hint goes into the warning.
        if (std::fabs(shape - 1.0) > 0.02) {
            hint = format("the picture read (%dx%d at %d,%d) is not the shape of the job's "
                          "%dx%d: check PIC_WIDTH, PIC_HEIGHT and ANALYZE_REGION",
                          c.region.w, c.region.h, c.region.x, c.region.y, c.pattern_width,
                          c.pattern_height);
        } else if (lv.measured && lv.transform == "unexplained") {
            hint = "the levels fit no known change of the job's range: check USE_FULL_RANGE and "
                   "the output format of the run that made the frames";
        } else {
            hint = "check PIC_WIDTH and PIC_HEIGHT, ANALYZE_REGION (the picture's place in the "
                   "capture), BAR_WIDTHS and MOTION_AMOUNTS (the lanes) and the range against the "
                   "run that made the frames";
        }
        w.push_back(format("WARNING: %" PRId64 " of %" PRId64
                           " frames are unknown: the configuration may not fit the capture; %s.",
                           a.unknown, a.moments, hint.c_str()));
    }
    return w;
}

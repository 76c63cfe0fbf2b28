// Summary, CSV, JSON and SVG of an analysis (see report.h). Numbers are
// printed with fixed formats so the same capture always gives the same text.
#include "analyze/report.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace {

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

std::string format(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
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
    return "mono";
}

// "12, 13, 40" with at most `most` numbers, then ", ... (N in all)".
std::string frame_list(const std::vector<int64_t>& v, size_t most)
{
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
    const double raw = span / 5;
    const double p = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0})
        if (m * p >= raw) return m * p;
    return 10 * p;
}

}  // namespace

std::string csv_header()
{
    return "capture_frame,time_seconds,source_frame,second_frame,second_weight,event,skipped,"
           "field,parts\n";
}

std::string csv_row(const frame_record& r, rate capture_rate)
{
    // The moment's time: the frame's, or the field's at the field rate.
    const double t = static_cast<double>(r.moment) / rate_hz(capture_rate);
    std::string s = format("%" PRId64 ",%.6f,", r.capture_frame, t);
    if (r.id.known) s += std::to_string(r.id.frame);
    s += ',';
    if (r.id.known && r.id.second >= 0) {
        s += std::to_string(r.id.second);
        s += ',';
        // A combed frame names its odd rows' frame without a weight.
        if (!r.id.combed) s += format("%.3f", r.id.second_weight);
    } else {
        s += ',';
    }
    s += format(",%s,%" PRId64 ",", frame_event_name(r.event), r.skipped);
    if (r.field == 0) s += "top";
    if (r.field == 1) s += "bottom";
    s += ',';
    for (size_t i = 0; i < r.id.parts.size(); ++i) {
        if (i > 0) s += ' ';
        s += format("%" PRId64 "@%d", r.id.parts[i].frame, r.id.parts[i].row);
    }
    s += '\n';
    return s;
}

int analysis_status(const analysis& a, const levels_report& lv, bool levels_strict)
{
    if (!a.dropped.empty() || a.out_of_order > 0 || a.unknown > 0) return 3;
    if (a.torn > 0) return 3;
    return levels_strict && lv.fault ? 3 : 0;
}

namespace {

const char* range_tag_text(int tag) { return tag == 1 ? "LIMITED" : tag == 2 ? "FULL" : "none"; }

constexpr const char* component_names[3] = {"Y", "Cb", "Cr"};

// "Levels gain: Y 0.900, Cb 1.000, Cr 1.000; offset: Y 0.00, Cb 0.00, Cr 0.00 codes\n",
// the components no region showed left out.
std::string levels_gain_line(const levels_report& lv)
{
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
    std::string s = "[";
    for (size_t c = 0; c < 3; ++c) {
        if (c > 0) s += ", ";
        s += lv.gain_measured[c] ? json_number(v[c], 4) : "null";
    }
    return s + "]";
}

}  // namespace

// Torn frames: their colour in the plot, the summary's line, the JSON's
// items and a frame's mark.
constexpr const char* torn_colour = "#17becf";

std::string torn_summary(const analysis& a)
{
    std::string s = format("Torn: %" PRId64, a.torn);
    if (a.torn == 0) return s + "\n";
    std::vector<int64_t> frames;
    for (const frame_record& r : a.frames)
        if (r.event == frame_event::torn) frames.push_back(r.capture_frame);
    return s + " (capture frames " + frame_list(frames, 50) + ")\n";
}

std::string torn_json(const analysis& a)
{
    std::string s = format("  \"torn\": %" PRId64 ",\n  \"torn_frames\": [", a.torn);
    bool first = true;
    for (const frame_record& r : a.frames) {
        if (r.event != frame_event::torn) continue;
        s += first ? "\n    {" : ",\n    {";
        first = false;
        s += format("\"capture_frame\": %" PRId64 ", \"field\": ", r.capture_frame);
        s += r.field < 0 ? std::string("null") : format("%d", r.field);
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

template <class Ymap>
std::string torn_mark(const frame_record& r, double x, Ymap Y)
{
    int64_t lo = r.id.frame;
    int64_t hi = r.id.frame;
    for (const frame_part& p : r.id.parts) {
        lo = std::min(lo, p.frame);
        hi = std::max(hi, p.frame);
    }
    std::string s =
        format("<line x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\" stroke=\"%s\"/>\n", x, Y(lo),
               x, Y(hi), torn_colour);
    s += format("<circle cx=\"%.2f\" cy=\"%.2f\" r=\"2.5\" fill=\"%s\"/>\n", x, Y(r.id.frame),
                torn_colour);
    return s;
}

std::string legend_entry(const char* colour, const char* text, double x, double& ly)
{
    std::string s = format("<rect x=\"%.1f\" y=\"%.1f\" width=\"10\" height=\"10\" fill=\"%s\"/>"
                           "<text x=\"%.1f\" y=\"%.1f\">%s</text>\n",
                           x + 15, ly, colour, x + 30, ly + 9, xml_text(text).c_str());
    ly += 18;
    return s;
}

std::string summary_text(const analysis& a, const capture_facts& c, const levels_report& lv)
{
    std::string s;
    s += format("Capture: %s, %dx%d %s %d-bit, %s%s\n", c.name.c_str(), c.info.width, c.info.height,
                chroma_text(c.info.chroma), c.info.bits, rate_text(a.capture_rate).c_str(),
                c.rate_overridden ? " (CAPTURE_RATE)" : "");
    s += format("Picture region: %d,%d,%d,%d\n", c.region.x, c.region.y, c.region.w, c.region.h);
    s += format("Capture frames: %zu\n", a.frames.size());
    s += format("Identified: %" PRId64 "\n", a.identified);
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
            const bool slow = r.skew_ppm < 0;
            s += format("Segment %d: source runs %.0f ppm %s against the capture: one %s every "
                        "%.1f s\n",
                        r.segment, std::fabs(r.skew_ppm), slow ? "slow" : "fast",
                        slow ? "extra repeat" : "frame passed over", r.slip_period_seconds);
        }
    }
    if (a.strip_frames > 0 || a.strip_disagree > 0) {
        s += format("Frame-number strip: read in %" PRId64 " frames, disagrees with the lanes in "
                    "%" PRId64 "\n",
                    a.strip_frames, a.strip_disagree);
    }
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
        if (lv.transform == "unexplained") s += levels_gain_line(lv);
        s += format("Clipping: %s\n", lv.clipped ? "yes" : "none");
        s += format("Effective bits: %d of %d\n", lv.effective_bits, lv.capture_bits);
        if (lv.color_range_tag == 0) {
            s += format("Colour-range tag: none (the samples are %s range)\n",
                        lv.ends_full ? "full" : "limited");
        } else {
            const bool agrees = (lv.color_range_tag == 2) == lv.ends_full;
            s += format("Colour-range tag: %s, %s the samples\n",
                        range_tag_text(lv.color_range_tag), agrees ? "agrees with" : "contradicts");
        }
    }
    const bool lost = !a.dropped.empty() || a.out_of_order > 0 || a.unknown > 0;
    s += lost         ? "Result: frames dropped, out of order or unknown\n"
         : a.torn > 0 ? "Result: frames torn, none dropped or out of order\n"
                      : "Result: every frame in order, none dropped\n";
    return s;
}

std::string summary_json(const analysis& a, const capture_facts& c, const levels_report& lv)
{
    std::string s = "{\n";
    s += "  \"capture\": " + json_string(c.name) + ",\n";
    s += format("  \"capture_width\": %d,\n  \"capture_height\": %d,\n", c.info.width,
                c.info.height);
    s += format("  \"capture_bits\": %d,\n", c.info.bits);
    s += format("  \"capture_frames\": %zu,\n", a.frames.size());
    s += format("  \"identified\": %" PRId64 ",\n", a.identified);
    s += format("  \"first_source_frame\": %" PRId64 ",\n", a.first_source);
    s += format("  \"last_source_frame\": %" PRId64 ",\n", a.last_source);
    s += "  \"dropped\": [" + frame_list(a.dropped, a.dropped.size()) + "],\n";
    s += "  \"stalled\": [" + frame_list(a.stalled, a.stalled.size()) + "],\n";
    s += format("  \"repeated_beyond_cadence\": %zu,\n", a.stalled.size());
    s += "  \"held_short\": [" + frame_list(a.held_short, a.held_short.size()) + "],\n";
    s += format("  \"blended\": %" PRId64 ",\n", a.blended);
    s += format("  \"interpolated\": %" PRId64 ",\n", a.interpolated);
    s += format("  \"out_of_order\": %" PRId64 ",\n", a.out_of_order);
    s += format("  \"unknown\": %" PRId64 ",\n", a.unknown);
    s += torn_json(a);
    s += "  \"segments\": [";
    for (size_t i = 0; i < a.segment_reports.size(); ++i) {
        const segment_report& r = a.segment_reports[i];
        s += i > 0 ? ",\n    {" : "\n    {";
        s += format("\"segment\": %d, \"source_rate\": %s, \"capture_rate\": %s, ", r.segment,
                    json_number(rate_hz(r.source_rate), 6).c_str(),
                    json_number(rate_hz(r.capture_rate), 6).c_str());
        s += "\"ideal_cadence\": " + json_string(r.ideal_cadence) + ", ";
        s += "\"measured_cadence\": " + json_string(r.measured_cadence) + ", ";
        s += format("\"cadence_ok\": %s, \"judder\": %s, ", r.cadence_ok ? "true" : "false",
                    json_number(r.judder_ms, 6).c_str());
        s += format("\"skew_ppm\": %s, \"skew_ppm_low\": %s, \"skew_ppm_high\": %s, "
                    "\"slip_period_seconds\": %s, ",
                    json_number(r.skew_ppm, 1).c_str(), json_number(r.skew_ppm_low, 1).c_str(),
                    json_number(r.skew_ppm_high, 1).c_str(),
                    json_number(r.slip_period_seconds, 3).c_str());
        s += format("\"interpolated\": %" PRId64 ", ", r.interpolated);
        s += format("\"display_ms\": {\"min\": %s, \"p50\": %s, \"p95\": %s, \"p99\": %s, "
                    "\"max\": %s}}",
                    json_number(r.display_min, 3).c_str(), json_number(r.display_p50, 3).c_str(),
                    json_number(r.display_p95, 3).c_str(), json_number(r.display_p99, 3).c_str(),
                    json_number(r.display_max, 3).c_str());
    }
    s += a.segment_reports.empty() ? "],\n" : "\n  ],\n";
    s += format("  \"strip_frames\": %" PRId64 ",\n  \"strip_disagree\": %" PRId64 ",\n",
                a.strip_frames, a.strip_disagree);
    s += "  \"levels\": {\"transform\": " + json_string(lv.transform);
    s += format(", \"residual\": %s, \"max_code_error\": %s, \"clipped\": %s, "
                "\"effective_bits\": %d, \"capture_bits\": %d, \"range_tag\": \"%s\", "
                "\"samples_full_range\": %s, ",
                json_number(lv.residual, 4).c_str(), json_number(lv.max_code_error, 4).c_str(),
                lv.clipped ? "true" : "false", lv.effective_bits, lv.capture_bits,
                range_tag_text(lv.color_range_tag), lv.ends_full ? "true" : "false");
    s += "\"gain\": " + levels_component_array(lv, lv.gain) +
         ", \"offset\": " + levels_component_array(lv, lv.offset) + "},\n";
    s += format("  \"levels_fault\": %s\n", lv.fault ? "true" : "false");
    s += "}\n";
    return s;
}

std::string plot_svg(const analysis& a)
{
    // Plot area inside a 1000 x 640 picture.
    constexpr double W = 1000, H = 640, left = 80, right = 200, top = 40, bottom = 60;
    const double pw = W - left - right;
    const double ph = H - top - bottom;
    const double fps = rate_hz(a.capture_rate);
    const double t_end = std::max(1.0, static_cast<double>(a.frames.size())) / fps;
    double f_lo = a.first_source >= 0 ? static_cast<double>(a.first_source) : 0.0;
    double f_hi = a.last_source >= 0 ? static_cast<double>(a.last_source) : 1.0;
    if (f_hi <= f_lo) f_hi = f_lo + 1;
    f_lo -= 0.5;
    f_hi += 0.5;
    auto X = [&](double t) { return left + t / t_end * pw; };
    auto Y = [&](double f) { return top + ph - (f - f_lo) / (f_hi - f_lo) * ph; };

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
                top + ph, left + pw);
    const double t_step = nice_step(t_end);
    for (double t = 0; t <= t_end + 1e-9; t += t_step) {
        s += format("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"black\"/>"
                    "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">%g</text>\n",
                    X(t), top + ph, X(t), top + ph + 5, X(t), top + ph + 20, t);
    }
    const double f_step = std::max(1.0, nice_step(f_hi - f_lo));
    for (double f = std::ceil((f_lo + 0.5) / f_step) * f_step; f <= f_hi; f += f_step) {
        s += format("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"black\"/>"
                    "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\">%.0f</text>\n",
                    left - 5, Y(f), left, Y(f), left - 8, Y(f) + 4, f);
    }
    s += format("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">capture time (s)</text>\n",
                left + pw / 2, H - 15);
    s += format("<text transform=\"translate(20 %.1f) rotate(-90)\" text-anchor=\"middle\">"
                "source frame</text>\n",
                top + ph / 2);

    // Ideal staircase of each schedule run.
    for (const analysis::run& r : a.runs) {
        std::string d;
        for (int64_t k = r.k0; k <= r.k1; ++k) {
            const double f = std::floor(static_cast<double>(k) * r.ratio + r.offset);
            const double t = static_cast<double>(k) / fps;
            d += format("%s%.2f %.2f H%.2f ", k == r.k0 ? "M" : "L", X(t), Y(f),
                        X(static_cast<double>(k + 1) / fps));
        }
        s += "<path d=\"" + d + "\" stroke=\"#999999\" stroke-width=\"1.5\" fill=\"none\"/>\n";
    }
    // Drops: a red bar across the plot height at the frame's level.
    for (int64_t f : a.dropped) {
        s += format("<line x1=\"%.1f\" y1=\"%.2f\" x2=\"%.1f\" y2=\"%.2f\" stroke=\"#d62728\" "
                    "stroke-width=\"1\" stroke-dasharray=\"4 3\"/>\n",
                    left, Y(static_cast<double>(f)), left + pw, Y(static_cast<double>(f)));
    }
    // One mark per capture frame.
    for (const frame_record& r : a.frames) {
        const double x = X((static_cast<double>(r.capture_frame) + 0.5) / fps);
        if (!r.id.known) {
            s += format("<rect x=\"%.2f\" y=\"%.2f\" width=\"4\" height=\"4\" fill=\"#7f7f7f\"/>\n",
                        x - 2, top + ph - 6);
            continue;
        }
        const bool stall = std::binary_search(a.stalled.begin(), a.stalled.end(),
                                              static_cast<int64_t>(r.id.frame));
        if (r.event == frame_event::torn) {
            s += torn_mark(r, x, Y);
            continue;
        }
        const char* colour = r.event == frame_event::blend  ? "#ff7f0e"
                             : r.event == frame_event::back ? "#9467bd"
                             : stall                        ? "#d62728"
                                                            : "#1f77b4";
        if (r.event == frame_event::blend) {
            s += format("<line x1=\"%.2f\" y1=\"%.2f\" x2=\"%.2f\" y2=\"%.2f\" stroke=\"%s\"/>\n",
                        x, Y(r.id.frame), x, Y(r.id.second), colour);
        }
        s += format("<circle cx=\"%.2f\" cy=\"%.2f\" r=\"2.5\" fill=\"%s\"/>\n", x, Y(r.id.frame),
                    colour);
    }
    // Legend.
    struct entry {
        const char* colour;
        const char* text;
    };
    const entry legend[] = {
        {"#1f77b4", "frame shown"},
        {"#d62728", "held beyond the cadence"},
        {"#ff7f0e", "blend (line to 2nd)"},
        {"#9467bd", "out of order"},
        {"#7f7f7f", "unknown"},
        {"#999999", "ideal schedule"},
        {"#d62728", "dropped (dashed line)"},
    };
    double ly = top + 10;
    for (const entry& e : legend) {
        s += format("<rect x=\"%.1f\" y=\"%.1f\" width=\"10\" height=\"10\" fill=\"%s\"/>"
                    "<text x=\"%.1f\" y=\"%.1f\">%s</text>\n",
                    left + pw + 15, ly, e.colour, left + pw + 30, ly + 9, xml_text(e.text).c_str());
        ly += 18;
    }
    if (a.torn > 0) s += legend_entry(torn_colour, "torn (line over its parts)", left + pw, ly);
    s += "</svg>\n";
    return s;
}

/*
 * Walks a string from left to right, measuring the valid UTF-8 sequence at each position, then
 * either copies that sequence whole or writes its bytes as escapes. A byte that starts no valid
 * sequence is escaped alone and the walk resumes at the very next byte, so a bad byte does not
 * swallow readable text after it. The message variant sets one trailing line feed aside first,
 * since the walk would escape it.
 */
#include "common/printable.h"

#include <cstdint>

namespace {

// Length of the valid UTF-8 sequence at text[i] (1 to 4), 0 when the bytes
// there are no valid sequence: no overlong forms, no surrogates, nothing
// above U+10FFFF.
size_t utf8_sequence(std::string_view text, size_t i)
{
    const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
    const uint8_t b0 = byte(i);
    if (b0 < 0x80) return 1;
    size_t n = 0;
    // These bounds narrow only the second byte, which is where overlong forms, surrogates and too
    // large values show: E0 80 fails because 0x80 is below 0xA0, ED A0 because 0xA0 is above 0x9F.
    uint8_t low = 0x80;
    uint8_t high = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        n = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        n = 3;
        if (b0 == 0xE0) low = 0xA0;
        if (b0 == 0xED) high = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        n = 4;
        if (b0 == 0xF0) low = 0x90;
        if (b0 == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // A sequence cut short by the end of the text counts as invalid; this also keeps the loop
    // below inside the view.
    if (i + n > text.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        const uint8_t b = byte(i + k);
        const uint8_t lo = k == 1 ? low : 0x80;
        const uint8_t hi = k == 1 ? high : 0xBF;
        if (b < lo || b > hi) return 0;
    }
    return n;
}

void append_escaped(std::string& out, uint8_t b)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    out += "\\x";
    out += hex[b >> 4];
    out += hex[b & 15];
}

}  // namespace

std::string printable_text(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<uint8_t>(text[i]);
        const size_t n = utf8_sequence(text, i);
        const auto next = [&](size_t k) {
            return i + k < text.size() ? static_cast<uint8_t>(text[i + k]) : uint8_t{0};
        };
        // C1 controls (U+0080 to U+009F) and the byte-order mark (U+FEFF,
        // invisible) are shown by their bytes too.
        const bool c1_control = n == 2 && b == 0xC2 && next(1) < 0xA0;
        const bool mark = n == 3 && b == 0xEF && next(1) == 0xBB && next(2) == 0xBF;
        if (c1_control || mark) {
            for (size_t k = 0; k < n; ++k) append_escaped(out, next(k));
            i += n;
            continue;
        }
        if (n == 0 || b < 0x20 || b == 0x7F) {
            append_escaped(out, b);
            ++i;
            continue;
        }
        out.append(text, i, n);
        i += n;
    }
    return out;
}

std::string printable_message(std::string_view message)
{
    // Only the last line feed is spared: two at the end come out as \x0A and then a real one.
    if (!message.empty() && message.back() == '\n') {
        return printable_text(message.substr(0, message.size() - 1)) + "\n";
    }
    return printable_text(message);
}

// Input text as messages show it: valid UTF-8 as typed, control bytes,
// invisible marks and bytes outside valid UTF-8 sequences as \xHH.
#include "common/printable.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(PrintableText, ShowsValidUtf8AndEscapesTheRest)
{
    struct row {
        const char* name;
        std::string in;
        std::string out;
    };
    // A doubled backslash in the expected text is a literal one, so "\\x09" is four visible
    // characters. "Gr...e" is split because the "e" would otherwise be read as another hex digit,
    // and the NUL row passes its length because a plain literal would end at the NUL. C2 85 is
    // U+0085, a control, while C2 A0 is U+00A0, just past that range. Bad sequences are escaped
    // byte by byte, and the "z" after a cut one survives.
    const row rows[] = {
        {"plain ASCII", "PIC_WIDTH 12 ./out dir", "PIC_WIDTH 12 ./out dir"},
        {"empty", "", ""},
        {"two-byte letters",
         "Gr\xC3\xBC\xC3\x9F"
         "e",
         "Gr\xC3\xBC\xC3\x9F"
         "e"},
        {"three-byte script", "\xE6\x97\xA5\xE6\x9C\xAC", "\xE6\x97\xA5\xE6\x9C\xAC"},
        {"four-byte sign", "\xF0\x9F\x8E\xAC.cfg", "\xF0\x9F\x8E\xAC.cfg"},
        {"highest code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        {"tab, line feed, escape, DEL", "a\tb\nc\x1B[0m\x7F", "a\\x09b\\x0Ac\\x1B[0m\\x7F"},
        {"NUL", std::string("a\0b", 3), "a\\x00b"},
        {"byte-order mark", "\xEF\xBB\xBFPIC_WIDTH", "\\xEF\\xBB\\xBFPIC_WIDTH"},
        {"C1 control", "a\xC2\x85z", "a\\xC2\\x85z"},
        {"no-break space (after the C1 range)", "a\xC2\xA0z", "a\xC2\xA0z"},
        {"lone continuation byte", "a\x80z", "a\\x80z"},
        {"invalid lead bytes", "\xC0\xC1\xF5\xFF", "\\xC0\\xC1\\xF5\\xFF"},
        {"overlong slash", "\xC0\xAF", "\\xC0\\xAF"},
        {"overlong three-byte", "\xE0\x80\xAF", "\\xE0\\x80\\xAF"},
        {"surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
        {"sequence cut short", "x\xE6\x97", "x\\xE6\\x97"},
        {"sequence cut by ASCII", "\xE6\x97z", "\\xE6\\x97z"},
    };
    for (const row& r : rows) EXPECT_EQ(printable_text(r.in), r.out) << r.name;
}

TEST(PrintableText, MessageKeepsItsOwnLastLineFeed)
{
    EXPECT_EQ(printable_message("Cannot locate 'x' in -pw\n"), "Cannot locate 'x' in -pw\n");
    // Only the very last line feed stays raw; the one inside is escaped.
    EXPECT_EQ(printable_message("a\nb\n"), "a\\x0Ab\n");
    // Without a final line feed none is added, and the last byte is escaped like the others.
    EXPECT_EQ(printable_message("value \xFF"), "value \\xFF");
    EXPECT_EQ(printable_message("\n"), "\n");
    // With no last character to look at, the result is simply empty.
    EXPECT_EQ(printable_message(""), "");
}

}  // namespace

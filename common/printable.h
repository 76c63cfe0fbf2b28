// Input text as messages show it: valid UTF-8 (a path in any language) as
// typed; control bytes (below 0x20, and 0x7F), the bytes of the C1 control
// characters (U+0080 to U+009F) and of the byte-order mark U+FEFF, and bytes
// that are not part of a valid UTF-8 sequence written as \xHH with two
// upper-case hexadecimal digits, so a message never carries raw binary
// bytes to a terminal and an invisible mark shows.
#pragma once

#include <string>
#include <string_view>

std::string printable_text(std::string_view text);

// printable_text of a message that may end in one line feed of its own:
// that line feed is kept as it is.
std::string printable_message(std::string_view message);

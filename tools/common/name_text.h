// Entry names as the tools show them on a terminal and read them back from a command line.
//
// A shown name is UTF-8 on one line and says exactly which UTF-16 name it stands for:
//   %HH    (two hex digits) the character U+00HH. Used for the control characters U+0000 to
//          U+001F, U+007F and U+0080 to U+009F, and for "%" itself, which is always %25.
//   %uHHHH (four hex digits) the UTF-16 unit U+HHHH. Used for a surrogate that is not half of a
//          pair, the line and paragraph separators U+2028 and U+2029, the bidirectional
//          formatting marks (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069), U+FEFF
//          and the non-characters U+FFFE and U+FFFF.
// Every other character stands for itself, "\" included: it is no escape here, so that a
// Windows path typed with "\" keeps meaning what the updater's lookup makes of it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumen::tools {

// The name as shown in listings and messages.
std::string ShowName(std::u16string_view name);

// The name a shown text stands for, or nothing when a "%" in it starts no escape above. Hex digits
// may be in either case; bytes that are not UTF-8 are read as the updater reads such names
// (U+FFFD).
std::optional<std::u16string> ReadShownName(std::string_view shown);

// Message text made safe to print as one line: control characters become %HH, bytes that are not
// UTF-8 become U+FFFD. Meant for text that may carry a file path or other bytes from outside;
// entry names belong in it already shown by ShowName, whose output this leaves as it is.
std::string OneLine(std::string_view text);

}  // namespace lumen::tools

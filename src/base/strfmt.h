// Small formatting helpers for the message texts the program shows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace wadwick::base {

// A double-quoted text with special characters escaped: \a \b \f \n \r \t \v \\ \", other control
// characters and non-printable code points as \xNN, \uNNNN or \UNNNNNNNN, and each byte of
// invalid UTF-8 as \xNN.
// For a text that a program reads back, or one whose every character must show (a name typed
// by the user, a value from a file).
std::string Quote(std::string_view text);

// A path for the user to read and copy, in double quotes as the system writes it: backslashes
// and double quotes stand as they are (Quote would double every backslash of a Windows path),
// while control characters, non-printable code points and invalid UTF-8 are escaped as Quote
// escapes them, so that the path stays on one line and nothing in it is hidden.
std::string QuotePath(std::string_view path);

// A number in its shortest decimal form that reads back to the same value: 2.5, 0.1, 1e+06,
// 1e-05, NaN, +Inf, -Inf.
std::string FormatNumber(double value);

// `text` padded on the right with blanks to `width` code points (never cut).
std::string PadRight(std::string_view text, int width);

}  // namespace wadwick::base

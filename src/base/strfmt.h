// Small formatting helpers for the message texts the program shows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace wadwick::base {

// A double-quoted text with special characters escaped: \a \b \f \n \r \t \v \\ \", other control
// characters and non-printable code points as \xNN, \uNNNN or \UNNNNNNNN, and each byte of
// invalid UTF-8 as \xNN.
std::string Quote(std::string_view text);

// A number in its shortest decimal form that reads back to the same value: 2.5, 0.1, 1e+06,
// 1e-05, NaN, +Inf, -Inf.
std::string FormatNumber(double value);

// `text` padded on the right with blanks to `width` code points (never cut).
std::string PadRight(std::string_view text, int width);

}  // namespace wadwick::base

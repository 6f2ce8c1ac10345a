// Numbers given on the command line. They are decimal, whatever the C library would also
// take (hexadecimal, exponents, "inf", leading blanks or signs): "--start 0x10" is refused
// like "--start 10abc", and a number means the same to every command.
//
// Threads: plain functions.
#pragma once

#include <cstdint>
#include <string>

namespace mediahost {

// Seconds: digits with an optional fraction ("12", "12.75", ".5", "3."). false for anything
// else and for values too large to be a time.
[[nodiscard]] bool ParseDecimalSeconds(const std::string& text, double* seconds);

// A whole number of digits only, within [min, max] (an optional leading '-' when min < 0).
[[nodiscard]] bool ParseDecimalInteger(const std::string& text, int64_t min, int64_t max, int64_t* value);

}  // namespace mediahost

// Numbers on the command line are decimal and nothing else.
#include "arguments.h"

#include <gtest/gtest.h>

namespace {

using mediahost::ParseDecimalInteger;
using mediahost::ParseDecimalSeconds;

// Each case checks both the result and that the output is written only on success: -7 remains when
// parsing fails. "007" shows that leading zeros are accepted. "99999999999999" passes the length
// limit with 14 digits but is refused because its value exceeds 1e12.
TEST(Arguments, SecondsAreDecimalDigitsWithAnOptionalFraction) {
  struct Case {
    const char* text;
    bool ok;
    double seconds;
  };
  const Case cases[] = {
      {"12", true, 12},       {"12.75", true, 12.75}, {".5", true, 0.5},      {"3.", true, 3},
      {"0", true, 0},         {"007", true, 7},       {"0x10", false, 0},     {"10abc", false, 0},
      {"1e3", false, 0},      {"-1", false, 0},       {"+1", false, 0},       {" 1", false, 0},
      {"1 ", false, 0},       {"inf", false, 0},      {"nan", false, 0},      {"", false, 0},
      {".", false, 0},        {"1.2.3", false, 0},    {"1,5", false, 0},      {"99999999999999", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    double seconds = -7;
    EXPECT_EQ(ParseDecimalSeconds(c.text, &seconds), c.ok);
    EXPECT_EQ(seconds, c.ok ? c.seconds : -7);
  }
}

// Bounds are inclusive: 70 and 150 pass, while 69 and 151 fail. "-5" passes only when min is
// negative; with min 0, the '-' is read as a non-digit. The 20-digit case is refused by the
// 18-digit length limit before any arithmetic, and "-" fails because no digits follow the sign.
TEST(Arguments, IntegersAreDigitsWithinTheirRange) {
  struct Case {
    const char* text;
    int64_t min, max;
    bool ok;
    int64_t value;
  };
  const Case cases[] = {
      {"130", 70, 150, true, 130}, {"70", 70, 150, true, 70},     {"150", 70, 150, true, 150},
      {"69", 70, 150, false, 0},   {"151", 70, 150, false, 0},    {"0x82", 70, 150, false, 0},
      {"1e2", 70, 150, false, 0},  {"-5", -10, 10, true, -5},     {"-5", 0, 10, false, 0},
      {"", 0, 10, false, 0},       {"-", -10, 10, false, 0},      {"12345678901234567890", 0, INT64_MAX, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int64_t value = -99;
    EXPECT_EQ(ParseDecimalInteger(c.text, c.min, c.max, &value), c.ok);
    EXPECT_EQ(value, c.ok ? c.value : -99);
  }
}

}  // namespace

#include "arguments.h"

#include <cmath>
#include <cstdlib>

namespace mediahost {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool ParseDecimalSeconds(const std::string& text, double* seconds) {
  size_t digits = 0, points = 0;
  for (char c : text) {
    if (IsDigit(c))
      digits++;
    else if (c == '.')
      points++;
    else
      return false;
  }
  // Far more digits than any time needs would only test the conversion's limits.
  if (digits == 0 || points > 1 || text.size() > 32) return false;
  // Only digits and one point reach strtod, which reads them the same in every locale this
  // program runs in (it never sets one).
  const double value = std::strtod(text.c_str(), nullptr);
  if (!std::isfinite(value) || value > 1e12) return false;
  *seconds = value;
  return true;
}

bool ParseDecimalInteger(const std::string& text, int64_t min, int64_t max, int64_t* value) {
  size_t i = 0;
  const bool negative = !text.empty() && text[0] == '-' && min < 0;
  if (negative) i = 1;
  if (i == text.size() || text.size() - i > 18) return false;  // 18 digits always fit
  int64_t v = 0;
  for (; i < text.size(); ++i) {
    if (!IsDigit(text[i])) return false;
    v = v * 10 + (text[i] - '0');
  }
  if (negative) v = -v;
  if (v < min || v > max) return false;
  *value = v;
  return true;
}

}  // namespace mediahost

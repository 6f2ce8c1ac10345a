/*
 * Turns REFERENCE_TIME values (10,000,000 per second) into clock text and draws one status line on
 * a terminal, redrawn in place with a carriage return. Update draws only when the text changes and
 * pads over a longer previous line. Finish, also run by the destructor, ends the line with one
 * newline.
 */
#include "progress.h"

#include <unistd.h>

namespace mediahost {

ProgressDisplay::ProgressDisplay(FILE* out) : ProgressDisplay(out, isatty(fileno(out)) != 0) {}

ProgressDisplay::ProgressDisplay(FILE* out, bool terminal) : out_(out), terminal_(terminal) {}

ProgressDisplay::~ProgressDisplay() { Finish(); }

std::string ProgressDisplay::FormatTime(REFERENCE_TIME time) {
  // Negative times show as zero; 615,000,000 gives 61 seconds, "1:01".
  const long long seconds = time > 0 ? time / 10000000 : 0;
  char text[32];
  if (seconds >= 3600)
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60, seconds % 60);
  else
    std::snprintf(text, sizeof text, "%lld:%02lld", seconds / 60, seconds % 60);
  return text;
}

std::string ProgressDisplay::FormatTimeHundredths(REFERENCE_TIME time) {
  char hundredths[8];
  // 88,290,000 / 100,000 = 882, and 882 % 100 gives ".82".
  std::snprintf(hundredths, sizeof hundredths, ".%02d", time <= 0 ? 0 : static_cast<int>(time / 100000 % 100));
  return FormatTime(time) + hundredths;
}

std::string ProgressDisplay::Line(REFERENCE_TIME position, REFERENCE_TIME duration) {
  if (duration <= 0) return FormatTime(position);
  // Capping keeps the percentage at 100 or below.
  if (position > duration) position = duration;
  const int percent = static_cast<int>(position * 100 / duration);
  return FormatTime(position) + " / " + FormatTime(duration) + " (" + std::to_string(percent) + "%)";
}

void ProgressDisplay::Update(REFERENCE_TIME position, REFERENCE_TIME duration) {
  if (!terminal_) return;
  const std::string line = Line(position, duration);
  if (line == shown_) return;
  // Blank out what is left of a longer previous line.
  const size_t pad = shown_.size() > line.size() ? shown_.size() - line.size() : 0;
  // After an 18-character line, the 4-character "0:05" gets 14 spaces of padding.
  std::fprintf(out_, "\r%s%*s", line.c_str(), static_cast<int>(pad), "");
  std::fflush(out_);
  shown_ = line;
}

void ProgressDisplay::Finish() {
  // Clearing shown_ makes a second call print nothing.
  if (!terminal_ || shown_.empty()) return;
  std::fprintf(out_, "\n");
  std::fflush(out_);
  shown_.clear();
}

}  // namespace mediahost

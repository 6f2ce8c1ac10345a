/*
 * Implements the statistics sink that prints the per-frame and per-superframe lines and gathers
 * the totals its summary reports. OnFrame writes the column header once, before the first frame
 * line. It then counts modes, gains and passes, and adds per-channel bit counts for coded channels
 * only. It also adds the band energies into four totals: every frame as coded, the stereo frames
 * as coded, the same frames in the other mode, and each of those frames in whichever mode had less
 * total noise. OnSuperframe adds bit counts and keeps the largest unused count. PrintSummary turns
 * the sums into means, percentages and decibels.
 */
#include "wma_statistics_report.h"

#include <cmath>

namespace {

double Sum(const double* v) {
  double s = 0;
  for (int b = 0; b < kWmaStatBands; ++b) s += v[b];
  return s;
}

// With no signal the result is NaN and with no noise it is infinity. Otherwise, for signal 1000
// and noise 10, it gives 10·log10(100) = 20 dB.
double RatioDb(double signal, double noise) {
  if (signal <= 0) return NAN;
  if (noise <= 0) return INFINITY;
  return 10 * std::log10(signal / noise);
}

void Add(double* to, const double* v) {
  for (int b = 0; b < kWmaStatBands; ++b) to[b] += v[b];
}

// An uncoded channel prints five dashes, so the line keeps the header's column count.
void PrintChannel(std::FILE* f, const WmaChannelStatistics& c) {
  if (!c.coded) {
    std::fprintf(f, "\t-\t-\t-\t-\t-");
    return;
  }
  std::fprintf(f, "\t%u\t%u\t%u\t%u\t%d", c.exponentBits, c.coefficientBits, c.nonZero,
               c.escapes, c.endOfBlock ? 1 : 0);
}

}  // namespace

WmaStatisticsReport::WmaStatisticsReport(std::FILE* lines, int sampleRate, const uint16_t* edges)
    : lines_(lines), sampleRate_(sampleRate), edges_(edges) {}

void WmaStatisticsReport::OnFrame(const WmaFrameStatistics& f) {
  const WmaModeStatistics& m = f.coded;
  if (lines_ != nullptr) {
    // The header is written lazily, before the first frame line, so a report that never sees a
    // frame writes nothing.
    if (!headerWritten_) {
      std::fprintf(lines_,
                   "kind\tn\tbudget\tmode\tgain\tpasses\tfitted\theader"
                   "\texp0\tcoef0\tnz0\tesc0\teob0\texp1\tcoef1\tnz1\tesc1\teob1\tbits\tsnr_db"
                   "\tother_mode\tother_gain\tother_fitted\tother_bits\tother_snr_db\n");
      headerWritten_ = true;
    }
    std::fprintf(lines_, "frame\t%u\t%u\t%s\t%d\t%d\t%d\t%u", f.frame, f.budget,
                 m.stereoMode ? "ms" : "lr", m.gain, m.passes, m.fitted ? 1 : 0, m.headerBits);
    PrintChannel(lines_, m.ch[0]);
    PrintChannel(lines_, m.ch[1]);
    std::fprintf(lines_, "\t%u\t%.2f", m.frameBits, RatioDb(Sum(m.signal), Sum(m.noise)));
    if (f.haveOther) {
      const WmaModeStatistics& o = f.other;
      std::fprintf(lines_, "\t%s\t%d\t%d\t%u\t%.2f\n", o.stereoMode ? "ms" : "lr", o.gain,
                   o.fitted ? 1 : 0, o.frameBits, RatioDb(Sum(o.signal), Sum(o.noise)));
    } else {
      // The five dashes fill the five other_ columns, so mono and priming frames keep the header's
      // width.
      std::fprintf(lines_, "\t-\t-\t-\t-\t-\n");
    }
  }

  // The totals are kept whether or not lines_ is set, so the summary works without per-frame
  // output.
  ++frames_;
  if (m.stereoMode == 1) ++midSide_;
  if (!m.fitted) ++unfitted_;
  headerBits_ += m.headerBits;
  gainSum_ += static_cast<uint64_t>(m.gain);
  passes_ += static_cast<uint64_t>(m.passes);
  for (int c = 0; c < 2; ++c) {
    const WmaChannelStatistics& ch = m.ch[c];
    // Channel totals cover only the frames a channel was coded in, and PrintSummary divides them
    // by codedFrames_.
    if (!ch.coded) continue;
    ++codedFrames_[c];
    exponentBits_[c] += ch.exponentBits;
    coefficientBits_[c] += ch.coefficientBits;
    nonZero_[c] += ch.nonZero;
    escapes_[c] += ch.escapes;
    clamped_[c] += ch.clamped;
    if (ch.endOfBlock) ++endOfBlock_[c];
  }
  Add(coded_.signal, m.signal);
  Add(coded_.noise, m.noise);
  // Only frames with an other mode feed the comparison totals, so codedStereo_, other_ and best_
  // all cover the same frames.
  if (f.haveOther) {
    ++stereoFrames_;
    Add(codedStereo_.signal, m.signal);
    Add(codedStereo_.noise, m.noise);
    Add(other_.signal, f.other.signal);
    Add(other_.noise, f.other.noise);
    // On equal noise the coded mode counts as the better one.
    const bool otherBetter = Sum(f.other.noise) < Sum(m.noise);
    if (otherBetter) ++otherBetter_;
    const WmaModeStatistics& b = otherBetter ? f.other : m;
    Add(best_.signal, b.signal);
    Add(best_.noise, b.noise);
  }
}

void WmaStatisticsReport::OnSuperframe(const WmaSuperframeStatistics& s) {
  if (lines_ != nullptr)
    std::fprintf(lines_, "superframe\t%u\t%u\t%u\t%u\n", s.index, s.headerBits, s.frameBits,
                 s.unusedBits);
  ++superframes_;
  superframeBits_ += s.headerBits + s.frameBits + s.unusedBits;
  unusedBits_ += s.unusedBits;
  if (s.unusedBits > maxUnused_) maxUnused_ = s.unusedBits;
}

void WmaStatisticsReport::PrintSummary(std::FILE* out) const {
  // This guard keeps the means below from dividing by zero.
  if (frames_ == 0) {
    std::fprintf(out, "no frames coded\n");
    return;
  }
  const double n = static_cast<double>(frames_);
  std::fprintf(out, "frames %llu: mid/side %llu, left/right %llu, no gain fitted %llu\n",
               static_cast<unsigned long long>(frames_),
               static_cast<unsigned long long>(midSide_),
               static_cast<unsigned long long>(frames_ - midSide_),
               static_cast<unsigned long long>(unfitted_));
  std::fprintf(out, "total gain: mean %.1f; counting passes per frame %.2f\n", gainSum_ / n,
               passes_ / n);
  std::fprintf(out, "bits per frame: header %.1f\n", headerBits_ / n);
  for (int c = 0; c < 2; ++c) {
    // Averages are taken per frame the channel was coded in, not over every frame.
    if (codedFrames_[c] == 0) continue;
    const double k = static_cast<double>(codedFrames_[c]);
    std::fprintf(out,
                 "  channel %d (coded in %llu frames): exponents %.1f, coefficients %.1f, "
                 "non-zero %.1f, escapes %.2f, clamped levels %.2f, end of block in %.0f %%\n",
                 c, static_cast<unsigned long long>(codedFrames_[c]), exponentBits_[c] / k,
                 coefficientBits_[c] / k, nonZero_[c] / k, escapes_[c] / k, clamped_[c] / k,
                 100.0 * endOfBlock_[c] / k);
  }
  if (superframes_ > 0)
    std::fprintf(out, "superframes %llu: unused bits mean %.1f (%.2f %%), largest %llu\n",
                 static_cast<unsigned long long>(superframes_),
                 static_cast<double>(unusedBits_) / superframes_,
                 100.0 * unusedBits_ / superframeBits_,
                 static_cast<unsigned long long>(maxUnused_));
  std::fprintf(out, "signal-to-noise ratio of the coded frames: %.2f dB\n",
               RatioDb(Sum(coded_.signal), Sum(coded_.noise)));
  if (stereoFrames_ > 0) {
    std::fprintf(out,
                 "stereo frames %llu: as coded %.2f dB, all in the other mode %.2f dB, each in "
                 "the better mode %.2f dB (the other mode better on %llu)\n",
                 static_cast<unsigned long long>(stereoFrames_),
                 RatioDb(Sum(codedStereo_.signal), Sum(codedStereo_.noise)),
                 RatioDb(Sum(other_.signal), Sum(other_.noise)),
                 RatioDb(Sum(best_.signal), Sum(best_.noise)),
                 static_cast<unsigned long long>(otherBetter_));
  }
  std::fprintf(out, "band  from-to Hz       signal dB  snr dB%s\n",
               stereoFrames_ > 0 ? "  other mode snr dB" : "");
  const double total = Sum(coded_.signal);
  for (int b = 0; b < kWmaStatBands; ++b) {
    const int first = edges_[b];
    // The extra band ends at coefficient 2048, the frame's end.
    const int end = b < kWmaBands ? edges_[b + 1] : 2048;
    if (end <= first) continue;
    // 2048 coefficients span zero to half the sample rate, so each one covers sampleRate/4096 Hz.
    // At 44100 Hz that is about 10.77 Hz, so coefficient 1000 starts near 10767 Hz.
    const double hz = sampleRate_ / 4096.0;
    // The signal column is the band's share of all coded signal energy; the snr column is that
    // band's own ratio.
    std::fprintf(out, "%4d  %5.0f-%-5.0f  %9.1f  %6.1f", b, first * hz, end * hz,
                 RatioDb(coded_.signal[b], total), RatioDb(coded_.signal[b], coded_.noise[b]));
    if (stereoFrames_ > 0)
      std::fprintf(out, "  %17.1f", RatioDb(other_.signal[b], other_.noise[b]));
    std::fprintf(out, "\n");
  }
}

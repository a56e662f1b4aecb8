/*
 * Derives figures from chart data and writes them back onto the charts as marks and notes.
 * MarkStepResponse keeps a trace's finite rows, finds the step from the reference, and places
 * marks from the step metrics. MarkOpenLoop pairs gain and phase rows of equal frequency into one
 * Characteristic and computes the crossovers and margins from it. It then uses the pairs' row list
 * to map each low-signal point back to its row on both charts. New notes are appended after those
 * a chart already has.
 */
#include "app/chart_marks.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "design/characteristic_file.h"
#include "design/stability_margins.h"
#include "measurement/open_loop.h"
#include "measurement/step_metrics.h"

namespace kestrin {
namespace {

template <class... Args>
std::string Printf(const char* format, Args... args) {
    // snprintf cuts anything beyond 199 characters and always ends the text with a null.
    char text[200];
    std::snprintf(text, sizeof text, format, args...);
    return text;
}

// The x of a fractional row index, between the x of its neighbours.
double XAt(const std::vector<double>& x, double index) {
    // The whole part picks the row below, clamped to the last row, and the fraction interpolates
    // toward the next row. Example: x = {0, 2, 4}, index 1.5 gives 2 + 0.5·(4−2) = 3, and index 7
    // gives 4.
    const size_t below = std::min(static_cast<size_t>(index), x.size() - 1);
    if (below + 1 >= x.size()) return x[below];
    return x[below] + (index - below) * (x[below + 1] - x[below]);
}

std::string Samples(const std::optional<double>& samples) {
    // A metric the computation could not find is shown as a fixed word instead of a sample count.
    return samples ? Printf("%.1f ｻﾝﾌﾟﾙ", *samples) : std::string("なし");
}

// The open loop's points common to both charts, and the rows they came from.
struct PairedRows {
    Characteristic curve;
    std::vector<int> rows;
};

PairedRows PairRows(const ChartModel& gain, const ChartModel& phase) {
    PairedRows paired;
    // A row missing from either chart, or whose two x values differ, is skipped. So rows[i] is the
    // chart row of curve point i, and the later trust marks depend on that.
    const int rows = std::min(gain.Rows(), phase.Rows());
    for (int row = 1; row <= rows; ++row) {
        const std::optional<ChartPoint>& g = gain.Point(row, 1);
        const std::optional<ChartPoint>& p = phase.Point(row, 1);
        if (!g || !p || g->x != p->x) continue;
        paired.curve.frequency.push_back(static_cast<float>(g->x));
        paired.curve.gainDb.push_back(static_cast<float>(g->y));
        paired.curve.phaseDeg.push_back(static_cast<float>(p->y));
        paired.rows.push_back(row);
    }
    // resoCount is set to the number of paired points.
    paired.curve.resoCount = static_cast<int>(paired.rows.size());
    return paired;
}

std::vector<std::string> MarginNotes(const StabilityMargins& m) {
    std::vector<std::string> notes;
    const std::optional<GainCrossover> gc = m.CriticalGainCrossover();
    const std::optional<PhaseCrossover> pc = m.CriticalPhaseCrossover();
    std::string line = gc ? Printf("位相余裕 %.1f° (%.2f Hz)", gc->phaseMarginDeg, gc->frequency) : "位相余裕 なし";
    line += pc ? Printf("   利得余裕 %.1f dB (%.2f Hz)", pc->gainMarginDb, pc->frequency) : "   利得余裕 なし";
    notes.push_back(line);
    if (m.sensitivityPeak)
        notes.push_back(Printf("感度ﾋﾟｰｸ Ms %.2f (%.1f dB, %.2f Hz)", m.sensitivityPeak->ms, m.sensitivityPeak->db,
                               m.sensitivityPeak->frequency));
    return notes;
}

// The phase chart runs from -180 to 180: a crossover is marked at the edge the curve reaches
// there, the sign of the phase at the last point below it (a point at the crossover itself reads
// 180 or -180 by its wrapping alone).
double CrossingEdge(const Characteristic& c, double frequency) {
    // Starts from the first point's phase and keeps the phase of each point strictly below the
    // crossover. A relative tolerance of one millionth leaves out a point at the crossover itself.
    // Example: phases −170 and −178 at 10 and 12 Hz with a crossover at 12 Hz keep −170, so the
    // mark sits at −180.
    float phase = c.phaseDeg.front();
    for (size_t i = 0; i < c.Points() && c.frequency[i] < frequency * (1 - 1e-6); ++i) phase = c.phaseDeg[i];
    return phase < 0 ? -180 : 180;
}

void AddNotes(ChartModel& chart, const std::vector<std::string>& lines) {
    // The notes are read, extended and set back, so the chart's earlier notes stay in front.
    std::vector<std::string> notes = chart.Notes();
    notes.insert(notes.end(), lines.begin(), lines.end());
    chart.SetNotes(std::move(notes));
}

}  // namespace

void MarkStepResponse(ChartModel& trace) {
    std::vector<double> x, value, reference;
    for (int row = 1; row <= trace.Rows(); ++row) {
        const std::optional<ChartPoint>& v = trace.Point(row, 1);
        const std::optional<ChartPoint>& r = trace.Point(row, 2);
        // A point that is no number (a damaged file) is left out of the figures.
        if (!v || !r || !std::isfinite(v->x) || !std::isfinite(v->y) || !std::isfinite(r->y)) continue;
        x.push_back(v->x);
        value.push_back(v->y);
        reference.push_back(r->y);
    }
    if (value.empty()) return;
    // The step index comes from the reference, and the target is the reference's last value.
    // Without metrics the chart is left untouched.
    const size_t stepAt = StepStart(reference);
    const std::optional<StepMetrics> m = ComputeStepMetrics(value, reference.back(), stepAt);
    if (!m) return;
    const double start = value[stepAt];
    std::vector<ChartMark> marks;
    // Rise marks sit at fractional sample positions, interpolated in x, at 10 % and 90 % of the
    // step above the starting value. Example: stepAt 10, rise start 3.4, start 0 and step 100 give
    // the 10 % mark at XAt(13.4) with y = 10.
    if (m->riseStartSamples) marks.push_back({XAt(x, stepAt + *m->riseStartSamples), start + 0.1 * m->step, "10%"});
    if (m->riseStartSamples && m->riseSamples)
        marks.push_back({XAt(x, stepAt + *m->riseStartSamples + *m->riseSamples), start + 0.9 * m->step, "90%"});
    // The overshoot mark sits on the peak sample itself, and only when the response goes beyond
    // the target.
    if (m->overshootPercent > 0)
        marks.push_back({x[m->peakSample], value[m->peakSample], Printf("+%.1f%%", m->overshootPercent)});
    if (m->settlingSamples) {
        // The settling index is clamped to the last sample, so a settling count reaching past the
        // trace marks its end.
        const size_t settled = std::min(stepAt + static_cast<size_t>(*m->settlingSamples), value.size() - 1);
        marks.push_back({x[settled], value[settled], "整定"});
    }
    trace.SetMarks(std::move(marks));
    AddNotes(trace, {"立上り(10-90%) " + Samples(m->riseSamples) + Printf("   ｵｰﾊﾞｰｼｭｰﾄ %.1f%%", m->overshootPercent),
                     "整定(2%) " + Samples(m->settlingSamples) + Printf("   定常偏差 %g", m->finalError)});
}

void MarkOpenLoop(ChartModel& gain, ChartModel& phase, const std::vector<QualityPoint>& quality) {
    const PairedRows paired = PairRows(gain, phase);
    const Characteristic& c = paired.curve;
    const StabilityMargins m = ComputeStabilityMargins(c.frequency, c.gainDb, c.phaseDeg);
    // With no paired points, neither chart gets marks or notes.
    if (m.points == 0) return;
    std::vector<ChartMark> gainMarks, phaseMarks;
    // Gain crossovers are marked at 0 dB on the gain chart.
    for (const GainCrossover& g : m.gainCrossovers) gainMarks.push_back({g.frequency, 0, Printf("PM %.1f°", g.phaseMarginDeg)});
    for (const PhaseCrossover& p : m.phaseCrossovers)
        phaseMarks.push_back({p.frequency, CrossingEdge(c, p.frequency), Printf("GM %.1f dB", p.gainMarginDb)});
    gain.SetMarks(std::move(gainMarks));
    phase.SetMarks(std::move(phaseMarks));
    const std::vector<std::string> notes = MarginNotes(m);
    AddNotes(gain, notes);
    AddNotes(phase, notes);
    // The trust judgement is made on the paired curve, so its index i is mapped to chart rows
    // through paired.rows.
    const TunePlant judged = MakeTunePlant(c, quality);
    for (size_t i = 0; i < judged.Points(); ++i) {
        if (judged.trust[i] != PointTrust::LowSignal) continue;
        gain.MarkUntrusted(paired.rows[i], 1);
        phase.MarkUntrusted(paired.rows[i], 1);
    }
}

std::vector<QualityPoint> ReadOpenLoopQuality(const std::filesystem::path& graphFolder) {
    // When ReadQualityFile gives no value, the list is empty and MarkOpenLoop marks no point
    // untrusted.
    return ReadQualityFile(graphFolder / QualityFileName(false)).value_or(std::vector<QualityPoint>{});
}

}  // namespace kestrin

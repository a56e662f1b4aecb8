/*
 * Holds the PID design dialog's state: it takes values from the controls, keeps the filter editor
 * and its grid in step with the grid mode, computes curves, charts and stability margins, and
 * saves and loads the parameter file. The filter editor is made lazily, on the first use of the
 * filter box or on a load, and is given filterGrid_. RefillFilterGrid rebuilds that grid from the
 * specified range or from the plant's frequency column. Compute first handles a pending grid edit,
 * then realigns the stages to the plant grid before computing the curves, so the filter totals lie
 * on the curves' grid.
 */
#include "design/pid_design.h"

#include <cstdio>

#include "design/characteristic_file.h"
#include "base/result_file.h"
#include "design/file_text.h"
#include "design/frequency_grid.h"

namespace kestrin {
namespace {

std::vector<RangeViolation> AsList(const std::optional<RangeViolation>& refused) {
    // The single refused field, if any, becomes a one-element list so that Load can append the
    // stage refusals after it.
    return refused ? std::vector<RangeViolation>{*refused} : std::vector<RangeViolation>{};
}

void AddMarks(const StabilityMargins& m, std::vector<ChartMark>& gain, std::vector<ChartMark>& phase) {
    char label[64];
    if (auto gc = m.CriticalGainCrossover()) {
        std::snprintf(label, sizeof label, "PM %.1f°", gc->phaseMarginDeg);
        gain.push_back({gc->frequency, 0.0, label});
        // The phase mark sits at the phase where the margin is read: a 45° margin places it at
        // -135°, brought into range by WrapDegrees.
        phase.push_back({gc->frequency, WrapDegrees(gc->phaseMarginDeg - 180.0), label});
    }
    if (auto pc = m.CriticalPhaseCrossover()) {
        std::snprintf(label, sizeof label, "GM %.1f dB", pc->gainMarginDb);
        // A gain margin of 10 dB means the loop gain is -10 dB at the phase crossover, so the gain
        // mark uses the negated margin.
        gain.push_back({pc->frequency, -pc->gainMarginDb, label});
        phase.push_back({pc->frequency, -180.0, label});
    }
}

// A parameter file is 16 short lines: a FIFO, a device or a file far larger is none, and is not read.
constexpr std::uintmax_t kMaxParameterFileBytes = 1 << 20;

// A parameter file refused whole: where and why, and the box that says so.
DesignActionResult Refused(DesignActionResult result, const std::filesystem::path& file, const ParameterFileError& e) {
    result.badFile = file.string() + (e.line > 0 ? ":" + std::to_string(e.line) : std::string()) + ": " + e.what;
    result.notice = Notice{"ﾊﾟﾗﾒｰﾀﾌｧｲﾙを読み込めません\n" + *result.badFile, "ﾊﾟﾗﾒｰﾀの読込み", NoticeIcon::Exclamation};
    return result;
}

}  // namespace

void MarkDesignMargins(const std::optional<StabilityMargins>& predicted, ChartModel& gainChart,
                       ChartModel& phaseChart) {
    std::vector<ChartMark> gain, phase;
    // Without predicted margins both charts get empty mark lists, which clears the marks of an
    // earlier show.
    if (predicted) AddMarks(*predicted, gain, phase);
    gainChart.SetMarks(std::move(gain));
    phaseChart.SetMarks(std::move(phase));
}

PidDesign::PidDesign(std::filesystem::path graphFolder) : graphFolder_(std::move(graphFolder)) {}

std::optional<RangeViolation> PidDesign::TakeValues(const PidDesignValues& entered) {
    return TakePidDesignValues(entered, values_);
}

void PidDesign::PutValues(const PidDesignValues& values) {
    // Only a change of Start, Stop or Division marks the grid edited. Compute then reruns grid
    // handling once before it computes.
    if (GridSettingsDiffer(values_, values)) gridEdited_ = true;
    values_ = values;
}

std::optional<RangeViolation> PidDesign::OnGridModeChanged(const PidDesignValues& entered) {
    auto refused = TakeValues(entered);
    // The grid mode is handled even when a field was refused, using the values taken before the
    // refusal.
    GridModeHandling();
    return refused;
}

std::optional<RangeViolation> PidDesign::OnFilterBoxChanged(const PidDesignValues& entered) {
    auto refused = TakeValues(entered);
    FilterBoxHandling();
    return refused;
}

std::optional<RangeViolation> PidDesign::OnShow(const PidDesignValues& entered) {
    auto refused = TakeValues(entered);
    ShowCharacteristics();
    return refused;
}

void PidDesign::GridModeHandling() {
    enabled_.gridEdits = values_.specifiedGrid;
    // The range edits and the plant and predicted boxes exclude each other, because a specified
    // grid has no measured plant.
    enabled_.plantBox = enabled_.predictedBox = !values_.specifiedGrid;
    if (editor_) {
        // An existing editor is moved onto the new grid and its stages are evaluated there before
        // the filter box is handled.
        RefillFilterGrid();
        editor_->RecomputeAll();
    }
    FilterBoxHandling();
}

void PidDesign::FilterBoxHandling() {
    // The editor is made once and kept when the box is unchecked; only its visibility follows the
    // box.
    if (values_.useFilters && !editor_) {
        MakeFilters();
        RefillFilterGrid();
    }
    filtersVisible_ = values_.useFilters;
}

void PidDesign::MakeFilters() { editor_ = std::make_unique<FilterEditor>(filterGrid_); }

void PidDesign::RefillFilterGrid() {
    if (values_.specifiedGrid) {
        filterGrid_.Refill(SpecifiedGrid(values_.start, values_.stop, values_.division));
        return;
    }
    const CharacteristicPaths plant = PlantFiles(graphFolder_);
    // On a measured grid the filter grid is the plant gain file's frequency column, read up to the
    // count taken from the same file.
    filterGrid_.Refill(ReadFrequencyColumn(plant.gain, ReadResoCount(plant.gain)));
}

void PidDesign::ShowCharacteristics() { Compute(true); }

bool PidDesign::UpdateLive(const PidDesignValues& entered) {
    PidDesignValues taken = values_;
    // The values go into a copy first, so a refusal leaves values_ unchanged, which TakeValues
    // does not guarantee.
    if (TakePidDesignValues(entered, taken)) return false;
    values_ = taken;
    Compute(false);
    return true;
}

void PidDesign::Compute(bool rereadFiles) {
    // A pending grid edit reruns grid handling, which refills the filter grid and recomputes the
    // stages.
    if (gridEdited_) {
        GridModeHandling();
        gridEdited_ = false;
    }
    Characteristic plant;
    if (values_.specifiedGrid) {
        plant.frequency = SpecifiedGrid(values_.start, values_.stop, values_.division);
    } else if (const auto& measured = plantFiles_.Read(PlantFiles(graphFolder_), rereadFiles)) {
        plant = *measured;
    }
    // A plant measured while the dialog was open moves the grid: the stages follow it first.
    if (editor_ && filterGrid_.frequency != plant.frequency) {
        filterGrid_.Refill(plant.frequency);
        editor_->RecomputeAll();
    }
    ComputeDesignCurves(values_, {plant.frequency, plant.gainDb, plant.phaseDeg}, editor_ ? &filterGrid_ : nullptr,
                        curves_);
    const std::optional<Characteristic>& openLoop = openLoopFiles_.Read(OpenLoopFiles(graphFolder_), rereadFiles);
    // The measured loop is drawn only on a measured grid, even when its box is checked.
    const bool drawMeasured = openLoop && values_.drawMeasured && !values_.specifiedGrid;
    FillDesignCharts(curves_, values_, drawMeasured ? &*openLoop : nullptr, gainChart_, phaseChart_);

    margins_ = {};
    if (editor_) {
        margins_.unstableStages = editor_->Stages().UnstableStages(false);
        // An applied unstable stage makes the predicted loop unusable, so the predicted margins
        // are left unset below.
        margins_.predictedInvalid = !editor_->Stages().UnstableStages(true).empty();
    }
    // An empty openLoopGain means a specified grid, where there is no predicted loop.
    if (!curves_.openLoopGain.empty() && !margins_.predictedInvalid) {
        margins_.predicted = ComputeStabilityMargins(curves_.frequency, curves_.openLoopGain, curves_.openLoopPhase);
    }
    if (openLoop && openLoop->Points() > 0) {
        margins_.measured = ComputeStabilityMargins(openLoop->frequency, openLoop->gainDb, openLoop->phaseDeg);
    }
    // The charts mark the crossovers of the predicted loop when they draw it; the measured loop's
    // lie close beside them and are read in the dialog's table.
    MarkDesignMargins(values_.drawPredicted ? margins_.predicted : std::nullopt, gainChart_, phaseChart_);
}

DesignActionResult PidDesign::Save(const PidDesignValues& entered, const std::filesystem::path& file) {
    DesignActionResult result{AsList(TakeValues(entered)), std::nullopt, std::nullopt};
    // Without an editor, the file is written with an empty stage set whose count is 0.
    static const FilterSet kNoStages;
    const std::string text = FormatParameterFile(values_, editor_ ? editor_->Stages() : kNoStages);
    // A failed write gives no notice, only the refused fields.
    if (WriteResultFile(file, text)) {
        result.notice = Notice{"ﾊﾟﾗﾒｰﾀﾌｧｲﾙ..\\graph\\param.txtに保存しました", "ﾊﾟﾗﾒｰﾀの保存", NoticeIcon::None};
    }
    return result;
}

DesignActionResult PidDesign::Load(const PidDesignValues& entered, const std::filesystem::path& file) {
    DesignActionResult result{AsList(TakeValues(entered)), std::nullopt, std::nullopt};
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(file, ec);
    // A missing file passes this check and is reported by the read below. Only an existing file
    // that is not regular or is oversized is refused here.
    if (std::filesystem::exists(status) &&
        (!std::filesystem::is_regular_file(status) || std::filesystem::file_size(file, ec) > kMaxParameterFileBytes)) {
        return Refused(std::move(result), file, {0, "no parameter file (not a regular file, or over 1 MiB)"});
    }
    const std::optional<std::string> text = ReadWholeFile(file);
    if (!text) {
        result.notice = Notice{"ﾊﾟﾗﾒｰﾀﾌｧｲﾙが存在しません", "ﾊﾟﾗﾒｰﾀの読込み", NoticeIcon::None};
        return result;
    }
    // Parsing into a copy leaves values_ and the stages untouched when the file is refused.
    PidDesignValues loaded = values_;
    const ParameterFileContent content = ParseParameterFile(*text, loaded);
    if (content.error) return Refused(std::move(result), file, *content.error);
    if (!editor_) MakeFilters();  // hidden: the filter box keeps its state
    // The grid is refilled from the current values_ before PutValues applies the loaded grid
    // settings. If those differ, PutValues marks the grid edited and the next Compute refills it.
    RefillFilterGrid();
    // Whatever mode and lists the filter dialog had, the file's stages are added in order.
    editor_->Clear();
    for (const FilterLine& line : content.filters) {
        // A stage line the editor refuses is reported, and the remaining lines are still applied.
        if (auto refused = editor_->ApplyFilterLine(line)) result.refused.push_back(*refused);
    }
    PutValues(loaded);
    return result;
}

}  // namespace kestrin

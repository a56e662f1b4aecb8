#pragma once
// The PID design dialog without its widgets: its values, which controls are enabled, the
// grid-edited mark, the filter parameter dialog it makes (with the filter totals and their
// grid), the two characteristic charts, and save and load of the parameter file.
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "charts/chart_model.h"
#include "design/characteristic_file.h"
#include "design/filter_editor.h"
#include "design/frequency_response.h"
#include "base/notice.h"
#include "design/pid_values.h"
#include "design/stability_margins.h"

namespace kestrin {

struct PidDesignEnabled {
    bool gridEdits = false;     // Start, Stop, Division (1027 to 1029)
    bool plantBox = true;       // 1030
    bool predictedBox = true;   // 1087
};

// What an action asks the window to show: the fields refused while values were taken, and a
// message box.
// The margins of the predicted and of the measured open loop; none where there is no such curve
// (no measured plant, a specified grid, no open-loop files).
struct DesignMargins {
    std::optional<StabilityMargins> predicted;
    std::optional<StabilityMargins> measured;
    // The defined filter stages that are not stable (slot indices).
    std::vector<int> unstableStages;
    // An applied stage is not stable: the predicted loop has no margins to read, so there are none.
    bool predictedInvalid = false;
};

// Marks the critical crossovers of the predicted loop on the charts, labelled with their margins:
// the gain crossover at 0 dB and at its phase, the phase crossover at its gain and at -180°.
void MarkDesignMargins(const std::optional<StabilityMargins>& predicted, ChartModel& gainChart,
                       ChartModel& phaseChart);

struct DesignActionResult {
    std::vector<RangeViolation> refused;
    std::optional<Notice> notice;
    // A parameter file refused whole, "FILE:LINE: what is wrong" (the notice says so too).
    std::optional<std::string> badFile;
};

class PidDesign {
public:
    // Reads the plant and open-loop files of `graphFolder`.
    explicit PidDesign(std::filesystem::path graphFolder);
    PidDesign(const PidDesign&) = delete;
    PidDesign& operator=(const PidDesign&) = delete;

    const PidDesignValues& Values() const { return values_; }
    const PidDesignEnabled& Enabled() const { return enabled_; }
    bool GridEdited() const { return gridEdited_; }
    // The filter parameter dialog, once made (the first use of the filter box, or a load).
    FilterEditor* Filters() { return editor_.get(); }
    bool FiltersVisible() const { return filtersVisible_; }
    const FilterGrid& FilterTotals() const { return filterGrid_; }
    const ChartModel& GainChart() const { return gainChart_; }
    const ChartModel& PhaseChart() const { return phaseChart_; }
    // The series of the last show.
    const DesignCurves& Curves() const { return curves_; }
    // The margins of the last show or live update.
    const DesignMargins& Margins() const { return margins_; }

    // Takes the values from the controls (the first refused field and the later ones stay).
    [[nodiscard]] std::optional<RangeViolation> TakeValues(const PidDesignValues& entered);
    // Puts values into the controls; a changed Start, Stop or Division marks the grid edited.
    void PutValues(const PidDesignValues& values);
    // The user changed the text of Start, Stop or Division.
    void MarkGridEdited() { gridEdited_ = true; }

    [[nodiscard]] std::optional<RangeViolation> OnGridModeChanged(const PidDesignValues& entered);  // 1026
    [[nodiscard]] std::optional<RangeViolation> OnFilterBoxChanged(const PidDesignValues& entered);  // 1033
    // Button 3 "特性表示": takes the values, then ShowCharacteristics.
    [[nodiscard]] std::optional<RangeViolation> OnShow(const PidDesignValues& entered);
    // Computes every series with the current values and fills both charts.
    void ShowCharacteristics();
    // A gain, a delay or a filter stage changed: when every value of `entered` lies in its range,
    // they are taken and everything is computed as a show does, the characteristic files read again
    // only when they changed on disk. False, with nothing taken or computed, when one is refused.
    [[nodiscard]] bool UpdateLive(const PidDesignValues& entered);
    // Button 5: writes the parameter file.
    [[nodiscard]] DesignActionResult Save(const PidDesignValues& entered, const std::filesystem::path& file);
    // Button 6: reads the parameter file; its filter lines become the stages, in order. A file the
    // reader refuses changes nothing.
    [[nodiscard]] DesignActionResult Load(const PidDesignValues& entered, const std::filesystem::path& file);

private:
    void GridModeHandling();
    void FilterBoxHandling();
    void MakeFilters();
    void RefillFilterGrid();
    // Show and live update: every series, both charts and the margins from the files as cached.
    void Compute(bool rereadFiles);

    std::filesystem::path graphFolder_;
    PidDesignValues values_;
    PidDesignEnabled enabled_;
    bool gridEdited_ = false;
    FilterGrid filterGrid_;
    std::unique_ptr<FilterEditor> editor_;
    bool filtersVisible_ = false;
    ChartModel gainChart_{kGainChartTitle};
    ChartModel phaseChart_{kPhaseChartTitle};
    DesignCurves curves_;
    DesignMargins margins_;
    CharacteristicCache plantFiles_;
    CharacteristicCache openLoopFiles_;
};

}  // namespace kestrin

#pragma once
// Dialog 101 "PIDﾊﾟﾗﾒｰﾀ設定": the PID gains, delays and grid, the check boxes choosing what is
// drawn, the filter design, show, save and load; it binds its controls to a PidDesign. Beside
// the controls it shows the margins of the predicted and of the measured open loop, recomputed
// whenever a gain, a delay or a filter stage changes.
#include <QDialog>

#include <array>
#include <filesystem>
#include <map>

#include "charts/ui/chart_slot.h"
#include "design/pid_design.h"
#include "design/ui/dialog_controls.h"

class QCheckBox;
class QLabel;
class QLineEdit;

namespace kestrin::ui {

class FilterParameterDialog;

class PidDesignDialog final : public QDialog {
    Q_OBJECT

public:
    // Works on the files of `graphFolder` (param.txt, iir.txt, the characteristic files).
    PidDesignDialog(std::filesystem::path graphFolder, NoticeShower show, QWidget* parent);
    ~PidDesignDialog() override;

    const PidDesign& Design() const { return design_; }
    // The filter parameter dialog, once made.
    FilterParameterDialog* Filters() const { return filters_; }
    ChartSlot& GainChart() { return gainChart_; }
    ChartSlot& PhaseChart() { return phaseChart_; }

private:
    QWidget* MakePidGroup();
    QWidget* MakeGridGroup();
    QWidget* MakeDrawGroup();
    QWidget* MakeMarginGroup();
    QLayout* MakeButtons();
    void ConnectLiveUpdates();

    PidDesignValues Entered() const;
    // The design's values and enabled controls into the controls.
    void ShowValues();
    void ShowMargins();
    // Button 3: both chart windows filled; one not yet visible goes to the dialog's centre (the
    // phase chart 22 pixels further right and down).
    void ShowCharts();
    // A live update: the chart windows on screen follow the design.
    void RefreshCharts();
    // The filter dialog made by the design, once, and shown or hidden as the design says.
    void FollowFilters();
    void Refused(const std::optional<RangeViolation>& refused);

    void OnGridMode();
    void OnFilterBox();
    void OnShow();
    void OnSave();
    void OnLoad();
    void OnClose();
    void UpdateLive();

    const std::filesystem::path graphFolder_;
    const NoticeShower show_;
    PidDesign design_;
    std::map<int, QLineEdit*> edits_;
    std::map<int, QCheckBox*> checks_;
    // Rows predicted and measured, one label per margin column.
    std::array<std::array<QLabel*, kMarginColumns>, 2> margins_{};
    // Under the table: one line per filter stage that is not stable; empty when there is none.
    QLabel* unstable_ = nullptr;
    FilterParameterDialog* filters_ = nullptr;
    ChartSlot gainChart_{QStringLiteral("designGainChart")};
    ChartSlot phaseChart_{QStringLiteral("designPhaseChart")};
};

// Command 40001: the dialog on the graph folder, run modally, then discarded.
void RunPidDesignCommand(QWidget* parent, const std::filesystem::path& graphFolder, NoticeShower show);

}  // namespace kestrin::ui

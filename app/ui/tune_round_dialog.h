#pragma once
// 操作 ▸ 自動調整...: the tuning round (app/tune_round.h) behind a dialog. The targets, a line per
// stage as the round goes, the drive before and after as Bode and step overlays with their
// figures, "ﾄﾞﾗｲﾌﾞへ書込み" (after a confirmation: apply and verify) and "元に戻す" (the saved
// design back). The round runs on a worker thread; its reports are queued to the dialog. Closing
// while it runs cancels it and waits for the drive to be put back; closing after a round that was
// prepared but not written puts the saved design back.
#include <QDialog>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "app/app_context.h"
#include "app/tune_round.h"
#include "device/device_list.h"

class QDoubleSpinBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

class QChart;
class QChartView;

namespace kestrin {

struct TuneRoundLinks {
    RoundDrive* drive = nullptr;  // outlives the dialog
    RoundTuner tuner;
    LoopReader loop;
    // Asks before the design goes into the drive; null: a message box.
    std::function<bool(QWidget* parent)> confirmWrite;
};

class TuneRoundDialog final : public QDialog {
public:
    TuneRoundDialog(QWidget* parent, TuneRoundLinks links);
    ~TuneRoundDialog() override;

    const RoundResult& Result() const { return result_; }
    bool Busy() const { return worker_.joinable(); }

    void reject() override;

private:
    enum class Work { Prepare, Apply, Restore };
    void Start(Work work);
    void OnProgress(const RoundProgress& p);
    void OnFinished(const RoundResult& r);
    void ShowFigures();
    void UpdateButtons();
    RoundOptions Options();

    TuneRoundLinks links_;
    RoundResult result_;
    std::atomic<int> cancel_{0};
    std::thread worker_;
    bool closeWhenDone_ = false;

    QDoubleSpinBox* pm_;
    QDoubleSpinBox* gm_;
    QDoubleSpinBox* ms_;
    QLabel* stage_;
    QProgressBar* bar_;
    QPlainTextEdit* log_;
    QLabel* before_;
    QLabel* after_;
    QChart* bode_;
    QChart* step_;
    QPushButton* start_;
    QPushButton* cancel_button_;
    QPushButton* write_;
    QPushButton* restore_;
    QPushButton* close_;
};

// Command 操作 ▸ 自動調整... for `drive`: the dialog on it, the round's sequences run on the
// context's drives and graph folder. The window checks that no sequence runs before.
void RunTuneRoundCommand(QWidget* parent, AppContext& context, const DeviceRecord& drive);

// The text of a state's figures in the dialog: margins of the estimated loop, the step's.
QString FiguresText(const char* title, const std::optional<DriveDesign>& design, const RoundFigures& f);

}  // namespace kestrin

#pragma once
// CMainFrame, the main window: menu and accelerators, the band bar with the run-control and
// variable strips, the splitter with the device pane and the output pane, the read-only sequence
// view, the four chart slots, and the interpreter thread with its run control.
#include <QMainWindow>
#include <QSettings>

#include <array>
#include <memory>
#include <optional>

#include <filesystem>

#include "app/hand_over_queue.h"
#include "app/recent_files.h"
#include "app/run_control.h"
#include "base/run_report.h"
#include "device/device_list.h"

class QAction;
class QLabel;
class QMenu;
class QSplitter;

namespace kestrin {
class AppContext;
class Interpreter;
class SequenceDocument;
}  // namespace kestrin

namespace kestrin::ui {

class CDevView;
class CVarView;
class MainCharts;
class RunBar;
class SequenceView;
class VarBar;

class CMainFrame : public QMainWindow, private RunListener, private RunObserver {
    Q_OBJECT
public:
    static constexpr int kWidth = 640;

    // `settings` is the application's (organisation "Halvorn Co.,Ltd.", application "Orvane").
    CMainFrame(AppContext& context, QSettings& settings, QWidget* parent = nullptr);
    // Stops the interpreter thread, then the message channel.
    ~CMainFrame() override;

    // Opens a sequence file as File ▸ Open does once the file is chosen. False when it did not load,
    // also when a run is in progress and the user chose not to stop it. The path is kept as the
    // bytes the file system knows, so a name that is no UTF-8 (a CP932 name) opens too.
    bool OpenDocument(const std::filesystem::path& path);
    // A name as Qt gives it (a file dialog, a drop, a test).
    bool OpenDocument(const QString& path);
    // A file handed over by a later launch: opened once the files handed over before it are, with
    // the window brought to the front; dropped (with a line on standard error) when too many wait.
    void HandOver(const std::filesystem::path& path);
    // The window's height for a screen of `screenHeight` pixels.
    static int FrameHeight(int screenHeight) { return screenHeight / 3 * 2; }

    CDevView* DevView() const { return devView_; }
    CVarView* OutputPane() const { return varView_; }
    RunControl& Run() { return *run_; }
    // The four chart slots: gain, phase, position, velocity.
    MainCharts& Charts() { return *charts_; }
    // The interpreter of the loaded sequence; its state may be read only while no run is active.
    const Interpreter& Sequence() const { return *interpreter_; }

signals:
    // The window has closed (its interpreter thread has ended).
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void OnRunEvent(const RunEvent& event) override;
    // The window shows only the sweep's progress; files, load failures and unknown IDs reach the
    // output pane through the channel already.
    void SweepPointMeasured(const SweepProgress& progress) override;
    void FileWritten(const std::filesystem::path&) override {}
    void LoadFailed(const LoadFailure&) override {}
    void DriveNotFound(int) override {}
    void ShowRunEvent(RunEvent event);

    void MakePanes();
    void MakeBars();
    void MakeMenus();
    QMenu* MakeFileMenu();
    QMenu* MakeEditMenu();
    QMenu* MakeOperationMenu();
    QMenu* MakeViewMenu();
    QMenu* MakeHelpMenu();
    QAction* AddCommand(QMenu* menu, int id, const char* text, const QList<QKeySequence>& keys = {});

    // A run is active or halted: loading another sequence would end it.
    bool RunInProgress() const;
    // "実行中のｼｰｹﾝｽを停止しますか？", Yes or No (the default).
    bool AskToStopRun();
    void OpenHandedOver(const std::filesystem::path& path);

    void OnFileOpen();
    void OnFileNew();
    void OnDeviceId();
    void OnFirmwareRewrite();
    void OnAutoTune();  // 操作 ▸ 自動調整...: the tuning round on the selected drive
    void OnDesign();  // 40001: the PID and filter design dialog, modal
    void OnAbout();
    void OnMoveSplitter();
    void FocusOtherPane();
    // The drive selected in the device tree, or none after the box that asks to select one.
    std::optional<DeviceRecord> SelectedDrive(const char* text, const char* caption);

    // A sweep's progress ("point k of N, time left") in the status line; an empty text hides it.
    void ShowSweepProgress(const QString& text);
    void UpdateChartCommands();
    void UpdateRecentMenu();
    void SetTitle(const QString& documentName);

    AppContext& context_;
    QSettings& settings_;
    std::unique_ptr<Interpreter> interpreter_;
    std::unique_ptr<RunControl> run_;
    std::unique_ptr<SequenceDocument> document_;
    RecentFiles recent_;
    HandOverQueue handOvers_;

    QSplitter* splitter_ = nullptr;
    CDevView* devView_ = nullptr;
    CVarView* varView_ = nullptr;
    RunBar* runBar_ = nullptr;
    VarBar* varBar_ = nullptr;
    QLabel* sweep_ = nullptr;
    SequenceView* sequenceView_ = nullptr;
    QMenu* recentMenu_ = nullptr;
    QAction* showCharts_ = nullptr;
    QAction* reloadCharts_ = nullptr;
    MainCharts* charts_ = nullptr;
};

}  // namespace kestrin::ui

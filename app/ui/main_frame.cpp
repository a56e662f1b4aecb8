/*
 * Builds the main window around one interpreter, its run control and the sequence document, and
 * wires the panes, bars and menus to them. The constructor reads the recent-file list from
 * settings, builds panes, bars and menus, then attaches the window as report observer and run
 * listener before it starts the run thread. Run events and sweep progress arrive on the
 * interpreter thread and are queued onto the UI thread before they touch a widget. Files reach
 * OpenDocument from the file dialog, the recent menu, drops and hand-overs, and each successful
 * load rewrites every recent-file key in the settings.
 */
#include "app/ui/main_frame.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDockWidget>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QScreen>
#include <QSplitter>
#include <QSplitterHandle>
#include <QStatusBar>
#include <QToolBar>

#include <cstdio>

#include "app/app_context.h"
#include "app/sequence_document.h"
#include "app/ui/main_charts.h"
#include "app/ui/notice_box.h"
#include "app/ui/output_pane.h"
#include "app/ui/run_bar.h"
#include "app/ui/sequence_view.h"
#include "app/ui/splitter_keys.h"
#include "app/ui/tune_round_dialog.h"
#include "app/ui/var_bar.h"
#include "base/text_encoding.h"
#include "design/ui/pid_design_dialog.h"
#include "device/ui/dev_view.h"
#include "interpreter/interpreter.h"
#include "maintenance/ui/maintenance_commands.h"

namespace kestrin::ui {
namespace {

// The window's title on its own, the suffix SetTitle puts after a document name, and the caption
// of the window's own message boxes.
const QString kTitle = QStringLiteral("Orvane");
// Qt filter syntax, two filters split by ";;"; the sequence filter comes first, so the dialog
// starts on it.
const char* const kSequenceFilter = "ｼｰｹﾝｽ ﾌｧｲﾙ (*.seq);;すべてのﾌｧｲﾙ (*.*)";
// %1 takes 1 to RecentFiles::kEntries, the same numbering the constructor reads and OpenDocument
// writes.
const char* const kRecentKey = "Recent File List/File%1";
// The folder of the last file chosen in the open dialog, used as the dialog's starting folder.
const char* const kSequencePathKey = "Settings/Sequence Path";

QString Utf8(const char* text) { return QString::fromUtf8(text); }

// A path as the window shows it; bytes that are no UTF-8 show as replacement characters.
QString Shown(const std::filesystem::path& path) { return QFile::decodeName(QByteArray::fromStdString(path.native())); }

// A recent file as the settings keep it: text, or the bytes of a name that is no UTF-8.
QVariant StoredPath(const std::string& path) {
    // Valid UTF-8 is kept as text; anything else goes in as a QByteArray, so no byte is lost to a
    // conversion.
    if (IsValidUtf8(path)) return QString::fromStdString(path);
    return QByteArray::fromStdString(path);
}
std::string StoredPath(const QVariant& value) {
    // The two kinds are told apart by the variant's type; a key that was never written gives an
    // invalid variant and so an empty string.
    if (value.typeId() == QMetaType::QByteArray) return value.toByteArray().toStdString();
    return value.toString().toStdString();
}

// "測定 k/N  残り s 秒" while a sweep runs, k the point now measured; empty when it is over.
QString SweepText(const SweepProgress& progress) {
    // point counts from zero: with points 5, point 4 shows "測定 5/5" and point 5 gives empty text,
    // which hides the status line; 12.5 seconds left shows as 13, 12.4 as 12.
    if (progress.point >= progress.points) return {};
    return Utf8("測定 %1/%2  残り %3 秒")
        .arg(progress.point + 1)
        .arg(progress.points)
        .arg(static_cast<int>(progress.secondsLeft + 0.5));
}

}  // namespace

// Members are built in declaration order, which matters here: run_ is built on *interpreter_ and
// document_ on both, so each must already exist.
CMainFrame::CMainFrame(AppContext& context, QSettings& settings, QWidget* parent)
    : QMainWindow(parent),
      context_(context),
      settings_(settings),
      interpreter_(context.MakeInterpreter()),
      run_(std::make_unique<RunControl>(*interpreter_)),
      document_(std::make_unique<SequenceDocument>(*interpreter_, *run_)),
      handOvers_([this](const std::filesystem::path& path) { OpenHandedOver(path); }),
      charts_(new MainCharts(context.folder, this)) {
    setObjectName("mainFrame");
    // A chart window opening or closing re-checks which chart commands are enabled.
    connect(charts_, &MainCharts::changed, this, &CMainFrame::UpdateChartCommands);
    // Every slot is read, empty ones included, in slot order from 1, as RecentFiles receives them.
    std::vector<std::string> stored;
    for (size_t i = 1; i <= RecentFiles::kEntries; ++i)
        stored.push_back(StoredPath(settings_.value(QString::fromUtf8(kRecentKey).arg(i))));
    recent_ = RecentFiles(std::move(stored));

    // Panes come before menus: the Edit menu connects to varView_, and the View menu to devView_
    // and the sequence dock.
    MakePanes();
    MakeBars();
    MakeMenus();
    // Attached before the interpreter thread starts; the sweep reports on that thread.
    context_.report.Attach(this);
    run_->AddListener(*this);
    run_->Start();

    // With no primary screen the height assumes a 768-pixel screen, giving 512; a 1080-pixel
    // screen gives 720.
    const QScreen* screen = QGuiApplication::primaryScreen();
    resize(kWidth, FrameHeight(screen ? screen->geometry().height() : 768));
    setWindowTitle(kTitle);
    // Drops are handled by dragEnterEvent and dropEvent.
    setAcceptDrops(true);
}

CMainFrame::~CMainFrame() {
    // The interpreter thread ends first, so no report or run event arrives while the observer and
    // listener are being removed; the output pane detaches before the channel stops, so a display
    // thread waiting on the pane returns instead of holding up the stop.
    run_->Exit();
    context_.report.Attach(nullptr);
    run_->RemoveListener(*this);
    varView_->Detach();
    context_.channel.Stop();
    document_->Close();
}

// The device pane comes first: it builds the tree and starts the channel; the output pane is then
// attached, so lines flow from here on.
void CMainFrame::MakePanes() {
    splitter_ = new QSplitter(Qt::Horizontal, this);
    splitter_->setObjectName("splitter");
    // Neither pane can be dragged down to nothing.
    splitter_->setChildrenCollapsible(false);
    devView_ = new CDevView(context_.devices, splitter_);
    context_.channel.Start();
    varView_ = new CVarView(splitter_);
    varView_->Attach(context_.channel);
    splitter_->addWidget(devView_);
    splitter_->addWidget(varView_);
    // The device pane starts 240 pixels wide; the output pane gets the other 400 of the 640.
    splitter_->setSizes({240, kWidth - 240});
    setCentralWidget(splitter_);

    auto* dock = new QDockWidget(Utf8("ｼｰｹﾝｽ"), this);
    dock->setObjectName("sequenceDock");
    sequenceView_ = new SequenceView(dock);
    dock->setWidget(sequenceView_);
    addDockWidget(Qt::BottomDockWidgetArea, dock);
    // The dock starts hidden; the View menu's toggle action shows it.
    dock->hide();
}

// The band bar: the run-control strip and the variable strip, one band each.
void CMainFrame::MakeBars() {
    runBar_ = new RunBar(*run_, this);
    varBar_ = new VarBar(*run_, this);
    for (QWidget* strip : {static_cast<QWidget*>(runBar_), static_cast<QWidget*>(varBar_)}) {
        auto* band = new QToolBar(this);
        // Each band is named after the object name of the strip it holds.
        band->setObjectName(QStringLiteral("band_%1").arg(strip->objectName()));
        band->setFloatable(false);
        band->addWidget(strip);
        addToolBar(Qt::TopToolBarArea, band);
        // A break after the run strip puts the variable strip in a row of its own below it.
        if (strip == runBar_) addToolBarBreak(Qt::TopToolBarArea);
    }
    // The run strip has no room left at the window's width, so a sweep's progress shows in a status
    // line of its own, there only while a sweep runs.
    sweep_ = new QLabel(this);
    sweep_->setObjectName("sweepProgress");
    statusBar()->addWidget(sweep_);
    statusBar()->setSizeGripEnabled(false);
    statusBar()->hide();
}

void CMainFrame::ShowSweepProgress(const QString& text) {
    sweep_->setText(text);
    // Empty text hides the line, so the empty SweepText at a sweep's end removes it.
    statusBar()->setVisible(!text.isEmpty());
}

QAction* CMainFrame::AddCommand(QMenu* menu, int id, const char* text, const QList<QKeySequence>& keys) {
    QAction* action = menu->addAction(Utf8(text));
    // Every menu action is named "command" followed by its id, the same naming the accelerators
    // without a menu item get in MakeMenus.
    action->setObjectName(QStringLiteral("command%1").arg(id));
    action->setShortcuts(keys);
    return action;
}

void CMainFrame::MakeMenus() {
    menuBar()->addMenu(MakeFileMenu());
    menuBar()->addMenu(MakeEditMenu());
    menuBar()->addMenu(MakeOperationMenu());
    menuBar()->addMenu(MakeViewMenu());
    menuBar()->addMenu(MakeHelpMenu());
    // Accelerators without a menu item: new document, the save key that saves nothing, pane focus.
    auto addKey = [this](const QList<QKeySequence>& keys, auto handler) {
        auto* action = new QAction(this);
        action->setShortcuts(keys);
        connect(action, &QAction::triggered, this, handler);
        addAction(action);
        return action;
    };
    addKey({QKeySequence(Qt::CTRL | Qt::Key_N)}, &CMainFrame::OnFileNew)->setObjectName("command57600");
    addKey({QKeySequence(Qt::CTRL | Qt::Key_S)}, [] {})->setObjectName("command57603");
    // Two panes: the next pane and the previous one are the same.
    addKey({QKeySequence(Qt::Key_F6), QKeySequence(Qt::SHIFT | Qt::Key_F6)}, &CMainFrame::FocusOtherPane);
}

QMenu* CMainFrame::MakeFileMenu() {
    auto* menu = new QMenu(Utf8("ﾌｧｲﾙ(&F)"), this);
    connect(AddCommand(menu, 57601, "開く(&O)...", {QKeySequence(Qt::CTRL | Qt::Key_O)}), &QAction::triggered, this,
            &CMainFrame::OnFileOpen);
    // Filled here and rebuilt after each successful load.
    recentMenu_ = menu->addMenu(Utf8("最近使ったﾌｧｲﾙ"));
    recentMenu_->menuAction()->setObjectName("command57616");
    UpdateRecentMenu();
    menu->addSeparator();
    // Goes through close, and so through closeEvent.
    connect(AddCommand(menu, 57665, "ｱﾌﾟﾘｹｰｼｮﾝの終了(&X)"), &QAction::triggered, this, &QWidget::close);
    return menu;
}

QMenu* CMainFrame::MakeEditMenu() {
    auto* menu = new QMenu(Utf8("編集(&E)"), this);
    using K = QKeySequence;
    // Every Edit command acts on the output pane, wherever the focus is.
    QAction* undo = AddCommand(menu, 57643, "元に戻す(&U)", {K(Qt::CTRL | Qt::Key_Z), K(Qt::ALT | Qt::Key_Backspace)});
    connect(undo, &QAction::triggered, varView_, &QPlainTextEdit::undo);
    menu->addSeparator();
    QAction* cut = AddCommand(menu, 57635, "切り取り(&T)", {K(Qt::CTRL | Qt::Key_X), K(Qt::SHIFT | Qt::Key_Delete)});
    connect(cut, &QAction::triggered, varView_, &QPlainTextEdit::cut);
    QAction* copy = AddCommand(menu, 57634, "ｺﾋﾟｰ(&C)", {K(Qt::CTRL | Qt::Key_C), K(Qt::CTRL | Qt::Key_Insert)});
    connect(copy, &QAction::triggered, varView_, &QPlainTextEdit::copy);
    QAction* paste = AddCommand(menu, 57637, "貼り付け(&P)", {K(Qt::CTRL | Qt::Key_V), K(Qt::SHIFT | Qt::Key_Insert)});
    connect(paste, &QAction::triggered, varView_, &QPlainTextEdit::paste);
    QAction* all = AddCommand(menu, 57642, "すべて選択(&A)", {K(Qt::CTRL | Qt::Key_A)});
    connect(all, &QAction::triggered, varView_, &QPlainTextEdit::selectAll);
    // Each command is offered only when it can act on the pane; the shortcuts follow the same state.
    // Output lines arrive by the thousand, so a new line costs one test; the clipboard is asked only
    // when it changes.
    const auto updateSelection = [this, undo, cut, copy] {
        const bool selected = varView_->textCursor().hasSelection();
        undo->setEnabled(varView_->document()->isUndoAvailable());
        // Cutting needs a writable pane as well as a selection.
        cut->setEnabled(selected && !varView_->isReadOnly());
        copy->setEnabled(selected);
    };
    const auto updatePaste = [this, paste] {
        const QMimeData* clip = QGuiApplication::clipboard()->mimeData();
        // The clipboard may offer no data at all, so clip is checked before use.
        paste->setEnabled(!varView_->isReadOnly() && clip && clip->hasText());
    };
    const auto updateText = [this, all] { all->setEnabled(!varView_->document()->isEmpty()); };
    connect(varView_, &QPlainTextEdit::selectionChanged, this, updateSelection);
    connect(varView_, &QPlainTextEdit::undoAvailable, this, updateSelection);
    connect(varView_, &QPlainTextEdit::textChanged, this, updateText);
    connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this, updatePaste);
    // Each state is set once here, since the signals fire only on later changes.
    updateSelection();
    updatePaste();
    updateText();
    return menu;
}

QMenu* CMainFrame::MakeOperationMenu() {
    auto* menu = new QMenu(Utf8("操作(&P)"), this);
    connect(AddCommand(menu, 32768, "ID書換え(&I)"), &QAction::triggered, this, &CMainFrame::OnDeviceId);
    connect(AddCommand(menu, 32769, "ﾌｧｰﾑ書換え(&M)"), &QAction::triggered, this, &CMainFrame::OnFirmwareRewrite);
    menu->addSeparator();
    connect(AddCommand(menu, 32773, "自動調整(&T)..."), &QAction::triggered, this, &CMainFrame::OnAutoTune);
    return menu;
}

QMenu* CMainFrame::MakeViewMenu() {
    auto* menu = new QMenu(Utf8("表示(&V)"), this);
    QAction* refresh = AddCommand(menu, 32770, "ﾂﾘｰの更新(&U)");
    refresh->setStatusTip(Utf8("ﾃﾞﾊﾞｲｽﾂﾘｰの表示を更新"));
    connect(refresh, &QAction::triggered, devView_, &CDevView::RefreshDeviceTree);
    menu->addSeparator();
    showCharts_ = AddCommand(menu, 32771, "OpenLoopの表示(&G)");
    // Opening a chart disables this command and enables the reload one, so both are re-checked at
    // once.
    connect(showCharts_, &QAction::triggered, this, [this] {
        charts_->Show(frameGeometry());
        UpdateChartCommands();
    });
    reloadCharts_ = AddCommand(menu, 32772, "OpenLoopの更新(&C)");
    connect(reloadCharts_, &QAction::triggered, this, [this] {
        charts_->Reload();
        UpdateChartCommands();
    });
    menu->addSeparator();
    connect(AddCommand(menu, 40001, "PID,ﾌｨﾙﾀの設計(&I)"), &QAction::triggered, this, &CMainFrame::OnDesign);
    menu->addSeparator();
    connect(AddCommand(menu, 57653, "分割(&P)"), &QAction::triggered, this, &CMainFrame::OnMoveSplitter);
    // Found by the object name set in MakePanes; the toggle action's check mark follows the dock's
    // visibility.
    QAction* sequence = findChild<QDockWidget*>("sequenceDock")->toggleViewAction();
    sequence->setText(Utf8("ｼｰｹﾝｽの表示(&S)"));
    sequence->setObjectName("commandSequenceView");
    menu->addAction(sequence);
    // Checked again as the menu opens, as well as on each change signal from the charts.
    connect(menu, &QMenu::aboutToShow, this, &CMainFrame::UpdateChartCommands);
    UpdateChartCommands();
    return menu;
}

QMenu* CMainFrame::MakeHelpMenu() {
    auto* menu = new QMenu(Utf8("ﾍﾙﾌﾟ(&H)"), this);
    connect(AddCommand(menu, 57664, "Kestrin のﾊﾞｰｼﾞｮﾝ情報(&A)..."), &QAction::triggered, this, &CMainFrame::OnAbout);
    return menu;
}

void CMainFrame::SetTitle(const QString& documentName) { setWindowTitle(documentName + QStringLiteral(" - ") + kTitle); }

void CMainFrame::OnFileOpen() {
    QFileDialog dialog(this, Utf8("開く"), settings_.value(kSequencePathKey).toString(), Utf8(kSequenceFilter));
    dialog.setObjectName("fileDialog");
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setDefaultSuffix(QStringLiteral("seq"));
    // A cancelled dialog, or one that returns no file, opens nothing.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    const QString chosen = dialog.selectedFiles().front();
    // The folder is remembered as soon as the file is chosen, whether or not it then loads.
    if (QFileInfo::exists(chosen)) settings_.setValue(kSequencePathKey, QFileInfo(chosen).absolutePath());
    OpenDocument(chosen);
}

// Qt gives the bytes of a name back only when they are UTF-8 (its file dialog cannot offer others).
bool CMainFrame::OpenDocument(const QString& path) { return OpenDocument(std::filesystem::path(QFile::encodeName(path).toStdString())); }

bool CMainFrame::OpenDocument(const std::filesystem::path& path) {
    // An unreadable file only warns and leaves a run alone; only a readable one asks to stop an
    // active or halted run.
    if (!SequenceDocument::Readable(path)) {
        QMessageBox::warning(this, kTitle, Shown(path) + Utf8("\nこのファイルを開けません。"));
        return false;
    }
    if (RunInProgress() && !AskToStopRun()) return false;
    // When loading fails nothing below runs: title, views and recent list keep their state.
    if (!document_->Open(path)) return false;
    runBar_->FillSubroutineCandidates();
    sequenceView_->ShowSequence(*interpreter_);
    SetTitle(Shown(path.filename()));
    // Entries are kept in one absolute form, so "dir/./a/../x.seq" is stored as "dir/x.seq".
    recent_.Add(std::filesystem::absolute(path).lexically_normal().string());
    // Every slot is written, empty text past the end of the list, so an entry pushed off the list
    // is cleared from the settings.
    for (size_t i = 0; i < RecentFiles::kEntries; ++i)
        settings_.setValue(QString::fromUtf8(kRecentKey).arg(i + 1),
                           i < recent_.Paths().size() ? StoredPath(recent_.Paths()[i]) : QVariant(QString()));
    UpdateRecentMenu();
    return true;
}

// A halted run counts as in progress, since loading another sequence would end it too.
bool CMainFrame::RunInProgress() const { return run_->Busy() || run_->Halted(); }

bool CMainFrame::AskToStopRun() {
    QMessageBox question(QMessageBox::Question, kTitle, Utf8("実行中のｼｰｹﾝｽを停止しますか？"),
                         QMessageBox::Yes | QMessageBox::No, this);
    question.setObjectName("stopRunQuestion");
    question.setDefaultButton(QMessageBox::No);
    return question.exec() == QMessageBox::Yes;
}

// Called from the socket's handler: the file is opened from the event loop, after that handler has
// returned, and after every file handed over before it.
void CMainFrame::HandOver(const std::filesystem::path& path) {
    // Add fails when too many files already wait; that file is then dropped with a line on
    // standard error.
    if (!handOvers_.Add(path)) {
        std::fprintf(stderr, "kestrin: dropped the hand-over of %s: %zu files wait to be opened\n", path.c_str(),
                     handOvers_.Waiting());
        return;
    }
    QMetaObject::invokeMethod(this, [this] { handOvers_.OpenWaiting(); }, Qt::QueuedConnection);
}

void CMainFrame::OpenHandedOver(const std::filesystem::path& path) {
    // showNormal also brings the window back from being minimised before it is raised.
    showNormal();
    raise();
    activateWindow();
    OpenDocument(path);
}

void CMainFrame::UpdateRecentMenu() {
    recentMenu_->clear();
    int number = 1;
    for (const std::string& path : recent_.Paths()) {
        // Numbered from 1, with the number as the item's mnemonic.
        QAction* entry = recentMenu_->addAction(QStringLiteral("&%1 %2").arg(number++).arg(Shown(path)));
        // The path is captured by value, so the action keeps working after recent_ changes.
        connect(entry, &QAction::triggered, this, [this, path] { OpenDocument(std::filesystem::path(path)); });
    }
    // An empty list leaves the submenu disabled.
    recentMenu_->setEnabled(!recent_.Paths().empty());
}

// A new untitled document: the title only; the loaded sequence and the pane stay.
void CMainFrame::OnFileNew() { SetTitle(Utf8("無題")); }

std::optional<DeviceRecord> CMainFrame::SelectedDrive(const char* text, const char* caption) {
    std::optional<DeviceRecord> drive = devView_->GetSelectedDevice();
    // The box is parented to the device pane and uses the Question icon.
    if (!drive) ShowNotice(devView_, Notice{text, caption, NoticeIcon::Question});
    return drive;
}

void CMainFrame::OnDeviceId() {
    const std::optional<DeviceRecord> drive = SelectedDrive("IDを設定する、対象のﾃﾞﾊﾞｲｽを選択して下さい.", "ﾃﾞﾊﾞｲｽID設定");
    // The run check is passed as a callable, so the command gets the run state whenever it asks,
    // not as it was here.
    if (drive) RunDeviceIdCommand(this, context_, *drive, [this] { return RunInProgress(); });
}

void CMainFrame::OnFirmwareRewrite() {
    const std::optional<DeviceRecord> drive =
        SelectedDrive("ﾌｧｰﾑを書き換える、対象のﾃﾞﾊﾞｲｽを選択して下さい.", "ﾌｧｰﾑｳｪｱの書換え");
    if (drive) RunFirmwareRewriteCommand(this, context_, *drive, [this] { return RunInProgress(); }, settings_);
}

void CMainFrame::OnAutoTune() {
    // Only an active run blocks tuning; a halted one does not, unlike RunInProgress.
    if (run_->Busy()) {
        ShowNotice(this, Notice{"ｼｰｹﾝｽの実行中は自動調整できません.", "自動調整", NoticeIcon::Exclamation});
        return;
    }
    const std::optional<DeviceRecord> drive = SelectedDrive("自動調整する、対象のﾃﾞﾊﾞｲｽを選択して下さい.", "自動調整");
    if (drive) RunTuneRoundCommand(this, context_, *drive);
}

// ShowNotice is how the design command reports to the user.
void CMainFrame::OnDesign() { RunPidDesignCommand(this, context_.folder.GraphFolder(), ShowNotice); }

void CMainFrame::UpdateChartCommands() {
    const bool any = charts_->AnyOpen();
    // Show is enabled only while no chart is open, reload only while one is.
    showCharts_->setEnabled(!any);
    reloadCharts_->setEnabled(any);
}

void CMainFrame::OnAbout() {
    QMessageBox about(QMessageBox::Information, Utf8("Kestrin のﾊﾞｰｼﾞｮﾝ情報"),
                      QStringLiteral("Kestrin Version %1").arg(QStringLiteral(KESTRIN_VERSION)), QMessageBox::Ok, this);
    about.setObjectName("aboutBox");
    about.exec();
}

void CMainFrame::OnMoveSplitter() { MoveSplitterWithKeys(splitter_); }

void CMainFrame::FocusOtherPane() {
    (devView_->hasFocus() ? static_cast<QWidget*>(varView_) : static_cast<QWidget*>(devView_))->setFocus();
}

void CMainFrame::OnRunEvent(const RunEvent& event) {
    // Runs on the interpreter thread; the event is copied into the queued call, so the UI thread
    // never reads the caller's object.
    QMetaObject::invokeMethod(this, [this, event] { ShowRunEvent(event); }, Qt::QueuedConnection);
}

void CMainFrame::ShowRunEvent(RunEvent event) {
    // Only a halted run marks a line; every other event clears the mark with -1.
    sequenceView_->MarkLine(event.kind == RunEventKind::kHalted ? event.line : -1);
    if (event.kind == RunEventKind::kEnded) ShowSweepProgress({});  // a sweep cut short
}

void CMainFrame::SweepPointMeasured(const SweepProgress& progress) {
    // Runs on the interpreter thread; the progress is copied and shown later on the UI thread.
    QMetaObject::invokeMethod(this, [this, progress] { ShowSweepProgress(SweepText(progress)); },
                              Qt::QueuedConnection);
}

// The interpreter thread ends first (a run ends after its current line), then the window goes.
void CMainFrame::closeEvent(QCloseEvent* event) {
    // Hand-overs close first, then the run thread ends before the document closes; closed is
    // emitted last, once the thread has ended.
    handOvers_.Close();
    run_->Exit();
    document_->Close();
    charts_->CloseAll();
    event->accept();
    emit closed();
}

void CMainFrame::dragEnterEvent(QDragEnterEvent* event) {
    // Only the first URL is checked; a drag whose first item is no local file is refused.
    if (event->mimeData()->hasUrls() && event->mimeData()->urls().front().isLocalFile()) event->acceptProposedAction();
}

// A dropped file opens exactly like one chosen with File ▸ Open.
void CMainFrame::dropEvent(QDropEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    // Only the first dropped file opens; any others are ignored.
    if (urls.isEmpty() || !urls.front().isLocalFile()) return;
    event->acceptProposedAction();
    // The path's bytes as the URL carries them, percent-encoded: a name that is no UTF-8 stays intact.
    OpenDocument(std::filesystem::path(QByteArray::fromPercentEncoding(urls.front().path(QUrl::FullyEncoded).toLatin1()).toStdString()));
}

}  // namespace kestrin::ui

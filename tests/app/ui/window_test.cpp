// The window as a person uses it: widgets found by their resource numbers, offscreen, with two
// simulated drives (a: ID 5, QVE; b: ID 7, QVD) started once for the whole program.
#include <signal.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDockWidget>
#include <QKeyEvent>
#include <QLocalSocket>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <QToolButton>

#include <fstream>
#include <functional>
#include <memory>

#include "app/app_context.h"
#include "app/hand_over_queue.h"
#include "app/output_pane_text.h"
#include "app/simulated_drives.h"
#include "app/ui/main_charts.h"
#include "app/ui/main_frame.h"
#include "app/ui/qt_language.h"
#include "charts/ui/chart_slot.h"
#include "charts/ui/chart_window.h"
#include "app/ui/output_pane.h"
#include "app/ui/sequence_view.h"
#include "app/ui/single_instance.h"
#include "interpreter/interpreter.h"
#include "device/ui/dev_view.h"
#include "maintenance/maintenance_messages.h"
#include "tests/app/ui/private_home.h"
#include "tests/maintenance/srecord_writer.h"

using kestrin::ui::CDevView;
using kestrin::ui::CMainFrame;

namespace {

constexpr int kWaitMs = 20000;  // generous: shared, loaded machines

// A sequence that runs until it is stopped.
const char* const kEndless = "start;\nint i;\nloop (1 == 1);\n  i = i + 1;\nendloop;\nend;\n";

// Calls `seen` with the widget named `name` as it hides: catches a window that opens and closes
// faster than a poll would see it.
class HideWatch : public QObject {
public:
    HideWatch(const char* name, std::function<void(QWidget*)> seen) : name_(QString::fromLatin1(name)), seen_(std::move(seen)) {
        qApp->installEventFilter(this);
    }
    ~HideWatch() override { qApp->removeEventFilter(this); }

    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() == QEvent::Hide && object->isWidgetType() && object->objectName() == name_)
            seen_(static_cast<QWidget*>(object));
        return false;
    }

private:
    QString name_;
    std::function<void(QWidget*)> seen_;
};

// The ids of this process's threads, or of its child processes.
QStringList Threads() { return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot); }
QString ThreadName(const QString& thread) {
    QFile file(QStringLiteral("/proc/self/task/%1/comm").arg(thread));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll().trimmed()) : QString();
}
QStringList ChildProcesses() {
    QStringList children;
    for (const QString& thread : Threads()) {
        QFile file(QStringLiteral("/proc/self/task/%1/children").arg(thread));
        if (file.open(QIODevice::ReadOnly)) children << QString::fromLatin1(file.readAll()).split(' ', Qt::SkipEmptyParts);
    }
    children.sort();
    return children;
}

class WindowTest : public QObject {
    Q_OBJECT

private:
    struct Window {
        explicit Window(const std::filesystem::path& programFolder)
            : context(programFolder, 20.0), settings(), frame(context, settings) {}
        kestrin::AppContext context;
        QSettings settings;
        CMainFrame frame;
    };

    template <class T>
    T* Find(const char* name) {
        T* widget = window_->frame.findChild<T*>(QString::fromLatin1(name));
        if (!widget) qFatal("no widget %s", name);
        return widget;
    }
    QString Pane() { return window_->frame.OutputPane()->toPlainText(); }
    QString Write(const char* name, const QString& text) {
        const QString path = dir_.filePath(QString::fromUtf8(name));
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(text.toUtf8());
        return path;
    }
    void Load(const char* name, const QString& text) {
        QVERIFY(window_->frame.OpenDocument(Write(name, text)));
        QTRY_VERIFY_WITH_TIMEOUT(Pane().contains(QString::fromUtf8("ファイル読込みOK.")), kWaitMs);
    }
    void Click(const char* name) { QTest::mouseClick(Find<QAbstractButton>(name), Qt::LeftButton); }

    // The visible modal dialog of type T (named `name` unless empty): the active modal widget, or,
    // should another modal sit above it, the top-level window that is one.
    template <class T>
    static T* VisibleModal(const QString& name) {
        auto matches = [&name](QWidget* widget) {
            auto* dialog = qobject_cast<T*>(widget);
            return dialog && dialog->isVisible() && dialog->isModal() && (name.isEmpty() || dialog->objectName() == name)
                       ? dialog
                       : nullptr;
        };
        if (T* dialog = matches(QApplication::activeModalWidget())) return dialog;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (T* dialog = matches(widget)) return dialog;
        return nullptr;
    }

    // Acts on the modal dialog T once it shows, from a single-shot timer that re-arms until it finds
    // it; the timer goes with the test (or earlier, through the pointer returned).
    template <class T>
    QPointer<QTimer> WhenModal(const char* name, std::function<void(T*)> act) {
        auto* timer = new QTimer(scope_.get());
        timer->setSingleShot(true);
        timer->setInterval(5);
        connect(timer, &QTimer::timeout, timer, [timer, name = QString::fromLatin1(name), act] {
            T* dialog = VisibleModal<T>(name);
            if (!dialog) {
                timer->start();
                return;
            }
            timer->deleteLater();
            act(dialog);
        });
        timer->start();
        return timer;
    }

    // Runs `action`, whose modal dialogs WhenModal answers. A dialog still open after kWaitMs (one
    // nobody answered) is rejected, again every 100 ms, so that `action` returns; the result then
    // says the watchdog fired, and the test fails instead of hanging.
    static bool WithinWatchdog(const std::function<void()>& action) {
        bool fired = false;
        QTimer watchdog;
        watchdog.setInterval(kWaitMs);
        connect(&watchdog, &QTimer::timeout, [&] {
            fired = true;
            watchdog.setInterval(100);
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (auto* dialog = qobject_cast<QDialog*>(widget); dialog && dialog->isVisible()) dialog->reject();
        });
        watchdog.start();
        action();
        return !fired;
    }

    // Runs `action`, which may open a message box; answers it with OK and returns "caption|text".
    QString AnswerBox(const std::function<void()>& action) {
        QString seen;
        const QPointer<QTimer> armed = WhenModal<QMessageBox>("", [&seen](QMessageBox* box) {
            seen = box->windowTitle() + '|' + box->text();
            box->accept();
        });
        if (!WithinWatchdog(action)) return QStringLiteral("(the box was not answered)");
        delete armed;
        return seen;
    }

    // Types `path` into the file dialog's name field and presses Open.
    static void AcceptFile(QFileDialog* dialog, const QString& path) {
        dialog->findChild<QLineEdit*>("fileNameEdit")->setText(path);
        QMetaObject::invokeMethod(dialog, "accept");  // as the Open button does
    }

    // Chooses `command` from the menu bar with the mouse, as a person does: the menu that holds it
    // opens, then a click on the item. Returns once the command (and any modal it opens) is done.
    bool ChooseFromMenu(int command) {
        auto* item = Find<QAction>(qPrintable(QStringLiteral("command%1").arg(command)));
        QMenuBar* bar = window_->frame.menuBar();
        for (QAction* title : bar->actions()) {
            QMenu* menu = title->menu();
            if (!menu || !menu->actions().contains(item)) continue;
            QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(title).center());
            if (!QTest::qWaitFor([menu] { return menu->isVisible(); }, kWaitMs)) return false;
            return WithinWatchdog([&] { QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item).center()); });
        }
        return false;
    }

    // Selects the drive whose tree label ends in `label` with a click, as the selection guard sees it.
    bool SelectDrive(const char* label) {
        auto* tree = Find<CDevView>("devView");
        const auto found = tree->findItems(QString::fromLatin1(label), Qt::MatchEndsWith | Qt::MatchRecursive);
        if (found.size() != 1) return false;
        tree->scrollToItem(found.front());
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(found.front()).center());
        return tree->GetSelectedDevice().has_value();
    }
    bool TreeShows(const char* label) {
        return !Find<CDevView>("devView")->findItems(QString::fromLatin1(label), Qt::MatchEndsWith | Qt::MatchRecursive).isEmpty();
    }

    // The ID dialog from the menu for the drive labelled `label`: chooses the entry `choice` and
    // presses OK; returns the present ID the dialog showed.
    QString ChangeIdFromTheMenu(const char* label, int choice) {
        QString present;
        if (!SelectDrive(label)) return QStringLiteral("(no drive %1)").arg(QString::fromLatin1(label));
        WhenModal<QDialog>("dialog129", [&present, choice](QDialog* dialog) {
            present = dialog->findChild<QLabel*>("static1016")->text() + '/' +
                      dialog->findChild<QComboBox*>("combo1003")->currentText();
            dialog->findChild<QComboBox*>("combo1003")->setCurrentIndex(choice);
            QTest::mouseClick(dialog->findChild<QPushButton*>("button1"), Qt::LeftButton);
        });
        if (!ChooseFromMenu(32768)) return QStringLiteral("(the menu command did not end)");
        return present;
    }

    int Count(const QString& text, const QString& what) { return text.count(what); }

    // The program itself as the running instance, with a simulated drive and settings of its own in
    // `config`; true once it listens for hand-overs.
    static bool StartFirstInstance(QProcess& program, const QTemporaryDir& config) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral(KESTRIN_PROGRAM), {QStringLiteral("--simulate"), QStringLiteral("id=3,set=QVE"),
                                                        QStringLiteral("--time-scale"), QStringLiteral("20")});
        return program.waitForStarted(kWaitMs) &&
               QTest::qWaitFor([] { return QFile::exists(kestrin::ui::SingleInstance::SocketPath()); }, kWaitMs);
    }

private slots:
    void init() {
        QVERIFY(dir_.isValid());
        scope_ = std::make_unique<QObject>();
        // A program folder of the test's own: the sweeps below leave their files in its graph folder.
        window_ = std::make_unique<Window>(dir_.filePath(QStringLiteral("program")).toStdString());
        window_->frame.show();
        QApplication::setActiveWindow(&window_->frame);
        QVERIFY(QTest::qWaitForWindowActive(&window_->frame));
    }
    void cleanup() {
        scope_.reset();
        window_.reset();
    }

    void titleSizeAndPanes() {
        QCOMPARE(window_->frame.windowTitle(), QStringLiteral("Orvane"));
        QCOMPARE(CMainFrame::FrameHeight(768), 512);
        const int screen = QGuiApplication::primaryScreen()->geometry().height();
        QCOMPARE(window_->frame.size(), QSize(640, CMainFrame::FrameHeight(screen)));
        QVERIFY(Find<QWidget>("devView")->isVisible());
        QVERIFY(Find<QWidget>("outputPane")->isVisible());
        QVERIFY(Find<QRadioButton>("radio1010")->isChecked());
        QVERIFY(Find<QComboBox>("combo1008")->isVisible());
        QVERIFY(!Find<QComboBox>("combo1012")->isVisible());
        QVERIFY(!Find<QDockWidget>("sequenceDock")->isVisible());
    }

    void menuItemsAndKeys() {
        struct Item {
            int id;
            const char* text;
            QList<QKeySequence> keys;
        };
        using K = QKeySequence;
        const Item items[] = {
            {57601, "開く(&O)...", {K("Ctrl+O")}},
            {57665, "ｱﾌﾟﾘｹｰｼｮﾝの終了(&X)", {}},
            {57643, "元に戻す(&U)", {K("Ctrl+Z"), K("Alt+Backspace")}},
            {57635, "切り取り(&T)", {K("Ctrl+X"), K("Shift+Del")}},
            {57634, "ｺﾋﾟｰ(&C)", {K("Ctrl+C"), K("Ctrl+Ins")}},
            {57637, "貼り付け(&P)", {K("Ctrl+V"), K("Shift+Ins")}},
            {57642, "すべて選択(&A)", {K("Ctrl+A")}},
            {32768, "ID書換え(&I)", {}},
            {32769, "ﾌｧｰﾑ書換え(&M)", {}},
            {32770, "ﾂﾘｰの更新(&U)", {}},
            {32771, "OpenLoopの表示(&G)", {}},
            {32772, "OpenLoopの更新(&C)", {}},
            {40001, "PID,ﾌｨﾙﾀの設計(&I)", {}},
            {57653, "分割(&P)", {}},
            {57664, "Kestrin のﾊﾞｰｼﾞｮﾝ情報(&A)...", {}},
        };
        for (const Item& item : items) {
            auto* action = window_->frame.findChild<QAction*>(QStringLiteral("command%1").arg(item.id));
            QVERIFY2(action, qPrintable(QString::number(item.id)));
            QCOMPARE(action->text(), QString::fromUtf8(item.text));
            QCOMPARE(action->shortcuts(), item.keys);
        }
        QStringList menus;
        for (QAction* menu : window_->frame.menuBar()->actions()) menus << menu->text();
        QCOMPARE(menus.join(' '), QString::fromUtf8("ﾌｧｲﾙ(&F) 編集(&E) 操作(&P) 表示(&V) ﾍﾙﾌﾟ(&H)"));
        QVERIFY(!Find<QAction>("command57616")->isEnabled());  // no recent file yet
    }

    // 32771 only while no chart slot has a window, 32772 only while one has.
    void chartCommandsFollowTheSlots() {
        auto* show = Find<QAction>("command32771");
        auto* reload = Find<QAction>("command32772");
        QVERIFY(show->isEnabled() && !reload->isEnabled());
        show->trigger();
        QVERIFY(!show->isEnabled() && reload->isEnabled());
        for (int i = 0; i < kestrin::kMainCharts; ++i) {
            QWidget* chart = window_->frame.Charts().Slot(i).Window();
            QVERIFY(chart);
            chart->close();
            if (i < kestrin::kMainCharts - 1) QTRY_VERIFY(!show->isEnabled() && reload->isEnabled());
        }
        QTRY_VERIFY(show->isEnabled() && !reload->isEnabled());
    }

    // The first command that needs the graph folder makes it, and the pane says where; the next
    // one finds it and says nothing.
    void outputPaneNamesTheGraphFolderItMade() {
        window_.reset();
        window_ = std::make_unique<Window>(dir_.filePath(QStringLiteral("fresh/bin")).toStdString());
        window_->context.PostGraphFolderCreation();
        window_->frame.show();
        const QString line = QStringLiteral("graph folder created: ") + dir_.filePath(QStringLiteral("fresh/graph"));
        Find<QAction>("command32771")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(Pane().contains(line), kWaitMs);
        Find<QAction>("command32772")->trigger();
        Load("after.seq", QStringLiteral("start;\nend;\n"));
        QCOMPARE(Count(Pane(), line), 1);
    }

    // 40001 runs the design dialog modally to the main window only (its chart windows stay
    // usable); "閉じる" ends the command.
    void designCommandRunsTheDialog() {
        auto* design = Find<QAction>("command40001");
        QVERIFY(design->isEnabled());
        Qt::WindowModality modality = Qt::NonModal;
        WhenModal<QWidget>("dialog101", [&modality](QWidget* dialog) {
            modality = dialog->windowModality();
            dialog->findChild<QAbstractButton*>("button1")->click();
        });
        QVERIFY(WithinWatchdog([design] { design->trigger(); }));
        QCOMPARE(modality, Qt::WindowModal);
        QVERIFY(!window_->frame.findChild<QWidget*>("dialog101"));
    }

    // Step mode: each GO runs one line and shows it; PAUSE halts a loop, STOP ends it.
    void goPauseStopAndStep() {
        Load("loop.seq", QString::fromUtf8(kEndless));
        Click("check1007");
        for (int i = 1; i <= 3; ++i) {
            Click("button1004");
            QTRY_COMPARE_WITH_TIMEOUT(Count(Pane(), QStringLiteral("line ")), i, kWaitMs);
            // The line shows before the step has halted; GO before that is refused with a box.
            QTRY_VERIFY_WITH_TIMEOUT(window_->frame.Run().Halted(), kWaitMs);
        }
        for (const char* line : {"line 1 :", "line 2 :", "line 3 :"}) QVERIFY2(Pane().contains(QString::fromLatin1(line)), qPrintable(Pane()));
        // The halted line is marked in the sequence view.
        Find<QAction>("commandSequenceView")->trigger();
        QVERIFY(Find<QDockWidget>("sequenceDock")->isVisible());
        auto* view = Find<kestrin::ui::SequenceView>("sequenceView");
        QTRY_COMPARE(view->MarkedLine(), 3);
        // One row per stored line, and the row marked is the one the user reads as line 3.
        QCOMPARE(view->document()->blockCount(), window_->frame.Sequence().text.lineCount);
        QVERIFY2(view->textCursor().block().text().startsWith(QStringLiteral("    3  ")),
                 qPrintable(view->textCursor().block().text()));

        Click("check1007");
        Click("button1004");
        QTRY_VERIFY_WITH_TIMEOUT(window_->frame.Run().Busy(), kWaitMs);
        Click("button1005");
        QTRY_VERIFY_WITH_TIMEOUT(window_->frame.Run().Halted(), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(Pane().contains(QString::fromUtf8("Stop;により実行中断")), kWaitMs);
        Click("button1006");
        QTRY_VERIFY_WITH_TIMEOUT(Pane().contains(QString::fromUtf8("End;により実行停止")), kWaitMs);
        QVERIFY(Pane().indexOf(QStringLiteral("Text End")) < Pane().indexOf(QString::fromUtf8("End;により実行停止")));
        QTRY_VERIFY_WITH_TIMEOUT(!window_->frame.Run().Busy(), kWaitMs);
        QCOMPARE(Find<kestrin::ui::SequenceView>("sequenceView")->MarkedLine(), -1);
    }

    void goNoticesAsMessageBoxes() {
        QCOMPARE(AnswerBox([&] { Click("button1004"); }),
                 QString::fromUtf8("インタプリタエラー|ファイルが読み込まれていません"));
        Load("loop.seq", QString::fromUtf8(kEndless));
        Click("button1004");
        QCOMPARE(AnswerBox([&] { Click("button1004"); }), QString::fromUtf8("インタプリタエラー|インタプリタは既に実行中です"));
        Click("button1006");
    }

    void subroutineListsAndHistory() {
        Load("subs.seq", QStringLiteral("start;\nint n;\nend;\nsub beta;\n  n = 2;\n  return;\nendsub;\n"
                                        "sub alpha;\n  n = 1;\n  return;\nendsub;\nsub Gamma;\n  return;\nendsub;\n"));
        // Sorted as the user reads the names, letter case aside.
        auto* candidates = Find<QComboBox>("combo1008");
        QCOMPARE(candidates->count(), 3);
        QCOMPARE(candidates->itemText(0), QStringLiteral("alpha"));
        QCOMPARE(candidates->itemText(1), QStringLiteral("beta"));
        QCOMPARE(candidates->itemText(2), QStringLiteral("Gamma"));
        QCOMPARE(AnswerBox([&] { Click("button1009"); }).section('|', 1), QString::fromUtf8("サブルーチン名を指定して下さい."));
        candidates->setEditText(QStringLiteral("beta"));
        Click("button1009");
        QTRY_VERIFY_WITH_TIMEOUT(Pane().contains(QStringLiteral("Text End")) || !window_->frame.Run().Busy(), kWaitMs);
        auto* history = Find<QComboBox>("combo1012");
        QCOMPARE(history->count(), 1);
        QCOMPARE(history->itemText(0), QStringLiteral("beta"));
        // The visible list's text is what counts: a name only the history holds is not taken.
        Click("radio1011");
        QVERIFY(history->isVisible() && !candidates->isVisible());
        history->setEditText(QStringLiteral("Alpha"));
        Click("button1009");
        QTRY_VERIFY_WITH_TIMEOUT(Pane().contains(QString::fromUtf8("サブネームが有りません")), kWaitMs);
        QCOMPARE(history->count(), 1);
    }

    void variableBar() {
        auto* name = Find<QLineEdit>("edit1013");
        auto* value = Find<QLineEdit>("edit1014");
        name->setText(QStringLiteral("i"));
        value->setText(QStringLiteral("before"));
        Click("button1015");
        QTest::qWait(0);
        QCOMPARE(value->text(), QStringLiteral("before"));  // nothing loaded: nothing happens
        Load("vars.seq", QStringLiteral("start;\nint i;\nfloat f;\nfloat g;\nint a[10];\ni = 25;\nf = 2.5;\ng = 3;\n"
                                        "a[0] = 11;\na[3] = 33;\nend;\n"));
        Click("button1004");
        QTRY_VERIFY_WITH_TIMEOUT(Pane().contains(QStringLiteral("Text End")), kWaitMs);
        const struct {
            const char* typed;
            const char* shown;
        } cases[] = {{"i", "25"}, {"f", "2.500000"}, {"g", "3"}, {"nothing", "????????"},
                     {"a[3]", "33"}, {"a", "11"}, {"sin", "0"}, {"abcdefghijklmnopqrstuvwxy", "????????"},
                     {"a[2000]", "11"}};
        for (const auto& c : cases) {
            value->clear();
            name->setText(QString::fromUtf8(c.typed));
            Click("button1015");
            QTRY_COMPARE_WITH_TIMEOUT(value->text(), QString::fromUtf8(c.shown), kWaitMs);
        }
        // The bad index was recorded as error 4900 (the last case).
        QCOMPARE(window_->frame.Sequence().errors.lastCode, 4900);
    }

    void deviceTreeFollowsPlugAndUnplug() {
        auto* tree = Find<CDevView>("devView");
        QCOMPARE(tree->topLevelItemCount(), 1);
        QTreeWidgetItem* root = tree->topLevelItem(0);
        QCOMPARE(root->text(0), QString::fromUtf8("ﾏｲ ｺﾝﾋﾟｭｰﾀ"));
        QCOMPARE(root->childCount(), 2);  // two types, two groups
        QStringList labels;
        for (int g = 0; g < root->childCount(); ++g) {
            QCOMPARE(root->child(g)->data(0, CDevView::kIconRole).toInt(), int(kestrin::kIconGroup));
            for (int d = 0; d < root->child(g)->childCount(); ++d) {
                labels << root->child(g)->child(d)->text(0);
                QCOMPARE(root->child(g)->child(d)->data(0, CDevView::kIconRole).toInt(), int(kestrin::kIconDrive));
            }
        }
        QCOMPARE(root->child(0)->text(0) < root->child(1)->text(0), true);  // sorted
        QCOMPARE(labels.size(), 2);
        QVERIFY(labels.filter(QStringLiteral(", ID : 005")).size() == 1);
        QVERIFY(labels.filter(QStringLiteral(", ID : 007")).size() == 1);

        auto iconOf = [tree](const char* id) {
            const auto found = tree->findItems(QString::fromLatin1(id), Qt::MatchEndsWith | Qt::MatchRecursive);
            return found.size() == 1 ? found.front()->data(0, CDevView::kIconRole).toInt() : -1;
        };
        QCOMPARE(SimCtl("unplug b"), 0);
        QTRY_COMPARE_WITH_TIMEOUT(iconOf("ID : 007"), int(kestrin::kIconRemoved), kWaitMs);
        QCOMPARE(iconOf("ID : 005"), int(kestrin::kIconDrive));
        QCOMPARE(SimCtl("plug b"), 0);
        QTRY_COMPARE_WITH_TIMEOUT(iconOf("ID : 007"), int(kestrin::kIconDrive), kWaitMs);
    }

    // The guard refuses a drive that fails its status check and marks it.
    void selectionGuard() {
        auto* tree = Find<CDevView>("devView");
        const auto drives = tree->findItems(QStringLiteral("ID : 005"), Qt::MatchEndsWith | Qt::MatchRecursive);
        QCOMPARE(drives.size(), 1);
        QTreeWidgetItem* drive = drives.front();
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(drive).center());
        QVERIFY(tree->GetSelectedDevice().has_value());
        QCOMPARE(tree->GetSelectedDevice()->deviceId, 5);
        tree->clearSelection();
        QCOMPARE(SimCtl("unplug a"), 0);
        // Before the removal is dispatched the record still has its device number; the check fails.
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(drive).center());
        QVERIFY(!tree->GetSelectedDevice().has_value());
        QTRY_COMPARE_WITH_TIMEOUT(drive->data(0, CDevView::kIconRole).toInt(), int(kestrin::kIconRemoved), kWaitMs);
        QCOMPARE(SimCtl("plug a"), 0);
        QTRY_COMPARE_WITH_TIMEOUT(tree->findItems(QStringLiteral("ID : 005"), Qt::MatchEndsWith | Qt::MatchRecursive)
                                      .front()->data(0, CDevView::kIconRole).toInt(),
                                  int(kestrin::kIconDrive), kWaitMs);
    }

    void maintenanceCommandsNeedASelectedDrive() {
        const struct {
            const char* command;
            const char* box;
        } cases[] = {{"command32768", "ﾃﾞﾊﾞｲｽID設定|IDを設定する、対象のﾃﾞﾊﾞｲｽを選択して下さい."},
                     {"command32769", "ﾌｧｰﾑｳｪｱの書換え|ﾌｧｰﾑを書き換える、対象のﾃﾞﾊﾞｲｽを選択して下さい."}};
        auto* tree = Find<CDevView>("devView");
        tree->setCurrentItem(tree->topLevelItem(0));  // the root is no drive
        for (const auto& c : cases) QCOMPARE(AnswerBox([&] { Find<QAction>(c.command)->trigger(); }), QString::fromUtf8(c.box));
    }

    // Command 32768 from the menu: the dialog shows the drive's ID, the chosen one is written and the
    // rebuilt tree shows it. The drive then gets its ID back for the checks after this one.
    void idDialogFromTheMenu() {
        QCOMPARE(ChangeIdFromTheMenu(", ID : 007", 12), QStringLiteral("007/007"));
        QTRY_VERIFY_WITH_TIMEOUT(TreeShows(", ID : 012"), kWaitMs);
        QVERIFY(!TreeShows(", ID : 007"));
        QCOMPARE(ChangeIdFromTheMenu(", ID : 012", 7), QStringLiteral("012/012"));
        QTRY_VERIFY_WITH_TIMEOUT(TreeShows(", ID : 007"), kWaitMs);
    }

    // While a sweep runs on drive a, neither maintenance command reaches it: no dialog opens, the
    // pane says why, and the sweep goes on.
    void maintenanceCommandsAreRefusedDuringARun() {
        Load("sweep.seq", QStringLiteral("CMDQVE;\nstart;\nint r;\n"
                                         "loop (1 == 1);\n  r = trace_openloop(5, 1, 450, 200, 2000, 1, 1);\nendloop;\nend;\n"));
        Click("button1004");
        auto* sweep = Find<QLabel>("sweepProgress");
        QTRY_VERIFY_WITH_TIMEOUT(sweep->isVisible() && sweep->text().contains(QString::fromUtf8("測定")), kWaitMs);
        const struct {
            int command;
            const char* line;
        } cases[] = {{32769, kestrin::maintenance_text::kSequenceRunning}, {32768, kestrin::maintenance_text::kIdSequenceRunning}};
        for (const auto& c : cases) {
            QString opened;
            const QPointer<QTimer> armed = WhenModal<QDialog>("", [&opened](QDialog* dialog) {
                opened = dialog->objectName() + ' ' + dialog->windowTitle();
                dialog->reject();
            });
            QVERIFY(SelectDrive(", ID : 005"));
            QVERIFY(ChooseFromMenu(c.command));
            delete armed;
            QVERIFY2(opened.isEmpty(), qPrintable(opened));
            QTRY_VERIFY_WITH_TIMEOUT(Pane().contains(QString::fromUtf8(c.line)), kWaitMs);
        }
        QVERIFY(window_->frame.Run().Busy());
        QVERIFY(!Pane().contains(QString::fromUtf8("ファーム書き換え")));
    }

    // A file handed over during a run asks before it stops the run; No (the default) keeps the run
    // and the loaded sequence, Yes stops the run and loads the file.
    void handOverDuringARunAsksBeforeStoppingIt() {
        Load("loop.seq", QString::fromUtf8(kEndless));
        Click("button1004");
        QTRY_VERIFY_WITH_TIMEOUT(window_->frame.Run().Busy(), kWaitMs);
        const QString other = Write("other.seq", QStringLiteral("start;\nend;\n"));
        for (const QMessageBox::StandardButton answer : {QMessageBox::No, QMessageBox::Yes}) {
            QString asked;
            bool answered = false;
            WhenModal<QMessageBox>("stopRunQuestion", [&](QMessageBox* box) {
                asked = box->text() + '|' + QString::number(box->defaultButton() == box->button(QMessageBox::No));
                box->button(answer)->click();
                answered = true;
            });
            window_->frame.HandOver(other.toStdString());
            QTRY_VERIFY_WITH_TIMEOUT(answered, kWaitMs);
            QCOMPARE(asked, QString::fromUtf8("実行中のｼｰｹﾝｽを停止しますか？|1"));
            if (answer == QMessageBox::No) {
                QTest::qWait(0);
                QVERIFY(window_->frame.Run().Busy());
                QCOMPARE(window_->frame.windowTitle(), QStringLiteral("loop.seq - Orvane"));
            }
        }
        QTRY_COMPARE_WITH_TIMEOUT(window_->frame.windowTitle(), QStringLiteral("other.seq - Orvane"), kWaitMs);
        QVERIFY(!window_->frame.Run().Busy());
    }

    // A name that is no UTF-8 (CP932 bytes) opens from a path and from a drop, and the recent list
    // keeps its bytes.
    void aNameThatIsNoUtf8Opens() {
        const std::string name = "\x83\x65\x83\x58\x83\x67.seq";  // テスト.seq in CP932
        const std::filesystem::path file = std::filesystem::path(dir_.path().toStdString()) / name;
        std::ofstream(file) << "start;\nend;\n";
        QVERIFY(window_->frame.OpenDocument(file));
        QTRY_VERIFY_WITH_TIMEOUT(Pane().contains(QString::fromUtf8("ファイル読込みOK.")), kWaitMs);
        QCOMPARE(window_->settings.value("Recent File List/File1").toByteArray().toStdString(), file.string());

        Load("first.seq", QStringLiteral("start;\nend;\n"));
        QCOMPARE(window_->frame.windowTitle(), QStringLiteral("first.seq - Orvane"));
        QMimeData data;
        data.setUrls({QUrl::fromEncoded("file://" + QByteArray::fromStdString(file.string()).toPercentEncoding("/"))});
        QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&window_->frame, &enter);
        QDropEvent drop(QPointF(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&window_->frame, &drop);
        QCOMPARE(window_->frame.windowTitle(), QFile::decodeName(QByteArray::fromStdString(name)) + QStringLiteral(" - Orvane"));
        QCOMPARE(window_->settings.value("Recent File List/File1").toByteArray().toStdString(), file.string());
        std::filesystem::remove(file);  // QTemporaryDir cannot: it names its files as Qt shows them
    }

    void firmwareRewriteFromTheMenu_data() {
        using namespace kestrin::test_support;
        namespace text = kestrin::maintenance_text;
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<QString>("progress");  // the progress window's text and bar as it closed; empty: never shown
        QTest::addColumn<QStringList>("paneLines");
        // The image keeps drive b's version text, so its tree label stays as the other checks expect.
        const std::string good = SRecordText({{0, WithVersionText(Pattern(512, 9), "QVD Ver1.00")}});
        QTest::newRow("a good file is written behind the progress window")
            << QByteArray::fromStdString(good) << QString::fromUtf8("100% ( 512 bytes) 転送完了|100")
            << QStringList{QString::fromUtf8("ファーム書き換え終了 512 bytes"),
                           QString::fromUtf8(text::kCompletionMessage).replace("\r\n", "\n")};
        const std::vector<uint8_t> data = Pattern(32, 3);
        const std::string damaged = "S0030000FC\r\n" + S2Line(0x100, std::span(data).first(16)) + "\r\n" +
                                    S2Line(0x110, std::span(data).subspan(16), 1) + "\r\n";
        QTest::newRow("a damaged file is refused before a byte is sent")
            << QByteArray::fromStdString(damaged) << QString()
            << QStringList{QStringLiteral("SUM"), QString::fromUtf8(text::kFileRefused)};
    }

    // Command 32769 from the menu: the file chosen in the file dialog, then the rewrite with its
    // progress window, or the refusal of a damaged file; the pane shows the outcome.
    void firmwareRewriteFromTheMenu() {
        QFETCH(QByteArray, contents);
        QFETCH(QString, progress);
        QFETCH(QStringList, paneLines);
        const QString path = dir_.filePath(QStringLiteral("firmware/%1.mot").arg(QTest::currentDataTag()).replace(' ', '_'));
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(contents);
        file.close();

        // The progress window is seen as it closes, however fast the rewrite: its text and bar then.
        QString progressSeen;
        HideWatch watch("dialog130", [&progressSeen](QWidget* dialog) {
            progressSeen = dialog->findChild<QLabel*>("static1020")->text() + '|' +
                           QString::number(dialog->findChild<QProgressBar*>("progress1019")->value());
        });
        QVERIFY(SelectDrive(", ID : 007"));
        WhenModal<QFileDialog>("", [&path](QFileDialog* dialog) { AcceptFile(dialog, path); });
        QVERIFY(ChooseFromMenu(32769));
        QCOMPARE(progressSeen, progress);
        QTRY_VERIFY_WITH_TIMEOUT(Pane().contains(paneLines.back()), kWaitMs);
        for (const QString& line : paneLines) QVERIFY2(Pane().contains(line), qPrintable(Pane()));
    }

    // File ▸ Open remembers the folder, titles the window, heads the recent list; opening the same
    // file again loads it again.
    void fileOpenDialogTitleRecentAndReload() {
        const QString path = Write("hello.seq", QStringLiteral("start;\nprint(\"hi\");\nend;\n"));
        for (int round = 1; round <= 2; ++round) {
            QStringList buttons;
            WhenModal<QFileDialog>("fileDialog", [&path, &buttons](QFileDialog* dialog) {
                for (const QPushButton* button : dialog->findChildren<QPushButton*>()) buttons << button->text();
                AcceptFile(dialog, path);
            });
            QVERIFY(ChooseFromMenu(57601));
            // The dialog speaks the window's language: Qt's own buttons too.
            QVERIFY2(buttons.contains(QString::fromUtf8("キャンセル")), qPrintable(buttons.join('|')));
            QTRY_COMPARE_WITH_TIMEOUT(Count(Pane(), QString::fromUtf8("ファイル読込みOK.")), round, kWaitMs);
        }
        QCOMPARE(window_->frame.windowTitle(), QStringLiteral("hello.seq - Orvane"));
        QCOMPARE(window_->settings.value("Settings/Sequence Path").toString(), QFileInfo(path).absolutePath());
        QVERIFY(Find<QAction>("command57616")->isEnabled());
        QCOMPARE(window_->settings.value("Recent File List/File1").toString(), QFileInfo(path).absoluteFilePath());
        QApplication::setActiveWindow(&window_->frame);
        QVERIFY(QTest::qWaitForWindowActive(&window_->frame));
        QTest::keyClick(window_->frame.windowHandle(), Qt::Key_N, Qt::ControlModifier);
        QCOMPARE(window_->frame.windowTitle(), QString::fromUtf8("無題 - Orvane"));
        QCOMPARE(Count(Pane(), QString::fromUtf8("ファイル読込みOK.")), 2);  // the sequence stays
    }

    void failedLoadAndDroppedFile() {
        Load("first.seq", QStringLiteral("start;\nend;\n"));
        const QString bad = Write("bad.seq", QStringLiteral("start;\nint a\nend;\n"));
        QVERIFY(!window_->frame.OpenDocument(bad));
        QTRY_VERIFY(Pane().contains(bad + QString::fromUtf8("\nファイル読込みエラー.")));
        QCOMPARE(window_->frame.windowTitle(), QStringLiteral("first.seq - Orvane"));
        QCOMPARE(AnswerBox([&] { Click("button1004"); }).section('|', 1), QString::fromUtf8("ファイルが読み込まれていません"));

        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(Write("dropped.seq", QStringLiteral("start;\nend;\n")))});
        QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&window_->frame, &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&window_->frame, &drop);
        QCOMPARE(window_->frame.windowTitle(), QStringLiteral("dropped.seq - Orvane"));
    }

    void aboutBoxClosesWithOk() {
        const QString before = window_->frame.windowTitle();
        QCOMPARE(AnswerBox([&] { Find<QAction>("command57664")->trigger(); }).section('|', 0, 0),
                 QString::fromUtf8("Kestrin のﾊﾞｰｼﾞｮﾝ情報"));
        QCOMPARE(window_->frame.windowTitle(), before);
    }

    // Every line of a burst arrives once and in order; the pane keeps the newest 32768 bytes.
    void outputPaneBurstAndTrim() {
        for (int i = 0; i < 1000; ++i) PostOutputLine(window_->context.channel, QStringLiteral("burst %1").arg(i).toStdString());
        QTRY_VERIFY_WITH_TIMEOUT(Pane().contains(QStringLiteral("burst 999\n")), kWaitMs);
        const QStringList lines = Pane().split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 1000);
        for (int i = 0; i < 1000; ++i) QCOMPARE(lines[i], QStringLiteral("burst %1").arg(i));
        const std::string line(98, 'x');  // 100 bytes with its line end
        for (int i = 0; i < 2000; ++i) PostOutputLine(window_->context.channel, line);
        PostOutputLine(window_->context.channel, "last");
        QTRY_VERIFY_WITH_TIMEOUT(Pane().endsWith(QStringLiteral("last\n")), kWaitMs);
        QVERIFY(Pane().size() + Pane().count('\n') <= 32768);
        QVERIFY(!Pane().contains(QStringLiteral("burst")));
    }

    // The pane shows exactly what the trimming rule keeps (32768 bytes counted in Shift-JIS, cut at
    // a byte count), however its lines are split into the pieces it shows: cuts inside a line, inside
    // a line end and between the two bytes' worth of a Japanese character, a line longer than the
    // whole limit, the text cut at its end when exactly full, and text the user typed.
    void outputPaneMirrorsTheTrimRule_data() {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("typed");  // typed at the end after the first half of the lines
        auto repeat = [](const QString& format, int count) {
            QStringList lines;
            for (int i = 0; i < count; ++i) lines << format.arg(i);
            return lines;
        };
        QTest::newRow("ascii") << repeat(QStringLiteral("line %1 of some ascii output"), 6000) << QString();
        QTest::newRow("japanese") << repeat(QString::fromUtf8("測定 %1 ﾃﾞﾊﾞｲｽ 周波数応答 ｹﾞｲﾝ"), 4000) << QString();
        QStringList longLine = repeat(QStringLiteral("before %1"), 100);
        longLine << QString(40000, 'L') << repeat(QStringLiteral("after %1"), 100);
        QTest::newRow("a line longer than the limit") << longLine << QString();
        // 327 lines of 100 bytes and one of 68 fill the pane exactly; the next line first cuts its end.
        QStringList exact = repeat(QString(94, 'e') + QStringLiteral("%1"), 327);
        for (QString& line : exact) line = line.right(98);
        exact << QString(66, 'f') << QStringLiteral("next") << repeat(QStringLiteral("more %1"), 50);
        QTest::newRow("exactly full") << exact << QString();
        QTest::newRow("typed text") << repeat(QStringLiteral("typed around %1"), 4000) << QString::fromUtf8("手で入力");
    }
    void outputPaneMirrorsTheTrimRule() {
        QFETCH(QStringList, lines);
        QFETCH(QString, typed);
        kestrin::OutputPaneText model;
        auto post = [&](qsizetype from, qsizetype to) {
            for (qsizetype i = from; i < to; ++i) {
                PostOutputLine(window_->context.channel, lines[i].toStdString());
                model.Append(lines[i].toStdString() + "\r\n");
            }
            QTRY_VERIFY_WITH_TIMEOUT(Pane().endsWith(lines[to - 1] + '\n'), kWaitMs);
        };
        post(0, lines.size() / 2);
        if (!typed.isEmpty()) {
            auto* pane = window_->frame.OutputPane();
            pane->moveCursor(QTextCursor::End);
            QKeyEvent key(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, typed);
            QApplication::sendEvent(pane, &key);
            QVERIFY(Pane().endsWith(typed));
            model.SetText(Pane().replace('\n', QStringLiteral("\r\n")).toStdString());
        }
        post(lines.size() / 2, lines.size());
        QCOMPARE(Pane(), QString::fromUtf8(model.Text()).remove('\r'));
    }

    // 元に戻す takes back what the user typed into the pane, never the program's output.
    void undoTakesBackTypingNotOutput() {
        PostOutputLine(window_->context.channel, "output line");
        QTRY_COMPARE_WITH_TIMEOUT(Pane(), QStringLiteral("output line\n"), kWaitMs);
        auto* pane = window_->frame.OutputPane();
        pane->moveCursor(QTextCursor::End);
        // Nothing typed, nothing selected: only what can act is offered.
        const auto offered = [this] {
            QString on;
            for (int id : {57643, 57635, 57634, 57642}) on += Find<QAction>(qPrintable(QStringLiteral("command%1").arg(id)))->isEnabled() ? '1' : '0';
            return on;
        };
        QCOMPARE(offered(), QStringLiteral("0001"));
        QTest::keyClicks(pane, QStringLiteral("typed"));
        QCOMPARE(Pane(), QStringLiteral("output line\ntyped"));
        QCOMPARE(offered(), QStringLiteral("1001"));
        pane->selectAll();
        QCOMPARE(offered(), QStringLiteral("1111"));
        pane->moveCursor(QTextCursor::End);
        for (int i = 0; i < 2; ++i) {
            Find<QAction>("command57643")->trigger();
            QCOMPARE(Pane(), QStringLiteral("output line\n"));
        }
        QCOMPARE(offered(), QStringLiteral("0001"));
    }

    void closingStopsAnEndlessLoop() {
        Load("loop.seq", QString::fromUtf8(kEndless));
        Click("button1004");
        // The loop is running once the variable bar, read between two lines, sees i counting.
        Find<QLineEdit>("edit1013")->setText(QStringLiteral("i"));
        QTRY_VERIFY_WITH_TIMEOUT((Click("button1015"), Find<QLineEdit>("edit1014")->text().toInt() > 0), kWaitMs);
        QSignalSpy closed(&window_->frame, &CMainFrame::closed);
        QVERIFY(window_->frame.close());
        QCOMPARE(closed.count(), 1);
        QVERIFY(!window_->frame.Run().Busy());
    }

    // A long measurement ends at once when the window closes: its waits are cut short, and once the
    // window is gone no thread of it and no process is left.
    void closingDuringAMeasurement() {
        window_.reset();
        const QStringList threadsBefore = Threads();
        const QStringList childrenBefore = ChildProcesses();
        init();
        Load("measure.seq", QStringLiteral("CMDQVE;\nstart;\nint r;\n"
                                           "loop (1 == 1);\n  r = trace_openloop(5, 1, 450, 200, 2000, 1, 1);\nendloop;\nend;\n"));
        const int width = window_->frame.width();
        Click("button1004");
        // The bar shows the sweep's point and, once a point is done, the time left, in the room it
        // has: the window keeps its width.
        auto* sweep = Find<QLabel>("sweepProgress");
        QTRY_VERIFY_WITH_TIMEOUT(sweep->isVisible() && sweep->text().contains(QString::fromUtf8("残り")), kWaitMs);
        QVERIFY(QRegularExpression(QString::fromUtf8("^測定 \\d+/200  残り \\d+ 秒$")).match(sweep->text()).hasMatch());
        QCoreApplication::processEvents();
        QCOMPARE(window_->frame.width(), width);
        QVERIFY(sweep->contentsRect().width() >= sweep->fontMetrics().horizontalAdvance(sweep->text()));
        QVERIFY(Threads().size() > threadsBefore.size());  // the window's threads are counted
        QVERIFY(window_->frame.close());
        QVERIFY(!window_->frame.Run().Busy());
        window_.reset();
        // Workers of Qt's own pools come and go as Qt needs them (none of this program's threads
        // is one); a thread that has ended has no name left.
        QStringList left;
        for (const QString& thread : Threads()) {
            const QString name = ThreadName(thread);
            if (!threadsBefore.contains(thread) && !name.isEmpty() && name != QStringLiteral("Thread (pooled)"))
                left << thread + ':' + name;
        }
        QVERIFY2(left.isEmpty(), qPrintable(left.join(' ')));
        QCOMPARE(ChildProcesses(), childrenBefore);
    }

    void singleInstanceRules() {
        kestrin::ui::SingleInstance first;
        QCOMPARE(first.Claim({}), kestrin::ui::SingleInstance::Outcome::kPrimary);
        QSignalSpy received(&first, &kestrin::ui::SingleInstance::fileReceived);
        {
            kestrin::ui::SingleInstance second;
            QCOMPARE(second.Claim({}), kestrin::ui::SingleInstance::Outcome::kRefused);
        }
        // A second launch of the program with a file hands it over and exits.
        QProcess launch;
        launch.start(QStringLiteral(KESTRIN_PROGRAM), {QStringLiteral("/tmp/some file.seq")});
        QVERIFY(launch.waitForFinished(kWaitMs));
        QCOMPARE(launch.exitCode(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(received.count(), 1, kWaitMs);
        QCOMPARE(received.front().front().toString(), QStringLiteral("/tmp/some file.seq"));
    }

    // A second launch with a file hands it to the running program, which opens it as File ▸ Open
    // does: its recent list (in its own settings) then names the file. The first one stays. The name
    // goes over as bytes: a CP932 name arrives and opens as it is.
    void secondLaunchWithAFileOpensItInTheFirst_data() {
        QTest::addColumn<QByteArray>("name");  // printf escapes: the shell makes the bytes of the argument
        QTest::newRow("a name with a blank") << QByteArray("handed over.seq");
        QTest::newRow("a CP932 name") << QByteArray("\\203\\145\\203\\130\\203\\147.seq");
    }
    void secondLaunchWithAFileOpensItInTheFirst() {
        QFETCH(QByteArray, name);
        QTemporaryDir config;
        QProcess first;
        QVERIFY(StartFirstInstance(first, config));

        QProcess bytes;
        bytes.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("printf \"$0\""), QString::fromLatin1(name)});
        QVERIFY(bytes.waitForFinished(kWaitMs));
        const std::string file = QFile::encodeName(dir_.path()).toStdString() + '/' + bytes.readAllStandardOutput().toStdString();
        std::ofstream(std::filesystem::path(file)) << "start;\nend;\n";
        QProcess second;
        second.setProcessEnvironment(first.processEnvironment());
        second.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("exec \"$0\" \"$1/$(printf \"$2\")\""),
                                                 QStringLiteral(KESTRIN_PROGRAM), dir_.path(), QString::fromLatin1(name)});
        QVERIFY(second.waitForFinished(kWaitMs));
        QCOMPARE(second.exitCode(), 0);
        const QString settingsFile = config.filePath(QStringLiteral("Halvorn Co.,Ltd./Orvane.conf"));
        auto recent = [&settingsFile] {
            const QVariant value = QSettings(settingsFile, QSettings::IniFormat).value("Recent File List/File1");
            return value.typeId() == QMetaType::QByteArray ? value.toByteArray().toStdString() : value.toString().toStdString();
        };
        QTRY_COMPARE_WITH_TIMEOUT(recent(), file, kWaitMs);
        std::filesystem::remove(std::filesystem::path(file));  // QTemporaryDir cannot remove a CP932 name
        QCOMPARE(first.state(), QProcess::Running);
        ::kill(static_cast<pid_t>(first.processId()), SIGTERM);
        QVERIFY(first.waitForFinished(kWaitMs));
        QCOMPARE(first.exitCode(), 0);
    }

    // A line that never ends is not buffered without bound: past a path's length the connection is
    // dropped. A proper hand-over still arrives afterwards.
    void anEndlessLineOnTheSocketIsCutOff() {
        kestrin::ui::SingleInstance first;
        QCOMPARE(first.Claim({}), kestrin::ui::SingleInstance::Outcome::kPrimary);
        QSignalSpy received(&first, &kestrin::ui::SingleInstance::fileReceived);
        QLocalSocket endless;
        endless.connectToServer(kestrin::ui::SingleInstance::SocketPath());
        QVERIFY(endless.waitForConnected(kWaitMs));
        const QByteArray chunk(64 * 1024, 'x');
        for (int i = 0; i < 16 && endless.state() == QLocalSocket::ConnectedState; ++i) endless.write(chunk);
        QTRY_COMPARE_WITH_TIMEOUT(endless.state(), QLocalSocket::UnconnectedState, kWaitMs);
        QCOMPARE(received.count(), 0);
        QLocalSocket proper;
        proper.connectToServer(kestrin::ui::SingleInstance::SocketPath());
        QVERIFY(proper.waitForConnected(kWaitMs));
        proper.write("/tmp/after.seq\n");
        QTRY_COMPARE_WITH_TIMEOUT(received.count(), 1, kWaitMs);
        QCOMPARE(received.front().front().toByteArray(), QByteArray("/tmp/after.seq"));
    }

    // The running program is handed a FIFO (opening it must not block the window), then a flood of
    // paths that cannot be opened while the FIFO's box is up (they must neither nest boxes until the
    // stack is gone nor wait without bound). It stays alive and SIGTERM still ends it in order.
    void handOversOfAFifoAndAFloodLeaveTheProgramAnswering() {
        QTemporaryDir config;
        QProcess program;
        // Its standard error to a file: a pipe nobody reads while the flood goes would fill and stop it.
        const QString errors = config.filePath(QStringLiteral("stderr.txt"));
        program.setStandardErrorFile(errors);
        QVERIFY(StartFirstInstance(program, config));
        auto handOver = [](const QByteArray& line) {
            QLocalSocket socket;
            socket.connectToServer(kestrin::ui::SingleInstance::SocketPath());
            if (!socket.waitForConnected(kWaitMs)) return false;
            socket.write(line);
            socket.waitForBytesWritten(kWaitMs);  // false too when the line went out at once
            return socket.bytesToWrite() == 0;
        };
        const QByteArray fifo = dir_.filePath(QStringLiteral("pipe.seq")).toUtf8();
        QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
        QVERIFY(handOver(fifo + '\n'));
        constexpr int kFlood = 5000;
        int sent = 0;
        while (sent < kFlood && handOver(QByteArrayLiteral("/nonexistent/%1.seq\n").replace("%1", QByteArray::number(sent)))) ++sent;
        QCOMPARE(sent, kFlood);
        // The FIFO's box is up: the first few wait behind it, every later one is dropped and logged.
        auto dropped = [&errors] {
            QFile log(errors);
            return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()).count(QStringLiteral("dropped the hand-over")) : -1;
        };
        QTRY_COMPARE_WITH_TIMEOUT(dropped(), kFlood - int(kestrin::HandOverQueue::kMaxWaiting), kWaitMs);
        QCOMPARE(program.state(), QProcess::Running);
        ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
        QVERIFY(program.waitForFinished(kWaitMs));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
    }

    // A socket left by a crash (bound, never unlinked, nobody listening) does not block the start.
    void staleSocketIsReplaced() {
        const QByteArray path = kestrin::ui::SingleInstance::SocketPath().toUtf8();
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.constData(), sizeof address.sun_path - 1);
        ::unlink(path.constData());
        QCOMPARE(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
        QVERIFY(QFile::exists(QString::fromUtf8(path)));
        kestrin::ui::SingleInstance instance;
        QCOMPARE(instance.Claim({}), kestrin::ui::SingleInstance::Outcome::kPrimary);
    }

    // SIGTERM closes the program the orderly way: exit 0, its private simulator gone.
    void sigtermEndsTheProgramAndItsSimulator() {
        QProcess program;
        program.start(QStringLiteral(KESTRIN_PROGRAM), {QStringLiteral("--simulate"), QStringLiteral("id=3,set=QVE"),
                                                        QStringLiteral("--time-scale"), QStringLiteral("20")});
        QVERIFY(program.waitForStarted(kWaitMs));
        const QString children = QStringLiteral("/proc/%1/task/%1/children").arg(program.processId());
        auto child = [&] {
            QFile file(children);
            return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toInt() : 0;
        };
        QTRY_VERIFY_WITH_TIMEOUT(child() > 0, kWaitMs);
        const int simulator = child();
        ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
        QVERIFY(program.waitForFinished(kWaitMs));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        QCOMPARE(::kill(simulator, 0), -1);
    }

private:
    static int SimCtl(const QString& command) {
        QStringList args{QStringLiteral("ctl"), QStringLiteral("--dir"), QString::fromStdString(kestrin::SimulatorFolder())};
        args << command.split(' ');
        return QProcess::execute(QStringLiteral(VELDRIX_SIM_PROGRAM), args);
    }

    QTemporaryDir dir_;
    std::unique_ptr<QObject> scope_;  // parent of the helpers' timers
    std::unique_ptr<Window> window_;
};

}  // namespace

int main(int argc, char** argv) {
    const PrivateHome home;
    // Qt's own file dialog, whatever platform theme the desktop names: the tests drive its widgets.
    qunsetenv("QT_QPA_PLATFORMTHEME");
    // A test function still running after two minutes is ended (as a failure) rather than left hanging.
    if (!qEnvironmentVariableIsSet("QTEST_FUNCTION_TIMEOUT")) qputenv("QTEST_FUNCTION_TIMEOUT", "120000");
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Halvorn Co.,Ltd."));
    QApplication::setApplicationName(QStringLiteral("Orvane"));
    kestrin::ui::LoadQtJapanese(app);
    kestrin::SimulatorOptions drives;
    drives.timeScale = 20;
    drives.simulate = {"id=5,set=QVE,name=a", "id=7,set=QVD,name=b"};
    kestrin::StartDeviceLibrary(drives);
    WindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "window_test.moc"

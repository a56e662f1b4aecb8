// The window's maintenance commands against a real veldrix-sim drive: the ID dialog and its write,
// the firmware rewrite with its live progress window, refusals and cancel. Modal dialogs are driven
// from the event loop of the command's own exec().
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "app/app_context.h"
#include "maintenance/maintenance_messages.h"
#include "maintenance/ui/maintenance_commands.h"
#include "tests/maintenance/srecord_writer.h"
#include "tests/veldrix/sim_process.h"

namespace {

using namespace kestrin;
using test_support::Segment;
namespace text = maintenance_text;

// No sequence runs beside these commands; the window's guard is tested with the window.
const std::function<bool()> kNoRun = [] { return false; };

// Wraps UTF-8 literals so the expected non-ASCII captions and messages compare as the same QString
// the dialogs show.
QString Q(const char* utf8) { return QString::fromUtf8(utf8); }

// Formats a message with one integer, as the posted finish line does; output is cut at 127
// characters.
std::string WithBytes(const char* format, int bytes) {
    char line[128];
    std::snprintf(line, sizeof line, format, bytes);
    return line;
}

// `size` data bytes from 0 with the version text `version` at the address the drive reads it from.
std::vector<Segment> VersionedImage(size_t size, const std::string& version) {
    // A single segment at address 0 with seed 7, so every image here holds the same pattern apart
    // from its version text.
    return {{0, test_support::WithVersionText(test_support::Pattern(size, 7), version)}};
}

// The bar's value and the label's text at the moment the value changed.
struct ProgressStep {
    int percent;
    QString text;
};

}  // namespace

// Each slot runs between init and cleanup, which build and tear down a fresh folder, settings
// file, application context and drive, so no state passes from one test to the next.
class MaintenanceCommandsTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void idDialogShowsThePresentIdAndWritesTheChosenOne_data();
    void idDialogShowsThePresentIdAndWritesTheChosenOne();
    void rewriteShowsItsProgressLiveAndPostsTheOutcome();
    void damagedFileIsRefusedBeforeAByteIsSent();
    void wrongExtensionIsRefusedWithTheMessageBox();
    void cancelEndsTheRewriteBetweenBlocks();
    // Last: once the application quits, no event loop of this process runs again.
    void applicationQuitStopsTheRewriteBetweenBlocks();

private:
    void StartDrive(const std::string& spec);
    // The commands always target the first record; at() throws when no drive is listed.
    DeviceRecord Drive() const { return context_->devices.Records().at(0); }
    // Acts on the modal dialog `T` named `name` (any name when empty) once it shows.
    template <typename T>
    void WhenModal(const QString& name, std::function<void(T*)> act);
    QString WriteFile(const QString& name, const std::string& contents);
    // Chooses `file` in the firmware file dialog; `startFolder` receives the folder it opened in.
    void ChooseInFileDialog(const QString& file, QString* startFolder = nullptr);
    // Records every progress step the window shows, and what a timer of the event loop sees of the
    // bar while the rewrite runs (proof that the loop stays live).
    void WatchProgress(std::vector<ProgressStep>* steps, std::vector<int>* sampled,
                       std::function<void(QDialog*, int)> onStep = {});
    std::vector<std::string> Posted();
    QString FirmPath();
    void Screenshot(QWidget* widget, const char* name);
    std::string VersionAfterRebuild();
    int RewriteStoppedHalfway(const std::function<void(QDialog*)>& stop);

    // Holds settings.ini, the firmware files and the context's data, and is removed with all of it
    // at cleanup.
    std::unique_ptr<QTemporaryDir> folder_;
    std::unique_ptr<QSettings> settings_;
    std::unique_ptr<AppContext> context_;
    // The simulated drive process; resetting it makes the drive leave the device list.
    std::unique_ptr<test::SimProcess> sim_;
    std::unique_ptr<QObject> scope_;  // parent of the helpers' timers
    // Guards posted_ between the channel's listener and Posted().
    std::mutex postedMutex_;
    // Every line the channel delivered since init, in order.
    std::vector<std::string> posted_;
    QStringList badShots_;  // screenshots not saved, or blank
};

void MaintenanceCommandsTest::init() {
    folder_ = std::make_unique<QTemporaryDir>();
    QVERIFY(folder_->isValid());
    settings_ = std::make_unique<QSettings>(folder_->filePath("settings.ini"), QSettings::IniFormat);
    context_ = std::make_unique<AppContext>(folder_->path().toStdString(), 1.0);
    scope_ = std::make_unique<QObject>();
    posted_.clear();
    badShots_.clear();
    // The channel is started and its listener attached before any command runs, so no posted line
    // is missed.
    context_->channel.Start();
    context_->channel.Attach([this](const std::deque<std::string>& lines) {
        std::lock_guard lock(postedMutex_);
        posted_.insert(posted_.end(), lines.begin(), lines.end());
    });
    // Device arrivals are watched before StartDrive spawns a drive and waits for it.
    QVERIFY(context_->devices.Attach());
}

void MaintenanceCommandsTest::cleanup() {
    // Dropping scope_ first deletes every WhenModal timer still waiting, so none fires in the next
    // test.
    scope_.reset();
    // The id test's arrival handler captures its locals by reference; clearing it keeps a late
    // arrival from reaching them.
    context_->devices.SetArrivalHandler(nullptr);
    context_->devices.Detach();
    sim_.reset();
    // Waits until the simulator's drive is gone before the context that watched it is destroyed.
    const bool drivesGone = test::DispatchUntil([] { return test::PresentDevices() == 0; });
    context_.reset();
    settings_.reset();
    folder_.reset();
    // The checks come after all teardown, so a failing check does not leave the folder or the
    // context behind.
    QVERIFY(drivesGone);
    QVERIFY2(badShots_.isEmpty(), qPrintable(badShots_.join(' ')));
}

void MaintenanceCommandsTest::StartDrive(const std::string& spec) {
    // spec is the simulator's option string for the one drive: an id, a name and optionally a
    // fault to inject.
    sim_ = std::make_unique<test::SimProcess>(std::vector<std::string>{spec});
    // Waits for exactly one record, which the tests then read through Drive().
    QVERIFY(test::DispatchUntil([this] { return context_->devices.Records().size() == 1; }));
}

template <typename T>
void MaintenanceCommandsTest::WhenModal(const QString& name, std::function<void(T*)> act) {
    // The command's exec() blocks the test, so the dialog is found by a 2 ms timer running in the
    // dialog's own event loop. Parenting the timer to scope_ deletes any timer whose dialog never
    // showed.
    auto* timer = new QTimer(scope_.get());
    timer->setInterval(2);
    connect(timer, &QTimer::timeout, timer, [timer, name, act] {
        auto* widget = qobject_cast<T*>(QApplication::activeModalWidget());
        // No modal yet, one of another type, one still hidden, or one with a different object
        // name: keep polling.
        if (!widget || !widget->isVisible() || (!name.isEmpty() && widget->objectName() != name)) return;
        // Stopped before act, so act runs once even if it spins the event loop or opens another
        // modal.
        timer->stop();
        act(widget);
    });
    timer->start();
}

QString MaintenanceCommandsTest::WriteFile(const QString& name, const std::string& contents) {
    const QString path = folder_->filePath(name);
    // Creates subfolders such as images/, so a file can sit apart from the start folder.
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Binary mode writes the chosen line ends byte for byte.
    std::ofstream(path.toStdString(), std::ios::binary) << contents;
    return path;
}

void MaintenanceCommandsTest::ChooseInFileDialog(const QString& file, QString* startFolder) {
    WhenModal<QFileDialog>({}, [file, startFolder](QFileDialog* dialog) {
        // Read before the file is selected, so it is the folder the dialog opened in.
        if (startFolder) *startFolder = dialog->directory().absolutePath();
        dialog->selectFile(file);
        static_cast<QDialog*>(dialog)->accept();  // as the Open button does
    });
}

void MaintenanceCommandsTest::WatchProgress(std::vector<ProgressStep>* steps, std::vector<int>* sampled,
                                            std::function<void(QDialog*, int)> onStep) {
    // The progress window and its parts are found by object name. The poll timer has already
    // stopped by then, so a missing bar or label ends the watch with no steps recorded.
    WhenModal<QDialog>("dialog130", [this, steps, sampled, onStep](QDialog* dialog) {
        auto* bar = dialog->findChild<QProgressBar*>("progress1019");
        auto* label = dialog->findChild<QLabel*>("static1020");
        if (!bar || !label) return;
        // Each value change records the label as it reads at that moment, and onStep may act on
        // the dialog from inside that change.
        connect(bar, &QProgressBar::valueChanged, dialog, [=](int value) {
            steps->push_back({value, label->text()});
            if (onStep) onStep(dialog, value);
        });
        // The sampler belongs to the dialog and dies with it. A 1 ms poll only gets a turn while
        // the rewrite leaves the event loop running.
        auto* sampler = new QTimer(dialog);
        connect(sampler, &QTimer::timeout, dialog, [=] { sampled->push_back(bar->value()); });
        sampler->start(1);
    });
}

std::vector<std::string> MaintenanceCommandsTest::Posted() {
    // Flush first, so lines still queued in the channel reach the listener before the copy is
    // taken.
    context_->channel.Flush();
    std::lock_guard lock(postedMutex_);
    return posted_;
}

// The key under which the rewrite command keeps the folder of the chosen file.
QString MaintenanceCommandsTest::FirmPath() { return settings_->value("Settings/Firm Path").toString(); }

// Under a real X server (KESTRIN_SCREENSHOT_DIR set) the dialog is saved for a look at it; a
// picture of one colour is noted as blank.
void MaintenanceCommandsTest::Screenshot(QWidget* widget, const char* name) {
    const QString dir = qEnvironmentVariable("KESTRIN_SCREENSHOT_DIR");
    if (dir.isEmpty()) return;
    QDir().mkpath(dir);
    // grab() renders the whole window into an image.
    const QImage image = widget->window()->grab().toImage();
    const QString file = dir + "/" + name + ".png";
    bool blank = true;
    // Blank means every pixel equals the top-left one. The scan stops at the first pixel that
    // differs, and an empty image stays blank.
    for (int y = 0; y < image.height() && blank; ++y)
        for (int x = 0; x < image.width() && blank; ++x) blank = image.pixel(x, y) == image.pixel(0, 0);
    if (!image.save(file) || blank) badShots_ << file;
}

std::string MaintenanceCommandsTest::VersionAfterRebuild() {
    // Refreshes, so the version is read anew from the drive rather than from the old record.
    context_->devices.RefreshDeviceTree();
    return Drive().versionText;
}

void MaintenanceCommandsTest::idDialogShowsThePresentIdAndWritesTheChosenOne_data() {
    // Row one selects index 12 ("012") and presses OK, expecting ID 12 and one arrival. Row two
    // presses OK on the preselected 007, and row three cancels with 012 selected; both expect no
    // write and no arrival.
    QTest::addColumn<int>("choice");  // index to select; -1 keeps the preselected entry
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("idAfter");
    QTest::addColumn<int>("refreshes");
    QTest::newRow("012 and OK writes 12") << 12 << "button1" << 12 << 1;
    QTest::newRow("OK unchanged sends nothing") << -1 << "button1" << 7 << 0;
    QTest::newRow("cancel sends nothing") << 12 << "button2" << 7 << 0;
}

void MaintenanceCommandsTest::idDialogShowsThePresentIdAndWritesTheChosenOne() {
    QFETCH(int, choice);
    QFETCH(QString, button);
    QFETCH(int, idAfter);
    QFETCH(int, refreshes);
    // id=7 makes the present ID show as 007.
    StartDrive("id=7,name=d7,set=QVE");
    DeviceList& devices = context_->devices;
    int refreshed = 0;
    // What the window's tree does on an arrival: rebuild and redraw.
    devices.SetArrivalHandler([&] {
        ++refreshed;
        devices.RefreshDeviceTree();
    });

    QString caption, type, version, present, selected, listFirst, listLast;
    int entries = 0;
    // Everything is read before the choice changes the list; then the named button is clicked
    // inside the dialog's exec().
    WhenModal<QDialog>("dialog129", [&](QDialog* dialog) {
        caption = dialog->windowTitle();
        type = dialog->findChild<QLabel*>("static1018")->text();
        version = dialog->findChild<QLabel*>("static1017")->text();
        present = dialog->findChild<QLabel*>("static1016")->text();
        auto* list = dialog->findChild<QComboBox*>("combo1003");
        selected = list->currentText();
        entries = list->count();
        listFirst = list->itemText(0);
        listLast = list->itemText(list->count() - 1);
        Screenshot(dialog, "dialog129");
        if (choice >= 0) list->setCurrentIndex(choice);
        QTest::mouseClick(dialog->findChild<QPushButton*>(button), Qt::LeftButton);
    });
    // Returns once the dialog has closed; the checks below read what the handler captured.
    RunDeviceIdCommand(nullptr, *context_, Drive(), kNoRun);

    QCOMPARE(caption, Q("ﾃﾞﾊﾞｲｽIDの設定"));
    QCOMPARE(type, Q("QVE-DRIVE"));
    QCOMPARE(version, Q("QVE Ver1.00"));
    QCOMPARE(present, Q("007"));
    QCOMPARE(selected, Q("007"));
    // 256 entries, 000 to 255, each padded to three digits like the present ID.
    QCOMPARE(entries, 256);
    QCOMPARE(listFirst, Q("000"));
    QCOMPARE(listLast, Q("255"));
    QCOMPARE(refreshed, refreshes);
    if (refreshes > 0) QVERIFY(devices.TreeText().find("ID : 012") != std::string::npos);
    // Refreshing again reads the ID back from the drive, not from the dialog.
    devices.RefreshDeviceTree();
    QCOMPARE(Drive().deviceId, idAfter);
}

void MaintenanceCommandsTest::rewriteShowsItsProgressLiveAndPostsTheOutcome() {
    // Every pipe read of the drive answers 5 ms late, so the rewrite lasts a while.
    StartDrive("id=5,name=d5,fault=slow:5");
    const QString start = folder_->filePath("start");
    QDir().mkpath(start);
    // The dialog must open in this stored folder, while the file lies in images/, so the later
    // change of the stored path can be seen.
    settings_->setValue("Settings/Firm Path", start);
    test_support::SRecordLayout layout;
    // 64 bytes per record, so 2048 bytes make 32 S2 records.
    layout.bytesPerRecord = 64;
    const QString file = WriteFile("images/firmware.mot", test_support::SRecordText(VersionedImage(2048, "QV-3.00"), layout));

    QString opened;
    ChooseInFileDialog(file, &opened);
    std::vector<ProgressStep> steps;
    std::vector<int> sampled;
    bool shot = false;
    // Takes one screenshot, at the first step of 50% or more.
    WatchProgress(&steps, &sampled, [&](QDialog* dialog, int percent) {
        if (shot || percent < 50) return;
        shot = true;
        Screenshot(dialog, "dialog130");
    });
    RunFirmwareRewriteCommand(nullptr, *context_, Drive(), kNoRun, *settings_);

    QCOMPARE(opened, start);
    QVERIFY(!steps.empty());
    QCOMPARE(steps.back().percent, 100);
    QCOMPARE(steps.back().text, Q("100% ( 2048 bytes) 転送完了"));
    // Samples strictly between 0 and 100 were taken by a timer during the transfer, which shows
    // the loop kept running.
    const auto live = std::count_if(sampled.begin(), sampled.end(), [](int v) { return v > 0 && v < 100; });
    QVERIFY2(live > 0, "the event loop saw the bar between 0 and 100 while the rewrite ran");
    // Percentages never go back.
    for (size_t i = 1; i < steps.size(); ++i) QVERIFY(steps[i].percent >= steps[i - 1].percent);

    const std::vector<std::string> posted = Posted();
    // The last two posted lines, or fewer if fewer were posted, so a short list fails the
    // comparison rather than reading before begin().
    const std::vector<std::string> tail(posted.end() - std::min<size_t>(posted.size(), 2), posted.end());
    QCOMPARE(tail, (std::vector<std::string>{WithBytes(text::kFinishedFormat, 2048) + "\r\n",
                                             std::string(text::kCompletionMessage) + "\r\n"}));
    // After a successful rewrite, the stored folder is the file's own, images/.
    QCOMPARE(FirmPath(), QFileInfo(file).absolutePath());
    // The drive now reports the version text embedded in the image.
    QCOMPARE(VersionAfterRebuild(), std::string("QV-3.00"));
}

void MaintenanceCommandsTest::damagedFileIsRefusedBeforeAByteIsSent() {
    StartDrive("id=5,name=d5");
    const std::string before = Drive().versionText;
    const std::vector<uint8_t> data = test_support::Pattern(32, 3);
    // 32 bytes split into two records at 0x100 and 0x110. The second's checksum is off by 1, so
    // with the S0 line not counted it is record 2.
    const std::string damaged = "S0030000FC\r\n" + test_support::S2Line(0x100, std::span(data).first(16)) + "\r\n" +
                                test_support::S2Line(0x110, std::span(data).subspan(16), 1) + "\r\n";
    const QString file = WriteFile("damaged.mot", damaged);
    ChooseInFileDialog(file);
    std::vector<ProgressStep> steps;
    std::vector<int> sampled;
    WatchProgress(&steps, &sampled);
    RunFirmwareRewriteCommand(nullptr, *context_, Drive(), kNoRun, *settings_);

    const std::vector<std::string> posted = Posted();
    // The drive was never touched: the file's fault, then the file refusal, no board-unusable line.
    QCOMPARE(posted.size(), size_t{2});
    QVERIFY2(posted[0].starts_with("SUMエラー 2 line(CAL:"), posted[0].c_str());
    QCOMPARE(posted[1], std::string(text::kFileRefused) + "\r\n");
    // No value change reached any progress bar.
    QVERIFY2(steps.empty(), "no progress: nothing was sent");
    QCOMPARE(VersionAfterRebuild(), before);
}

void MaintenanceCommandsTest::wrongExtensionIsRefusedWithTheMessageBox() {
    StartDrive("id=5,name=d5");
    // The upper-case .MOT fails the extension check although the contents are valid.
    const QString file = WriteFile("upper/firmware.MOT", test_support::SRecordText(VersionedImage(512, "QV-9.99")));
    ChooseInFileDialog(file);
    QString caption, message;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    WhenModal<QMessageBox>({}, [&](QMessageBox* box) {
        caption = box->windowTitle();
        message = box->text();
        icon = box->icon();
        box->accept();
    });
    RunFirmwareRewriteCommand(nullptr, *context_, Drive(), kNoRun, *settings_);

    QCOMPARE(caption, Q("ﾌｧｰﾑｳｪｱの書換え"));
    QCOMPARE(message, Q("Sﾀｲﾌﾟﾌｧｲﾙﾌｫｰﾏｯﾄのﾌｧｲﾙを選択して下さい."));
    QCOMPARE(icon, QMessageBox::Warning);
    // A refused choice posts nothing and stores no folder.
    QVERIFY(Posted().empty());
    QVERIFY(FirmPath().isEmpty());
}

// A slow rewrite of 4096 bytes; `stop` acts on the progress window once the bar passes 10%. The
// rewrite must end as an interrupted one. Returns the last percentage the window showed.
int MaintenanceCommandsTest::RewriteStoppedHalfway(const std::function<void(QDialog*)>& stop) {
    // slow:5 keeps the 4096-byte rewrite running long enough to stop it past 10%.
    StartDrive("id=5,name=d5,fault=slow:5");
    const QString file = WriteFile("firmware.mot", test_support::SRecordText(VersionedImage(4096, "QV-4.00")));
    ChooseInFileDialog(file);
    std::vector<ProgressStep> steps;
    std::vector<int> sampled;
    bool stopped = false;
    // stop runs once, inside the bar's value change, at the first step of 10% or more.
    WatchProgress(&steps, &sampled, [&](QDialog* dialog, int percent) {
        if (stopped || percent < 10) return;
        stopped = true;
        stop(dialog);
    });
    RunFirmwareRewriteCommand(nullptr, *context_, Drive(), kNoRun, *settings_);

    const std::vector<std::string> posted = Posted();
    // Returns -1 when stop never ran or the last two lines are not the interrupt line followed by
    // the cancel message; callers then fail their percent check.
    if (!stopped || posted.size() < 2) return -1;
    if (!posted[posted.size() - 2].starts_with("ファーム書き換え中断 ")) return -1;
    if (posted.back() != std::string(text::kCancelledMessage) + "\r\n") return -1;
    // steps is not empty here, since stop ran from a recorded step.
    return steps.back().percent;
}

void MaintenanceCommandsTest::cancelEndsTheRewriteBetweenBlocks() {
    bool stayedOpen = false;
    const int percent = RewriteStoppedHalfway([&](QDialog* dialog) {
        // Escape is a cancel request; the window must still be showing right after it.
        QTest::keyClick(dialog, Qt::Key_Escape);
        stayedOpen = dialog->isVisible();
        auto* cancel = dialog->findChild<QPushButton*>("button2");
        QTest::mouseClick(cancel, Qt::LeftButton);  // a second request changes nothing
    });
    QVERIFY2(percent >= 10 && percent < 100, "interrupted before its last block");
    QVERIFY2(stayedOpen, "the window waits for the rewrite to end");
}

void MaintenanceCommandsTest::applicationQuitStopsTheRewriteBetweenBlocks() {
    const int percent = RewriteStoppedHalfway([](QDialog*) {
        QCoreApplication::exit(0);  // what quit() comes to once the window has closed on SIGTERM
    });
    QVERIFY2(percent >= 10 && percent < 100, "interrupted before its last block");
}

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    MaintenanceCommandsTest test;
    // QApplication must exist before the test object; main returns what WithPrivateSimFolder
    // returns for the suite run.
    return kestrin::test::WithPrivateSimFolder([&] { return QTest::qExec(&test, argc, argv); });
}

#include "maintenance_commands_test.moc"

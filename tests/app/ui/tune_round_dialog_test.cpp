// The 自動調整 dialog under Qt Test, offscreen, on a stand-in drive: the round runs off the UI
// thread, its stages show as lines, the overlays and figures fill in, ﾄﾞﾗｲﾌﾞへ書込み applies only
// after its confirmation, 元に戻す and closing put the saved design back, 中止 cancels.
#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <chrono>
#include <memory>
#include <thread>

#include "app/ui/tune_round_dialog.h"
#include "tests/app/fake_round_drive.h"

using kestrin::FakeDrive;
using kestrin::RoundOutcome;
using kestrin::TuneRoundDialog;
using kestrin::TuneRoundLinks;

namespace {

// Drives TuneRoundDialog through whole rounds against a FakeDrive, with links that return a fixed
// tuned design, a fixed loop estimate and a write confirmation whose answer the test sets. init()
// gives each test function a fresh drive and resets the answer and the count of asks, so a drive
// field set by one test, such as singsAbove or duringSweep, never reaches the next. Prepare()
// clicks start and polls Result() until the round is Prepared. The tests then click write,
// restore, close or cancel, and compare the drive's design with kFactory or kTuned. kWaitMs bounds
// every poll, because the round runs on another thread.
constexpr int kWaitMs = 20000;

class TuneRoundDialogTest : public QObject {
    Q_OBJECT

private:
    // The dialog only gets drive_.get(). Each dialog is a local of its test function, so it is
    // gone before init() replaces the drive.
    std::unique_ptr<FakeDrive> drive_ = std::make_unique<FakeDrive>();
    // The answer the confirmation link gives; asked_ counts how many times the dialog asked for
    // it.
    bool confirm_ = true;
    int asked_ = 0;

    TuneRoundLinks Links() {
        // The links, in order: the drive, a tuner that ignores its targets, the loop estimate, and
        // the confirmation. That last one captures this, so a change to confirm_ counts at the
        // next ask.
        return {drive_.get(), [](const kestrin::TuneTargets&) { return kestrin::TunedTuning(); },
                [] { return kestrin::SomeLoop(); },
                [this](QWidget*) {
                    ++asked_;
                    return confirm_;
                }};
    }
    static QPushButton* Button(TuneRoundDialog& d, const char* name) { return d.findChild<QPushButton*>(name); }
    // Looks up a QLabel of that name first, then falls back to the QPlainTextEdit of that name,
    // such as stageLog.
    static QString Text(TuneRoundDialog& d, const char* name) {
        if (auto* l = d.findChild<QLabel*>(name)) return l->text();
        return d.findChild<QPlainTextEdit*>(name)->toPlainText();
    }
    // Each curve drawn on a chart is one series, so this counts the curves shown.
    static int Lines(TuneRoundDialog& d, const char* chart) {
        return static_cast<int>(d.findChild<QChartView*>(chart)->chart()->series().size());
    }
    static void Prepare(TuneRoundDialog& d) {
        QTest::mouseClick(Button(d, "startButton"), Qt::LeftButton);
        // QTRY keeps the event loop running while it polls, so the dialog can take in the worker's
        // results.
        QTRY_VERIFY_WITH_TIMEOUT(d.Result().outcome == RoundOutcome::Prepared, kWaitMs);
        QVERIFY(!d.Busy());
    }

private slots:
    void init() {
        drive_ = std::make_unique<FakeDrive>();
        confirm_ = true;
        asked_ = 0;
    }

    void thePreparedRoundShowsItsStagesAndFigures() {
        TuneRoundDialog d(nullptr, Links());
        d.show();
        QVERIFY(!Button(d, "writeButton")->isEnabled());
        Prepare(d);
        const QString log = Text(d, "stageLog");
        for (const char* stage : {"保存: saved P 2", "発振の確認: step of 1000 counts", "測定 3/3: plant 3/3",
                                  "測定 3/3: open loop 3/3", "調整: designed P 1.5"})
            QVERIFY2(log.contains(QString::fromUtf8(stage)), qPrintable(log));
        QVERIFY(Text(d, "stageLine").contains(QString::fromUtf8("ﾄﾞﾗｲﾌﾞへ書込み")));
        QVERIFY(Text(d, "beforeFigures").startsWith(QString::fromUtf8("調整前: P 2, I 0.1, D 32")));
        QVERIFY(Text(d, "afterFigures").startsWith(QString::fromUtf8("調整後 (未書込み): P 1.5")));
        QCOMPARE(Lines(d, "bodeChart"), 2);  // before, and the tuned design's prediction
        QCOMPARE(Lines(d, "stepChart"), 1);  // no step after yet
        QVERIFY(drive_->design == kestrin::kFactory);
        QVERIFY(Button(d, "writeButton")->isEnabled());
        QVERIFY(Button(d, "restoreButton")->isEnabled());
    }

    void writingAsksFirstThenAppliesAndVerifies() {
        TuneRoundDialog d(nullptr, Links());
        d.show();
        Prepare(d);
        // A refused confirmation must end the write at once: asked once, not busy, and the drive
        // still on its factory design.
        confirm_ = false;
        QTest::mouseClick(Button(d, "writeButton"), Qt::LeftButton);
        QCOMPARE(asked_, 1);
        QVERIFY(!d.Busy());
        QVERIFY(drive_->design == kestrin::kFactory);
        confirm_ = true;
        QTest::mouseClick(Button(d, "writeButton"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(d.Result().outcome == RoundOutcome::Tuned && !d.Busy(), kWaitMs);
        QVERIFY(drive_->design == kestrin::kTuned);
        QVERIFY(Text(d, "afterFigures").startsWith(QString::fromUtf8("調整後: P 1.5")));
        QCOMPARE(Lines(d, "stepChart"), 2);
        QVERIFY(Text(d, "stageLog").contains(QString::fromUtf8("確認: step of 1000 counts")));
        QVERIFY(!Button(d, "writeButton")->isEnabled());
        QTest::mouseClick(Button(d, "restoreButton"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(d.Result().restored && !d.Busy(), kWaitMs);
        QVERIFY(drive_->design == kestrin::kFactory);
        QVERIFY(!Button(d, "restoreButton")->isEnabled());
    }

    void closingAPreparedRoundOfASingingDrivePutsItBackWithTheServoOff() {
        drive_->singsAbove = 1.0;
        TuneRoundDialog d(nullptr, Links());
        d.show();
        Prepare(d);
        QVERIFY(drive_->design.p < 1.0);  // P and D were lowered to measure
        QVERIFY(Text(d, "stageLog").contains(QString::fromUtf8("the loop oscillates at 236 Hz")));
        QVERIFY(Text(d, "beforeFigures").startsWith(QString::fromUtf8("保存したゲイン (P 2, I 0.1, D 32; notch 350 Hz")));
        QVERIFY(Text(d, "beforeFigures").contains(QString::fromUtf8("は発振 (236 Hz)")));
        QTest::mouseClick(Button(d, "closeButton"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!d.isVisible(), kWaitMs);
        QVERIFY(drive_->design == kestrin::kFactory);
        QVERIFY(!drive_->servoOn);
    }

    void cancelEndsTheRoundAndPutsTheSavedDesignBack() {
        // The sweep blocks until the dialog's cancel sets interrupted. This keeps the round busy
        // when Busy() and the buttons are checked and when cancel is clicked.
        drive_->duringSweep = [this] {
            while (!drive_->interrupted) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        };
        TuneRoundDialog d(nullptr, Links());
        d.show();
        QTest::mouseClick(Button(d, "startButton"), Qt::LeftButton);
        QVERIFY(d.Busy());
        QVERIFY(Button(d, "cancelButton")->isEnabled());
        QVERIFY(!Button(d, "startButton")->isEnabled());
        QTest::mouseClick(Button(d, "cancelButton"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!d.Busy() && d.Result().outcome == RoundOutcome::Cancelled, kWaitMs);
        QVERIFY(d.Result().restored);
        QVERIFY(drive_->design == kestrin::kFactory);
        QVERIFY(Text(d, "stageLine").startsWith(QString::fromUtf8("中止")));
    }
};

}  // namespace

// Builds the QApplication and runs each private slot in turn, with init() before each one.
QTEST_MAIN(TuneRoundDialogTest)
#include "tune_round_dialog_test.moc"

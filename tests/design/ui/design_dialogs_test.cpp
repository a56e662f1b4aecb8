// The design dialogs driven through their widgets (Qt Test, offscreen), on a private graph folder
// holding a small measured plant and open loop. Message boxes go to a recorder.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <fstream>
#include <memory>
#include <vector>

#include "charts/ui/chart_window.h"
#include "design/ui/cascade_dialog.h"
#include "design/ui/color_label.h"
#include "design/ui/filter_dialog.h"
#include "design/ui/pid_design_dialog.h"

namespace kestrin::ui {
namespace {

// A plant like a moving mass (-40 dB/decade) on 40 points from 2 to 450 Hz, and an open loop.
void WriteCharacteristic(const std::filesystem::path& folder, const char* stem, double gainAt1Hz, double phase) {
    // Binary mode keeps the CRLF endings as written. Each file starts with the same header:
    // #PLANT, #Reso with the point count, the column names and #---.
    std::ofstream gain(folder / (std::string(stem) + "_gain.txt"), std::ios::binary);
    std::ofstream phaseFile(folder / (std::string(stem) + "_phase.txt"), std::ios::binary);
    const int n = 40;
    gain << "#PLANT\r\n#Reso\t" << n << "\r\n#Freq\tGain\r\n#---\r\n";
    phaseFile << "#PLANT\r\n#Reso\t" << n << "\r\n#Freq\tPhase\r\n#---\r\n";
    for (int i = 0; i < n; ++i) {
        // The points are 2·225^(i/39), running logarithmically from 2 to 450 Hz. The gain falls 40
        // dB per decade, and the phase falls 0.1° per Hz: the plant's phase at 450 Hz is -175 - 45
        // = -220°.
        const double f = 2.0 * std::pow(225.0, i / (n - 1.0));
        gain << f << '\t' << gainAt1Hz - 40.0 * std::log10(f) << "\r\n";
        phaseFile << f << '\t' << phase - 0.1 * f << "\r\n";
    }
}

// Reads the whole file as bytes, so saved text can be compared exactly, endings included.
std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

// Qt Test runs each private slot as a test, calling init before it and cleanup after it, so every
// test starts with a fresh folder and dialog; a slot ending in _data supplies rows for the slot of
// the same name.
class DesignDialogsTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void rangesRefuseAValueAndKeepTheDialogOpen_data();
    void rangesRefuseAValueAndKeepTheDialogOpen();
    void gridModeBoxDisablesPlantAndPredictedBoxes();
    void filterDialogSitsBesideTheDesignAndTheCascadeBelow();
    void eightStagesSwitchToChangeModeAndNoNinthIsAdded();
    void deletingStageTwoOfThreeMovesTheThirdDown();
    void aLowPassColumnHasAnEmptyZn2OnTheButtonFace();
    void aStageSwitchedOffKeepsItsCellsButLeavesTheTotals();
    void aRefusedFilterValueIsAnswered();
    void coefficientsAreSavedFromTheCascade();
    void saveThenLoadThroughTheButtons();
    void loadingAMissingFileSaysSo();
    void aFileOfManyBadFilterLinesIsAnsweredWithOneBox();
    void marginsFollowGainsAndStagesWithoutShow();
    void anUnstableStageIsWarnedOfAndVoidsThePrediction();
    void aFileThatIsNoParameterFileIsRefusedWhole();
    void chartsOpenAtTheDialogsCentreAndFollowLiveUpdates();

private:
    std::filesystem::path Graph() const { return dir_->path().toStdString(); }
    // Replacing dialog_ destroys any earlier dialog. Notices are appended to notices_ rather than
    // shown, so tests count and read them.
    void MakeDialog() {
        dialog_ = std::make_unique<PidDesignDialog>(
            Graph(), [this](QWidget*, const Notice& n) { notices_.push_back(n); }, nullptr);
        dialog_->show();
    }
    template <class T>
    T* Child(QWidget* parent, const QString& name) {
        // Controls are found by object name; qFatal stops the whole run, so a renamed control
        // fails loudly instead of dereferencing null.
        T* child = parent->findChild<T*>(name);
        if (!child) qFatal("no control %s", qPrintable(name));
        return child;
    }
    // A window manager decorates a shown window a little later; offscreen there is no frame.
    static void WaitForFrame(const QWidget* window) {
        // Only under xcb is there a window manager adding a frame; the wait gives up after 5 s.
        if (QGuiApplication::platformName() != QStringLiteral("xcb")) return;
        QVERIFY(QTest::qWaitFor([window] { return window->frameGeometry() != window->geometry(); }, 5000));
    }
    // Controls are named by kind and numeric id, as in edit1000 or button1.
    QLineEdit* Edit(int id) { return Child<QLineEdit>(dialog_.get(), QStringLiteral("edit%1").arg(id)); }
    QCheckBox* Check(int id) { return Child<QCheckBox>(dialog_.get(), QStringLiteral("check%1").arg(id)); }
    QPushButton* Button(QWidget* parent, int id) { return Child<QPushButton>(parent, QStringLiteral("button%1").arg(id)); }
    // The filter box checked: the filter dialog made and shown.
    FilterParameterDialog* OpenFilters() {
        // Clicking the filter box makes and shows the filter dialog, which is then read back
        // through Filters().
        Check(1033)->click();
        return dialog_->Filters();
    }
    QLineEdit* FilterEdit(int id) { return Child<QLineEdit>(dialog_->Filters(), QStringLiteral("edit%1").arg(id)); }
    QComboBox* FilterList(int id) { return Child<QComboBox>(dialog_->Filters(), QStringLiteral("combo%1").arg(id)); }
    QRadioButton* FilterRadio(int id) {
        return Child<QRadioButton>(dialog_->Filters(), QStringLiteral("radio%1").arg(id));
    }
    // Cells live in the cascade window. Type cells run from 1044 for slot 1, ωn from 1052, Zn1
    // from 1060 and Zn2 from 1068, each up through eight slots.
    CColorLabel* Cell(int id) { return Child<CColorLabel>(dialog_->Filters()->Cascade(), QStringLiteral("static%1").arg(id)); }
    QCheckBox* Applied(int slot) {
        // slot counts from 0, so slot 0 is the box check1076.
        return Child<QCheckBox>(dialog_->Filters()->Cascade(), QStringLiteral("check%1").arg(1076 + slot));
    }
    void SetStage(const char* omega, const char* zn1, const char* zn2) {
        FilterEdit(1035)->setText(omega);
        FilterEdit(1036)->setText(zn1);
        FilterEdit(1037)->setText(zn2);
        // Button 1040 adds a stage or changes the chosen one, depending on the mode radio.
        Button(dialog_->Filters(), 1040)->click();
    }
    void Choose(QComboBox* list, const QString& item) {
        const int index = list->findText(item);
        QVERIFY(index >= 0);
        // setCurrentIndex does not emit activated, which Qt sends only for user choices, so it is
        // emitted here to act as the user would.
        list->setCurrentIndex(index);
        emit list->activated(index);
    }
    QString Margin(const char* row, int column) {
        // Margin labels are named margin<row>_<column>, with rows such as Measured and Predicted.
        return Child<QLabel>(dialog_.get(), QStringLiteral("margin%1_%2").arg(row).arg(column))->text();
    }
    QStringList Items(QComboBox* list) {
        QStringList items;
        for (int i = 0; i < list->count(); ++i) items << list->itemText(i);
        return items;
    }

    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<PidDesignDialog> dialog_;
    std::vector<Notice> notices_;
};

void DesignDialogsTest::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    // The plant lies 6 dB below the open loop, and their phases start at -175° and -150°.
    WriteCharacteristic(Graph(), "plant", 50, -175);
    WriteCharacteristic(Graph(), "open", 56, -150);
    notices_.clear();
    MakeDialog();
}

void DesignDialogsTest::cleanup() {
    // The dialog goes before the folder, so nothing it holds open outlives the directory.
    dialog_.reset();
    dir_.reset();
}

void DesignDialogsTest::rangesRefuseAValueAndKeepTheDialogOpen_data() {
    // Each row gives an edit id, the text typed into it, and the exact notice expected; 2.5 is
    // refused for the division edit 1029 because it is not whole.
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    QTest::newRow("P below 0") << 1000 << "-1" << "0 から 1000000 までの数値を入力してください。";
    QTest::newRow("D not a number") << 1025 << "abc" << "0 から 1000000 までの数値を入力してください。";
    QTest::newRow("Start below 1") << 1027 << "0.5" << "1 から 1000 までの数値を入力してください。";
    QTest::newRow("Division above 1000") << 1029 << "1001" << "1 から 1000 までの数値を入力してください。";
    QTest::newRow("Division not whole") << 1029 << "2.5" << "1 から 1000 までの数値を入力してください。";
    QTest::newRow("IIR delay above 10") << 1032 << "10.5" << "0 から 10 までの数値を入力してください。";
}

void DesignDialogsTest::rangesRefuseAValueAndKeepTheDialogOpen() {
    QFETCH(int, id);
    QFETCH(QString, text);
    QFETCH(QString, message);
    Edit(id)->setText(text);
    // Button 1 accepts the dialog. A refused value brings one notice and leaves the dialog open,
    // not accepted.
    Button(dialog_.get(), 1)->click();
    QCOMPARE(notices_.size(), size_t{1});
    QCOMPARE(QString::fromStdString(notices_[0].text), message);
    QVERIFY(dialog_->isVisible());
    QVERIFY(dialog_->result() != QDialog::Accepted);
    QCOMPARE(Edit(id)->selectedText(), text);  // the refused value is selected for retyping

    // "10" lies inside every row's range, so the second click closes the dialog as accepted.
    Edit(id)->setText("10");
    Button(dialog_.get(), 1)->click();
    QVERIFY(!dialog_->isVisible());
    QCOMPARE(dialog_->result(), int(QDialog::Accepted));
}

void DesignDialogsTest::gridModeBoxDisablesPlantAndPredictedBoxes() {
    // Checking 1030 disables the 1027 edit.
    Check(1030)->click();  // checked, then disabled: the state does not matter
    QVERIFY(!Edit(1027)->isEnabled());
    // Checking 1026 disables 1030 and 1087 and enables edits 1027 to 1029; unchecking it again
    // restores 1030 with its checked state kept, and 1029 goes back to disabled.
    Check(1026)->click();
    QVERIFY(!Check(1030)->isEnabled());
    QVERIFY(!Check(1087)->isEnabled());
    for (int id : {1027, 1028, 1029}) QVERIFY(Edit(id)->isEnabled());
    Check(1026)->click();
    QVERIFY(Check(1030)->isEnabled());
    QVERIFY(Check(1087)->isEnabled());
    QVERIFY(Check(1030)->isChecked());
    QVERIFY(!Edit(1029)->isEnabled());
}

void DesignDialogsTest::filterDialogSitsBesideTheDesignAndTheCascadeBelow() {
    dialog_->move(40, 30);
    // Under a window manager (design_ui.frames) the frames count: each window's title bar stands
    // where the layout puts it, none over another's buttons.
    WaitForFrame(dialog_.get());
    // The filter dialog opens to the right of the design dialog's frame, at the same size, and the
    // cascade opens below that frame. QTRY waits because a window manager may move windows after
    // they are shown.
    FilterParameterDialog* filters = OpenFilters();
    QVERIFY(filters && filters->isVisible() && filters->Cascade()->isVisible());
    const QRect owner = dialog_->frameGeometry();
    QTRY_COMPARE(filters->frameGeometry().topLeft(), QPoint(owner.right() + 1, owner.top()));
    QCOMPARE(filters->size(), dialog_->size());
    QTRY_COMPARE(filters->Cascade()->frameGeometry().topLeft(), QPoint(owner.left(), owner.bottom() + 1));
    // Unchecking the box hides both windows.
    Check(1033)->click();
    QVERIFY(!filters->isVisible());
    QVERIFY(!filters->Cascade()->isVisible());
}

void DesignDialogsTest::eightStagesSwitchToChangeModeAndNoNinthIsAdded() {
    OpenFilters();
    // Eight stages at 101 to 108 Hz fill the set. The add radio 1038 is then disabled and the
    // change radio 1043 selected, with list 1039 on stage 8.
    for (int k = 1; k <= 8; ++k) SetStage(QByteArray::number(100 + k).constData(), "0.05", "0.5");
    QVERIFY(!FilterRadio(1038)->isEnabled());
    QVERIFY(FilterRadio(1043)->isChecked());
    QCOMPARE(FilterList(1039)->currentText(), QStringLiteral("8"));
    QCOMPARE(Cell(1059)->text(), QStringLiteral("108"));  // the ωn cell of stage 8
    // In change mode the set button changes stage 8; no ninth stage appears.
    SetStage("400", "0.05", "0.5");
    QCOMPARE(Cell(1059)->text(), QStringLiteral("400"));
    // The list still has eight entries.
    QCOMPARE(FilterList(1039)->count(), 8);
}

void DesignDialogsTest::deletingStageTwoOfThreeMovesTheThirdDown() {
    OpenFilters();
    SetStage("100", "0.05", "0.5");
    SetStage("200", "0.1", "0.5");
    // Stage 2 is switched off before stage 3 is set, so stage 3 is added switched on.
    Applied(1)->click();  // stage 2 off
    SetStage("300", "0.2", "0.6");
    Applied(2)->click();  // stage 3 off as well, so its flag must travel with it
    // List 1042 picks the stage to delete, and button 1041 deletes it.
    Choose(FilterList(1042), "2");
    Button(dialog_->Filters(), 1041)->click();
    QCOMPARE(Cell(1052)->text(), QStringLiteral("100"));
    // Stage 3 moves into slot 2 with its ωn, Zn1 and Zn2 (cells 1053, 1061, 1069) and its off
    // flag, which shows in Applied(1).
    QCOMPARE(Cell(1053)->text(), QStringLiteral("300"));
    QCOMPARE(Cell(1061)->text(), QStringLiteral("0.2"));
    QCOMPARE(Cell(1069)->text(), QStringLiteral("0.6"));
    QVERIFY(!Applied(1)->isChecked());
    // Slot 3 is now empty, and its applied box disabled.
    QCOMPARE(Cell(1054)->text(), QString());
    QVERIFY(!Applied(2)->isEnabled());
    // Both lists shrink to two stages, the delete list keeping its All entry, and both stay on 2.
    QCOMPARE(Items(FilterList(1039)), (QStringList{"1", "2"}));
    QCOMPARE(Items(FilterList(1042)), (QStringList{"1", "2", "All"}));
    QCOMPARE(FilterList(1042)->currentText(), QStringLiteral("2"));
    QCOMPARE(FilterList(1039)->currentText(), QStringLiteral("2"));
    // "All" empties the set and disables deleting again.
    Choose(FilterList(1042), "All");
    Button(dialog_->Filters(), 1041)->click();
    QCOMPARE(Items(FilterList(1042)), QStringList{"All"});
    QVERIFY(!Button(dialog_->Filters(), 1041)->isEnabled());
    QVERIFY(!FilterRadio(1043)->isEnabled());
    QCOMPARE(Cell(1044)->text(), QString());
}

void DesignDialogsTest::aLowPassColumnHasAnEmptyZn2OnTheButtonFace() {
    OpenFilters();
    // Radio 1032 chooses low-pass, which disables Zn2 at 0 and presets Zn1 to 0.7.
    FilterRadio(1032)->click();
    QVERIFY(!FilterEdit(1037)->isEnabled());
    QCOMPARE(FilterEdit(1037)->text(), QStringLiteral("0"));
    QCOMPARE(FilterEdit(1036)->text(), QStringLiteral("0.7"));
    Button(dialog_->Filters(), 1040)->click();
    // The palette's button colour is the colour an empty cell shows.
    const QRgb face = dialog_->Filters()->Cascade()->palette().color(QPalette::Button).rgb();
    QCOMPARE(Cell(1044)->text(), QStringLiteral("LPF"));
    // A filled cell is white, while a low-pass Zn2 cell is blank in the button colour, just as an
    // empty slot is.
    QCOMPARE(Cell(1044)->Color(), qRgb(255, 255, 255));
    QCOMPARE(Cell(1068)->text(), QString());
    QCOMPARE(Cell(1068)->Color(), face);
    QCOMPARE(Cell(1045)->Color(), face);  // an empty slot
}

void DesignDialogsTest::aStageSwitchedOffKeepsItsCellsButLeavesTheTotals() {
    OpenFilters();
    SetStage("100", "0.05", "0.5");
    // totals is a reference, so the reads after each click see the design's figures as they
    // change.
    const FilterGrid& totals = dialog_->Design().FilterTotals();
    // A notch at 100 Hz pulls some grid point more than 1 dB down; with the stage off, every total
    // is exactly 0 dB, while its ωn cell keeps 100.
    QVERIFY(std::any_of(totals.totalGainDb.begin(), totals.totalGainDb.end(), [](float g) { return g < -1; }));
    Applied(0)->click();
    QCOMPARE(Cell(1052)->text(), QStringLiteral("100"));
    QVERIFY(std::all_of(totals.totalGainDb.begin(), totals.totalGainDb.end(), [](float g) { return g == 0; }));
    Applied(0)->click();
    QVERIFY(std::any_of(totals.totalGainDb.begin(), totals.totalGainDb.end(), [](float g) { return g < -1; }));
}

void DesignDialogsTest::aRefusedFilterValueIsAnswered() {
    OpenFilters();
    SetStage("2000", "0.05", "0.5");
    // An ωn of 2000 is refused with one notice giving the range 1 to 1000.
    QCOMPARE(notices_.size(), size_t{1});
    QCOMPARE(QString::fromStdString(notices_[0].text), QStringLiteral("1 から 1000 までの数値を入力してください。"));
    // The values before the refused one were taken; ωn kept what the dialog held.
    QCOMPARE(Cell(1052)->text(), QStringLiteral("100"));
}

void DesignDialogsTest::coefficientsAreSavedFromTheCascade() {
    OpenFilters();
    SetStage("100", "0.05", "0.5");
    // Button 1084 in the cascade saves the coefficients to iir.txt in the graph folder.
    Button(dialog_->Filters()->Cascade(), 1084)->click();
    QCOMPARE(notices_.size(), size_t{1});
    QCOMPARE(notices_[0].text, std::string("..\\graph\\iir.txtに保存しました"));
    const std::string iir = ReadFile(Graph() / "iir.txt");
    // The file starts with a header line of coefficient columns, ending in LF rather than CRLF,
    // followed by stage 1 as "1 NF".
    QVERIFY(iir.rfind("# type\t-a2\t\tb2\t\t-a1\t\tb1\t\tb0\n1 NF\t", 0) == 0);
}

void DesignDialogsTest::saveThenLoadThroughTheButtons() {
    Edit(1000)->setText("4.5");
    OpenFilters();
    SetStage("100", "0.05", "0.5");
    FilterRadio(1032)->click();
    SetStage("300", "0.7", "0");
    // Button 5 saves param.txt and answers with one notice carrying its text and caption.
    Button(dialog_.get(), 5)->click();
    QCOMPARE(notices_.size(), size_t{1});
    QCOMPARE(notices_[0].text, std::string("ﾊﾟﾗﾒｰﾀﾌｧｲﾙ..\\graph\\param.txtに保存しました"));
    QCOMPARE(notices_[0].caption, std::string("ﾊﾟﾗﾒｰﾀの保存"));
    const std::string saved = ReadFile(Graph() / "param.txt");
    QVERIFY(saved.rfind("P\t4.5\r\nI\t0.1\r\n", 0) == 0);
    QVERIFY(saved.find("\r\n1\tNF\t100\t0.05\t0.5\r\n2\tLPF\t300\t0.7\t0\r\n3\t\t0\t0\t0\r\n") != std::string::npos);

    notices_.clear();
    MakeDialog();  // a fresh dialog: no stages, P 2
    QCOMPARE(Edit(1000)->text(), QStringLiteral("2"));
    // Button 6 loads the file and, on success, gives no notice.
    Button(dialog_.get(), 6)->click();
    QVERIFY(notices_.empty());
    QCOMPARE(Edit(1000)->text(), QStringLiteral("4.5"));
    QVERIFY(dialog_->Filters());
    // Loading makes the filter dialog but leaves it hidden, and the filter box unchecked. The
    // cascade shows the type as Notch, though the file says NF, and both stages come back switched
    // on.
    QVERIFY(!dialog_->Filters()->isVisible());  // made hidden; the filter box keeps its state
    QVERIFY(!Check(1033)->isChecked());
    QCOMPARE(Cell(1044)->text(), QStringLiteral("Notch"));
    QCOMPARE(Cell(1045)->text(), QStringLiteral("LPF"));
    QCOMPARE(Cell(1053)->text(), QStringLiteral("300"));
    QVERIFY(Applied(0)->isChecked() && Applied(1)->isChecked());
    QCOMPARE(Items(FilterList(1039)), (QStringList{"1", "2"}));
}

void DesignDialogsTest::loadingAMissingFileSaysSo() {
    Edit(1000)->setText("7");
    // With param.txt absent, the load gives one notice and P keeps the 7 that was typed.
    Button(dialog_.get(), 6)->click();
    QCOMPARE(notices_.size(), size_t{1});
    QCOMPARE(notices_[0].text, std::string("ﾊﾟﾗﾒｰﾀﾌｧｲﾙが存在しません"));
    QCOMPARE(notices_[0].caption, std::string("ﾊﾟﾗﾒｰﾀの読込み"));
    QCOMPARE(Edit(1000)->text(), QStringLiteral("7"));
}

// 2,000 refused filter lines: one box (not 2,000) naming the first few and the count; the values
// of the file's other lines are taken.
void DesignDialogsTest::aFileOfManyBadFilterLinesIsAnsweredWithOneBox() {
    std::string param = "P\t3\r\n";
    // 2000 lines at ωn 5000, outside 1 to 1000, then one valid low-pass line.
    for (int i = 0; i < 2000; ++i) param += "1\tNF\t5000\t0.05\t0.5\r\n";
    param += "2\tLPF\t300\t0.7\t0\r\n";
    std::ofstream(Graph() / "param.txt", std::ios::binary) << param;
    Button(dialog_.get(), 6)->click();
    QCOMPARE(notices_.size(), size_t{1});
    const QString text = QString::fromStdString(notices_[0].text);
    QVERIFY2(text.startsWith(QString::fromUtf8("2000 件の値を受け付けませんでした。\nωn: 1 から 1000 までの数値を入力してください。")),
             qPrintable(text));
    // The tail counts 1995 further refusals.
    QVERIFY2(text.endsWith(QString::fromUtf8("\nほか 1995 件")), qPrintable(text));
    // The P line before the refused lines is taken.
    QCOMPARE(Edit(1000)->text(), QStringLiteral("3"));
}

void DesignDialogsTest::marginsFollowGainsAndStagesWithoutShow() {
    // These tests read the labels without pressing the show button. The measured row comes from
    // the open-loop file, and the predicted row from the design.
    const QString measured = Margin("Measured", 0);
    QVERIFY(measured.endsWith(" Hz"));
    const QString before = Margin("Predicted", 0);
    QVERIFY(before.endsWith(" Hz"));
    Edit(1000)->selectAll();
    // keyClicks types as a user would, replacing the selected text.
    QTest::keyClicks(Edit(1000), "20");
    const QString raised = Margin("Predicted", 0);
    QVERIFY(raised != before);
    QCOMPARE(Margin("Measured", 0), measured);  // the measurement does not move with the design
    // A value out of range while typing leaves the last figures.
    Edit(1000)->selectAll();
    // A lone "-" is out of range, so the predicted figures stay as they were and no notice
    // appears.
    QTest::keyClicks(Edit(1000), "-");
    QCOMPARE(Margin("Predicted", 0), raised);
    QVERIFY(notices_.empty());  // typing is never answered with a message
    // A stage set in the filter dialog moves the prediction too.
    Edit(1000)->selectAll();
    QTest::keyClicks(Edit(1000), "20");
    const QString phaseMargin = Margin("Predicted", 1);
    OpenFilters();
    FilterRadio(1032)->click();
    // A low-pass at 60 Hz changes the predicted phase margin in column 1.
    SetStage("60", "0.3", "0");
    QVERIFY(Margin("Predicted", 1) != phaseMargin);
}

// A low-pass above half the sample rate (inside the dialog's range) has poles outside the unit
// circle: the dialog says so under the table, the prediction shows no margins, the charts mark no
// crossover. Switched off in the cascade, the prediction comes back; the warning stays.
void DesignDialogsTest::anUnstableStageIsWarnedOfAndVoidsThePrediction() {
    // Box 1087 is checked, then button 3 shows the charts.
    Check(1087)->click();
    Button(dialog_.get(), 3)->click();
    QVERIFY(Margin("Predicted", 1).endsWith("°"));
    auto* warning = Child<QLabel>(dialog_.get(), QStringLiteral("unstableStages"));
    QVERIFY(warning->text().isEmpty());
    OpenFilters();
    FilterRadio(1032)->click();
    // A low-pass at 800 Hz is accepted, since it lies within 1 to 1000, without a notice.
    SetStage("800", "0.7", "0");
    QVERIFY(notices_.empty());
    // The warning label names the stage and its frequency. Every predicted cell shows the same
    // void text, the measured row keeps its figures, and the gain chart marks nothing.
    QCOMPARE(warning->text(), QStringLiteral("ﾌｨﾙﾀ 1 (LPF 800 Hz): このﾌｨﾙﾀは不安定です"));
    for (int c = 0; c < kMarginColumns; ++c) QCOMPARE(Margin("Predicted", c), QStringLiteral("無効"));
    QVERIFY(Margin("Measured", 1).endsWith("°"));
    QVERIFY(dialog_->Design().GainChart().Marks().empty());

    // With the unstable stage off, the prediction returns, but the warning stays because the stage
    // is still in the set.
    Applied(0)->click();  // switched off: the prediction holds no unstable stage
    QVERIFY(Margin("Predicted", 1).endsWith("°"));
    QVERIFY(!warning->text().isEmpty());
    Applied(0)->click();
    // A second stage cannot restore the prediction while stage 1 is on, and the warning still
    // names stage 1.
    SetStage("300", "0.7", "0");  // add mode: a stable second stage beside it
    QCOMPARE(Margin("Predicted", 0), QStringLiteral("無効"));
    QVERIFY(warning->text().startsWith(QStringLiteral("ﾌｨﾙﾀ 1 ")));
}

// Loading a file that is not a parameter file names its line and changes nothing: the factory
// values must not stand in for what the file was meant to hold.
void DesignDialogsTest::aFileThatIsNoParameterFileIsRefusedWhole() {
    Edit(1000)->setText("7");
    std::ofstream(Graph() / "param.txt", std::ios::binary) << "P\t3\r\nD\t3x2\r\n";
    Button(dialog_.get(), 6)->click();
    QCOMPARE(notices_.size(), size_t{1});
    QCOMPARE(notices_[0].caption, std::string("ﾊﾟﾗﾒｰﾀの読込み"));
    // The notice names the file and line, and neither edit changes: P stays 7 rather than 3, and D
    // stays at its default of 32.
    QVERIFY(notices_[0].text.find("param.txt:2: D \"3x2\"") != std::string::npos);
    QCOMPARE(Edit(1000)->text(), QStringLiteral("7"));
    QCOMPARE(Edit(1025)->text(), QStringLiteral("32"));
}

void DesignDialogsTest::chartsOpenAtTheDialogsCentreAndFollowLiveUpdates() {
    dialog_->move(100, 50);
    WaitForFrame(dialog_.get());
    // The charts are not opened before button 3 is pressed.
    QVERIFY(!dialog_->GainChart().IsChartOpen());
    Check(1087)->click();
    Button(dialog_.get(), 3)->click();
    const QRect frame = dialog_->frameGeometry();
    const QPoint centre(frame.left() + frame.width() / 2, frame.top() + frame.height() / 2);
    QVERIFY(dialog_->GainChart().IsChartVisible() && dialog_->PhaseChart().IsChartVisible());
    // The gain chart's frame opens with its top-left at the centre of the dialog's frame, and the
    // phase chart 22 px further right and down.
    QTRY_COMPARE(dialog_->GainChart().Window()->frameGeometry().topLeft(), centre);
    QTRY_COMPARE(dialog_->PhaseChart().Window()->frameGeometry().topLeft(), centre + QPoint(22, 22));
    QCOMPARE(dialog_->GainChart().Window()->windowTitle(), QStringLiteral("振幅特性"));
    QCOMPARE(dialog_->PhaseChart().Window()->windowTitle(), QStringLiteral("位相特性"));

    ChartModel& shown = dialog_->GainChart().Window()->Chart();
    // Point(1, 1) is read from the gain chart's model before P changes.
    const double before = shown.Point(1, 1)->y;
    Edit(1000)->selectAll();
    QTest::keyClicks(Edit(1000), "20");
    // Typing P from 2 to 20 raises the shown gain live, without pressing button 3 again.
    QVERIFY(shown.Point(1, 1)->y > before + 1);  // the predicted gain rose with P

    // A window already visible is shown again where the user put it.
    dialog_->GainChart().Window()->move(5, 5);
    // Button 3 leaves an already visible window where it was moved.
    QTRY_COMPARE(dialog_->GainChart().Window()->pos(), QPoint(5, 5));
    Button(dialog_.get(), 3)->click();
    QCOMPARE(dialog_->GainChart().Window()->pos(), QPoint(5, 5));
}

}  // namespace kestrin::ui

// QTEST_MAIN makes the application and runs the slots; the .moc include is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(kestrin::ui::DesignDialogsTest)
#include "design_dialogs_test.moc"

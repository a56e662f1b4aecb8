// A picture of the design: the PID design dialog on a graph folder holding a measured plant and
// open loop, a notch set through the filter dialog, and both charts with the predicted open loop
// beside the measured one. The whole screen is saved as PNG (the dialogs and the chart windows as
// they are placed). Usage: design_screenshot OUT.png GRAPH_FOLDER [--unstable]; with --unstable a
// low-pass at 800 Hz follows the notch (the warning under the margin table). Fails when a window
// is blank.
#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>

#include <cstdio>
#include <string_view>

#include "charts/ui/chart_window.h"
#include "design/ui/pid_design_dialog.h"
#include "tests/app/ui/screenshot_support.h"

namespace {

using namespace kestrin::ui;

template <class T>
T* Child(QWidget* parent, const char* name) {
    T* child = parent->findChild<T*>(QString::fromLatin1(name));
    if (!child) {
        std::fprintf(stderr, "no %s\n", name);
        std::exit(1);
    }
    return child;
}

}  // namespace

int main(int argc, char** argv) {
    const bool unstable = argc == 4 && std::string_view(argv[3]) == "--unstable";
    if (argc != 3 && !unstable) {
        std::fprintf(stderr, "usage: design_screenshot OUT.png GRAPH_FOLDER [--unstable]\n");
        return 2;
    }
    QApplication app(argc, argv);
    int notices = 0;
    PidDesignDialog dialog(argv[2], [&](QWidget*, const kestrin::Notice& n) {
        std::fprintf(stderr, "notice: %s\n", n.text.c_str());
        ++notices;
    }, nullptr);
    dialog.move(0, 0);
    dialog.show();
    for (const char* box : {"check1086", "check1030", "check1087", "check1088", "check1033"}) Child<QCheckBox>(&dialog, box)->click();
    // A notch at the resonance, 14 dB deep, through the filter dialog.
    QWidget* filters = Child<QWidget>(&dialog, "dialog102");
    Child<QLineEdit>(filters, "edit1035")->setText("345");
    Child<QLineEdit>(filters, "edit1036")->setText("0.1");
    Child<QLineEdit>(filters, "edit1037")->setText("0.5");
    Child<QPushButton>(filters, "button1040")->click();
    if (unstable) {
        Child<QRadioButton>(filters, "radio1032")->click();
        Child<QLineEdit>(filters, "edit1035")->setText("800");
        Child<QLineEdit>(filters, "edit1036")->setText("0.7");
        Child<QPushButton>(filters, "button1040")->click();
    }
    Child<QPushButton>(&dialog, "button3")->click();
    // The charts open at the dialog's centre; for the picture they go beside the filter dialog.
    const int right = filters->frameGeometry().right() + 4;
    for (ChartSlot* slot : {&dialog.GainChart(), &dialog.PhaseChart()}) slot->Window()->resize(660, 450);
    dialog.GainChart().MoveChart(right, 0);
    dialog.PhaseChart().MoveChart(right, 454);
    WaitFor([] { return false; }, 800);  // let the charts draw
    const QImage image = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    if (!image.save(QString::fromLocal8Bit(argv[1]))) return 1;
    for (QWidget* window : {static_cast<QWidget*>(&dialog), filters, static_cast<QWidget*>(dialog.GainChart().Window())}) {
        if (Blank(window->grab().toImage(), 16, 95)) {
            std::fprintf(stderr, "%s is blank\n", qPrintable(window->objectName()));
            return 1;
        }
    }
    std::printf("%s: %dx%d\n", argv[1], image.width(), image.height());
    return notices == 0 ? 0 : 1;
}

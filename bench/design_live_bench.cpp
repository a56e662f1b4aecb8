// The design dialog's live update on a measured plant and open loop of 1000 points with eight
// filter stages: what one changed gain, or one changed stage, costs until the margins and both
// chart models are new, and until both chart windows have been drawn again; beside it the peer
// measured in the same run, reading the plant and open-loop files alone (what every show does).
//   design_live_bench [repeats] [core]
// "core" leaves the window out (for callgrind: the framework-free part alone). Prints one
// "name median_us min_us" line per figure.
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "charts/ui/chart_window.h"
#include "design/characteristic_file.h"
#include "design/pid_design.h"
#include "design/ui/pid_design_dialog.h"

namespace {

using namespace kestrin;

constexpr int kPoints = 1000;

void WriteFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A moving mass with a resonance near 350 Hz, and the open loop the drive's gains give with it.
void WriteMeasurement(const std::filesystem::path& graph) {
    std::vector<float> f, plantGain, plantPhase, openGain, openPhase;
    for (int i = 0; i < kPoints; ++i) {
        const double hz = std::pow(10.0, std::log10(2.0) + i * std::log10(450.0 / 2.0) / (kPoints - 1));
        const double resonance = 14.0 * std::exp(-std::pow(std::log(hz / 350.0) / 0.05, 2));
        f.push_back(static_cast<float>(hz));
        plantGain.push_back(static_cast<float>(50.0 - 40.0 * std::log10(hz) + resonance));
        plantPhase.push_back(static_cast<float>(-178.0 - 0.05 * hz));
        openGain.push_back(static_cast<float>(60.0 - 30.0 * std::log10(hz) + resonance));
        openPhase.push_back(static_cast<float>(-120.0 - 0.1 * hz));
    }
    WriteFile(graph / "plant_gain.txt", FormatCharacteristicFile("#PLANT", "Gain", f, plantGain));
    WriteFile(graph / "plant_phase.txt", FormatCharacteristicFile("#PLANT", "Phase", f, plantPhase));
    WriteFile(graph / "open_gain.txt", FormatCharacteristicFile("#Openloop", "Gain", f, openGain));
    WriteFile(graph / "open_phase.txt", FormatCharacteristicFile("#Openloop", "Phase", f, openPhase));
    std::string param = "P\t2\r\nI\t0.1\r\nD\t32\r\n";
    for (int k = 1; k <= kFilterSlots; ++k) {
        param += std::to_string(k) + (k % 2 ? "\tNF\t" : "\tLPF\t") + std::to_string(60 + 55 * k) +
                 (k % 2 ? "\t0.05\t0.5\r\n" : "\t0.7\t0\r\n");
    }
    WriteFile(graph / "param.txt", param);
}

struct Figure {
    double median = 0, minimum = 0;
};

Figure Time(int repeats, const std::function<void(int)>& step) {
    const Clock clock;
    std::vector<double> us;
    for (int r = 0; r < repeats; ++r) {
        const int64_t start = clock.Counter();
        step(r);
        us.push_back(static_cast<double>(clock.Counter() - start) * 1e6 / Clock::CounterFrequency());
    }
    std::sort(us.begin(), us.end());
    return {us[us.size() / 2], us.front()};
}

void Print(const char* name, const Figure& f) { std::printf("%s %.1f %.1f\n", name, f.median, f.minimum); }

PidDesignValues Drawn(PidDesignValues v) {
    v.drawPid = v.useFilters = v.drawPlant = v.drawPredicted = v.drawMeasured = true;
    return v;
}

// The framework-free part: the design as the dialog holds it, eight stages loaded.
void BenchCore(const std::filesystem::path& graph, int repeats) {
    Print("files_read", Time(repeats, [&](int) {
        volatile size_t n = ReadMeasuredCharacteristic(PlantFiles(graph))->Points() +
                            ReadMeasuredCharacteristic(OpenLoopFiles(graph))->Points();
        (void)n;
    }));
    PidDesign design(graph);
    (void)design.Load(design.Values(), graph / "param.txt");
    PidDesignValues v = Drawn(design.Values());
    (void)design.OnFilterBoxChanged(v);
    Print("core_gain", Time(repeats, [&](int r) {
        v.p = r % 2 ? 2.5 : 2.0;
        (void)design.UpdateLive(v);
    }));
    FilterEditor& filters = *design.Filters();
    FilterEditorValues stage = filters.Values();
    stage.mode = FilterMode::Change;
    (void)filters.OnChangeSelection(stage, 0);  // stage 1, a notch
    Print("core_stage", Time(repeats, [&](int r) {
        stage = filters.Values();
        stage.omega = r % 2 ? 120 : 115;
        (void)filters.OnSet(stage);
        (void)design.UpdateLive(v);
    }));
    if (design.Margins().predicted->points != kPoints) std::exit(1);
}

// The whole path in the window: a gain typed into edit 1000, the margins and both chart windows
// drawn again (offscreen).
void BenchWindow(const std::filesystem::path& graph, int repeats) {
    ui::PidDesignDialog dialog(graph, [](QWidget*, const Notice&) {}, nullptr);
    dialog.show();
    dialog.findChild<QPushButton*>("button6")->click();
    for (const char* box : {"check1086", "check1030", "check1087", "check1088"})
        dialog.findChild<QCheckBox*>(box)->click();
    dialog.findChild<QPushButton*>("button3")->click();
    QApplication::processEvents();
    auto* p = dialog.findChild<QLineEdit*>("edit1000");
    ui::ChartWindow* windows[] = {dialog.GainChart().Window(), dialog.PhaseChart().Window()};
    Print("window_gain", Time(repeats, [&](int r) {
        const QString text = r % 2 ? QStringLiteral("2.5") : QStringLiteral("2");
        p->setText(text);
        emit p->textEdited(text);
        for (ui::ChartWindow* w : windows) {
            w->Redraw();
            w->repaint();
        }
    }));
}

}  // namespace

int main(int argc, char** argv) {
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
    const bool coreOnly = argc > 2 && std::strcmp(argv[2], "core") == 0;
    QTemporaryDir dir;
    const std::filesystem::path graph = dir.path().toStdString();
    WriteMeasurement(graph);
    BenchCore(graph, repeats);
    if (coreOnly) return 0;
    QApplication app(argc, argv);
    BenchWindow(graph, repeats);
    return 0;
}

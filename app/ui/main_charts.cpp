/*
 * Owns one ChartSlot per main chart and fills each from the graph folder of a ProgramFolder it
 * holds by reference. Load reads every chart and adds the figures its data supports. Show, Reload
 * and ExportPng each call Load first, then place, show or save the windows.
 */
#include "app/ui/main_charts.h"

#include "app/chart_marks.h"
#include "charts/ui/chart_slot.h"
#include "charts/ui/chart_window.h"

namespace kestrin::ui {

MainCharts::MainCharts(const ProgramFolder& folder, QObject* parent) : QObject(parent), folder_(folder) {
    for (int k = 0; k < kMainCharts; ++k) {
        slots_[k] = std::make_unique<ChartSlot>(QStringLiteral("chartSlot%1").arg(k));
        const MainChart& main = kMainChartTable[k];
        // Each slot compares against files read with its own table entry, so a compared file is
        // parsed like that chart's main file.
        slots_[k]->SetCompareReader([&main](const std::filesystem::path& file) { return ReadMainChartFile(main, file); });
        connect(slots_[k].get(), &ChartSlot::closed, this, &MainCharts::changed);
    }
}

MainCharts::~MainCharts() = default;

// Each chart from its file, then what the data says: the step figures of the traces, the margins
// of the open loop (gain and phase read together). A chart that shows the sample content gets no
// figures. Which files were read.
std::array<bool, kMainCharts> MainCharts::Load() {
    const std::filesystem::path graphFolder = folder_.GraphFolder();
    std::array<bool, kMainCharts> read{};
    for (int k = 0; k < kMainCharts; ++k) {
        slots_[k]->OpenChart(QString::fromUtf8(kMainChartTable[k].title));
        read[k] = LoadMainChart(kMainChartTable[k], graphFolder, *slots_[k]->Chart()).opened;
    }
    ChartModel& gain = *slots_[0]->Chart();
    ChartModel& phase = *slots_[1]->Chart();
    // Gain and phase go to MarkOpenLoop together, and only when neither shows the sample content;
    // slots 2 and 3 get step figures one at a time.
    if (!gain.IsSample() && !phase.IsSample()) MarkOpenLoop(gain, phase, ReadOpenLoopQuality(graphFolder));
    for (int k : {2, 3})
        if (!slots_[k]->Chart()->IsSample()) MarkStepResponse(*slots_[k]->Chart());
    return read;
}

void MainCharts::Show(const QRect& frame) {
    Load();
    // A 1200 by 900 frame at the origin puts chart 0 at (400, 150) and chart 1 at (422, 172).
    const int dx = frame.width() / 3, dy = frame.height() / 6;
    for (int k = 0; k < kMainCharts; ++k)
        slots_[k]->MoveChart(frame.left() + dx + kCascade * k, frame.top() + dy + kCascade * k);
}

void MainCharts::Reload() {
    Load();
    for (const std::unique_ptr<ChartSlot>& slot : slots_) slot->ShowChart();
}

bool MainCharts::AnyOpen() const {
    return std::any_of(slots_.begin(), slots_.end(), [](const std::unique_ptr<ChartSlot>& s) { return s->IsChartOpen(); });
}

void MainCharts::CloseAll() {
    for (const std::unique_ptr<ChartSlot>& slot : slots_) slot->CloseChart();
}

std::optional<MainCharts::Export> MainCharts::ExportPng(const std::filesystem::path& folder) {
    const std::array<bool, kMainCharts> read = Load();
    Export done;
    for (int k = 0; k < kMainCharts; ++k) {
        // A chart whose file was not read is listed as skipped under the graph folder, and no
        // picture is drawn for it.
        if (!read[k]) {
            done.skipped.push_back(folder_.GraphFolder() / kMainChartTable[k].file);
            continue;
        }
        slots_[k]->Window()->resize(kExportWidth, kExportHeight);
        slots_[k]->Redraw();
        done.written.push_back(folder / std::filesystem::path(kMainChartTable[k].file).replace_extension(".png"));
        // The first picture that fails ends the export with nothing returned, while the pictures
        // written before it stay in the folder.
        if (!slots_[k]->Window()->SavePng(QString::fromStdString(done.written.back().string()))) return std::nullopt;
    }
    return done;
}

}  // namespace kestrin::ui

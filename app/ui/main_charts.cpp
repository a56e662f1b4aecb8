#include "app/ui/main_charts.h"

#include "app/chart_marks.h"
#include "charts/ui/chart_slot.h"
#include "charts/ui/chart_window.h"

namespace kestrin::ui {

MainCharts::MainCharts(const ProgramFolder& folder, QObject* parent) : QObject(parent), folder_(folder) {
    for (int k = 0; k < kMainCharts; ++k) {
        slots_[k] = std::make_unique<ChartSlot>(QStringLiteral("chartSlot%1").arg(k));
        const MainChart& main = kMainChartTable[k];
        slots_[k]->SetCompareReader([&main](const std::filesystem::path& file) { return ReadMainChartFile(main, file); });
        connect(slots_[k].get(), &ChartSlot::closed, this, &MainCharts::changed);
    }
}

MainCharts::~MainCharts() = default;

// Each chart from its file, then what the data says: the step figures of the traces, the margins
// of the open loop (gain and phase read together).
void MainCharts::Load() {
    const std::filesystem::path graphFolder = folder_.GraphFolder();
    for (int k = 0; k < kMainCharts; ++k) {
        slots_[k]->OpenChart(QString::fromUtf8(kMainChartTable[k].title));
        LoadMainChart(kMainChartTable[k], graphFolder, *slots_[k]->Chart());
    }
    MarkOpenLoop(*slots_[0]->Chart(), *slots_[1]->Chart(), ReadOpenLoopQuality(graphFolder));
    MarkStepResponse(*slots_[2]->Chart());
    MarkStepResponse(*slots_[3]->Chart());
}

void MainCharts::Show(const QRect& frame) {
    Load();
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

std::optional<std::vector<std::filesystem::path>> MainCharts::ExportPng(const std::filesystem::path& folder) {
    Load();
    std::vector<std::filesystem::path> files;
    for (int k = 0; k < kMainCharts; ++k) {
        slots_[k]->Window()->resize(kExportWidth, kExportHeight);
        slots_[k]->Redraw();
        files.push_back(folder / std::filesystem::path(kMainChartTable[k].file).replace_extension(".png"));
        if (!slots_[k]->Window()->SavePng(QString::fromStdString(files.back().string()))) return std::nullopt;
    }
    return files;
}

}  // namespace kestrin::ui

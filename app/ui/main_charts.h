#pragma once
// The four chart windows of the main window (gain, phase, position, velocity): commands 32771 and
// 32772 load them from the graph folder, with the step figures and the open loop's margins, and
// place or show them; --export-charts renders them to PNG files without a window on screen.
#include <QObject>
#include <QRect>

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "base/program_folder.h"
#include "charts/graph_chart_file.h"

namespace kestrin::ui {

class ChartSlot;

class MainCharts : public QObject {
    Q_OBJECT
public:
    static constexpr int kCascade = 22;  // pixels between one window and the next
    static constexpr int kExportWidth = 640;  // the exported windows' size: big enough for a report
    static constexpr int kExportHeight = 480;

    // The graph folder is the program folder's, looked up (and made) when the charts load.
    explicit MainCharts(const ProgramFolder& folder, QObject* parent = nullptr);
    ~MainCharts() override;

    // 32771: loads the four charts, then cascades them from a third of the frame's width and a
    // sixth of its height inside `frame` (the main window's rectangle).
    void Show(const QRect& frame);
    // 32772: loads the four charts again and shows them; a closed one comes back where the
    // platform puts a new window.
    void Reload();
    bool AnyOpen() const;
    void CloseAll();
    ChartSlot& Slot(int index) { return *slots_[index]; }

    // What an export wrote, and the graph files it found missing (their charts are not drawn).
    struct Export {
        std::vector<std::filesystem::path> written;
        std::vector<std::filesystem::path> skipped;
    };
    // Loads the four charts and writes each whose file could be read as FOLDER/<graph file's
    // stem>.png; nothing when a picture could not be written.
    std::optional<Export> ExportPng(const std::filesystem::path& folder);

signals:
    // A chart window was closed.
    void changed();

private:
    std::array<bool, kMainCharts> Load();

    const ProgramFolder& folder_;
    std::array<std::unique_ptr<ChartSlot>, kMainCharts> slots_;
};

}  // namespace kestrin::ui

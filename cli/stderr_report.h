#pragma once
// kestrin-cli's observer of a run's reports, on standard error (standard output carries the output
// pane's lines): every file written, a progress line per sweep point (redrawn in place on a
// terminal), a load failure with its file and line, a drive ID that no listed drive has.
#include <set>

#include "base/run_report.h"

namespace kestrin::cli {

class StderrReport final : public RunObserver {
public:
    // `terminal`: standard error is a terminal, so the progress line is redrawn in place.
    explicit StderrReport(bool terminal) : terminal_(terminal) {}

    void FileWritten(const std::filesystem::path& path) override;
    void SweepPointMeasured(const SweepProgress& p) override;
    void LoadFailed(const LoadFailure& failure) override;
    void DriveNotFound(int deviceId) override;

private:
    void EndProgressLine();

    bool terminal_;
    bool inProgressLine_ = false;
    std::set<int> missingIds_;  // each reported once
};

}  // namespace kestrin::cli

#pragma once
// What a run has to say beyond the output pane's lines: the files it wrote, each point of a
// frequency sweep as it is measured, where a sequence failed to load and which drive ID answered
// nothing. The measurement, device and interpreter code report here; whoever shows it (kestrin-cli
// on standard error, the window's progress bar) attaches an observer. With none attached every
// report is dropped. Reports arrive on the thread that runs the sequence.
#include <filesystem>
#include <string>

namespace kestrin {

// One measured point of a sweep.
struct SweepProgress {
    int point = 0;   // 1-based
    int points = 0;  // the sweep's count
    double hz = 0;
    double gainDb = 0;
    double phaseDeg = 0;
    double snrDb = 0;
    double secondsLeft = 0;  // real time, from the mean time per point so far
    // The program clock's seconds the sweep has waited for the drive so far (its waits and idle
    // polls): the drive's time the sweep takes, without the transfers.
    double waitedSeconds = 0;
};

// A sequence that did not load: the file and its 1-based line (0 when no line is concerned).
struct LoadFailure {
    std::filesystem::path file;
    int line = 0;
    std::string message;               // the error reporter's message
    std::filesystem::path lookedFor;   // a SUBFILE that does not exist: the path tried
};

class RunObserver {
public:
    virtual ~RunObserver() = default;
    virtual void FileWritten(const std::filesystem::path& path) = 0;
    virtual void SweepPointMeasured(const SweepProgress& progress) = 0;
    virtual void LoadFailed(const LoadFailure& failure) = 0;
    virtual void DriveNotFound(int deviceId) = 0;
};

// The hook the application context owns and hands to the code that reports.
class RunReport {
public:
    void Attach(RunObserver* observer) { observer_ = observer; }

    void FileWritten(const std::filesystem::path& path) const {
        if (observer_) observer_->FileWritten(path);
    }
    void SweepPointMeasured(const SweepProgress& progress) const {
        if (observer_) observer_->SweepPointMeasured(progress);
    }
    void LoadFailed(const LoadFailure& failure) const {
        if (observer_) observer_->LoadFailed(failure);
    }
    void DriveNotFound(int deviceId) const {
        if (observer_) observer_->DriveNotFound(deviceId);
    }

private:
    RunObserver* observer_ = nullptr;
};

}  // namespace kestrin

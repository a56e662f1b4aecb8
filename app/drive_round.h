#pragma once
// The tuning round's drive (app/tune_round.h) on a real or simulated drive: its gain table read and
// written through the motor command words, the step and the sweeps run as sequences of the
// measurement words (written to the graph folder as tune_round.seq), on the application context's
// drives and files. The round's graph folder figures: the loop estimate and the tuner of
// kestrin-cli tune on it.
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "app/app_context.h"
#include "app/tune_round.h"

namespace kestrin {

class Interpreter;

struct RoundSweepSettings {
    double startHz = 1, stopHz = 450;
    int points = 60;
    double amplitude = 2000;
};

// The command sets whose drives have the gain table: "QVA" ... "QVI".
bool RoundCommandSet(const std::string& name);
// The command set a drive's version text names ("QVE Ver1.00": QVE); QVE when it names none.
std::string RoundCommandSetOf(const std::string& versionText);

class SequenceRoundDrive final : public RoundDrive {
public:
    // `commandSet` one RoundCommandSet accepts.
    SequenceRoundDrive(AppContext& context, int deviceId, const std::string& commandSet, RoundSweepSettings sweep);
    ~SequenceRoundDrive() override;

    std::optional<DriveDesign> ReadDesign() override;
    [[nodiscard]] bool WriteDesign(const DriveDesign& design) override;
    DriveAnswer Step(int counts, TraceData& trace, double& ts) override;
    DriveAnswer Sweep(bool plant, const std::function<void(int, int)>& point) override;
    void ServoOff() override;
    void Interrupt() override;
    void ClearInterrupt() override;

    // The step trace's length in pairs.
    static constexpr int kStepPairs = 4000;

private:
    // Runs `body` (the lines between start; and end;) as a sequence: the answer of its run, with
    // the oscillation or the failure its lines name.
    DriveAnswer RunSequence(const std::string& body);
    // One value of the gain table (&01, a float) or a stage's kind (&02); false on a failed transfer.
    bool Read(int code, int slot, double& value);
    bool Write(int code, int slot, double value);
    // Writes and reads back.
    bool Put(int code, int slot, double value);

    AppContext& context_;
    int id_;
    std::string set_;
    RoundSweepSettings sweep_;
    std::vector<std::string> lines_;  // posted by the present run
    std::unique_ptr<Interpreter> in_;
    std::atomic<int> interrupted_{0};
};

// The tuner of kestrin-cli tune (TuneGraphFolder) on `graphFolder`, as the round takes it.
RoundTuning TuneForRound(const std::filesystem::path& graphFolder, const TuneTargets& targets);
// The figures of the loop estimate of `graphFolder` (written beside the sweeps as loop_*.txt).
RoundFigures EstimateFigures(const std::filesystem::path& graphFolder);

}  // namespace kestrin

#pragma once
// SIGTERM and SIGINT become a call on the UI thread (through a self-pipe watched by a
// QSocketNotifier), so the window closes the orderly way instead of the process dying mid-run.
#include <QObject>

#include <functional>

class QSocketNotifier;

namespace kestrin::ui {

class QuitSignals : public QObject {
    Q_OBJECT
public:
    // `onSignal` runs on the UI thread after SIGTERM or SIGINT. One per process.
    explicit QuitSignals(std::function<void()> onSignal, QObject* parent = nullptr);
    ~QuitSignals() override;

private:
    QSocketNotifier* notifier_ = nullptr;
    std::function<void()> onSignal_;
};

}  // namespace kestrin::ui

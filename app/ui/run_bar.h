#pragma once
// The run-control bar (dialog 131): GO, PAUSE, STOP, the step check box, the candidate and history
// lists of subroutine names with their radios and the subroutine button.
#include <QWidget>

class QComboBox;
class QRadioButton;
class QStackedWidget;

namespace kestrin {
class RunControl;
}

namespace kestrin::ui {

class RunBar : public QWidget {
    Q_OBJECT
public:
    RunBar(RunControl& run, QWidget* parent = nullptr);

    // After a successful load: the candidate list shows the loaded sequence's subroutine names.
    void FillSubroutineCandidates();

private:
    void Go();
    void StartAtSubroutine();
    QComboBox* VisibleList() const;
    static void Fill(QComboBox* list, const std::vector<std::string>& names);

    RunControl& run_;
    QStackedWidget* lists_ = nullptr;
    QComboBox* candidates_ = nullptr;
    QComboBox* history_ = nullptr;
    QRadioButton* candidateRadio_ = nullptr;
};

}  // namespace kestrin::ui

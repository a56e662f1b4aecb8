#pragma once
// The variable bar (dialog 132): a name, optionally with an index in brackets, and the value found
// by "検索". The value is read on the interpreter thread (RunControl::InspectVariable) and shown here.
#include <QWidget>

class QLineEdit;

namespace kestrin {
class RunControl;
}

namespace kestrin::ui {

class VarBar : public QWidget {
    Q_OBJECT
public:
    // The name field takes at most this many characters.
    static constexpr int kNameChars = 63;

    VarBar(RunControl& run, QWidget* parent = nullptr);

private:
    void Search();

    RunControl& run_;
    QLineEdit* name_ = nullptr;
    QLineEdit* value_ = nullptr;
};

}  // namespace kestrin::ui

#pragma once
// The read-only sequence view: the loaded lines with their numbers (the numbers the run uses);
// while a run is halted the line where it stands is marked and scrolled into view.
#include <QPlainTextEdit>

namespace kestrin {
class Interpreter;
}

namespace kestrin::ui {

class SequenceView : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit SequenceView(QWidget* parent = nullptr);

    // Shows the lines of the sequence just loaded. Call while no run is active.
    void ShowSequence(const Interpreter& interpreter);
    // Marks `line` (a run halted there) or, with -1, nothing.
    void MarkLine(int line);
    int MarkedLine() const { return marked_; }

private:
    int marked_ = -1;
};

}  // namespace kestrin::ui

#pragma once
// Dialog 130: the progress window of a firmware rewrite, a text line and a bar (0 to 100). It has
// no close box; its cancel button, and Escape, ask the rewrite to stop, and it closes only once the
// rewrite has ended (Finish), so a half-written block is never abandoned.
#include <QDialog>
#include <QString>

class QLabel;
class QProgressBar;
class QPushButton;

namespace kestrin {

class FirmwareProgressDialog final : public QDialog {
    Q_OBJECT

public:
    explicit FirmwareProgressDialog(QWidget* parent);

    void ShowProgress(const QString& text, int percent);
    // The rewrite has ended: the window closes.
    void Finish();

    void reject() override;

signals:
    // Once, when the user first asks to stop.
    void cancelRequested();

private:
    QLabel* text_;
    QProgressBar* bar_;
    QPushButton* cancel_;
    bool finished_ = false;
};

}  // namespace kestrin

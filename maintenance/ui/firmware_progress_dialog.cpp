/*
 * Builds the modal progress window for a firmware rewrite: a text line, a bar from 0 to 100 and a
 * cancel button. ShowProgress updates the text and the bar. The overridden reject keeps the cancel
 * button and Escape from closing the window until Finish has set finished_. Before that, only the
 * first request is passed on, as cancelRequested.
 */
#include "maintenance/ui/firmware_progress_dialog.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "maintenance/maintenance_messages.h"

namespace kestrin {

namespace text = maintenance_text;

// Leaving out Qt::WindowCloseButtonHint under CustomizeWindowHint gives a title bar without a
// close box.
FirmwareProgressDialog::FirmwareProgressDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      text_(new QLabel),
      bar_(new QProgressBar),
      cancel_(new QPushButton(QString::fromUtf8(text::kCancelButton))) {
    setObjectName("dialog130");
    setWindowTitle(QString::fromUtf8(text::kProgressCaption));
    setModal(true);
    text_->setObjectName("static1020");
    bar_->setObjectName("progress1019");
    bar_->setRange(0, 100);
    bar_->setValue(0);
    bar_->setTextVisible(false);
    cancel_->setObjectName("button2");
    connect(cancel_, &QPushButton::clicked, this, &FirmwareProgressDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(text_);
    layout->addWidget(bar_);
    layout->addWidget(cancel_, 0, Qt::AlignRight);
    setMinimumWidth(320);
}

void FirmwareProgressDialog::ShowProgress(const QString& text, int percent) {
    text_->setText(text);
    bar_->setValue(percent);
}

void FirmwareProgressDialog::Finish() {
    finished_ = true;
    accept();
}

void FirmwareProgressDialog::reject() {
    if (finished_) {
        QDialog::reject();
        return;
    }
    // A disabled button means a stop has already been requested. Returning here keeps
    // cancelRequested to one emission.
    if (!cancel_->isEnabled()) return;
    cancel_->setEnabled(false);
    emit cancelRequested();
}

}  // namespace kestrin

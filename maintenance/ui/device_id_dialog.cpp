/*
 * Builds a dialog from a DeviceIdDialogModel: three fixed labels for the drive's type, version and
 * present ID, plus a combo box of the model's entries with the model's selection preset, grouped
 * above OK and Cancel buttons. The widgets carry fixed object names. The caller runs the dialog
 * and then reads ChosenText, which done() fills in as the dialog closes.
 */
#include "maintenance/ui/device_id_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "maintenance/maintenance_messages.h"

namespace kestrin {
namespace {

namespace text = maintenance_text;

// Has no parent of its own; the form layout reparents it into the group box when the row is added.
QLabel* Field(const std::string& shown, const char* name) {
    auto* field = new QLabel(QString::fromStdString(shown));
    field->setObjectName(name);
    return field;
}

}  // namespace

DeviceIdDialog::DeviceIdDialog(const DeviceIdDialogModel& model, QWidget* parent)
    : QDialog(parent), list_(new QComboBox) {
    setObjectName("dialog129");
    setWindowTitle(QString::fromUtf8(text::kIdDialogCaption));

    list_->setObjectName("combo1003");
    for (const std::string& entry : model.entries) list_->addItem(QString::fromStdString(entry));
    // model.selection is an index into model.entries, whose order the loop above keeps.
    list_->setCurrentIndex(model.selection);

    auto* group = new QGroupBox(QString::fromUtf8(text::kIdGroupLabel));
    auto* form = new QFormLayout(group);
    form->addRow(QString::fromUtf8(text::kIdTypeLabel), Field(model.typeText, "static1018"));
    form->addRow(QString::fromUtf8(text::kIdVersionLabel), Field(model.versionText, "static1017"));
    form->addRow(QString::fromUtf8(text::kIdPresentLabel), Field(model.presentIdText, "static1016"));
    form->addRow(QString::fromUtf8(text::kIdNewLabel), list_);

    // The standard dialog IDs: 1 for OK, 2 for cancel.
    auto* buttons = new QDialogButtonBox;
    QPushButton* ok = buttons->addButton(QString::fromUtf8(text::kOkButton), QDialogButtonBox::AcceptRole);
    QPushButton* cancel = buttons->addButton(QString::fromUtf8(text::kCancelButton), QDialogButtonBox::RejectRole);
    ok->setObjectName("button1");
    cancel->setObjectName("button2");
    // Enter accepts the dialog even while the combo box has focus.
    ok->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addWidget(buttons);
}

void DeviceIdDialog::done(int result) {
    // done() runs on every close: OK, Cancel, Escape or the close box. The text is captured here,
    // so ChosenText is still valid after exec returns. An empty combo box has index -1 and yields
    // an empty string.
    chosen_ = list_->currentIndex() < 0 ? QString() : list_->currentText();
    QDialog::done(result);
}

}  // namespace kestrin

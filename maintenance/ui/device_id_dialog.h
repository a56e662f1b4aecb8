#pragma once
// Dialog 129: shows a drive's type, firmware version and present ID and offers the 256 IDs.
#include <QDialog>
#include <QString>

#include "maintenance/device_id.h"

class QComboBox;

namespace kestrin {

class DeviceIdDialog final : public QDialog {
    Q_OBJECT

public:
    DeviceIdDialog(const DeviceIdDialogModel& model, QWidget* parent);

    // The text of the entry selected when the dialog closed, by either button; empty when none was.
    QString ChosenText() const { return chosen_; }

    void done(int result) override;

private:
    QComboBox* list_;
    QString chosen_;
};

}  // namespace kestrin

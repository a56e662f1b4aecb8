#pragma once
// CDevView, the device pane: the device list's tree with its four icons, the selection guard, and
// the library's arrival and removal events taken on the UI thread through its event descriptor.
#include <QTreeWidget>

#include <optional>

#include "device/device_list.h"

class QSocketNotifier;

namespace kestrin::ui {

class CDevView : public QTreeWidget {
    Q_OBJECT
public:
    // Item data: the DeviceIcon shown, and the record index of a drive's item (-1 otherwise).
    static constexpr int kIconRole = Qt::UserRole + 1;
    static constexpr int kRecordRole = Qt::UserRole + 2;

    // Registers the device-event callback and builds the tree. `devices` outlives the pane.
    explicit CDevView(DeviceList& devices, QWidget* parent = nullptr);
    // Unregisters the callback and closes the drives.
    ~CDevView() override;

    // RefreshDeviceTree: rebuilds the list from the library and the tree from the list.
    void RefreshDeviceTree();
    // GetSelectedDevice: the record of the selected drive item; none for the root, a group or nothing.
    std::optional<DeviceRecord> GetSelectedDevice() const;

    static QIcon Icon(DeviceIcon icon);

protected:
    // The selection guard: a drive that fails its status check is marked and not selected.
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                         const QEvent* event = nullptr) const override;

private:
    void BuildTree();
    void MarkRemoved(int record);
    QTreeWidgetItem* ItemOfRecord(int record) const;

    DeviceList& devices_;
    QSocketNotifier* events_ = nullptr;
};

}  // namespace kestrin::ui

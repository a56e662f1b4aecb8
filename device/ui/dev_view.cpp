/*
 * Mirrors the device list as a tree in the device pane. The constructor attaches the list,
 * installs arrival and removal handlers, and watches the library's event descriptor so that those
 * events are dispatched on the UI thread. It then builds the tree. An arrival rebuilds the whole
 * tree from the list, while a removal only changes the drive item's icon and drops the selection.
 * Every selection passes through selectionCommand, which asks the list whether a drive record may
 * be selected.
 */
#include "device/ui/dev_view.h"

#include <QApplication>
#include <QHeaderView>
#include <QSocketNotifier>
#include <QStyle>

#include "veldrix/veldrix.h"

namespace kestrin::ui {
namespace {

// The icon is also stored as data under kIconRole, so the shown state can be read back from the
// item.
void ShowIcon(QTreeWidgetItem* item, DeviceIcon icon) {
    item->setIcon(0, CDevView::Icon(icon));
    item->setData(0, CDevView::kIconRole, static_cast<int>(icon));
}

}  // namespace

CDevView::CDevView(DeviceList& devices, QWidget* parent) : QTreeWidget(parent), devices_(devices) {
    setObjectName("devView");
    setHeaderHidden(true);
    setRootIsDecorated(true);
    setSortingEnabled(false);  // items are inserted in the list's sorted order
    // Labels are never cut short: the column takes its contents' width and the pane scrolls.
    setTextElideMode(Qt::ElideNone);
    header()->setStretchLastSection(false);
    header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    if (!devices_.Attach()) qWarning("the USB library took no device-event callback; unplugged drives go unnoticed");
    devices_.SetArrivalHandler([this] { RefreshDeviceTree(); });
    devices_.SetRemovalHandler([this](int record) { MarkRemoved(record); });
    // With a negative descriptor no notifier is made, and this pane never calls
    // VELDRIX_DispatchEvents.
    const int fd = VELDRIX_GetEventDescriptor();
    if (fd >= 0) {
        events_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        connect(events_, &QSocketNotifier::activated, this, [] { VELDRIX_DispatchEvents(); });
    }
    RefreshDeviceTree();
}

CDevView::~CDevView() {
    // Both handlers capture `this`, so they are emptied before the pane is destroyed.
    devices_.SetArrivalHandler({});
    devices_.SetRemovalHandler({});
    devices_.Detach();
}

QIcon CDevView::Icon(DeviceIcon icon) {
    static constexpr QStyle::StandardPixmap kPixmaps[] = {QStyle::SP_ComputerIcon, QStyle::SP_DirIcon,
                                                          QStyle::SP_DriveHDIcon, QStyle::SP_MessageBoxCritical};
    // The DeviceIcon value indexes this four-entry table directly, so it must lie in 0..3.
    return QApplication::style()->standardIcon(kPixmaps[icon]);
}

void CDevView::RefreshDeviceTree() {
    devices_.RefreshDeviceTree();
    BuildTree();
}

// Tree() is in display order with depths 0, 1, 2: each item goes under the last one a level up.
void CDevView::BuildTree() {
    clear();
    // parents[d] holds the last item made at depth d. For depths 0,1,2,1, the second depth-1 item
    // goes under the root and replaces parents[1].
    QTreeWidgetItem* parents[3] = {};
    for (const DeviceList::TreeItem& entry : devices_.Tree()) {
        auto* item = entry.depth == 0 ? new QTreeWidgetItem(this) : new QTreeWidgetItem(parents[entry.depth - 1]);
        item->setText(0, QString::fromStdString(entry.text));
        ShowIcon(item, entry.icon);
        item->setData(0, kRecordRole, entry.record);
        parents[entry.depth] = item;
    }
    expandAll();
}

QTreeWidgetItem* CDevView::ItemOfRecord(int record) const {
    for (QTreeWidgetItemIterator it(const_cast<CDevView*>(this)); *it; ++it)
        if ((*it)->data(0, kRecordRole).toInt() == record && record >= 0) return *it;
    return nullptr;
}

void CDevView::MarkRemoved(int record) {
    if (QTreeWidgetItem* item = ItemOfRecord(record)) {
        ShowIcon(item, kIconRemoved);
    }
    // The selection is dropped even when no item matches the record.
    clearSelection();
    setCurrentItem(nullptr);
}

std::optional<DeviceRecord> CDevView::GetSelectedDevice() const {
    const QList<QTreeWidgetItem*> selected = selectedItems();
    if (selected.isEmpty()) return std::nullopt;
    const int record = selected.front()->data(0, kRecordRole).toInt();
    const std::vector<DeviceRecord> records = devices_.Records();
    // This range check rejects the -1 of non-drive items and indexes the list no longer holds.
    if (record < 0 || record >= static_cast<int>(records.size())) return std::nullopt;
    return records[static_cast<size_t>(record)];
}

QItemSelectionModel::SelectionFlags CDevView::selectionCommand(const QModelIndex& index, const QEvent* event) const {
    // An invalid index or a non-drive item gets the default behaviour. A drive the list refuses is
    // shown as removed, and NoUpdate leaves the selection unchanged.
    const int record = index.isValid() ? index.data(kRecordRole).toInt() : -1;
    if (record < 0 || devices_.SelectionAllowed(record)) return QTreeWidget::selectionCommand(index, event);
    if (QTreeWidgetItem* item = itemFromIndex(index)) {
        ShowIcon(item, kIconRemoved);
    }
    return QItemSelectionModel::NoUpdate;
}

}  // namespace kestrin::ui

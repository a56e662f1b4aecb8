/*
 * Shows a Notice modally with an OK button, mapping its icon through a table.
 */
#include "app/ui/notice_box.h"

#include <QMessageBox>

namespace kestrin::ui {

void ShowNotice(QWidget* parent, const Notice& notice) {
    // Indexed by the NoticeIcon value, so this order must match that enum's.
    static constexpr QMessageBox::Icon kIcons[] = {QMessageBox::NoIcon, QMessageBox::Information,
                                                   QMessageBox::Warning, QMessageBox::Question};
    QMessageBox box(kIcons[static_cast<int>(notice.icon)], QString::fromStdString(notice.caption),
                    QString::fromStdString(notice.text), QMessageBox::Ok, parent);
    box.exec();
}

}  // namespace kestrin::ui

/*
 * Builds a one-row bar in which the user types a variable name and asks RunControl to look it up,
 * either with the button or by pressing Enter. The answer arrives later through a callback on
 * another thread. It is then written into the read-only value field on the widget's own thread.
 */
#include "app/ui/var_bar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include "app/run_control.h"

namespace kestrin::ui {

VarBar::VarBar(RunControl& run, QWidget* parent) : QWidget(parent), run_(run) {
    setObjectName("dialog132");
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 2, 4, 2);
    name_ = new QLineEdit(this);
    name_->setObjectName("edit1013");
    // The name is cut to kNameChars characters as it is typed, so InspectVariable never gets a
    // longer one.
    name_->setMaxLength(kNameChars);
    name_->setMinimumWidth(140);
    value_ = new QLineEdit(this);
    value_->setObjectName("edit1014");
    // The value field only shows answers, so the user cannot edit what the lookup put there.
    value_->setReadOnly(true);
    value_->setMinimumWidth(140);
    auto* search = new QPushButton(QString::fromUtf8("検索"), this);
    search->setObjectName("button1015");
    layout->addWidget(new QLabel(QString::fromUtf8("変数："), this));
    layout->addWidget(name_);
    layout->addWidget(new QLabel(QStringLiteral("="), this));
    layout->addWidget(new QLabel(QString::fromUtf8("値："), this));
    layout->addWidget(value_);
    layout->addWidget(search);
    layout->addStretch();
    connect(search, &QPushButton::clicked, this, &VarBar::Search);
    // Enter in the name field and the button run the same lookup.
    connect(name_, &QLineEdit::returnPressed, this, &VarBar::Search);
}

void VarBar::Search() {
    // The answer comes on the interpreter thread; the field is written on this one, if it still exists.
    QPointer<QLineEdit> value = value_;
    // The callback captures only the guarded pointer and not this, so a reply that comes after the
    // bar is gone touches nothing.
    run_.InspectVariable(name_->text().toStdString(), [value](const std::string& shown) {
        // The queued call runs the setter on the value field's thread. The text is copied into a
        // QString first, so the posted call does not depend on `shown` after the callback returns.
        QMetaObject::invokeMethod(
            value, [value, text = QString::fromStdString(shown)] { if (value) value->setText(text); },
            Qt::QueuedConnection);
    });
}

}  // namespace kestrin::ui

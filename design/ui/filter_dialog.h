#pragma once
// Dialog 102 "ﾌｨﾙﾀﾊﾟﾗﾒｰﾀ設定": adds, changes and deletes the filter stages of the design's
// FilterEditor, and owns the cascade dialog. Shown beside the PID design dialog that made it.
#include <QDialog>

#include <filesystem>

#include "design/filter_editor.h"
#include "design/ui/dialog_controls.h"

class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace kestrin::ui {

class CascadeDialog;

class FilterParameterDialog final : public QDialog {
    Q_OBJECT

public:
    // `pidDialog` owns this dialog and is the window it is placed beside; the cascade's button
    // writes `coefficientFile`.
    FilterParameterDialog(FilterEditor& editor, std::filesystem::path coefficientFile, NoticeShower show,
                          QWidget* pidDialog);

    CascadeDialog* Cascade() const { return cascade_; }
    // The editor's state into the controls and the cascade.
    void ShowState();

signals:
    // A stage was set, deleted, or switched on or off in the cascade.
    void stagesChanged();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QWidget* MakeTypeGroup();
    QWidget* MakeParameterGroup();
    QWidget* MakeModeGroup();
    QWidget* MakeDeleteGroup();
    void Connect();
    FilterEditorValues Entered() const;
    // After an event: the refused value, if any, then the state again.
    void Answer(const std::optional<RangeViolation>& refused);
    void PlaceBesideOwner();

    FilterEditor& editor_;
    const std::filesystem::path coefficientFile_;
    const NoticeShower show_;
    QRadioButton* notch_;       // 1034
    QRadioButton* lowPass_;     // 1032
    QLineEdit* omega_;          // 1035
    QLineEdit* zn1_;            // 1036
    QLineEdit* zn2_;            // 1037
    QRadioButton* add_;         // 1038
    QRadioButton* change_;      // 1043
    QComboBox* changeList_;     // 1039
    QPushButton* set_;          // 1040
    QComboBox* deleteList_;     // 1042
    QPushButton* delete_;       // 1041
    CascadeDialog* cascade_;
};

}  // namespace kestrin::ui

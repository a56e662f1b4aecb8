#pragma once
// Dialog 103 "ﾌｨﾙﾀのｶｽｹｰﾄﾞ接続": the eight stage slots side by side (type, ωn, Zn1, Zn2 in
// coloured cells, the applied box) and the button that saves the coefficients.
#include <QDialog>

#include <array>

#include "design/filter_editor.h"

class QCheckBox;

namespace kestrin::ui {

class CColorLabel;

class CascadeDialog final : public QDialog {
    Q_OBJECT

public:
    explicit CascadeDialog(QWidget* owner);

    void ShowCascade(const CascadeDisplay& display);

signals:
    void appliedToggled(int slot, bool applied);  // check box 1076 + slot
    void saveRequested();                         // button 1084 "IIR値の保存"

private:
    struct Column {
        std::array<CColorLabel*, 4> cells{};  // type, ωn, Zn1, Zn2: labels 1044, 1052, 1060, 1068 + k
        QCheckBox* applied = nullptr;
    };
    void ShowCell(CColorLabel* label, const CascadeCell& cell);

    std::array<Column, kFilterSlots> columns_;
};

}  // namespace kestrin::ui

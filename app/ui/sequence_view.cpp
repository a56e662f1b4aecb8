#include "app/ui/sequence_view.h"

#include <QTextBlock>

#include "app/ui/output_pane.h"
#include "interpreter/interpreter.h"

namespace kestrin::ui {

SequenceView::SequenceView(QWidget* parent) : QPlainTextEdit(parent) {
    setObjectName("sequenceView");
    setReadOnly(true);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setFont(OutputPaneFont());
}

void SequenceView::ShowSequence(const Interpreter& interpreter) {
    QStringList lines;
    for (int i = 0; i < interpreter.text.lineCount; ++i)
        lines << QStringLiteral("%1  %2").arg(i, 5).arg(QString::fromUtf8(interpreter.text.Line(i)));
    setPlainText(lines.join('\n'));
    MarkLine(-1);
}

void SequenceView::MarkLine(int line) {
    marked_ = line;
    QList<QTextEdit::ExtraSelection> marks;
    const QTextBlock block = document()->findBlockByNumber(line);
    if (line >= 0 && block.isValid()) {
        QTextEdit::ExtraSelection mark;
        mark.format.setBackground(QColor(255, 236, 140));
        mark.format.setProperty(QTextFormat::FullWidthSelection, true);
        mark.cursor = QTextCursor(block);
        marks << mark;
        setTextCursor(mark.cursor);
        centerCursor();
    }
    setExtraSelections(marks);
}

}  // namespace kestrin::ui

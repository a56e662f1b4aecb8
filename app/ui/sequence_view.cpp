/*
 * Shows the loaded sequence read-only, one text block per stored line, each prefixed with its line
 * index. Because blocks and lines correspond one to one, MarkLine finds the line through the block
 * with the same number. It highlights that line and scrolls it to the centre.
 */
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
    for (int i = 0; i < interpreter.text.lineCount; ++i) {
        // A stored line keeps the newline it was read with; the view's blocks must stay one per line.
        std::string_view text = interpreter.text.Line(i);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
        lines << QStringLiteral("%1  %2").arg(i, 5).arg(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    }
    setPlainText(lines.join('\n'));
    // Any mark from the previous text is dropped, because its number referred to the old lines.
    MarkLine(-1);
}

void SequenceView::MarkLine(int line) {
    marked_ = line;
    QList<QTextEdit::ExtraSelection> marks;
    const QTextBlock block = document()->findBlockByNumber(line);
    // With -1 no block is looked up as valid, so nothing is marked.
    if (line >= 0 && block.isValid()) {
        QTextEdit::ExtraSelection mark;
        mark.format.setBackground(QColor(255, 236, 140));
        mark.format.setProperty(QTextFormat::FullWidthSelection, true);
        mark.cursor = QTextCursor(block);
        marks << mark;
        // The cursor moves first so that centerCursor scrolls the marked line to the middle.
        setTextCursor(mark.cursor);
        centerCursor();
    }
    // An empty list removes the previous highlight.
    setExtraSelections(marks);
}

}  // namespace kestrin::ui

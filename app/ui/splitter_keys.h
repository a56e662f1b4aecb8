#pragma once
// The 分割 command: the splitter bar follows the arrow keys until Enter keeps or Esc undoes the move.
class QSplitter;

namespace kestrin::ui {

void MoveSplitterWithKeys(QSplitter* splitter);

}  // namespace kestrin::ui

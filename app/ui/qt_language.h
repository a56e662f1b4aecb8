#pragma once
// Qt's own texts (the file dialogs, standard buttons, context menus of text fields) in Japanese, so
// that the whole window speaks one language.
class QCoreApplication;

namespace kestrin::ui {

// Installs Qt's Japanese translations (Debian's qt6-translations-l10n) into `app`; false when they
// are not installed, and Qt's texts stay in English.
bool LoadQtJapanese(QCoreApplication& app);

}  // namespace kestrin::ui

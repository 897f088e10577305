// Qt's own texts (message box buttons, the log's context menu) in Russian, from
// the translation Qt ships (Debian package qt6-translations-l10n).
#pragma once

class QCoreApplication;

namespace tvn {

// Loads qtbase_ru into the application once. False when the translation is
// not installed: the program then works with Qt's English texts.
bool InstallQtRussian(QCoreApplication& app);

}  // namespace tvn

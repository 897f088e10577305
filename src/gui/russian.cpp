/*
 * Loads the Russian translation of Qt's own texts from Qt's translations directory and installs it
 * into the application, keeping that one translator for later calls.
 */
#include "gui/russian.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace tvn {

bool InstallQtRussian(QCoreApplication& app) {
  // Set only after a load succeeds, so a failed attempt is tried again on the next call.
  static QTranslator* installed = nullptr;
  if (installed) return true;
  auto* translator = new QTranslator(&app);
  if (!translator->load(QLocale(QLocale::Russian, QLocale::Russia), QStringLiteral("qtbase"), QStringLiteral("_"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete translator;
    return false;
  }
  QCoreApplication::installTranslator(translator);
  installed = translator;
  return true;
}

}  // namespace tvn

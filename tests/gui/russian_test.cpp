// The texts Qt draws itself read in Russian, as the operator sees them.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>

#include <memory>

#include "gui/russian.h"
#include "main_window_fixture.h"

namespace tvn {
namespace {

// Removes accelerator ampersands, so a text such as "&Да" compares equal to the plain word.
QString Plain(QString text) { return text.remove(QLatin1Char('&')); }

TEST(QtRussian, MessageBoxButtonsAndTheLogMenuReadInRussian) {
  QApplication& app = test::App();
  // Fails when the Qt Russian translation is missing, instead of failing on each text below.
  ASSERT_TRUE(InstallQtRussian(app)) << "qtbase_ru not installed (qt6-translations-l10n)";

  QMessageBox box(QMessageBox::Critical, "Tvn2520ver", "x", QMessageBox::Ok | QMessageBox::Cancel);
  EXPECT_EQ(Plain(box.button(QMessageBox::Cancel)->text()).toStdString(), "Отмена");
  QMessageBox yesNo(QMessageBox::Question, "Tvn2520ver", "x", QMessageBox::Yes | QMessageBox::No);
  EXPECT_EQ(Plain(yesNo.button(QMessageBox::Yes)->text()).toStdString(), "Да");
  EXPECT_EQ(Plain(yesNo.button(QMessageBox::No)->text()).toStdString(), "Нет");

  // The read-only log's own menu.
  QPlainTextEdit log;
  log.setReadOnly(true);
  log.setPlainText("Очистка ProgMem.");
  // The caller owns the menu that createStandardContextMenu returns, so unique_ptr deletes it.
  std::unique_ptr<QMenu> menu(log.createStandardContextMenu());
  QStringList texts;
  for (QAction* a : menu->actions())
    if (!a->isSeparator()) texts << Plain(a->text()).section('\t', 0, 0);
  EXPECT_TRUE(texts.contains(QString::fromUtf8("Копировать"))) << texts.join('|').toStdString();
  // The absence of the English action names shows that the translator was actually applied.
  EXPECT_FALSE(texts.contains("Copy")) << texts.join('|').toStdString();
  EXPECT_FALSE(texts.contains("Select All")) << texts.join('|').toStdString();
}

}  // namespace
}  // namespace tvn

// The configuration window "Чтение/запись слова конфигурации.": the chip's
// configuration registers and device ID as read, the bytes the program writes
// (ConfigWrite) with a bit editor and the meaning of every bit, and the write
// with its verification. It holds no data of its own: everything lives in the
// session. Shown modally with exec().
#pragma once

#include <QDialog>
#include <array>
#include <string>
#include <cstdint>

class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace tvn {

struct Session;

class TFormConfig : public QDialog {
  Q_OBJECT

 public:
  explicit TFormConfig(Session& s, QWidget* parent = nullptr);

  void done(int r) override;

  // Controls, named as in the window definition.
  std::array<QLineEdit*, 16> LabeledEdit{};    // read column: Config1L .. Config7H, DEVID1, DEVID2
  std::array<QLineEdit*, 14> Edit{};           // write column
  std::array<QPushButton*, 14> SelectButton{};  // "Выбор" of each row
  std::array<QCheckBox*, 8> CheckBox{};        // CheckBox[k] is CheckBox(k+1), bit k
  QPushButton* ReadConfig = nullptr;    // "Чтение слова конфигурации"
  QPushButton* IzmConfig = nullptr;     // "Изменить конфигурацию"
  QPushButton* SpeedButton9 = nullptr;  // "Отмена"
  QPushButton* SpeedButton2 = nullptr;  // "Запись слова конфигурации"
  QPushButton* SpeedButton8 = nullptr;  // "Изменить выбранное слово"
  QLabel* StaticText1 = nullptr;
  QPlainTextEdit* Memoconfig = nullptr;

  // The row whose selection button is down, or -1.
  int SelectedRow() const;
  // The result field: the last configuration write's line, whoever made it.
  void SetResult(const std::string& text);

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  void FormShow();
  void FormClose();
  void SelectClick(int row);
  void SpeedButton8Click();
  void IzmConfigClick();
  void SpeedButton9Click();
  void SpeedButton2Click();
  void ReadConfigClick();

  void ByteToCheckBox(uint8_t b);
  uint8_t CheckBoxToByte() const;
  void SetChangeMode(bool change);

  Session& s_;
  QButtonGroup* selectGroup_ = nullptr;
  std::string result_;
};

}  // namespace tvn

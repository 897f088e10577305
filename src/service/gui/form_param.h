// The parameters window "Путь доступа к загрузочным файлам.": the image paths,
// the printer-port address, the access code of the service mode and the factory
// word. The behaviour lives in tvn::Param; this is the window around it. It
// changes main-window controls through a hook, so it needs no main window to be
// tested. Shown modally with exec(); it is never destroyed, so its controls keep
// their states from one showing to the next.
#pragma once

#include <QDialog>
#include <functional>
#include <string>

class QCheckBox;
class QFileDialog;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tvn {

class Param;
struct BenchConfig;

class TForm_Param : public QDialog {
  Q_OBJECT

 public:
  // bench: the settings it shows and changes (the image paths); obnovl: the
  // update flag, the main window's. Both outlive the window.
  TForm_Param(Param& param, BenchConfig& bench, bool& obnovl, QWidget* parent = nullptr);

  void done(int r) override;

  // What the window does to the main window: show or hide one of its controls by
  // name, and load the built-in image of the selected chip again.
  std::function<void(const char* name, bool visible)> setMainControlVisible;
  std::function<void()> reloadImage;

  // Controls, named as in the window definition.
  QLabel* Label3 = nullptr;
  QLineEdit* Edit2 = nullptr;           // image path, PIC18F2520
  QPushButton* SpeedButton1 = nullptr;  // opens OpenDialog2
  QLabel* Label2 = nullptr;
  QLineEdit* Edit5 = nullptr;           // image path, PIC18F252
  QPushButton* SpeedButton8 = nullptr;  // opens OpenDialog3
  QLabel* Label10 = nullptr;
  QLabel* Label12 = nullptr;
  QLabel* Label9 = nullptr;   // factory number and the whole word
  QLabel* Label11 = nullptr;  // "K" or "N"
  QLabel* Label1 = nullptr;
  QLineEdit* Edit4 = nullptr;  // port address in hex
  QLineEdit* Edit3 = nullptr;  // access code
  QPushButton* SpeedButton3 = nullptr;   // "Aktivation"
  QPushButton* SpeedButton4 = nullptr;   // "Aktivation 2"
  QPushButton* SpeedButton2 = nullptr;   // "DateTime"
  QPushButton* SpeedButton21 = nullptr;  // "Set K"
  QPushButton* SpeedButton22 = nullptr;  // "Set N"
  QPushButton* SpeedButton7 = nullptr;   // "Установить"
  QPushButton* SpeedButton5 = nullptr;   // "Rd SN"
  QPushButton* SpeedButton6 = nullptr;   // "Rd UN"
  QCheckBox* Obnovl = nullptr;
  QFrame* Panel1 = nullptr;
  QFrame* Panel2 = nullptr;
  QFileDialog* OpenDialog1 = nullptr;
  QFileDialog* OpenDialog2 = nullptr;
  QFileDialog* OpenDialog3 = nullptr;

  void SetAdrCom();

 protected:
  void showEvent(QShowEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void FormShow();
  void FormClose();
  void SpeedButton3Click();
  void SpeedButton4Click();
  void RefreshFactoryBoxes();
  void ShowMain(const char* name, bool visible);
  void Message(const std::string& text);

  Param& p_;
  BenchConfig& bench_;
  bool& obnovl_;
};

}  // namespace tvn

// The main window: the update button, the operation log, the progress bar, the
// chip and programmer indicators and the operation lock. It is the core's Host:
// every operation reports through it.
#pragma once

#include <QStringList>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "settings/bench_config.h"
#include "station/id_words.h"
#include "journal/journal_server.h"
#include "station/pages.h"
#include "base/host.h"

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QFrame;
class QGroupBox;
class QLineEdit;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;

namespace tvn {

struct Session;
struct JournalContext;
class Journal;
class LogTap;
class Station;
class Otladka;
class TForm_Pred;
class TForm_otladka;

class TProg12 : public QWidget, public Host {
  Q_OBJECT

 public:
  // station: the hardware the session drives. argv0: the program's own name, from
  // which the settings file is named.
  TProg12(Station& station, std::string argv0, QWidget* parent = nullptr);
  ~TProg12() override;

  Session& GetSession() { return *session_; }
  // The journal file; by default the one the settings file names, beside it.
  // Set before Start to override.
  void SetJournalPath(std::string path);
  const std::string& JournalPath() const { return journalPath_; }
  // The journal server (postgresql://...); by default [Journal] Url= of the
  // settings file. Set before Start to override.
  void SetJournalUrl(std::string url) { overrides_.journalUrl = std::move(url); }
  // --fast: the fast mode of both programmers, whatever the settings say. Set
  // before Start.
  void SetFast(bool on) { overrides_.fast = on; }
  // The update flag Obnovl: set (as delivered) shows the update layout, cleared
  // the full one. Set before Start to choose.
  void SetObnovl(bool on) { obnovl_ = on; }
  bool Obnovl() const { return obnovl_; }
  // The flag itself, for the parameters window's check box.
  bool& ObnovlFlag() { return obnovl_; }
  // The bench as the settings file and the command line made it at start-up;
  // the parameters window changes its paths and port, which the full layout
  // stores on close.
  BenchConfig& Bench() { return bench_; }
  // The bench as the program read it, instead of reading the settings file at
  // start-up; what the setters above say still goes over it. Set before Start.
  void UseBench(BenchConfig bench) { given_ = std::move(bench); }
  Station& GetStation() { return station_; }
  // What the full layout's "Станция USB" button opens (the station window);
  // without it the button stays hidden. Set before Start.
  void SetStationOpener(std::function<void()> open) { openStation_ = std::move(open); }
  TForm_Pred& FormPred() { return *formPred_; }

  // Start-up: FormShow (settings, the confirmation question, the image load, the
  // layout), then the window is shown. False when "Нет" closed the window: the
  // program then ends without entering its event loop.
  bool Start();

  // The fifteen controls the operation lock works on.
  std::array<QWidget*, 15> LockedControls() const;

  // Host
  void Okno(const std::string& line) override;
  void ClearLog() override;
  void BeginLogUpdate() override;
  void EndLogUpdate() override;
  void ShowGauge(int max, int pos) override;
  void KeepAlive() override;
  void MessageBox(const std::string& text, BoxKind kind) override;
  void SetLabel2(const std::string& text) override;
  void SetLabel3(const std::string& text) override;
  void IndicatorsChanged() override;
  void SetAutoResult(const std::string& text) override;
  void SetProtectChoice(bool on) override;
  void SetConfigResult(const std::string& text) override;
  void SetBusyCursor(bool busy) override;
  void UpravlKnopk(bool lock) override;

 protected:
  void closeEvent(QCloseEvent* e) override;
  void showEvent(QShowEvent* e) override;

 private:
  void FormCreate();
  void FormShow();
  void FormClose();
  void BuildUpdateLayout();
  void BuildFullLayout();
  void ApplyLayout();

  // Runs one operator operation started by `sender`, refusing it while another
  // runs. `latched` is released through its partner afterwards. When the core
  // guards the operation itself, ownBusy is false.
  template <class Body>
  bool RunOperation(QAbstractButton* sender, QAbstractButton* partner, bool ownBusy, Body body);

  void SpeedButton4Click();
  void Otl_oborudClick();
  void SpeedButton20Click();
  void ProgClick();
  void ReadChipClick();
  void SravnClick();
  void SpeedButton18Click();
  void Avtom_Prog_PClick();
  void SpeedButton13Click();
  void SpeedButton7Click();
  // Page buttons: "Первую" .. "Четвертую страницу".
  void SpeedButton5Click();
  void SpeedButton6Click();
  void SpeedButton2Click();
  void SpeedButton8Click();
  void ShowPage(QAbstractButton* button, int page);
  // "WR ID", "RD ID", "Cal CRC".
  void SpeedButton10Click();
  void SpeedButton11Click();
  void SpeedButton16Click();
  // Hooks for the configuration and parameters windows, which open modally.

  Station& station_;
  std::string argv0_;
  BenchOverrides overrides_;
  std::optional<BenchConfig> given_;
  BenchConfig bench_;
  bool obnovl_ = true;              // Obnovl, as the window definition sets it
  std::string autoResult_ = "OK";   // the full layout's result field
  bool protectOn_ = false;          // "Поставить защиту"; cleared: "Снять защиту"
  void StartJournalServer();
  std::unique_ptr<LogTap> tap_;  // in front of this window: the journal's first error line
  std::unique_ptr<Session> session_;
  std::string journalPath_;
  std::unique_ptr<Journal> journal_;
  std::unique_ptr<JournalSender> journalSender_;  // after journal_: gone before it
  std::unique_ptr<JournalContext> journalCtx_;
  std::unique_ptr<Otladka> otladka_;
  TForm_otladka* formOtladka_ = nullptr;
  TForm_Pred* formPred_ = nullptr;

  bool formShown_ = false;
  bool centred_ = false;
  bool closed_ = false;
  int logUpdateDepth_ = 0;
  QStringList pendingLog_;  // lines written inside a log update, shown at its end
  QAbstractButton* sender_ = nullptr;  // control whose handler started the running operation
  std::array<bool, 15> lockSnapshot_{};
  PageSource pageSource_ = PageSource::Reference;  // the chip image after the first read
  IdWords idWords_;                                 // d[0] .. d[3] of the last "RD ID"
  bool imageLoadFailed_ = false;                    // the last image load showed "Ошибка загрузки"

  // Update layout
  QPushButton* SpeedButton4 = nullptr;
  QPushButton* SpeedButton3 = nullptr;  // invisible partner: releases SpeedButton4
  QPushButton* Otl_oborud = nullptr;
  QPushButton* SpeedButton20 = nullptr;
  QPlainTextEdit* Memokno = nullptr;
  QProgressBar* Gauge1 = nullptr;
  QLabel* Label3 = nullptr;
  // The module's serial number, scanned from its label before each update
  // ([Journal] AskModule=1); hidden otherwise. A scanner types it and ends
  // with Enter, which starts the update.
  QLabel* LabelModule = nullptr;
  QLineEdit* EditModule = nullptr;
  bool askModule_ = false;
  QCheckBox* CheckBox2 = nullptr;
  QCheckBox* Prog4520 = nullptr;
  QCheckBox* CheckBox1 = nullptr;
  QCheckBox* CheckUSB = nullptr;
  QLabel* Label1 = nullptr;
  QLabel* Label12 = nullptr;
  QLabel* Label11 = nullptr;
  QLabel* Image2 = nullptr;
  QLabel* Image3 = nullptr;

  // Full layout
  QPushButton* Prog = nullptr;
  QPushButton* SpeedButton9 = nullptr;
  QPushButton* ReadChip = nullptr;
  QPushButton* SpeedButton14 = nullptr;
  QPushButton* Sravn = nullptr;
  QPushButton* SpeedButton15 = nullptr;
  QPushButton* SpeedButton7 = nullptr;
  QGroupBox* GroupBox3 = nullptr;
  QPushButton* SpeedButton5 = nullptr;
  QPushButton* SpeedButton6 = nullptr;
  QPushButton* SpeedButton2 = nullptr;
  QPushButton* SpeedButton8 = nullptr;
  QFrame* Panel4 = nullptr;
  QPushButton* SpeedButton17 = nullptr;
  QPushButton* SpeedButton18 = nullptr;
  QPushButton* SpeedButton12 = nullptr;
  QPushButton* Param = nullptr;
  QGroupBox* GroupBox2 = nullptr;
  QPushButton* Avtom_Prog_P = nullptr;
  QPushButton* Avt_Prog_St = nullptr;
  QLabel* StaticText1 = nullptr;
  QGroupBox* GroupBox1 = nullptr;
  QRadioButton* RadioButton2 = nullptr;
  QRadioButton* RadioButton1 = nullptr;
  QPushButton* SpeedButton13 = nullptr;
  QPushButton* SpeedButton10 = nullptr;
  QPushButton* SpeedButton11 = nullptr;
  QPushButton* SpeedButton16 = nullptr;
  QLabel* Label2 = nullptr;
  // Over the banner, in the full layout only: the station window.
  QPushButton* StationButton = nullptr;
  std::function<void()> openStation_;
};

}  // namespace tvn

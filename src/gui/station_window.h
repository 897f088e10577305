// The station window: every USB programmer of the bench at once, one row per
// programmer by its serial number, for the operator who updates a module in each
// socket. A row has the module's serial number (scanned; Enter moves to the next
// row) with what the journal knows of that module, the chip found, the step and
// its progress, the time and the result (green "OK", or red with the first error
// line; a click opens the row's log) and its own start; "Запись всех" starts
// every ready row. Each row runs the update of update --all in a thread of its
// own, so the window stays with the operator, and a row's failure ends only
// that row. Programmers plugged in or pulled out while no row runs come and go
// within a second or two.
#pragma once

#include <QThreadPool>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "icsp/station.h"
#include "settings/bench_config.h"
#include "station/prepared_image.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class QWidget;

namespace tvn {

class Journal;
class JournalSender;


class TForm_Station : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kHotPlugMs = 1000;  // how often the bus is looked at while no row runs
  static constexpr int kProgressMs = 100;  // how often running rows are looked at

  // bench: what every row's programmer is opened from, with the journal (and its
  // server) and whether a module's serial number is required.
  TForm_Station(UsbProgrammerSource& source, BenchConfig bench, QWidget* parent = nullptr);
  ~TForm_Station() override;

  // The serial number of a programmer another window holds open (the main
  // window's): its row is shown but cannot start.
  void SetHeldElsewhere(std::function<std::string()> held) { heldElsewhere_ = std::move(held); }

  // Looks at the bus now: rows for new programmers, none for pulled ones.
  void RefreshProgrammers();
  // "Запись всех" and a row's own start.
  void StartAll();
  bool StartRow(const std::string& serial);

  bool Running() const;
  // Asked when the window is closed while rows run; true closes it once they
  // have ended. A message box by default.
  std::function<bool()> confirmClose = [this] { return AskClose(); };
  bool Closing() const { return closing_; }
  bool LookingUpHistory() const { return lookups_ > 0; }
  // The time of the last batch of rows: the longest row's modelled hardware time
  // on a simulated bench (each row has its own hardware), else the wall time
  // from the first start to the last end.
  double LastRunSeconds() const { return lastRunSeconds_; }
  std::vector<std::string> RowSerials() const;

 protected:
  void closeEvent(QCloseEvent* e) override;
  void showEvent(QShowEvent* e) override;

 private:
  struct Row;

  Row* Find(const std::string& serial) const;
  Row* AddRow(const std::string& serial);
  void RemoveRow(Row* row);
  void Relay();
  void ShowState(Row& row);
  bool Ready(const Row& row, std::string* why) const;
  const Row* LabelTakenBy(const Row& row, const std::string& module) const;
  std::string LabelTakenLine(const Row& other, const std::string& module) const;
  bool AskClose();
  void Poll();
  void Finish(Row& row);
  void BatchEnded();
  void LookUpHistory(Row& row);
  void ShowHistory(const std::string& serial, const std::string& module, const std::string& text);
  void ShowLog(Row& row);
  void NextField(Row& row);
  void FirstField();
  void Say(const std::string& line);

  UsbProgrammerSource& source_;
  BenchConfig settings_;
  std::function<std::string()> heldElsewhere_;
  std::unique_ptr<Journal> journal_;
  std::unique_ptr<JournalSender> sender_;  // after journal_: gone before it
  PreparedImage image2520_, image252_;
  bool imagesOk_ = false;
  bool shown_ = false;
  bool closing_ = false;  // closed while rows ran: closes once they have ended

  std::vector<std::unique_ptr<Row>> rows_;  // by serial number
  QWidget* rowsArea_ = nullptr;
  QLabel* noProgrammers_ = nullptr;
  QPushButton* startAll_ = nullptr;
  QLabel* summary_ = nullptr;
  QLabel* status_ = nullptr;
  QTimer* hotPlug_ = nullptr;
  QTimer* progress_ = nullptr;

  // The batch: rows started since the window was last idle.
  std::vector<std::string> batch_;
  int64_t batchWallStartNs_ = 0;
  double lastRunSeconds_ = 0;

  QThreadPool lookupPool_;  // module histories, off the window's thread
  int lookups_ = 0;
};

}  // namespace tvn

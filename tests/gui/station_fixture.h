// What the station window's tests share: the journal as written, the event loop
// turned until the rows are done, the barcode scanner, and a row's controls.
#pragma once

#include <QElapsedTimer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <string>
#include <vector>

#include "gui/bench_station.h"
#include "gui/main_window_fixture.h"
#include "journal/journal.h"

namespace tvn::test {

inline std::vector<JournalRecord> Records(const std::string& path) {
  std::vector<JournalRecord> recs;
  std::size_t skipped = 0;
  std::string error;
  EXPECT_TRUE(ReadJournal(path, &recs, &skipped, &error)) << error;
  return recs;
}

// Turns the event loop until done() holds; false when it never did (a hung run
// would otherwise hang the test: the limit only stops a failing test).
template <class Done>
bool TurnUntil(Done done, int limitSeconds = 300) {
  QElapsedTimer t;
  t.start();
  QTimer beat;  // so a wait for events always ends
  beat.start(20);
  while (!done()) {
    if (t.elapsed() > limitSeconds * 1000) return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return true;
}

// A barcode scanner: the label's characters and Enter, into whatever field has
// the focus.
inline void Scan(QWidget* window, const QString& label) {
  QWidget* field = window->focusWidget();
  ASSERT_TRUE(field) << "no field has the focus";
  for (QChar c : label) Key(field, 0, QString(c));
  Key(field, Qt::Key_Return);
}
inline void Scan(QWidget* window, const std::string& label) { Scan(window, QString::fromStdString(label)); }
inline void Scan(QWidget* window, const char* label) { Scan(window, QString::fromUtf8(label)); }

template <class T>
T* Row(QWidget* w, const char* what, const std::string& serial) {
  return Find<T>(w, (std::string(what) + "_" + serial).c_str());
}

inline QString StepText(QWidget* w, const std::string& serial) {
  QProgressBar* bar = Row<QProgressBar>(w, "Step", serial);
  return bar ? bar->text() : QString();
}

inline bool Green(QPushButton* b) { return b->styleSheet().contains("#16a336"); }
inline bool Red(QPushButton* b) { return b->styleSheet().contains("#d01c1c"); }

}  // namespace tvn::test

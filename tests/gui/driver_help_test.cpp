// The driver installation help written into the log.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "gui/driver_help.h"
#include "support/recording_host.h"

namespace {

// A printer port and FTDI library that only count being touched: the help must
// leave the programmer alone.
struct CountingPort : tvn::PortIo {
  // Each read is counted and answered with all ones; the tests look only at the count, which must
  // stay at zero while the help runs.
  uint8_t PortIn(uint16_t) override {
    ++uses;
    return 0xFF;
  }
  void PortOut(uint16_t, uint8_t) override { ++uses; }
  int uses = 0;
};

// Counts the listing and the opening of devices and otherwise keeps the results of NoD2xx, so a
// help that looked for the programmer would show as a nonzero count.
struct CountingD2xx : tvn::NoD2xx {
  tvn::FT_STATUS ListDeviceCount(int32_t* count) override {
    ++uses;
    return NoD2xx::ListDeviceCount(count);
  }
  tvn::FT_STATUS OpenByDescription(const char* d, tvn::FT_HANDLE* h) override {
    ++uses;
    return NoD2xx::OpenByDescription(d, h);
  }
  int uses = 0;
};

// A tick count that never moves, so the session sees no time pass.
struct FixedTicks : tvn::TickSource {
  uint32_t GetTickCount() override { return 1000; }
};

// The members are built in declaration order, so the host and the three hardware fakes already
// exist when the session is built over them.
class DriverHelp : public ::testing::Test {
 protected:
  tvn::test::RecordingHost host;
  CountingPort port;
  CountingD2xx d2xx;
  FixedTicks ticks;
  tvn::Session s{host, tvn::Hardware{port, d2xx, ticks}};
};

TEST_F(DriverHelp, ReplacesTheLogWithTheNineteenLines) {
  // A line is put into the log first: the expected nineteen lines and the one clear show that the
  // help replaces the log rather than appending to it.
  host.Okno("Программирование - OK. Можно подключать следующий модуль.");
  tvn::SpeedButton20Click(s);

  ASSERT_EQ(host.log.size(), 19u);
  EXPECT_EQ(host.clears, 1);
  EXPECT_EQ(host.log.front(),
            "Производители компьютеров достаточно давно перестали выпускать системные блоки с "
            "поддержкой интерфейса LPT (порт принтера).");
  EXPECT_EQ(host.log[5],
            "1)Создайте папку (например \"Nimbrella\") на Вашем компьютере и перепишите туда "
            "следующие файлы:nimbrella.inf и папку i386 с файлами: ftdibus.sys; ftbusui.dll; "
            "ftd2xx.dll; ftlang.dll.");
  EXPECT_EQ(host.log[17], "Нажмите кнопку \"Готово\".");
  EXPECT_EQ(host.log.back(),
            "9)Nimbrella - готов к использованию.Можно запускать различные программы обновления "
            "для разных модулей.");
  // The numbered steps 1) .. 9) appear in order, each at the start of a line.
  int step = 1;
  // A line counts only when it starts with the next awaited digit and ")". A "3)" seen before "2)"
  // is skipped, so step reaches 10 only if steps 1 to 9 come in order.
  for (const std::string& line : host.log)
    if (line.size() > 1 && line[0] == '0' + step && line[1] == ')') ++step;
  EXPECT_EQ(step, 10);
}

TEST_F(DriverHelp, TwiceShowsTheLinesOnceAndTouchesNoProgrammer) {
  tvn::SpeedButton20Click(s);
  tvn::SpeedButton20Click(s);
  // The second click must not append: the log equals the help text once, checked by its size and
  // then line by line.
  ASSERT_EQ(host.log.size(), tvn::DriverHelpText().size());
  for (std::size_t i = 0; i < host.log.size(); ++i)
    EXPECT_EQ(host.log[i], tvn::DriverHelpText()[i]) << "line " << i + 1;
  // Neither the port nor the FTDI library was called, no lock is left behind and the cursor is not
  // busy.
  EXPECT_EQ(port.uses, 0);
  EXPECT_EQ(d2xx.uses, 0);
  EXPECT_TRUE(host.locks.empty());
  EXPECT_FALSE(host.busyCursor);
}

}  // namespace

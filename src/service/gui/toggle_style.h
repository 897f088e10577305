// The debug window's kept toggles (line states, the Zad latch, the running
// test): a pressed toggle is drawn dark green with white bold text, so on and
// off differ at a glance and not only by a shade of the frame.
#pragma once

class QAbstractButton;

namespace tvn {

void ApplyToggleStyle(QAbstractButton* toggle);

}  // namespace tvn

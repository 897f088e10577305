// The main window's indicator check boxes (chip "252"/"2520", programmer
// "LPT"/"USB") stay disabled, since only detection sets them, but must read at a
// glance: black text instead of the pale grey of a disabled control, and a
// checked box filled green with its caption in bold.
#pragma once

class QCheckBox;

namespace tvn {

void ApplyIndicatorStyle(QCheckBox* indicator);

}  // namespace tvn

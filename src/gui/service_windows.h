// The configuration window and the parameters window of the full layout, and
// their wiring to the main window's "Конфигурация" and "Параметры" buttons.
#pragma once

namespace tvn {

class Param;
class TFormConfig;
class TForm_Param;
class TProg12;

// Creates both windows as children of the main window (they live as long as it
// does) and connects the two buttons. Called once, from the main window's
// constructor.
void AttachServiceWindows(TProg12& main);

// The windows attached to a main window, for tests and screenshots.
TFormConfig* FormConfigOf(TProg12& main);
TForm_Param* FormParamOf(TProg12& main);
Param* ParamOf(TProg12& main);

}  // namespace tvn

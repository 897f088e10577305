// The operator's update and the operations it is made of.
#pragma once

#include "station/journal_operation.h"
#include "station/prepared_image.h"
#include "icsp/session.h"

namespace tvn {

// " Запись "Обновления"": hourglass, clear the log, run the automatic sequence.
// Returns true only when the run ended with the success line. A start while
// another operation runs is refused and returns false.
bool SpeedButton4Click(Session& s);
// The automatic programming sequence: detect, load, erase, configure, program,
// read back, compare, protect.
bool Avtom_Prog_PClick(Session& s);
// Erase the whole chip, protection included.
void SpeedButton12Click(Session& s);

// The same update with images loaded beforehand (null entries load the built-in
// image as usual) and, when facts is given, the image, steps and first error line
// noted for the journal. An image for the other chip model is refused before the
// chip is touched.
bool SpeedButton4Click(Session& s, const UpdateImages& images, OperationFacts* facts);
bool Avtom_Prog_PClick(Session& s, const UpdateImages& images, OperationFacts* facts);

// Step names of the update in the journal.
inline constexpr char kStepDetect[] = "определение микросхемы";
inline constexpr char kStepLoad[] = "загрузка образа";
inline constexpr char kStepErase[] = "очистка";
inline constexpr char kStepConfig[] = "конфигурация";
inline constexpr char kStepProgram[] = "программирование";
inline constexpr char kStepCompare[] = "чтение и сравнение";
inline constexpr char kStepProtect[] = "защита";

}  // namespace tvn

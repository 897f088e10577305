// The last line of the operator's update, as the window and the tool print it:
// the success line is the only thing that may let the next module be plugged in.
#pragma once

namespace tvn::test {

inline constexpr char kOk[] = "Программирование - OK. Можно подключать следующий модуль.";
inline constexpr char kFailed[] = "Ошибка при программирвании.";

}  // namespace tvn::test

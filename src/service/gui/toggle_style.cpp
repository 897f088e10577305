/*
 * Gives a kept toggle its own style sheet: checked or pressed draws it dark green with bold white
 * text, and disabled greys the text. Only QPushButton selectors are named.
 */
#include "service/gui/toggle_style.h"

#include <QAbstractButton>

namespace tvn {

void ApplyToggleStyle(QAbstractButton* toggle) {
  toggle->setStyleSheet(QStringLiteral(
      "QPushButton { color: #000000; background: #e6e6e6; border: 1px solid #7a7a7a; border-radius: 2px; }"
      "QPushButton:hover { background: #f0f0f0; }"
      "QPushButton:checked, QPushButton:pressed { color: #ffffff; background: #1b6e2c;"
      " border: 2px solid #0a3d14; font-weight: bold; }"
      "QPushButton:disabled { color: #8a8a8a; }"));
}

}  // namespace tvn

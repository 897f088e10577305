/*
 * Sets a style sheet on an indicator check box: black caption even when disabled, and a green box
 * with a bold green caption when checked.
 */
#include "gui/indicator_style.h"

#include <QCheckBox>

namespace tvn {

void ApplyIndicatorStyle(QCheckBox* indicator) {
  // The checked rules name the checked state, disabled or not, so they override the plain rules
  // for a checked box.
  indicator->setStyleSheet(QStringLiteral(
      "QCheckBox, QCheckBox:disabled { color: #000000; }"
      "QCheckBox:checked, QCheckBox:checked:disabled { color: #0b6b1e; font-weight: bold; }"
      "QCheckBox::indicator { width: 11px; height: 11px; border: 2px solid #303030; background: #ffffff; }"
      "QCheckBox::indicator:checked { border: 2px solid #0b6b1e; background: #16a336; }"));
}

}  // namespace tvn

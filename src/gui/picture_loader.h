// The windows' pictures: JPEG files built into the program, decoded by our own
// libjpeg decoder.
#pragma once

#include <QPixmap>
#include <QString>

#include "base/selection.h"

namespace tvn {

// Decodes a built-in JPEG (":/pictures/..."). A missing or damaged picture gives
// an empty pixmap, and the window simply shows no picture there.
QPixmap LoadPicture(const QString& resource);

// The main window's chip picture for what detection found: marked PIC18F2520
// or PIC18F252, unmarked while no chip was found.
QString ChipPictureName(const Selection& sel);
QPixmap ChipPicture(const Selection& sel);

// Turns JPEG bytes into a pixmap; empty when they do not decode.
QPixmap PixmapFromJpeg(const QByteArray& jpeg);

}  // namespace tvn

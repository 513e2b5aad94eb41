// The picture of an exported idea: the tiles of the MIDI export dialog and the image under a drag.
#pragma once

#include <QPixmap>

// width x width/2, drawn by the program.
QPixmap exportPicture(int width);

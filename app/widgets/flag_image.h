#pragma once
// Country flags that always draw: the colour emoji font's flag when it has one
// for the code, else the two-letter code in a small badge, never a box.
#include <QPixmap>
#include <QSize>
#include <QString>

namespace flags {

// Two regional indicator symbols for a two-letter code (any case), or an empty
// text when the code is not two letters A to Z.
QString regionalIndicators(const QString &code);

// True when the colour emoji font is installed; checked once, with one line
// in the log when it is missing.
bool emojiFontAvailable();

// True when the emoji font draws the code's flag as one picture.
bool hasEmojiFlag(const QString &code);

// The flag, or the upper-cased code in a grey badge, in a size-sized picture.
QPixmap flagPixmap(const QString &code, const QSize &size);

} // namespace flags

#pragma once
// A standard QR code (automatic version, error correction L) as an image of
// about the requested size; a null image when the text cannot be encoded.
#include <QImage>
#include <QString>

namespace tools {

QImage qrCodeImage(const QString &text, int size);
// The module matrix (true = dark) of the code, empty when it cannot be encoded.
QList<QList<bool>> qrCodeModules(const QString &text);

} // namespace tools

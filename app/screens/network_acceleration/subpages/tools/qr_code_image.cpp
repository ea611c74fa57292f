#include "screens/network_acceleration/subpages/tools/qr_code_image.h"

#include <QPainter>
#include <qrencode.h>

namespace tools {

QList<QList<bool>> qrCodeModules(const QString &text)
{
    QList<QList<bool>> modules;
    const QByteArray data = text.toUtf8();
    QRcode *code = QRcode_encodeString(data.constData(), 0, QR_ECLEVEL_L, QR_MODE_8, 1);
    if (!code)
        return modules;
    for (int y = 0; y < code->width; ++y) {
        QList<bool> row;
        for (int x = 0; x < code->width; ++x)
            row.append(code->data[y * code->width + x] & 1);
        modules.append(row);
    }
    QRcode_free(code);
    return modules;
}

QImage qrCodeImage(const QString &text, int size)
{
    const QList<QList<bool>> modules = qrCodeModules(text);
    if (modules.isEmpty())
        return {};
    const int count = int(modules.size()) + 8;  // 4 modules of quiet zone each side
    const int scale = qMax(1, size / count);
    QImage image(count * scale, count * scale, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    for (int y = 0; y < modules.size(); ++y)
        for (int x = 0; x < modules.size(); ++x)
            if (modules[y][x])
                painter.fillRect((x + 4) * scale, (y + 4) * scale, scale, scale, Qt::black);
    return image;
}

} // namespace tools

#include "widgets/flag_image.h"
#include "utils/log_categories.h"

#include <QDebug>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHash>
#include <QPainter>
#include <QTextLayout>

namespace flags {
namespace {

const QString kEmojiFamily = QStringLiteral("Noto Color Emoji");

QFont emojiFont(int pixelSize)
{
    QFont font(kEmojiFamily);
    font.setPixelSize(pixelSize);
    font.setStyleStrategy(QFont::NoFontMerging);
    return font;
}

void drawBadge(QPainter &painter, const QRectF &box, const QString &code)
{
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x75, 0x75, 0x75));
    painter.drawRoundedRect(box, 3, 3);
    QFont font;
    font.setBold(true);
    font.setPixelSize(qMax(8, int(box.height() * 0.5)));
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(box, Qt::AlignCenter, code.isEmpty() ? QStringLiteral("?") : code.toUpper().left(2));
}

} // namespace

QString regionalIndicators(const QString &code)
{
    if (code.size() != 2)
        return QString();
    QString out;
    for (const QChar c : code.toUpper()) {
        if (c < QLatin1Char('A') || c > QLatin1Char('Z'))
            return QString();
        const char32_t symbol = char32_t(c.unicode()) - 'A' + 0x1F1E6;
        out += QString::fromUcs4(&symbol, 1);
    }
    return out;
}

bool emojiFontAvailable()
{
    static const bool available = [] {
        const bool found = QFontDatabase::families().contains(kEmojiFamily);
        if (!found)
            qCWarning(lcUiIcons).noquote() << "no colour emoji font (install fonts-noto-color-emoji); flags show their codes";
        return found;
    }();
    return available;
}

bool hasEmojiFlag(const QString &code)
{
    static QHash<QString, bool> known;
    const QString key = code.toUpper();
    const auto found = known.constFind(key);
    if (found != known.cend())
        return *found;
    bool drawn = false;
    const QString text = regionalIndicators(key);
    if (!text.isEmpty() && emojiFontAvailable()) {
        // A known flag shapes into one glyph; an unknown pair stays two letters
        // in boxes.
        QTextLayout layout(text, emojiFont(24));
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        const QList<QGlyphRun> runs = layout.glyphRuns();
        drawn = runs.size() == 1 && runs.first().glyphIndexes().size() == 1 && runs.first().glyphIndexes().first() != 0;
    }
    known.insert(key, drawn);
    return drawn;
}

QPixmap flagPixmap(const QString &code, const QSize &size)
{
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    QPixmap out(size * ratio);
    out.setDevicePixelRatio(ratio);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF box(QPointF(0, 0), QSizeF(size));
    if (!hasEmojiFlag(code)) {
        drawBadge(painter, box.adjusted(1, size.height() * 0.1, -1, -size.height() * 0.1), code);
        return out;
    }
    painter.setFont(emojiFont(qMin(size.height(), size.width() * 3 / 4)));
    painter.drawText(box, Qt::AlignCenter, regionalIndicators(code));
    return out;
}

} // namespace flags

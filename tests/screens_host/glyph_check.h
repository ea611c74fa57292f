#pragma once
// Finds what a screen would draw wrong: a character of a text or icon string
// that the widget's own font lacks (a box on a desktop whose fallback fonts
// lack it too), a text character standing for an icon, and a one-line label or
// tab name cut short where the screen does not cut it with an ellipsis.
#include "widgets/stacked_tab_widget.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QRawFont>
#include <QTabBar>
#include <QTextDocument>
#include <QWidget>

namespace glyphs {

// Characters that draw nothing of their own: spaces, line breaks, joiners and
// variation selectors.
inline bool drawsNothing(char32_t c)
{
    return QChar::isSpace(c) || QChar::category(c) == QChar::Other_Control || QChar::category(c) == QChar::Other_Format
        || (c >= 0xFE00 && c <= 0xFE0F);
}

// Letters, digits, marks and punctuation of other scripts (Chinese names, say)
// come from the system's fallback fonts, as every desktop draws them; symbols
// must be in the chosen font itself.
inline bool fallbackAllowed(char32_t c)
{
    switch (QChar::category(c)) {
    case QChar::Symbol_Math:
    case QChar::Symbol_Currency:
    case QChar::Symbol_Modifier:
    case QChar::Symbol_Other:
    case QChar::Other_PrivateUse:
    case QChar::Other_NotAssigned:
    case QChar::Other_Surrogate:
        return false;
    default:
        return true;
    }
}

// The characters of text that the font lacks: a symbol its own face does not
// have, or any character that no installed font has.
inline QString missing(const QString &text, const QFont &font)
{
    const QFontMetrics metrics(font);
    const QRawFont chosen = QRawFont::fromFont(font);
    QString out;
    for (const char32_t c : text.toUcs4()) {
        if (drawsNothing(c))
            continue;
        if (!metrics.inFontUcs4(c) || (!fallbackAllowed(c) && !chosen.supportsCharacter(c)))
            out += QString::fromUcs4(&c, 1);
    }
    return out;
}

// Arrows, technical and geometric shapes, dingbats and emoji in a text stand
// for icons, which come from the icon font. The two arrows that the system's
// own texts hold ("Home ⇄ Tokyo 1", "TCP:80 → Proxy") are text.
inline QString iconCharacters(const QString &text)
{
    QString out;
    for (const char32_t c : text.toUcs4())
        if (((c >= 0x2190 && c <= 0x2BFF) || (c >= 0x1F000 && c <= 0x1FAFF)) && c != 0x2192 && c != 0x21C4)
            out += QString::fromUcs4(&c, 1);
    return out;
}

inline QString plain(const QLabel *label)
{
    if (label->textFormat() == Qt::PlainText || (label->textFormat() == Qt::AutoText && !Qt::mightBeRichText(label->text())))
        return label->text();
    QTextDocument doc;
    doc.setHtml(label->text());
    return doc.toPlainText();
}

inline QString where(const QWidget *widget)
{
    QString path;
    for (const QWidget *w = widget; w; w = w->parentWidget())
        path.prepend(QLatin1Char('/') + (w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName()));
    return path;
}

// One line per fault found in the visible widgets under root.
inline QStringList faults(QWidget *root)
{
    QStringList out;
    auto check = [&](const QWidget *w, const QString &what, const QString &text) {
        const QString lack = missing(text, w->font());
        if (!lack.isEmpty())
            out << QStringLiteral("%1 %2 \"%3\": its font (%4) lacks \"%5\"")
                       .arg(where(w), what, text, QRawFont::fromFont(w->font()).familyName(), lack);
        const QString glyphs = iconCharacters(text);
        if (!glyphs.isEmpty())
            out << QStringLiteral("%1 %2 \"%3\": \"%4\" stands for an icon").arg(where(w), what, text, glyphs);
    };
    QList<QWidget *> widgets = root->findChildren<QWidget *>();
    widgets.prepend(root);
    for (QWidget *w : widgets) {
        if (!w->isVisibleTo(root) && w != root)
            continue;
        check(w, QStringLiteral("tooltip"), w->toolTip());
        check(w, QStringLiteral("title"), w->windowTitle());
        if (auto *label = qobject_cast<QLabel *>(w)) {
            const QString text = plain(label);
            check(w, QStringLiteral("label"), text);
            // A one-line label wider than its box is cut; labels that may be
            // cut elide their text themselves, so what they hold fits.
            if (!label->wordWrap() && !text.contains(QLatin1Char('\n')) && label->isVisible() && label->width() > 0
                && label->pixmap().isNull()) {
                // A leading icon takes the indent before the text.
                const int need = QFontMetrics(label->font()).horizontalAdvance(text) + std::max(0, label->indent());
                if (need > label->contentsRect().width() + 1)
                    out << QStringLiteral("%1 label \"%2\" is cut: needs %3 px, has %4").arg(where(w), text).arg(need).arg(label->contentsRect().width());
            }
        } else if (auto *button = qobject_cast<QAbstractButton *>(w)) {
            check(w, QStringLiteral("button"), button->text());
        } else if (auto *edit = qobject_cast<QLineEdit *>(w)) {
            check(w, QStringLiteral("field"), edit->text());
            check(w, QStringLiteral("placeholder"), edit->placeholderText());
        } else if (auto *combo = qobject_cast<QComboBox *>(w)) {
            for (int i = 0; i < combo->count(); ++i)
                check(w, QStringLiteral("item"), combo->itemText(i));
        } else if (auto *tabs = qobject_cast<QTabBar *>(w)) {
            auto *stacked = qobject_cast<StackedTabBar *>(tabs);
            for (int i = 0; i < tabs->count(); ++i) {
                check(w, QStringLiteral("tab"), tabs->tabText(i));
                const QString text = tabs->tabText(i);
                bool cut = false;
                if (stacked)
                    cut = stacked->labelLines(i).join(QLatin1Char(' ')).simplified() != text.simplified();
                else if (!text.contains(QLatin1Char('\n')))
                    cut = QFontMetrics(tabs->font()).horizontalAdvance(text) > tabs->tabRect(i).width();
                if (cut)
                    out << QStringLiteral("%1 tab \"%2\" is cut").arg(where(w), text);
            }
        }
    }
    return out;
}

} // namespace glyphs

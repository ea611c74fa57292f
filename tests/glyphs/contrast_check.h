#pragma once
// Finds text a user cannot read: every shown text of a window (labels, button
// and check box texts, tab names, field and text box texts, placeholders)
// against what is really painted behind it, at least 4.5:1 (WCAG AA).
//
// The background comes from the window's own rendering, not from walking up
// palettes and style sheets: a style sheet on a parent, a painted card, a
// barrier's tint and autoFillBackground all land in the pixels alike. Behind
// a text, the colour painted most often in its box is the background (the
// glyphs cover far less of a box than the ground does; a text drawn in the
// ground's own colour still shows as 1:1). The text colour is the one the
// widget draws with: its palette, which a style sheet's "color" sets when the
// widget is polished, or the colour of a rich text's own fragments.
//
// Disabled widgets are left out, as WCAG exempts inactive controls; a field's
// placeholder is text a user must read and is checked.
#include "engine/theme.h"
#include "widgets/painted_widgets.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QToolButton>
#include <QWidget>

namespace contrast {

inline constexpr double kMinimum = 4.5;

inline double ratio(const QColor &a, const QColor &b) { return engine::contrastRatio(a, b); }

// A colour with alpha as it lands on ground.
inline QColor over(const QColor &ink, const QColor &ground)
{
    const double a = ink.alphaF();
    return QColor::fromRgbF(float(ink.redF() * a + ground.redF() * (1 - a)), float(ink.greenF() * a + ground.greenF() * (1 - a)),
                            float(ink.blueF() * a + ground.blueF() * (1 - a)));
}

// The colour painted most often inside box of image. Colours are counted in
// steps of 8 per channel, so that a gradient's rows count as one ground and not
// as many colours that a one-colour border outnumbers; the answer is the mean
// of the winning step. A frame's edge stays out: two pixels of each side.
inline QColor ground(const QImage &image, const QRect &box)
{
    struct Step {
        int count = 0;
        qint64 r = 0, g = 0, b = 0;
    };
    QHash<QRgb, Step> steps;
    QRect inside = box & image.rect();
    if (inside.width() > 8 && inside.height() > 8)
        inside.adjust(2, 2, -2, -2);
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QRgb c = line[x];
            Step &step = steps[c & 0xF8F8F8u];
            ++step.count;
            step.r += qRed(c);
            step.g += qGreen(c);
            step.b += qBlue(c);
        }
    }
    Step best;
    for (const Step &step : std::as_const(steps))
        if (step.count > best.count)
            best = step;
    if (best.count == 0)
        return QColor();
    return QColor(int(best.r / best.count), int(best.g / best.count), int(best.b / best.count));
}

struct Text {
    QString text;
    QRect box;             // in the widget's coordinates
    QList<QColor> colours; // every colour its characters are drawn in
};

inline QString where(const QWidget *widget)
{
    QString path;
    for (const QWidget *w = widget; w; w = w->parentWidget())
        path.prepend(QLatin1Char('/') + (w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName()));
    return path;
}

// The colours of a label's text: its own colour, and those its rich text sets.
inline QList<QColor> labelColours(const QLabel *label, const QColor &own)
{
    QList<QColor> out{own};
    const bool rich = label->textFormat() == Qt::RichText || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
    if (!rich)
        return out;
    QTextDocument doc;
    doc.setHtml(label->text());
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (format.foreground().style() != Qt::NoBrush && !it.fragment().text().trimmed().isEmpty())
                out << format.foreground().color();
        }
    return out;
}

// What w shows as text, with the colours it draws them in; empty when it shows
// none or draws itself in a way this does not know.
inline QList<Text> textsOf(const QWidget *w)
{
    const QPalette &p = w->palette();
    auto colour = [&](QPalette::ColorRole role) { return p.color(QPalette::Active, role); };
    if (auto *badge = dynamic_cast<const BadgeLabel *>(w)) {
        if (badge->text().isEmpty() || !badge->pixmap().isNull())
            return {};
        return {{badge->text(), badge->rect(), {badge->textColour().isValid() ? badge->textColour() : colour(QPalette::WindowText)}}};
    }
    if (auto *label = qobject_cast<const QLabel *>(w)) {
        if (label->text().trimmed().isEmpty() || !label->pixmap().isNull())
            return {};
        return {{label->text(), label->contentsRect(), labelColours(label, colour(label->foregroundRole()))}};
    }
    if (auto *flat = dynamic_cast<const FlatTextButton *>(w)) {
        if (flat->text().trimmed().isEmpty())
            return {};
        const QColor primary = flat->isChecked() ? engine::AppTheme::current().primary : QColor();
        return {{flat->text(), flat->rect(), {primary.isValid() ? primary : colour(QPalette::ButtonText)}}};
    }
    if (auto *button = qobject_cast<const QAbstractButton *>(w)) {
        // Buttons of the app that paint themselves draw no text of their own (switches) or are the ones above.
        const QByteArray kind = w->metaObject()->className();
        const bool checkable = kind == "QCheckBox" || kind == "QRadioButton";
        if ((!checkable && kind != "QPushButton" && kind != "QToolButton") || button->text().trimmed().isEmpty())
            return {};
        if (auto *tool = qobject_cast<const QToolButton *>(w); tool && tool->toolButtonStyle() == Qt::ToolButtonIconOnly && !tool->icon().isNull())
            return {};
        return {{button->text(), button->rect(), {colour(checkable ? QPalette::WindowText : QPalette::ButtonText)}}};
    }
    if (auto *edit = qobject_cast<const QLineEdit *>(w)) {
        if (!edit->text().isEmpty())
            return edit->echoMode() == QLineEdit::Normal ? QList<Text>{{edit->text(), edit->rect(), {colour(QPalette::Text)}}} : QList<Text>{};
        if (edit->placeholderText().isEmpty())
            return {};
        return {{edit->placeholderText(), edit->rect(), {colour(QPalette::PlaceholderText)}}};
    }
    if (auto *plain = qobject_cast<const QPlainTextEdit *>(w)) {
        if (!plain->toPlainText().trimmed().isEmpty())
            return {{plain->toPlainText(), plain->rect(), {colour(QPalette::Text)}}};
        if (plain->placeholderText().isEmpty())
            return {};
        return {{plain->placeholderText(), plain->rect(), {colour(QPalette::PlaceholderText)}}};
    }
    if (auto *combo = qobject_cast<const QComboBox *>(w)) {
        if (combo->currentText().trimmed().isEmpty() || combo->isEditable())
            return {};
        return {{combo->currentText(), combo->rect(), {colour(QPalette::ButtonText)}}};
    }
    if (auto *tabs = qobject_cast<const QTabBar *>(w)) {
        QList<Text> out;
        for (int i = 0; i < tabs->count(); ++i) {
            if (tabs->tabText(i).trimmed().isEmpty() || !tabs->isTabVisible(i))
                continue;
            const QColor own = tabs->tabTextColor(i);
            out.append({tabs->tabText(i), tabs->tabRect(i), {own.isValid() ? own : colour(QPalette::WindowText)}});
        }
        return out;
    }
    return {};
}

// True when what the window shows at point (window coordinates) belongs to w:
// w itself, a widget inside it, or a parent that lets the point through.
inline bool showsAt(QWidget *window, const QWidget *w, QPoint point)
{
    QWidget *top = window->childAt(point);
    if (!top)
        top = window;
    return top == w || w->isAncestorOf(top) || top->isAncestorOf(w);
}

// One line per text under 4.5:1 among the enabled, visible and unobscured
// widgets of window.
inline QStringList faults(QWidget *window, double minimum = kMinimum)
{
    QStringList out;
    const QImage image = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const qreal scale = image.devicePixelRatio();
    QList<QWidget *> widgets = window->findChildren<QWidget *>();
    for (QWidget *w : widgets) {
        if (!w->isVisible() || !w->isEnabled() || w->width() <= 0 || w->height() <= 0)
            continue;
        const QRect shown = w->visibleRegion().boundingRect();
        if (shown.isEmpty())
            continue;
        for (const Text &text : textsOf(w)) {
            const QRect box = text.box & shown;
            // A box scrolled nearly out of sight shows no whole line of its text, and its sliver no ground.
            if (box.width() < 2 || box.height() < std::min(text.box.height(), w->fontMetrics().height())
                || !showsAt(window, w, w->mapTo(window, box.center())))
                continue;
            const QRect inWindow(w->mapTo(window, box.topLeft()), box.size());
            const QRect pixels(QPoint(int(inWindow.left() * scale), int(inWindow.top() * scale)), inWindow.size() * scale);
            const QColor back = ground(image, pixels);
            if (!back.isValid())
                continue;
            for (const QColor &ink : text.colours) {
                const QColor drawn = over(ink, back);
                const double r = ratio(drawn, back);
                if (r + 1e-9 < minimum) {
                    out << QStringLiteral("%1 \"%2\": %3 on %4 is %5:1")
                               .arg(where(w), text.text.left(60), drawn.name(), back.name())
                               .arg(r, 0, 'f', 2);
                    break;
                }
            }
        }
    }
    return out;
}

} // namespace contrast

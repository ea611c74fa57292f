#include "widgets/card_style.h"

#include "engine/theme.h"
#include "widgets/icons.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>

namespace {

// The dialog w is in: the card on its barrier.
const QWidget *dialogOf(const QWidget *w)
{
    for (; w && w->parentWidget(); w = w->parentWidget())
        if (w->parentWidget()->objectName() == QLatin1String("dialogBarrier"))
            return w;
    return nullptr;
}

// In a dialog, Enter presses the button that has the focus rather than the default one.
bool anotherButtonTakesEnter(const QPushButton *button)
{
    const QWidget *focus = QApplication::focusWidget();
    if (!focus || focus == button
        || !(qobject_cast<const QPushButton *>(focus) || qobject_cast<const QToolButton *>(focus)
             || qobject_cast<const QRadioButton *>(focus)))
        return false;
    const QWidget *dialog = dialogOf(button);
    return dialog && dialog == dialogOf(focus);
}

} // namespace

namespace CardStyle {

QColor onSurface(const QColor &colour) { return engine::legibleOn(colour, engine::AppTheme::current().surface); }

QColor grey() { return onSurface(QColor(0x80, 0x80, 0x80)); }

QColor withOpacity(QColor colour, double opacity)
{
    colour.setAlphaF(float(opacity));
    return colour;
}

QString cardFrameStyle(const QString &selector, int radius, const QString &border)
{
    return QStringLiteral("%1 { border: 1px solid %2; border-radius: %3px; }").arg(selector, border).arg(radius);
}

QString noticeFrameStyle(const QString &selector, const QColor &colour)
{
    return cardFrameStyle(selector, 8, colour.name()) + QStringLiteral(" QLabel { color: %1; }").arg(colour.name());
}

QFrame *card(QWidget *parent, const QString &name, int radius, const QString &border)
{
    auto *frame = new QFrame(parent);
    frame->setObjectName(name);
    frame->setStyleSheet(cardFrameStyle(QStringLiteral("QFrame#") + name, radius, border));
    return frame;
}

QFrame *divider(QWidget *parent, const QString &colour, int indent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setContentsMargins(indent, 0, 0, 0);
    line->setStyleSheet(QStringLiteral("color: %1;").arg(colour));
    return line;
}

QString primaryButtonStyle()
{
    const engine::Theme &theme = engine::AppTheme::current();
    // The focus ring is the text colour inside the border, so it reads on any primary colour.
    return QStringLiteral("QPushButton { background: %1; color: %2; border: 2px solid %1; border-radius: 6px; padding: 4px 14px; }"
                          "QPushButton:focus { border-color: %2; }")
        .arg(theme.primary.name(), theme.onPrimary.name());
}

QString destructiveButtonStyle()
{
    const QString ink = onSurface(alertColour()).name();
    return QStringLiteral("QPushButton { background: transparent; color: %1; border: 1px solid %1; border-radius: 6px;"
                          " padding: 4px 14px; }")
        .arg(ink);
}

QString linkFocusStyle()
{
    // A transparent border when unfocused, so the ring takes no room of its own.
    return QStringLiteral("QPushButton { border: 2px solid transparent; border-radius: 4px; padding: 2px 6px; }"
                          "QPushButton:focus { border-color: %1; }")
        .arg(onSurface(engine::AppTheme::current().primary).name());
}

void followTheme(QWidget *widget, std::function<QString()> style)
{
    widget->setStyleSheet(style());
    QObject::connect(&engine::AppTheme::instance(), &engine::AppTheme::themeChanged, widget,
                     [widget, style = std::move(style)] { widget->setStyleSheet(style()); });
}

void mainAction(QPushButton *button, std::function<QString()> filledStyle)
{
    if (!filledStyle)
        filledStyle = primaryButtonStyle;
    button->setDefault(true);
    // The fill shows what Enter presses: while another button of the dialog has the
    // focus, Enter presses that one, and this one looks like any other button.
    const auto filled = [button] { return engine::AppTheme::current().primary.isValid() && !anotherButtonTakesEnter(button); };
    auto paint = [button, filled, filledStyle] {
        const engine::Theme &theme = engine::AppTheme::current();
        const bool fill = filled();
        button->setProperty("filledLook", fill);
        const QString icon = button->property("iconName").toString();
        if (!icon.isEmpty())
            icons::setIcon(button, icon, button->property("iconSide").toInt(), fill ? theme.onPrimary : QColor());
        return fill ? filledStyle() : QString();
    };
    followTheme(button, paint);
    QObject::connect(qApp, &QApplication::focusChanged, button, [button, filled, paint] {
        if (button->property("filledLook").toBool() != filled())
            button->setStyleSheet(paint());
    });
}

void destructiveAction(QPushButton *button) { followTheme(button, [] { return destructiveButtonStyle(); }); }

QFont monospace(QFont base)
{
    base.setFamily(QStringLiteral("monospace"));
    base.setStyleHint(QFont::Monospace);
    return base;
}

QLabel *sectionTitle(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    return label;
}

QProgressBar *spinner(const QString &name, int width, QWidget *parent)
{
    auto *bar = new QProgressBar(parent);
    bar->setObjectName(name);
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedWidth(width);
    return bar;
}

} // namespace CardStyle

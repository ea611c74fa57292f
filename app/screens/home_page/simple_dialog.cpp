#include "screens/home_page/simple_dialog.h"

#include "engine/dialogs.h"
#include "engine/theme.h"
#include "widgets/card_style.h"
#include "widgets/icons.h"
#include "widgets/dialog_close_button.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

QList<DialogButton> okButton(const QString &text) { return {DialogButton{text, true, true, true}}; }

QList<DialogButton> twoButtons(const QString &first, const QVariant &firstResult, const QString &second,
                               const QVariant &secondResult)
{
    return {DialogButton{first, firstResult, false, true}, DialogButton{second, secondResult, true}};
}

QList<DialogButton> destructiveButtons(const QString &cancel, const QVariant &cancelResult, const QString &action,
                                       const QVariant &actionResult)
{
    DialogButton keep{cancel, cancelResult, false, true};
    DialogButton act{action, actionResult, false, false, true};
    return {keep, act};
}

SimpleDialog::SimpleDialog(const QString &title, const QString &text, const QList<DialogButton> &buttons, int width,
                           QWidget *parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("simpleDialog"));
    const engine::Theme &theme = engine::AppTheme::current();
    // By class, not name: callers rename the card for their tests.
    setStyleSheet(QStringLiteral("SimpleDialog { background: %1; border-radius: 16px; }")
                      .arg(theme.surface.isValid() ? theme.surface.name() : QStringLiteral("#ffffff")));
    setFixedWidth(width);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(12);

    m_title = new QLabel(title, this);
    m_title->setTextFormat(Qt::PlainText); // texts may come from the backend
    m_title->setObjectName(QStringLiteral("simpleDialogTitle"));
    m_title->setWordWrap(true);
    QFont titleFont = m_title->font();
    titleFont.setBold(true);
    titleFont = engine::scaledFont(titleFont, 1.25);
    m_title->setFont(titleFont);
    m_title->setVisible(!title.isEmpty());
    layout->addWidget(m_title);

    m_text = new QLabel(text, this);
    m_text->setTextFormat(Qt::PlainText);
    m_text->setObjectName(QStringLiteral("simpleDialogText"));
    m_text->setWordWrap(true);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_text->setVisible(!text.isEmpty());
    layout->addWidget(m_text);

    m_body = new QVBoxLayout;
    m_body->setSpacing(8);
    layout->addLayout(m_body);

    auto *row = new QHBoxLayout;
    row->addStretch();
    int rowWidth = 0;
    // Enter does the primary action; in a question before a destructive one it keeps things as they are.
    const bool destructiveQuestion =
        std::any_of(buttons.cbegin(), buttons.cend(), [](const DialogButton &d) { return d.destructive; });
    for (const DialogButton &b : buttons) {
        auto *button = new QPushButton(b.text, this);
        button->setObjectName(QStringLiteral("simpleDialogButton"));
        button->setCursor(Qt::PointingHandCursor);
        if (b.cancel)
            engine::Dialogs::markCancel(button);
        if (b.destructive) {
            engine::Dialogs::markDestructive(button);
            CardStyle::destructiveAction(button);
        } else if (b.primary && !destructiveQuestion) {
            CardStyle::mainAction(button);
        } else if (b.cancel && destructiveQuestion) {
            CardStyle::mainAction(button); // keeps things as they are
        }
        const QVariant result = b.result;
        connect(button, &QPushButton::clicked, this, [this, result] { engine::Dialogs::close(this, result); });
        row->addWidget(button);
        m_buttons.append(button);
        button->ensurePolished(); // its style sheet's padding is in the width
        rowWidth += button->sizeHint().width() + (m_buttons.size() > 1 ? std::max(row->spacing(), 6) : 0);
    }
    // Labels too long for one row (a long choice, a longer language) go one
    // under another at the card's width rather than be cut.
    const QMargins margins = layout->contentsMargins();
    if (rowWidth > width - margins.left() - margins.right()) {
        delete row;
        auto *column = new QVBoxLayout;
        column->setSpacing(8);
        for (QPushButton *button : std::as_const(m_buttons))
            column->addWidget(button);
        layout->addLayout(column);
        return;
    }
    layout->addLayout(row);
}

QCoro::Task<QVariant> SimpleDialog::open(SimpleDialog *dialog, bool barrierDismissible, QVariant dismissResult)
{
    engine::DialogOptions options;
    options.barrierDismissible = barrierDismissible;
    options.dismissResult = dismissResult;
    co_return co_await engine::Dialogs::show(dialog, options);
}

QCoro::Task<QVariant> SimpleDialog::alert(QString title, QString text, QList<DialogButton> buttons,
                                          bool barrierDismissible, int width)
{
    co_return co_await open(new SimpleDialog(title, text, buttons, width), barrierDismissible);
}

QWidget *SimpleDialog::titleRow()
{
    if (m_header)
        return m_header;
    auto *layout = static_cast<QVBoxLayout *>(this->layout());
    layout->removeWidget(m_title);
    m_header = new QWidget(this);
    m_header->setObjectName(QStringLiteral("simpleDialogHeader"));
    auto *row = new QHBoxLayout(m_header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(m_title, 1);
    layout->insertWidget(0, m_header);
    return m_header;
}

QHBoxLayout *SimpleDialog::header() { return static_cast<QHBoxLayout *>(titleRow()->layout()); }

void SimpleDialog::addCloseButton(const QString &tooltip)
{
    if (findChild<QToolButton *>(QStringLiteral("simpleDialogClose")))
        return;
    header()->addWidget(dialogCloseButton(this, QStringLiteral("simpleDialogClose"), tooltip), 0, Qt::AlignTop);
}

void SimpleDialog::setTitleIcon(const QString &name, const QColor &colour)
{
    auto *icon = findChild<QLabel *>(QStringLiteral("simpleDialogTitleIcon"));
    if (!icon) {
        icon = new QLabel(this);
        icon->setObjectName(QStringLiteral("simpleDialogTitleIcon"));
        header()->insertWidget(0, icon, 0, Qt::AlignTop);
    }
    // The title's line height, so the icon stands level with its first line.
    const int side = QFontMetrics(m_title->font()).height();
    icons::setIcon(icon, name, side, colour);
}

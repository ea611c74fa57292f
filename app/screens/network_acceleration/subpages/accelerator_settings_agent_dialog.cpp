#include "screens/network_acceleration/subpages/accelerator_settings_agent_dialog.h"

#include "engine/app_host.h"
#include "engine/messages.h"
#include "engine/theme.h"
#include "engine/translations.h"
#include "screens/home_page/simple_dialog.h"
#include "screens/network_acceleration/subpages/accelerator_settings_model.h"
#include "widgets/icons.h"
#include "widgets/card_style.h"

#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace AcceleratorSettingsAgentDialog {

namespace {

using engine::t;

void copyCmd(const QString &command)
{
    QGuiApplication::clipboard()->setText(command);
    QWidget *toast = engine::Messages::showToast(t("agent_api.copy"), 1000, icons::messageIcon(QStringLiteral("check")));
    toast->setFixedWidth(200);
    if (QWidget *window = toast->parentWidget())
        toast->move((window->width() - 200) / 2, toast->y());
}

QWidget *_cmdCard(QWidget *parent, const QString &name, const QString &label, const QString &icon,
                  const QColor &iconColour, const QString &command, const QString &hint)
{
    QFrame *card = CardStyle::card(parent, name, 8);
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(12, 10, 12, 10);
    column->setSpacing(6);

    auto *labelRow = new QHBoxLayout;
    auto *iconLabel = new QLabel(card);
    icons::setIcon(iconLabel, icon, 18, iconColour);
    auto *title = new QLabel(label, card);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    labelRow->addWidget(iconLabel);
    labelRow->addWidget(title, 1);
    column->addLayout(labelRow);

    auto *commandRow = new QHBoxLayout;
    auto *text = new QLabel(command, card);
    text->setObjectName(QStringLiteral("agentCommand"));
    text->setTextFormat(Qt::PlainText);
    text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text->setWordWrap(true);
    auto *copy = new QToolButton(card);
    copy->setObjectName(QStringLiteral("agentCopy"));
    icons::setIcon(copy, QStringLiteral("content-copy"), 18);
    copy->setToolTip(t("agent_api.copy"));
    copy->setAutoRaise(true);
    copy->setCursor(Qt::PointingHandCursor);
    QObject::connect(copy, &QToolButton::clicked, card, [command] { copyCmd(command); });
    commandRow->addWidget(text, 1);
    commandRow->addWidget(copy);
    column->addLayout(commandRow);

    auto *hintLabel = new QLabel(hint, card);
    hintLabel->setWordWrap(true);
    QFont small = hintLabel->font();
    small = engine::scaledFont(small, 0.85);
    hintLabel->setFont(small);
    column->addWidget(hintLabel);
    return card;
}

} // namespace

SimpleDialog *show(qint64 validPort)
{
    const engine::Theme &theme = engine::AppTheme::current();
    auto *dialog = new SimpleDialog(t("agent_api.dialog_title"), QString(), okButton(t("common.actions.ok")), 468);
    dialog->setObjectName(QStringLiteral("agentApiDialog"));
    dialog->setTitleIcon(QStringLiteral("console"));
    QColor band = theme.primary;
    band.setAlpha(40);
    QWidget *header = dialog->titleRow();
    header->setAttribute(Qt::WA_StyledBackground);
    header->setStyleSheet(QStringLiteral("QWidget#simpleDialogHeader { background: %1; border-radius: 8px; }")
                              .arg(band.name(QColor::HexArgb)));
    header->layout()->setContentsMargins(8, 8, 8, 8);

    auto *scroll = new QScrollArea(dialog);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setFixedWidth(420);
    auto *content = new QWidget(scroll);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(_cmdCard(content, QStringLiteral("agentStartCard"), t("agent_api.start_label"), QStringLiteral("play"),
                               QColor(), AcceleratorSettings::agentApiCommand(validPort, true), t("agent_api.start_hint")));
    column->addWidget(_cmdCard(content, QStringLiteral("agentStopCard"), t("agent_api.stop_label"), QStringLiteral("stop"),
                               theme.error, AcceleratorSettings::agentApiCommand(validPort, false), t("agent_api.stop_hint")));
    scroll->setWidget(content);
    scroll->setMinimumHeight(std::min(content->sizeHint().height() + 4, 360));
    dialog->body()->addWidget(scroll);

    SimpleDialog::open(dialog, true);
    return dialog;
}

} // namespace AcceleratorSettingsAgentDialog

#include "screens/network_acceleration/subpages/control_panel_dialogs.h"

#include "engine/dialogs.h"
#include "engine/messages.h"
#include "engine/theme.h"
#include "engine/translations.h"
#include "screens/home_page/simple_dialog.h"
#include "screens/settings/settings_dialog.h"
#include "services/event_logging_service.h"
#include "widgets/card_style.h"

#include <QLabel>
#include <QPointer>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {

using engine::t;

constexpr int kReferralSettingsIndex = 1;
constexpr int kReconnectFailedMs = 6000;

SimpleDialog *buildProxyModeDialog(const QString &current)
{
    auto *dialog = new SimpleDialog(t("controlpanelpage_fix.Proxy_mode"), QString(), QList<DialogButton>{DialogButton{t("common.actions.cancel"), QVariant(), false, true}});
    dialog->setObjectName(QStringLiteral("proxyModeDialog"));
    const QList<std::tuple<QString, const char *, const char *>> modes = {
        {QStringLiteral("tun"), "controlpanelpage_fix.TunName", "controlpanelpage_fix.TunDescription"},
        {QStringLiteral("system"), "controlpanelpage_fix.SystemName", "controlpanelpage_fix.SystemDescription"},
        {QStringLiteral("tunfix"), "controlpanelpage_fix.TunfixName", "controlpanelpage_fix.TunfixDescription"},
    };
    for (const auto &[value, nameKey, descriptionKey] : modes) {
        auto *radio = new QRadioButton(t(nameKey), dialog);
        radio->setObjectName(QStringLiteral("proxyMode_") + value);
        radio->setChecked(value == current);
        dialog->body()->addWidget(radio);
        auto *description = new QLabel(t(descriptionKey), dialog);
        description->setWordWrap(true);
        description->setContentsMargins(24, 0, 0, 6);
        dialog->body()->addWidget(description);
        const QString chosen = value;
        const bool isCurrent = value == current;
        QObject::connect(radio, &QRadioButton::clicked, dialog, [dialog, radio, chosen, isCurrent] {
            if (isCurrent) {
                radio->setChecked(true); // the current mode is no choice: the dialog stays
                return;
            }
            engine::Dialogs::close(dialog, chosen);
        });
    }
    return dialog;
}

} // namespace

namespace ControlPanelDialogs {

QCoro::Task<QString> chooseProxyMode(QString current)
{
    const QVariant answer = co_await SimpleDialog::open(buildProxyModeDialog(current), true);
    co_return answer.toString();
}

QCoro::Task<> showStartFailed(QString text)
{
    auto *dialog = new SimpleDialog(t("common.tips"), QStringLiteral("Start failed: "), okButton(t("common.actions.ok")));
    dialog->setObjectName(QStringLiteral("startFailedDialog"));
    dialog->setTitleIcon(QStringLiteral("alert"), CardStyle::orangeColour());
    auto *detail = new QLabel(text, dialog);
    detail->setObjectName(QStringLiteral("startFailedText"));
    detail->setWordWrap(true);
    detail->setStyleSheet(QStringLiteral("color: %1;").arg(engine::AppTheme::current().primary.name()));
    dialog->body()->addWidget(detail);
    co_await SimpleDialog::open(dialog, false);
}

void showReconnectFailed(const QString &error)
{
    const QString key = QStringLiteral("controlpanelpage_fix.") + error;
    const QString known = engine::tr(key);
    const QString text = engine::tr(QStringLiteral("controlpanelpage_fix.reconnect_failed"),
                                    QVariantMap{{QStringLiteral("error"), known == key ? error : known}});
    QWidget *frame = engine::Messages::showBottomMessage(text, true, kReconnectFailedMs);
    // The error may come from outside: never read as markup.
    if (auto *label = frame->findChild<QLabel *>(QStringLiteral("bottomMessageText")))
        label->setTextFormat(Qt::PlainText);
}

QCoro::Task<> showFirstConnected(QString address)
{
    QString body = t("controlpanelpage_fix.first_connected_body");
    body.replace(QLatin1String("@0"), address);
    co_await SimpleDialog::alert(t("controlpanelpage_fix.first_connected_title"), body,
                                 okButton(t("common.actions.ok")));
}

QCoro::Task<> showReferralReward(QWidget *parent)
{
    QPointer<QWidget> self(parent);
    const QVariant answer = co_await SimpleDialog::alert(
        t("referral_page.reward_dialog_title"), t("referral_page.reward_dialog_body"),
        twoButtons(t("referral_page.reward_dialog_later"), false, t("referral_page.share"), true), true, 340);
    if (!answer.toBool())
        co_return;
    EventLoggingService::instance().logEvent(QStringLiteral("showReferral"));
    showSettingsDialog(self ? self.data() : nullptr, kReferralSettingsIndex);
}

} // namespace ControlPanelDialogs

#include "dialogs/browser_profile_dialog.h"

#include "engine/dialogs.h"
#include "engine/messages.h"
#include "engine/translations.h"
#include "screens/home_page/simple_dialog.h"
#include "utils/chromium_launch.h"
#include "utils/ip_util.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <QCoro/QCoroTimer>

#include <chrono>

QVariantMap BrowserProfileDialog::fallbackResult()
{
    QVariantMap result = ChromiumLaunch::_getLocaleFromFlag(QString());
    result.insert(QStringLiteral("country_code"), QString());
    return result;
}

InitProfileDialog::InitProfileDialog(int socksPort, QWidget *parent)
    : QWidget(parent)
    , m_socksPort(socksPort)
{
    setObjectName(QStringLiteral("initProfileDialog"));
    auto *layout = new QVBoxLayout(this);
    auto *title = new QLabel(engine::tr(QStringLiteral("chromium_launch.initializing")), this);
    title->setObjectName(QStringLiteral("initProfileTitle"));
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    title->setAlignment(Qt::AlignCenter);
    auto *spinner = new QProgressBar(this);
    spinner->setRange(0, 0); // busy indicator
    spinner->setTextVisible(false);
    m_statusText = new QLabel(engine::tr(QStringLiteral("chromium_launch.initializing")), this);
    m_statusText->setObjectName(QStringLiteral("initProfileStatus"));
    m_statusText->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
    layout->addWidget(spinner);
    layout->addWidget(m_statusText);
    setFixedSize(360, 160);
}

QString InitProfileDialog::statusText() const { return m_statusText->text(); }

QCoro::Task<void> InitProfileDialog::_fetchAndFinish()
{
    QPointer<InitProfileDialog> self(this);
    const int port = m_socksPort;
    QVariantMap result;
    try {
        const IpInfoResult info = co_await IpUtil::getIpInfo(port, nullptr, QString(), QStringLiteral("127.0.0.1"));
        const QString code = info.value(QStringLiteral("country_code")).toString().toUpper();
        result = ChromiumLaunch::_getLocaleFromFlag(code);
        co_await QCoro::sleepFor(std::chrono::milliseconds(600));
    } catch (const std::exception &) {
        result = BrowserProfileDialog::fallbackResult();
    }
    if (self)
        engine::Dialogs::close(self.data(), result);
}

QCoro::Task<QVariantMap> InitProfileDialog::run(int socksPort)
{
    auto *dialog = new InitProfileDialog(socksPort);
    engine::DialogOptions options;
    options.barrierDismissible = false;
    QCoro::Task<QVariant> shown = engine::Dialogs::show(dialog, options);
    dialog->_fetchAndFinish();
    const QVariant result = co_await shown;
    const QVariantMap map = result.toMap();
    co_return map.isEmpty() ? BrowserProfileDialog::fallbackResult() : map;
}

void BrowserProfileDialog::showChromeNotFound()
{
    auto *dialog = new SimpleDialog(engine::tr(QStringLiteral("chromium_launch.chrome_not_found")),
                                    engine::tr(QStringLiteral("chromium_launch.chrome_not_found_desc")),
                                    okButton(engine::tr(QStringLiteral("common.actions.ok"))));
    dialog->setObjectName(QStringLiteral("chromeNotFoundDialog"));
    dialog->titleLabel()->setObjectName(QStringLiteral("chromeNotFoundTitle"));
    dialog->textLabel()->setObjectName(QStringLiteral("chromeNotFoundText"));
    dialog->buttons().constFirst()->setObjectName(QStringLiteral("chromeNotFoundOk"));
    SimpleDialog::open(dialog);
}

void BrowserProfileDialog::showLaunchFailed(const QString &error)
{
    QString text = engine::tr(QStringLiteral("chromium_launch.launch_failed"));
    const auto at = text.indexOf(QLatin1String("%s"));
    if (at >= 0)
        text.replace(at, 2, error);
    // The launcher's failure keeps the short 2 s of the account and core messages.
    engine::Messages::showBottomMessage(text, true, 2000);
}

namespace {

bool screenShown(const QObject *screen)
{
    auto *widget = qobject_cast<const QWidget *>(screen);
    return widget && widget->isVisible();
}

} // namespace

BrowserPrompts BrowserProfileDialog::prompts()
{
    BrowserPrompts prompts;
    prompts.shown = screenShown;
    prompts.findLocale = InitProfileDialog::run;
    prompts.browserNotFound = showChromeNotFound;
    prompts.launchFailed = showLaunchFailed;
    return prompts;
}

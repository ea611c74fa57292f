#include "screens/network_acceleration/subpages/app_download_page.h"

#include "engine/dialogs.h"
#include "engine/messages.h"
#include "engine/theme.h"
#include "engine/translations.h"
#include "engine/url_launcher.h"
#include "screens/home_page/simple_dialog.h"
#include "screens/network_acceleration/subpages/tools/qr_code_image.h"
#include "screens/network_acceleration/subpages/tools/tool_frame.h"
#include "services/auth_service.h"
#include "services/event_logging_service.h"
#include "utils/log_categories.h"
#include "utils/settings.h"
#include "utils/server_core_manage.h"
#include "widgets/card_style.h"
#include "widgets/icons.h"
#include "widgets/markdown_content_widget.h"
#include "utils/outside_url.h"
#include "widgets/stacked_tab_widget.h"
#include "widgets/markdown_spinner.h"

#include <QClipboard>
#include <QDebug>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QStackedLayout>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <functional>

namespace {

using engine::t;
QString a(const char *key) { return t((QByteArray("network_acceleration.app_download.") + key).constData()); }

// Calls its handler with its width whenever it is resized, so a tab can switch
// between its narrow and wide arrangement.
class WidthWatcher : public QWidget {
public:
    using QWidget::QWidget;
    std::function<void(int)> onWidth;

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        if (onWidth)
            onWidth(event->size().width());
    }
};

QLabel *platformHeader(const QString &text, QWidget *parent)
{
    return tools::textLabel(text, 18, true, parent, QStringLiteral("platformHeader"));
}

// A scrolling tab page whose column starts with the platform header.
QVBoxLayout *scrollingTab(QWidget **page, const QString &header)
{
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget(scroll);
    auto *layout = new QVBoxLayout(content);
    layout->setAlignment(Qt::AlignTop);
    layout->addWidget(platformHeader(header, content));
    scroll->setWidget(content);
    *page = scroll;
    return layout;
}

// A tab that scrolls like the others and also follows its own width.
WidthWatcher *watchedScrollingTab(QVBoxLayout **layout, const QString &header, const QString &name)
{
    auto *page = new WidthWatcher;
    page->setObjectName(name);
    auto *outer = new QVBoxLayout(page);
    outer->setContentsMargins(0, 0, 0, 0);
    QWidget *scroll = nullptr;
    *layout = scrollingTab(&scroll, header);
    scroll->setParent(page);
    scroll->setObjectName(name + QStringLiteral("Scroll"));
    outer->addWidget(scroll);
    return page;
}

QLabel *qrLabel(const QString &text, int size, QWidget *parent, const QString &name)
{
    auto *label = new QLabel(parent);
    label->setObjectName(name);
    label->setAlignment(Qt::AlignCenter);
    const QImage image = tools::qrCodeImage(text, size);
    if (!image.isNull())
        label->setPixmap(QPixmap::fromImage(image).scaled(qMin(size, 180), qMin(size, 180), Qt::KeepAspectRatio));
    label->setStyleSheet(QStringLiteral("QLabel { background: #EEEEEE; border-radius: 8px; }"));
    return label;
}

MarkdownContentWidget *helpDocument(const QString &url, qint64 version, QWidget *parent, const QString &name)
{
    MarkdownContentWidget::Config config;
    config.documentUrl = url;
    config.failureText = engine::tr(QStringLiteral("markdown.text.load_failed"));
    config.cacheVersion = version;
    auto *doc = new MarkdownContentWidget(config, parent);
    doc->setObjectName(name);
    return doc;
}

} // namespace

AppDownloadPage::AppDownloadPage(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("AppDownloadPage"));
    m_stack = new QStackedLayout(this);
    auto *loading = new QWidget(this);
    (new QVBoxLayout(loading))->addWidget(new MarkdownSpinner(loading), 0, Qt::AlignCenter);
    m_stack->addWidget(loading);
    _initializeApp();
    // The iOS link carries the account's id and token: it goes with the session.
    connect(&AuthService::instance(), &AuthService::sessionChanged, this, [this] {
        if (_iosLink.isEmpty() || AuthService::instance().isAuthenticated())
            return;
        _iosLink.clear();
        _iosLinkController->clear();
        build();
    });
}

void AppDownloadPage::_initializeApp()
{
    _windowsDownUrl = Setting::windowsDownUrl.get();
    _androidDownUrl = Setting::androidDownUrl.get();
    _macosDownUrl = Setting::macosDownUrl.get();
    _linuxDownUrl = Setting::linuxDownUrl.get();
    const QString configBase = Setting::defaultConfigBaseUrl.get();
    _iosDownloadTxtLink = configBase + QStringLiteral("/kestro/help/iosxray.txt");
    _sorvikDownloadTxtLink = configBase + QStringLiteral("/kestro/help/sorvik.txt");
    _iosDownloadVersion = Setting::iosDownloadVersion.get();
    _sorvikDownloadVersion = Setting::sorvikDownloadVersion.get();
    qCInfo(lcUi).noquote() << QStringLiteral("_sorvikDownloadTxtLink: ") + _sorvikDownloadTxtLink;

    auto *page = new QWidget(this);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->addWidget(tools::textLabel(a("title"), 24, true, page, QStringLiteral("appDownloadTitle")));
    QLabel *subtitle = tools::textLabel(a("subtitle"), 16, false, page, QStringLiteral("appDownloadSubtitle"));
    subtitle->setStyleSheet(QStringLiteral("QLabel { color: %1; }").arg(engine::AppTheme::current().onSurfaceVariant.name()));
    layout->addWidget(subtitle);
    // Square tabs, the icon above a label of up to two lines.
    _tabController = new StackedTabWidget(72, 24, page);
    _tabController->setObjectName(QStringLiteral("appDownloadTabs"));
    layout->addWidget(_tabController, 1);
    _iosLinkController = new QLineEdit(page);
    _iosLinkController->setObjectName(QStringLiteral("iosLinkField"));
    _iosLinkController->setReadOnly(true);
    _iosLinkController->hide();
    _iosLinkController->clear();
    m_stack->addWidget(page);
    m_stack->setCurrentWidget(page);
    build();
}

void AppDownloadPage::build()
{
    const int current = _tabController->currentIndex();
    // The link field moves into the rebuilt iOS tab; keep it out of the pages being dropped.
    _iosLinkController->setParent(this);
    _iosLinkController->hide();
    while (_tabController->count() > 0) {
        QWidget *old = _tabController->widget(0);
        _tabController->removeTab(0);
        old->deleteLater();
    }
    const QColor iconColour = palette().color(QPalette::WindowText);
    auto add = [this, iconColour](QWidget *content, const QString &icon, const QString &label) {
        _tabController->addTab(content, icons::icon(icon, 24, iconColour), label);
    };
    if (_sorvikDownloadVersion > 0)
        add(_buildSorvikTab(), QStringLiteral("apps"), t("network_acceleration_fix.app_download.other_products"));
    add(_buildIOSTab(), QStringLiteral("apple"), a("tabs.ios"));
    add(_buildHarmonyOSTab(), QStringLiteral("cellphone"), QStringLiteral("Harmony"));
    add(_buildAndroidTab(), QStringLiteral("android"), a("tabs.android"));
    add(_buildMacOSTab(), QStringLiteral("laptop-mac"), a("tabs.macos"));
    add(_buildWindowsTab(), QStringLiteral("windows"), a("tabs.windows"));
    add(_buildLinuxTab(), QStringLiteral("console"), QStringLiteral("Linux"));
    add(_buildOtherDevicesTab(), QStringLiteral("cellphone-link"), a("tabs.other_devices"));
    if (current >= 0 && current < _tabController->count())
        _tabController->setCurrentIndex(current);
}

QWidget *AppDownloadPage::_buildSorvikTab()
{
    EventLoggingService::instance().logEvent(QStringLiteral("buildSorvikTab"));
    QWidget *page = nullptr;
    QVBoxLayout *layout = scrollingTab(&page, t("network_acceleration_fix.app_download.other_products"));
    QFrame *box = CardStyle::card(layout->parentWidget(), QStringLiteral("downloadCard"), 12);
    auto *inner = new QVBoxLayout(box);
    MarkdownContentWidget *doc = helpDocument(_sorvikDownloadTxtLink, _sorvikDownloadVersion, box, QStringLiteral("sorvikDocument"));
    doc->setMinimumHeight(400);
    inner->addWidget(doc);
    layout->addWidget(box);
    return page;
}

QWidget *AppDownloadPage::buildRightPanel(bool fixedHeight, QWidget *parent)
{
    auto *panel = new QWidget(parent);
    panel->setObjectName(QStringLiteral("iosLinkPanel"));
    panel->setFixedWidth(180);
    auto *layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    if (!_iosLink.isEmpty()) {
        QLabel *qr = qrLabel(_iosLink, 200, panel, QStringLiteral("iosQr"));
        qr->setFixedHeight(220);
        layout->addWidget(qr);
        auto *row = new QHBoxLayout;
        _iosLinkController->setParent(panel);
        _iosLinkController->setText(_iosLink);
        _iosLinkController->show();
        row->addWidget(_iosLinkController, 1);
        auto *copy = new QToolButton(panel);
        copy->setObjectName(QStringLiteral("iosLinkCopy"));
        icons::setIcon(copy, QStringLiteral("content-copy"), 18);
        const QString link = _iosLink;
        connect(copy, &QToolButton::clicked, panel, [link] { copyDownUrl(link); });
        row->addWidget(copy);
        layout->addLayout(row);
    }
    auto *view = new QPushButton(a("ios.view_button"), panel);
    icons::setIcon(view, QStringLiteral("eye"), 20);
    view->setObjectName(QStringLiteral("iosViewButton"));
    view->setFixedHeight(48);
    connect(view, &QPushButton::clicked, this, [this] { _onViewIosLink(); });
    layout->addWidget(view);
    if (fixedHeight)
        layout->addStretch(1);
    QLabel *warning = tools::textLabel(a("ios.binding_warning"), 12, false, panel, QStringLiteral("iosBindingWarning"));
    warning->setStyleSheet(QStringLiteral("QLabel { color: %1; }").arg(CardStyle::onSurface(QColor(0xE6, 0x4A, 0x19)).name()));
    layout->addWidget(warning);
    return panel;
}

QWidget *AppDownloadPage::_buildIOSTab()
{
    EventLoggingService::instance().logEvent(QStringLiteral("buildIOSTab"));
    QVBoxLayout *outer = nullptr;
    WidthWatcher *page = watchedScrollingTab(&outer, QStringLiteral("iOS/Apple TV"), QStringLiteral("iosTab"));
    // Wide, the card fills the tab's height and the document scrolls by itself.
    outer->setAlignment(Qt::Alignment());
    QWidget *content = outer->parentWidget();
    QFrame *box = CardStyle::card(content, QStringLiteral("iosCard"), 12);
    auto *boxLayout = new QBoxLayout(QBoxLayout::LeftToRight, box);
    MarkdownContentWidget *doc = helpDocument(_iosDownloadTxtLink, _iosDownloadVersion, box, QStringLiteral("iosDocument"));
    QWidget *panel = buildRightPanel(true, box);
    QFrame *divider = CardStyle::divider(box, CardStyle::kPaleGrey);
    divider->setObjectName(QStringLiteral("iosDivider"));
    divider->hide();
    boxLayout->addWidget(doc, 1);
    boxLayout->addSpacing(16);
    boxLayout->addWidget(panel);
    outer->addWidget(box, 1);
    // Narrow: one scrolling column of the link panel, a divider and the document.
    page->onWidth = [boxLayout, doc, panel, divider](int width) {
        const bool narrow = width < 500;
        const QBoxLayout::Direction direction = narrow ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight;
        if (boxLayout->direction() == direction)
            return;
        boxLayout->removeWidget(doc);
        boxLayout->removeWidget(panel);
        boxLayout->removeWidget(divider);
        while (QLayoutItem *item = boxLayout->takeAt(0))
            delete item;
        boxLayout->setDirection(direction);
        divider->setVisible(narrow);
        doc->setMinimumHeight(narrow ? 400 : 0);
        if (narrow) {
            boxLayout->addWidget(panel);
            boxLayout->addWidget(divider);
            boxLayout->addWidget(doc, 1);
        } else {
            boxLayout->addWidget(doc, 1);
            boxLayout->addSpacing(16);
            boxLayout->addWidget(panel);
        }
    };
    return page;
}

QWidget *AppDownloadPage::qrTab(const QString &header, bool harmony)
{
    QVBoxLayout *layout = nullptr;
    WidthWatcher *page = watchedScrollingTab(&layout, header, harmony ? QStringLiteral("harmonyTab") : QStringLiteral("androidTab"));
    QWidget *content = layout->parentWidget();
    QFrame *box = CardStyle::card(content, QStringLiteral("qrCard"), 12);
    auto *row = new QHBoxLayout(box);
    QLabel *qr = qrLabel(_androidDownUrl, 256, box, QStringLiteral("androidQr"));
    qr->setFixedSize(200, 200);
    row->addWidget(qr);
    auto *column = new QVBoxLayout;
    column->addWidget(tools::textLabel(a("android.scan_download"), 16, true, box));
    QLabel *direct = tools::textLabel(a("android.or_direct_download"), 14, false, box);
    direct->setStyleSheet(QStringLiteral("QLabel { color: %1; }").arg(CardStyle::grey().name()));
    column->addWidget(direct);
    column->addStretch(1);
    row->addLayout(column, 1);
    layout->addWidget(box);
    layout->addWidget(_buildDownloadCard(_androidDownUrl, a("download.app_name"), content));

    auto *notice = new QFrame(content);
    notice->setObjectName(QStringLiteral("platformNotice"));
    auto *noticeLayout = new QVBoxLayout(notice);
    if (harmony) {
        notice->setStyleSheet(QStringLiteral("QFrame#platformNotice { background: %1; border-radius: 8px; }")
                                  .arg(engine::AppTheme::current().tint(CardStyle::orangeColour()).name()));
        noticeLayout->addWidget(tools::textLabel(a("harmony.system_version_title"), 14, true, notice));
        noticeLayout->addWidget(tools::textLabel(a("harmony.version_4_5"), 13, false, notice));
        noticeLayout->addWidget(tools::textLabel(a("harmony.version_next"), 13, false, notice));
    } else {
        notice->setStyleSheet(QStringLiteral("QFrame#platformNotice { background: %1; border-radius: 8px; }")
                                  .arg(engine::AppTheme::current().tint(QColor(0x21, 0x96, 0xF3)).name()));
        noticeLayout->addWidget(tools::textLabel(a("android.install_notice"), 13, false, notice));
    }
    layout->addWidget(notice);
    // Wide: the notice closes the QR card's right-hand column; narrow: it follows the download card.
    page->onWidth = [column, layout, notice](int width) {
        const bool wide = width >= 600;
        const bool inColumn = column->indexOf(notice) >= 0;
        if (wide == inColumn)
            return;
        if (wide) {
            layout->removeWidget(notice);
            column->addWidget(notice);
        } else {
            column->removeWidget(notice);
            layout->addWidget(notice);
        }
    };
    return page;
}

QWidget *AppDownloadPage::_buildHarmonyOSTab()
{
    EventLoggingService::instance().logEvent(QStringLiteral("buildHarmonyOSTab"));
    return qrTab(a("tabs.harmony"), true);
}

QWidget *AppDownloadPage::_buildAndroidTab()
{
    EventLoggingService::instance().logEvent(QStringLiteral("buildAndroidTab"));
    return qrTab(a("tabs.android"), false);
}

QWidget *AppDownloadPage::desktopTab(const QString &header, const QString &instructionsKey, const QString &address)
{
    QWidget *page = nullptr;
    QVBoxLayout *layout = scrollingTab(&page, header);
    QWidget *content = layout->parentWidget();
    QFrame *box = CardStyle::card(content, QStringLiteral("instructionsCard"), 12);
    auto *inner = new QVBoxLayout(box);
    QLabel *text = tools::textLabel(engine::tr(instructionsKey), 14, false, box, QStringLiteral("instructionsText"));
    inner->addWidget(text);
    layout->addWidget(box);
    layout->addWidget(_buildDownloadCard(address, a("download.app_name"), content));
    return page;
}

QWidget *AppDownloadPage::_buildMacOSTab()
{
    EventLoggingService::instance().logEvent(QStringLiteral("buildMacTab"));
    return desktopTab(a("tabs.macos"), QStringLiteral("network_acceleration.app_download.macos.instructions"), _macosDownUrl);
}

QWidget *AppDownloadPage::_buildWindowsTab()
{
    EventLoggingService::instance().logEvent(QStringLiteral("buildWindowsTab"));
    return desktopTab(a("tabs.windows"), QStringLiteral("network_acceleration.app_download.windows.instructions"), _windowsDownUrl);
}

QWidget *AppDownloadPage::_buildLinuxTab()
{
    EventLoggingService::instance().logEvent(QStringLiteral("buildLinuxTab"));
    return desktopTab(a("tabs.linux"), QStringLiteral("network_acceleration.app_download.linux.instructions"), _linuxDownUrl);
}

QWidget *AppDownloadPage::_buildOtherDevicesTab()
{
    EventLoggingService::instance().logEvent(QStringLiteral("buildOtherDevicesTab"));
    QWidget *page = nullptr;
    QVBoxLayout *layout = scrollingTab(&page, a("tabs.other_devices"));
    QWidget *content = layout->parentWidget();
    QFrame *shared = CardStyle::card(content, QStringLiteral("sharedCard"), 12);
    auto *sharedLayout = new QVBoxLayout(shared);
    sharedLayout->addWidget(tools::textLabel(a("other_devices.use_with_shared"), 18, true, shared));
    sharedLayout->addWidget(tools::textLabel(a("other_devices.router_setup"), 14, false, shared));
    for (const char *step : {"other_devices.step1", "other_devices.step2", "other_devices.step3", "other_devices.step4"})
        sharedLayout->addWidget(tools::textLabel(a(step), 14, false, shared));
    layout->addWidget(shared);
    QFrame *types = CardStyle::card(content, QStringLiteral("deviceTypesCard"), 12);
    auto *typesLayout = new QVBoxLayout(types);
    typesLayout->addWidget(tools::textLabel(a("other_devices.supported_device_types"), 16, true, types));
    const std::pair<const char *, const char *> devices[] = {
        {"other_devices.playstation", "playstation"}, {"other_devices.xbox", "xbox"},
        {"other_devices.nintendo", "gamepad-variant"}, {"other_devices.smart_tv", "television"},
        {"other_devices.set_top_box", "satellite-variant"}};
    for (const auto &[key, icon] : devices) { // _buildDeviceTypeItem
        auto *item = new QHBoxLayout;
        auto *mark = new QLabel(types);
        icons::setIcon(mark, QString::fromLatin1(icon), 20);
        item->addWidget(mark);
        item->addWidget(tools::textLabel(a(key), 14, false, types, QStringLiteral("deviceTypeItem")), 1);
        typesLayout->addLayout(item);
    }
    layout->addWidget(types);
    return page;
}

QWidget *AppDownloadPage::_buildDownloadCard(const QString &address, const QString &title, QWidget *parent)
{
    QFrame *box = CardStyle::card(parent, QStringLiteral("downloadLinkCard"), 12);
    auto *row = new QHBoxLayout(box);
    auto *mark = new QLabel(box);
    icons::setIcon(mark, QStringLiteral("download"), 24);
    row->addWidget(mark);
    row->addWidget(tools::textLabel(title, 16, true, box, QStringLiteral("downloadCardTitle")), 1);
    auto *copy = new QPushButton(a("download.copy_link"), box);
    icons::setIcon(copy, QStringLiteral("content-copy"), 16);
    copy->setObjectName(QStringLiteral("downloadCopy"));
    auto *download = new QPushButton(a("download.download"), box);
    icons::setIcon(download, QStringLiteral("download"), 16);
    download->setObjectName(QStringLiteral("downloadOpen"));
    row->addWidget(copy);
    row->addWidget(download);
    connect(copy, &QPushButton::clicked, box, [address] {
        if (address.isEmpty())
            engine::Messages::showToast(a("download.link_unavailable"), 2000);
        else
            copyDownUrl(address);
    });
    connect(download, &QPushButton::clicked, box, [address, title] {
        if (address.isEmpty())
            engine::Messages::showToast(a("download.link_unavailable"), 2000);
        else
            _showDownloadDialog(title, address);
    });
    return box;
}

void AppDownloadPage::copyDownUrl(const QString &address)
{
    QGuiApplication::clipboard()->setText(address);
    engine::Messages::showToast(a("download.link_copied"), 2000);
}

QCoro::Task<> AppDownloadPage::openDownUrl(QString address)
{
    // Waited for: with xdg-open but no browser the desktop still answers the opener's start.
    const OutsideUrl::Result result = co_await OutsideUrl::openAndWait(address);
    if (result == OutsideUrl::Result::opened)
        engine::Messages::showToast(a("download.opening_page"), 2000);
    else if (result == OutsideUrl::Result::failed) // no browser, or none that took it
        engine::Messages::showBottomMessage(a("download.no_browser"), true);
}

QCoro::Task<> AppDownloadPage::_showDownloadDialog(QString title, QString address)
{
    const QList<DialogButton> buttons = twoButtons(a("download.cancel"), false, a("download.download_now"), true);
    auto *dialog = new SimpleDialog(a("download.title"), a("download.about_to_download").replace(QStringLiteral("{title}"), title),
                                    buttons);
    dialog->setObjectName(QStringLiteral("downloadDialog"));
    QLabel *note = tools::textLabel(a("download.new_window"), 12, false, dialog, QStringLiteral("downloadNewWindow"));
    note->setAlignment(Qt::AlignCenter);
    dialog->body()->addWidget(note);
    const QVariant answer = co_await SimpleDialog::open(dialog, true, false);
    if (answer.toBool())
        co_await openDownUrl(address);
}

QCoro::Task<bool> AppDownloadPage::_showTermsDialog()
{
    const QList<DialogButton> buttons = twoButtons(a("ios.terms_dialog.cancel"), false, a("ios.terms_dialog.agree"), true);
    auto *dialog = new SimpleDialog(a("ios.terms_dialog.title"), a("ios.terms_dialog.content"), buttons, 480);
    dialog->setObjectName(QStringLiteral("iosTermsDialog"));
    auto *warning = new QFrame(dialog);
    warning->setObjectName(QStringLiteral("iosTermsWarning"));
    warning->setStyleSheet(CardStyle::noticeFrameStyle(QStringLiteral("QFrame#iosTermsWarning"), tools::alertColour()));
    auto *row = new QHBoxLayout(warning);
    auto *mark = new QLabel(warning);
    icons::setIcon(mark, QStringLiteral("alert"), 20, tools::alertColour());
    row->addWidget(mark);
    row->addWidget(tools::textLabel(a("ios.terms_dialog.warning"), 13, false, warning), 1);
    dialog->body()->addWidget(warning);
    const QVariant answer = co_await SimpleDialog::open(dialog, false, false);
    co_return answer.toBool();
}

QCoro::Task<> AppDownloadPage::_onViewIosLink()
{
    QPointer<AppDownloadPage> self(this);
    if (!AuthService::instance().isAuthenticated()) {
        engine::Messages::showToast(t("settings.userpage.not_logged_in"), 3000);
        co_return;
    }
    if (!_iosLink.isEmpty())
        co_return;
    const bool agreed = co_await _showTermsDialog();
    if (!self || !agreed)
        co_return;
    const QString base = Setting::iosXrayUrl.get();
    const QString token = Setting::iosToken.get();
    const std::optional<SupabaseUser> user = AuthService::instance().currentUser();
    const QString userId = user ? user->id : QString();
    const qint64 number = co_await ServerCoreManager::getUserIntId();
    if (!self)
        co_return;
    // Each value is percent-encoded, so a token holding '&' or '#' cannot add or cut parameters.
    auto encoded = [](const QString &value) { return QString::fromLatin1(QUrl::toPercentEncoding(value)); };
    _iosLink = base + QStringLiteral("?uuid=") + encoded(userId) + QStringLiteral("&token=") + encoded(token) +
               QStringLiteral("&indexnum=") + QString::number(number);
    _iosLinkController->setText(_iosLink);
    build();
}

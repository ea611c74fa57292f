#include "dialogs/update_dialog.h"

#include "engine/app_host.h"
#include "engine/dialogs.h"
#include "engine/theme.h"
#include "engine/translations.h"
#include "engine/url_launcher.h"
#include "screens/home_page/simple_dialog.h"
#include "services/update_service.h"
#include "utils/appsetting.h"
#include "utils/endpoints.h"
#include "widgets/card_style.h"
#include "widgets/markdown_content_widget.h"
#include "widgets/markdown_spinner.h"
#include "widgets/icons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

using engine::t;

constexpr int kDialogWidth = 500;

QString surfaceColour()
{
    const engine::Theme &theme = engine::AppTheme::current();
    return theme.surface.isValid() ? theme.surface.name() : QStringLiteral("#ffffff");
}

QLabel *boldLabel(const QString &text, QWidget *parent, double scale = 1.0)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    QFont f = label->font();
    f.setBold(true);
    f = engine::scaledFont(f, scale);
    label->setFont(f);
    return label;
}

} // namespace

int ToolDialogFrame::windowHeight()
{
    QMainWindow *window = engine::AppHost::instance().window();
    return window && window->height() > 0 ? window->height() : 600;
}

ToolDialogFrame::ToolDialogFrame(const QString &icon, const QColor &iconColour, const QString &title,
                                 const QString &closeResult, QWidget *parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("toolDialog"));
    setStyleSheet(QStringLiteral("QFrame#toolDialog { background: %1; border-radius: 16px; }").arg(surfaceColour()));
    const int height = windowHeight();
    setFixedWidth(kDialogWidth);
    setMaximumHeight(height * 8 / 10);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 20, 16);
    auto *header = new QHBoxLayout;
    auto *iconLabel = new QLabel(this);
    iconLabel->setObjectName(QStringLiteral("toolDialogIcon"));
    icons::setIcon(iconLabel, icon, 22, iconColour);
    header->addWidget(iconLabel);
    auto *titleLabel = boldLabel(title, this, 1.2);
    titleLabel->setObjectName(QStringLiteral("toolDialogTitle"));
    header->addWidget(titleLabel, 1);
    auto *close = new QToolButton(this);
    close->setObjectName(QStringLiteral("toolDialogClose"));
    icons::setIcon(close, QStringLiteral("close"), 18);
    close->setAutoRaise(true);
    close->setCursor(Qt::PointingHandCursor);
    engine::Dialogs::markCancel(close);
    connect(close, &QToolButton::clicked, this, [this, closeResult] { engine::Dialogs::close(this, closeResult); });
    header->addWidget(close);
    layout->addLayout(header);
    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    layout->addWidget(divider);

    m_contentArea = new QWidget(this);
    m_contentArea->setMaximumHeight(height * 6 / 10);
    m_content = new QVBoxLayout(m_contentArea);
    m_content->setContentsMargins(0, 8, 0, 0);
    layout->addWidget(m_contentArea, 1);
}

QString UpdateDialog::websiteDownloadUrl()
{
    return Endpoints::get(QStringLiteral("makerWebSite")) + QStringLiteral("/download");
}

UpdateDialog::UpdateDialog(const QString &title, const QString &version, const QString &description, QWidget *parent)
    : ToolDialogFrame(QStringLiteral("autorenew"), engine::AppTheme::current().primary.isValid()
                                               ? engine::AppTheme::current().primary
                                               : QColor(0x21, 0x96, 0xF3),
                      title, QStringLiteral("close"), parent)
{
    setObjectName(QStringLiteral("toolDialog"));
    auto *versionLabel = boldLabel(t("update_service.new_version") + QStringLiteral(": ") + version, this);
    versionLabel->setObjectName(QStringLiteral("updateVersion"));
    content()->addWidget(versionLabel);

    // The description is plain text with its line breaks: "$5 to $10" stays as written.
    m_descriptionText = new QLabel(description);
    m_descriptionText->setObjectName(QStringLiteral("updateDescriptionText"));
    m_descriptionText->setTextFormat(Qt::PlainText);
    m_descriptionText->setWordWrap(true);
    m_descriptionText->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_descriptionText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_description = new QScrollArea(this);
    m_description->setObjectName(QStringLiteral("updateDescription"));
    m_description->setFrameShape(QFrame::NoFrame);
    m_description->setWidgetResizable(true);
    m_description->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_description->setWidget(m_descriptionText);
    // The barrier sizes the dialog once, when it opens: the box takes the text's
    // height, within 60 to 500 pixels and the content's room, and scrolls the rest.
    const int room = std::min(500, windowHeight() * 6 / 10 - 120);
    const int wanted = m_descriptionText->heightForWidth(kDialogWidth - 80) + 8;
    m_description->setFixedHeight(std::clamp(wanted, 60, std::max(60, room)));
    content()->addWidget(m_description, 1);

    auto *row = new QHBoxLayout;
    row->addStretch();
    auto addButton = [this, row](const char *objectName, const QString &text) {
        auto *button = new QPushButton(text, this);
        button->setObjectName(QString::fromLatin1(objectName));
        button->setCursor(Qt::PointingHandCursor);
        row->addWidget(button);
        return button;
    };
    QPushButton *later = addButton("updateLaterButton", t("update_service.later"));
    connect(later, &QPushButton::clicked, this, [this] { engine::Dialogs::close(this, QStringLiteral("later")); });
    QPushButton *now = addButton("updateNowButton", t("update_service.update_now"));
    CardStyle::mainAction(now);
    connect(now, &QPushButton::clicked, this, [this] { engine::Dialogs::close(this, QStringLiteral("update")); });
    QPushButton *website = addButton("updateWebsiteButton", t("update_service.website_download"));
    icons::setIcon(website, QStringLiteral("web"), 18);
    connect(website, &QPushButton::clicked, this, [] {
        const QUrl url(websiteDownloadUrl());
        if (engine::UrlLauncher::canLaunch(url))
            engine::UrlLauncher::launch(url, engine::LaunchMode::externalBrowser);
    });
    row->addStretch();
    content()->addLayout(row);
}

AlertMessageDialog::AlertMessageDialog(const QString &documentUrl, qint64 alertId, QWidget *parent)
    : ToolDialogFrame(QStringLiteral("alert"), CardStyle::orangeColour(), t("import_message"), QStringLiteral("close"), parent)
{
    MarkdownContentWidget::Config config;
    config.documentUrl = documentUrl;
    config.cacheVersion = alertId;
    config.failureText = engine::tr(QStringLiteral("markdown.text.load_failed"));
    m_view = new MarkdownContentWidget(config, this);
    m_view->setObjectName(QStringLiteral("alertContent"));
    m_view->setMinimumHeight(100);
    m_view->setMaximumHeight(windowHeight() * 6 / 10);
    content()->addWidget(m_view, 1);
}

QString DownloadProgressDialog::percentText(double progress)
{
    return QString::number(progress * 100.0, 'f', 1) + QStringLiteral("%");
}

DownloadProgressDialog::DownloadProgressDialog(engine::Observable<double> &progress, QWidget *parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("downloadProgressDialog"));
    setStyleSheet(QStringLiteral("QFrame#downloadProgressDialog { background: %1; border-radius: 16px; }")
                      .arg(surfaceColour()));
    setFixedWidth(300);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->addWidget(new MarkdownSpinner(this), 0, Qt::AlignHCenter);
    auto *text = new QLabel(t("update_service.downloading"), this);
    text->setObjectName(QStringLiteral("downloadText"));
    text->setAlignment(Qt::AlignCenter);
    layout->addWidget(text);
    m_percent = new QLabel(percentText(progress.value()), this);
    m_percent->setObjectName(QStringLiteral("downloadPercent"));
    m_percent->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_percent);
    progress.listen(this, [this](const double &value) { m_percent->setText(percentText(value)); });
}

namespace {

QCoro::Task<QString> offerUpdate(QString title, QString version, QString description)
{
    engine::DialogOptions options;
    options.barrierDismissible = false;
    co_return (co_await engine::Dialogs::show(new UpdateDialog(title, version, description), options)).toString();
}

std::function<void()> showDownloadProgress(engine::Observable<double> &progress)
{
    QPointer<QWidget> dialog(new DownloadProgressDialog(progress));
    engine::DialogOptions options;
    options.barrierDismissible = false;
    engine::Dialogs::show(dialog, options);
    return [dialog] {
        if (dialog)
            engine::Dialogs::close(dialog);
    };
}

QCoro::Task<> showUpdateError(QString title, QString text)
{
    auto *dialog = new SimpleDialog(title, text, okButton(t("common.actions.ok")));
    dialog->setTitleIcon(QStringLiteral("close-circle"), engine::AppTheme::current().error);
    co_await SimpleDialog::open(dialog, true);
}

QCoro::Task<> showInstallReady(bool forced)
{
    auto *dialog = new SimpleDialog(t("update_service.install_ready"), t("update_service.install_instruction"),
                                    okButton(t("common.actions.ok")));
    dialog->setTitleIcon(QStringLiteral("check-circle"), CardStyle::greenColour());
    if (forced) {
        auto *closing = new QLabel(t("update_service.app_closing"), dialog);
        closing->setObjectName(QStringLiteral("installAppClosing"));
        closing->setWordWrap(true);
        closing->setStyleSheet(QStringLiteral("QLabel { color: %1; }").arg(CardStyle::kOrange));
        dialog->body()->addWidget(closing);
    }
    co_await SimpleDialog::open(dialog, false);
}

QCoro::Task<> showAlert(QString documentUrl, qint64 alertId)
{
    engine::DialogOptions options;
    options.barrierDismissible = false;
    co_await engine::Dialogs::show(new AlertMessageDialog(documentUrl, alertId), options);
}

} // namespace

UpdatePrompts updatePrompts()
{
    UpdatePrompts prompts;
    prompts.offer = offerUpdate;
    prompts.showProgress = showDownloadProgress;
    prompts.error = showUpdateError;
    prompts.installReady = showInstallReady;
    prompts.alert = showAlert;
    return prompts;
}

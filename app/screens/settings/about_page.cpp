#include "screens/settings/about_page.h"

#include "engine/asset_bundle.h"
#include "engine/device_info.h"
#include "engine/theme.h"
#include "engine/translations.h"
#include "widgets/icons.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <QCoro/QCoroTimer>

namespace {

using engine::t;

struct Section {
    const char *title;
    const char *body;
    bool copy;
};

constexpr Section kSections[] = {
    {"settings.about.app_description.title", "settings.about.app_description.content", false},
    {"settings.about.features.title", "settings.about.features.content", false},
    {"settings.about.privacy_policy.title", "settings.about.privacy_policy.content", false},
    {"settings.about.contact_us.title", "settings.about.contact_us.content", true},
};

} // namespace

AboutPage::AboutPage(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("AboutPage"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    outer->addWidget(scroll);
    auto *inner = new QWidget(scroll);
    scroll->setWidget(inner);
    auto *column = new QVBoxLayout(inner);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(12);

    auto *title = new QLabel(t("settings.about.title"), inner);
    title->setObjectName(QStringLiteral("aboutTitle"));
    QFont titleFont = title->font();
    titleFont.setBold(true);
    titleFont.setPointSize(16);
    title->setFont(titleFont);
    column->addWidget(title);

    auto *icon = new QLabel(inner);
    icon->setObjectName(QStringLiteral("aboutIcon"));
    icon->setFixedSize(100, 100);
    icon->setScaledContents(true);
    icon->setPixmap(engine::AssetBundle::pixmap(QStringLiteral("assets/icons/Icon-mac-128.png")));
    column->addWidget(icon, 0, Qt::AlignHCenter);
    auto *name = new QLabel(QStringLiteral("Quorvix"), inner);
    name->setObjectName(QStringLiteral("aboutName"));
    QFont nameFont = name->font();
    nameFont.setPointSize(24);
    nameFont.setBold(true);
    name->setFont(nameFont);
    column->addWidget(name, 0, Qt::AlignHCenter);
    m_versionLabel = new QLabel(inner);
    m_versionLabel->setObjectName(QStringLiteral("aboutVersion"));
    column->addWidget(m_versionLabel, 0, Qt::AlignHCenter);
    auto *copyright = new QLabel(t("settings.about.copyright"), inner);
    copyright->setObjectName(QStringLiteral("aboutCopyright"));
    column->addWidget(copyright, 0, Qt::AlignHCenter);
    showVersion();

    for (const Section &section : kSections)
        column->addWidget(_buildSection(t(section.title), t(section.body), section.copy));
    column->addStretch(1);

    _initializeApp();
}

void AboutPage::showVersion()
{
    m_versionLabel->setText(t("settings.about.version") + QLatin1Char(' ') + m_version);
}

QCoro::Task<> AboutPage::_initializeApp()
{
    QPointer<AboutPage> self(this);
    // The package information arrives like a plug-in's answer: on a later turn of the loop.
    QTimer wait;
    wait.setSingleShot(true);
    wait.start(0);
    co_await wait;
    if (!self)
        co_return;
    m_version = engine::PackageInfo::version();
    showVersion();
}

QWidget *AboutPage::_buildSection(const QString &title, const QString &body, bool showCopyButtons)
{
    auto *section = new QWidget;
    auto *column = new QVBoxLayout(section);
    column->setContentsMargins(0, 8, 0, 0);
    auto *row = new QHBoxLayout;
    auto *heading = new QLabel(title, section);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    heading->setStyleSheet(QStringLiteral("color: %1;").arg(engine::AppTheme::current().primary.name()));
    row->addWidget(heading, 1);
    if (showCopyButtons) {
        auto *copy = new QToolButton(section);
        copy->setObjectName(QStringLiteral("aboutCopyButton"));
        icons::setIcon(copy, QStringLiteral("content-copy"), 18);
        copy->setAutoRaise(true);
        copy->setToolTip(t("settings.about.copy_tooltip"));
        copy->setCursor(Qt::PointingHandCursor);
        connect(copy, &QToolButton::clicked, section, [body] { QGuiApplication::clipboard()->setText(body); });
        row->addWidget(copy);
    }
    column->addLayout(row);
    auto *text = new QLabel(body, section);
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A line height of 1.5.
    text->setText(QStringLiteral("<div style=\"line-height:150%;\">%1</div>").arg(body.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>"))));
    column->addWidget(text);
    return section;
}

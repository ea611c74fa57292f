#include "screens/settings/app_settings_page.h"

#include "controllers/theme_controller.h"
#include "controllers/translation_controller.h"
#include "engine/registry.h"
#include "engine/theme.h"
#include "engine/translations.h"
#include "screens/network_acceleration/subpages/accelerator_settings_tiles.h"
#include "screens/settings/settings_page_parts.h"
#include "services/system_tray_service.h"
#include "utils/appsetting.h"
#include "utils/settings.h"
#include "widgets/flag_image.h"
#include "widgets/icons.h"
#include "widgets/card_style.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QResizeEvent>
#include <QVBoxLayout>

using settingsparts::primaryLabel;

namespace {

using engine::t;

struct LanguageEntry {
    const char *code;
    const char *country; // whose flag stands for the language
};

constexpr LanguageEntry kLanguages[] = {
    {"en_US", "US"}, {"zh_CN", "CN"}, {"zh_TW", "CN"}, {"de_DE", "DE"}, {"ja_JP", "JP"},
    {"es_ES", "ES"}, {"fr_FR", "FR"}, {"pt_BR", "BR"}, {"it_IT", "IT"}, {"ko_KR", "KR"},
};

} // namespace

AppSettingsPage::AppSettingsPage(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("AppSettingsPage"));
    m_translations = engine::find<TranslationController>();
    m_theme = engine::find<ThemeController>();
    _updateLanguageDisplayItems();

    m_outer = new QVBoxLayout(this);
    m_outer->setContentsMargins(0, 0, 0, 0);
    if (m_theme) {
        m_theme->isDarkMode.listen(this, [this](const bool &) { build(); });
        m_theme->currentScheme.listen(this, [this](const QString &) { build(); });
    }
    build();
    _initSettings();
}

void AppSettingsPage::_updateLanguageDisplayItems()
{
    m_languages.clear();
    for (const LanguageEntry &entry : kLanguages) {
        const QString code = QString::fromLatin1(entry.code);
        m_languages.append({code, engine::tr(QStringLiteral("settings.general.language.locales.") + code),
                            QString::fromLatin1(entry.country)});
    }
}

QCoro::Task<> AppSettingsPage::_initSettings()
{
    QPointer<AppSettingsPage> self(this);
    m_startMaxWindow = Setting::startMaxWindow.get();
    m_hideOnTray = Setting::hideOnTray.get();
    if (self)
        build();
    co_return;
}

QCoro::Task<> AppSettingsPage::_onHideOnTrayChanged(bool value)
{
    QPointer<AppSettingsPage> self(this);
    Setting::hideOnTray.set(value);
    if (self)
        co_await _initSettings();
    // The home page shows or removes the tray icon on this, even when the page has gone.
    SystemTrayEventBus::notifyEvent(SystemTrayEventHideOnTrayChanged);
}

QCoro::Task<> AppSettingsPage::_onLanguageSelected(QString code)
{
    if (code.isEmpty() || !m_translations)
        co_return;
    QPointer<AppSettingsPage> self(this);
    co_await m_translations->changeLocale(code);
    if (!self)
        co_return;
    _updateLanguageDisplayItems();
    build();
}

void AppSettingsPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if ((event->size().width() < kCompactBelow) != m_compact)
        build();
}

QWidget *AppSettingsPage::entry(const char *icon, const char *titleKey, const char *subtitleKey, QWidget *control,
                                bool dropDown)
{
    auto *row = new QWidget(m_content);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *title = new QLabel(t(titleKey), row);
    auto *subtitle = new QLabel(t(subtitleKey), row);
    subtitle->setWordWrap(true);
    subtitle->setStyleSheet(QStringLiteral("color: %1;").arg(engine::AppTheme::current().onSurfaceVariant.name()));
    texts->addWidget(title);
    texts->addWidget(subtitle);

    const bool withIcon = !(m_compact && !dropDown);
    auto *line = new QHBoxLayout;
    line->setContentsMargins(0, 0, 0, 0);
    if (withIcon) {
        auto *glyph = new QLabel(row);
        icons::setIcon(glyph, QString::fromLatin1(icon), 22, engine::AppTheme::current().onSurfaceVariant);
        glyph->setFixedWidth(28);
        line->addWidget(glyph);
    }
    line->addLayout(texts, 1);

    auto *column = new QVBoxLayout(row);
    column->setContentsMargins(0, 8, 0, 8);
    if (m_compact && dropDown) {
        column->addLayout(line);
        control->setStyleSheet(QStringLiteral("QComboBox { border: 1px solid %1; border-radius: 6px; padding: 4px 8px; }")
                                   .arg(engine::AppTheme::current().primary.name()));
        column->addWidget(control);
    } else {
        line->addWidget(control, 0, Qt::AlignRight | Qt::AlignVCenter);
        column->addLayout(line);
    }
    control->setParent(row);
    return row;
}

void AppSettingsPage::build()
{
    m_compact = width() < kCompactBelow;
    const int side = m_compact ? 12 : 24;
    settingsparts::replaceScrollingContent(this, m_outer, m_content, QMargins(side, 16, side, 16),
                                           [this](QVBoxLayout *column) { fill(column); });
}

void AppSettingsPage::fill(QVBoxLayout *column)
{
    QWidget *inner = column->parentWidget();
    auto *pageTitle = primaryLabel(t("settings.general.title"), inner, 16);
    pageTitle->setObjectName(QStringLiteral("appSettingsTitle"));
    column->addWidget(pageTitle);
    column->addSpacing(8);
    column->addWidget(primaryLabel(t("settings.general.appearance.title"), inner));

    auto *tray = new SettingsSwitch;
    tray->setObjectName(QStringLiteral("hideOnTraySwitch"));
    tray->setChecked(m_hideOnTray);
    connect(tray, &SettingsSwitch::clicked, this, [this](bool on) { _onHideOnTrayChanged(on); });

    auto *maximised = new SettingsSwitch;
    maximised->setObjectName(QStringLiteral("startMaxWindowSwitch"));
    maximised->setChecked(m_startMaxWindow);
    connect(maximised, &SettingsSwitch::clicked, this, [this](bool on) {
        // Takes effect at the next start.
        Setting::startMaxWindow.set(on);
        _initSettings();
    });

    auto *dark = new SettingsSwitch;
    dark->setObjectName(QStringLiteral("darkModeSwitch"));
    dark->setChecked(m_theme && m_theme->isDarkMode());
    connect(dark, &SettingsSwitch::clicked, this, [this](bool) {
        if (m_theme)
            m_theme->toggleTheme();
        build();
    });

    auto *schemes = new QComboBox;
    schemes->setObjectName(QStringLiteral("schemeDropDown"));
    for (const QString &name : engine::ThemeBuilder::schemeNames())
        if (name != QLatin1String("custom"))
            schemes->addItem(engine::tr(QStringLiteral("settings.general.appearance.schemes.") + name), name);
    if (m_theme)
        schemes->setCurrentIndex(schemes->findData(m_theme->currentScheme()));
    connect(schemes, &QComboBox::activated, this, [this, schemes](int index) {
        const QString scheme = schemes->itemData(index).toString();
        if (!scheme.isEmpty() && m_theme)
            m_theme->setScheme(scheme);
    });

    auto *languages = new QComboBox;
    languages->setObjectName(QStringLiteral("languageDropDown"));
    for (const LanguageItem &item : m_languages)
        languages->addItem(QIcon(flags::flagPixmap(item.flag, QSize(24, 18))), item.name, item.code);
    languages->setIconSize(QSize(24, 18));
    if (m_translations)
        languages->setCurrentIndex(languages->findData(m_translations->currentLocale()));
    connect(languages, &QComboBox::activated, this, [this, languages](int index) {
        _onLanguageSelected(languages->itemData(index).toString());
    });

    // The settings' lines are one pixel high, with no room around them.
    const auto divider = [inner] {
        QFrame *line = CardStyle::divider(inner, engine::AppTheme::current().outline.name());
        line->setFixedHeight(1);
        return line;
    };
    column->addWidget(entry("pin", "settings.general.appearance.hideOnTray",
                            "settings.general.appearance.hideOnTraySubtitle", tray, false));
    column->addWidget(divider());
    column->addWidget(entry("fullscreen", "settings.general.appearance.startMaxWindow",
                            "settings.general.appearance.startMaxWindowSubtitle", maximised, false));
    column->addWidget(divider());
    column->addWidget(entry("theme-light-dark", "settings.general.appearance.darkModetitle",
                            "settings.general.appearance.darkModesubtitle", dark, false));
    column->addWidget(divider());
    column->addWidget(entry("palette", "settings.general.appearance.theme", "settings.general.appearance.theme_subtitle",
                            schemes, true));
    column->addWidget(divider());
    column->addWidget(entry("earth", "settings.general.language.title", "settings.general.language.subtitle", languages,
                            true));
    column->addWidget(divider());
    column->addStretch(1);
}

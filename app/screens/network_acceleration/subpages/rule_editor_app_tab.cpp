#include "screens/network_acceleration/subpages/rule_editor_app_tab.h"

#include "engine/dialogs.h"
#include "engine/file_dialog.h"
#include "engine/messages.h"
#include "engine/theme.h"
#include "engine/translations.h"
#include "screens/home_page/simple_dialog.h"
#include "screens/network_acceleration/subpages/rule_editor_page.h"
#include "screens/network_acceleration/subpages/rule_editor_style.h"
#include "utils/log_categories.h"
#include "utils/settings.h"
#include "widgets/card_style.h"
#include "widgets/icons.h"

#include <QApplication>
#include <QDebug>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

namespace {

QString appText(const QString &key) { return engine::tr(QStringLiteral("network_acceleration_fix.rule_editor_page.") + key); }

QFont boldFont(const QFont &f, int points) { return RuleEditorStyle::sized(f, points, true); }

QToolButton *iconButton(QWidget *parent, const QString &name, const QString &icon, const QString &tooltip,
                        const QColor &colour = QColor())
{
    auto *button = new QToolButton(parent);
    button->setObjectName(name);
    icons::setIcon(button, icon, 20, colour);
    button->setToolTip(tooltip);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QPushButton *textButton(QWidget *parent, const QString &name, const QString &text)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

} // namespace

RuleEditorAppTab::RuleEditorAppTab(RuleEditorPage *page) : QWidget(page), m_page(page)
{
    setObjectName(QStringLiteral("appRulesTab"));
    QVBoxLayout *layout = RuleEditorStyle::tabColumn(this, page->_buildGlobalModeWarning(this));
    auto *row = new QHBoxLayout;
    layout->addLayout(row, 1);

    QFrame *chooser = CardStyle::card(this, QStringLiteral("appTypeCard"), 10);
    chooser->setFixedWidth(200);
    auto *chooserLayout = new QVBoxLayout(chooser);
    auto *chooserTitle = new QLabel(appText(QStringLiteral("app_type")), chooser);
    chooserTitle->setFont(boldFont(chooserTitle->font(), 16));
    chooserLayout->addWidget(chooserTitle);
    const char *types[] = {"proxy_apps", "direct_apps", "reject_apps"};
    for (int i = 0; i < 3; ++i) {
        auto *entry = textButton(chooser, QStringLiteral("appTypeEntry_%1").arg(i), appText(QString::fromLatin1(types[i])));
        entry->setCheckable(true);
        entry->setFont(boldFont(entry->font(), 0));
        connect(entry, &QPushButton::clicked, this, [this, i] { selectList(i); });
        chooserLayout->addWidget(entry);
        m_typeEntries.append(entry);
    }
    chooserLayout->addStretch();
    row->addWidget(chooser);

    QFrame *card = CardStyle::card(this, QStringLiteral("appListCard"), 10);
    auto *cardLayout = new QVBoxLayout(card);
    auto *header = new QHBoxLayout;
    m_listTitle = new QLabel(card);
    m_listTitle->setObjectName(QStringLiteral("appListTitle"));
    m_listTitle->setFont(boldFont(m_listTitle->font(), 16));
    // Wraps rather than widen the card past a narrow window.
    m_listTitle->setWordWrap(true);
    header->addWidget(m_listTitle, 1);
    auto *add = iconButton(card, QStringLiteral("addAppButton"), QStringLiteral("plus"), appText(QStringLiteral("add_app")));
    m_addButton = add;
    connect(add, &QToolButton::clicked, this, [this] { _showAddAppDialog(); });
    header->addWidget(add);
    auto *restore = iconButton(card, QStringLiteral("restoreAppsButton"), QStringLiteral("backup-restore"), appText(QStringLiteral("restore_default")));
    connect(restore, &QToolButton::clicked, this, [this] { _showRestoreDefaultDialog(m_page->appTabIndex()); });
    header->addWidget(restore);
    cardLayout->addLayout(header);

    auto *scroll = new QScrollArea(card);
    m_listScroll = scroll;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Long names wrap: a sideways scroll would hide the delete buttons.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_listHolder = new QWidget(scroll);
    m_list = new QVBoxLayout(m_listHolder);
    m_list->setContentsMargins(0, 0, 0, 0);
    scroll->setWidget(m_listHolder);
    cardLayout->addWidget(scroll, 1);

    auto *tip = new QLabel(appText(QStringLiteral("app_name_format_tip")), card);
    tip->setObjectName(QStringLiteral("appNameFormatTip"));
    tip->setWordWrap(true);
    QFont tf = tip->font();
    tf.setPointSize(11);
    tip->setFont(tf);
    tip->setStyleSheet(QStringLiteral("color: %1; border: none;").arg(CardStyle::grey().name()));
    cardLayout->addWidget(tip);
    row->addWidget(card, 1);
}

void RuleEditorAppTab::rebuild()
{
    const int type = m_page->appTabIndex();
    for (int i = 0; i < m_typeEntries.size(); ++i)
        m_typeEntries[i]->setChecked(i == type);
    m_listTitle->setText(AppRuleManager::getAppTypeName(type) + QLatin1Char(' ') + appText(QStringLiteral("app_list")));

    RuleEditorPage::clearLayout(m_list);
    const QStringList apps = m_page->appRuleManager().getAppsByType(type);
    if (apps.isEmpty()) {
        auto *empty = new QLabel(appText(QStringLiteral("no_apps")), m_listHolder);
        empty->setObjectName(QStringLiteral("noAppsText"));
        empty->setAlignment(Qt::AlignCenter);
        empty->setStyleSheet(QStringLiteral("color: %1;").arg(CardStyle::grey().name()));
        m_list->addWidget(empty, 1);
        return;
    }
    for (int i = 0; i < apps.size(); ++i) {
        auto *entry = new QWidget(m_listHolder);
        entry->setObjectName(QStringLiteral("appEntry_%1").arg(i));
        auto *line = new QHBoxLayout(entry);
        line->setContentsMargins(4, 2, 4, 2);
        auto *appIcon = new QLabel(entry);
        icons::setIcon(appIcon, QStringLiteral("application"), 18);
        line->addWidget(appIcon);
        auto *name = new QLabel(apps[i], entry);
        name->setObjectName(QStringLiteral("appName_%1").arg(i));
        name->setWordWrap(true);
        QFont nf = name->font();
        nf.setPointSize(13);
        name->setFont(nf);
        line->addWidget(name, 1);
        auto *remove = iconButton(entry, QStringLiteral("deleteApp_%1").arg(i), QStringLiteral("close"), appText(QStringLiteral("delete_app")),
                                  QColor(RuleEditorStyle::errorColour()));
        connect(remove, &QToolButton::clicked, this, [this, i] { _removeApp(i); });
        line->addWidget(remove);
        m_list->addWidget(entry);
    }
    m_list->addStretch();
}

void RuleEditorAppTab::selectList(int type)
{
    m_page->setAppTabIndex(type);
    Setting::appRuleMode.set(type);
}

void RuleEditorAppTab::_removeApp(int index)
{
    AppRuleManager &manager = m_page->appRuleManager();
    // Pressed from the keyboard, the row's ✕ has the focus and goes with the row: the
    // focus stays in the list rather than fall through to whatever comes next in the window.
    QWidget *focus = QApplication::focusWidget();
    const bool focusInList = focus && m_listHolder->isAncestorOf(focus);
    const int scrolled = m_listScroll->verticalScrollBar()->value();
    if (!manager.removeApp(m_page->appTabIndex(), index))
        return;
    manager.saveAllApps();
    rebuild();
    const qsizetype left = manager.getAppsByType(m_page->appTabIndex()).size();
    // The new rows show at the next turn; the list stays where it was scrolled.
    QTimer::singleShot(0, this, [self = QPointer<RuleEditorAppTab>(this), focusInList, scrolled, index, left] {
        if (!self)
            return;
        self->m_listScroll->verticalScrollBar()->setValue(scrolled);
        if (!focusInList)
            return;
        QWidget *next = left > 0 ? self->m_listHolder->findChild<QWidget *>(QStringLiteral("deleteApp_%1").arg(std::min<qsizetype>(index, left - 1)))
                                 : nullptr;
        if (!next)
            next = self->m_addButton;
        next->setFocus(Qt::TabFocusReason);
        self->m_listScroll->ensureWidgetVisible(next);
    });
}

void RuleEditorAppTab::_showAddAppDialog()
{
    auto *dialog = new SimpleDialog(appText(QStringLiteral("add_app_title")), QString(), {}, 440);
    dialog->setObjectName(QStringLiteral("addAppDialog"));
    auto *fieldRow = new QHBoxLayout;
    auto *field = new QLineEdit(dialog);
    field->setObjectName(QStringLiteral("addAppField"));
    field->setPlaceholderText(appText(QStringLiteral("add_app_hint")));
    fieldRow->addWidget(field, 1);
    auto *browse = iconButton(dialog, QStringLiteral("browseAppButton"), QStringLiteral("folder-outline"), appText(QStringLiteral("browse")));
    QPointer<QLineEdit> fieldRef(field);
    connect(browse, &QToolButton::clicked, this, [this, fieldRef] {
        if (fieldRef)
            _browseForApp(fieldRef);
    });
    fieldRow->addWidget(browse);
    dialog->body()->addLayout(fieldRow);

    auto *buttons = new QHBoxLayout;
    auto *help = iconButton(dialog, QStringLiteral("appHelpButton"), QStringLiteral("help-circle-outline"), appText(QStringLiteral("help_title")));
    connect(help, &QToolButton::clicked, this, [this] { _showAppNameHelp(); });
    buttons->addWidget(help);
    buttons->addStretch();
    auto *cancel = textButton(dialog, QStringLiteral("addAppCancel"), appText(QStringLiteral("cancel")));
    engine::Dialogs::markCancel(cancel);
    connect(cancel, &QPushButton::clicked, dialog, [dialog] { engine::Dialogs::close(dialog); });
    buttons->addWidget(cancel);
    // Enter in the field presses it (the dialog's default button), once.
    auto *add = textButton(dialog, QStringLiteral("addAppConfirm"), appText(QStringLiteral("add")));
    CardStyle::mainAction(add);
    connect(add, &QPushButton::clicked, this, [this, dialog, field] { _addFromDialog(dialog, field); });
    buttons->addWidget(add);
    dialog->body()->addLayout(buttons);

    engine::Dialogs::show(dialog);
    field->setFocus();
}

void RuleEditorAppTab::_addFromDialog(QWidget *dialog, QLineEdit *field)
{
    const QString name = field->text().trimmed();
    const QString message = AppRuleManager::validateAppName(name);
    if (!message.isNull()) {
        engine::Messages::showBottomMessage(message, false, 4000);
        return;
    }
    AppRuleManager &manager = m_page->appRuleManager();
    if (!manager.addApp(m_page->appTabIndex(), name)) {
        engine::Messages::showBottomMessage(appText(QStringLiteral("app_exists")), false, 4000);
        return;
    }
    manager.saveAllApps();
    rebuild();
    engine::Dialogs::close(dialog);
}

QCoro::Task<> RuleEditorAppTab::_browseForApp(QLineEdit *field)
{
    QPointer<QLineEdit> target(field);
    engine::FileDialogOptions options;
    options.initialDirectory = QStringLiteral("/Applications");
    try {
        const QStringList chosen = co_await engine::FileDialog::pickFiles(options);
        if (chosen.isEmpty() || !target)
            co_return;
        QString path = chosen.first();
        // A bundle is a folder; its path may end with a separator.
        while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
            path.chop(1);
        target->setText(QFileInfo(path).fileName());
    } catch (const std::exception &e) {
        qCDebug(lcUi).noquote() << QStringLiteral("浏览文件失败: ") + QString::fromUtf8(e.what());
    }
}

void RuleEditorAppTab::_showAppNameHelp()
{
    auto *dialog = new SimpleDialog(appText(QStringLiteral("help_title")), QString(), okButton(appText(QStringLiteral("help_got_it"))), 520);
    dialog->setObjectName(QStringLiteral("appNameHelpDialog"));
    dialog->setTitleIcon(QStringLiteral("help-circle-outline"), engine::AppTheme::current().primary);
    const QColor lightBlue = engine::AppTheme::current().tint(QColor(0x21, 0x96, 0xF3));
    auto *scroll = new QScrollArea(dialog);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setMinimumHeight(360);
    auto *content = new QWidget(scroll);
    auto *column = new QVBoxLayout(content);
    for (int method = 1; method <= 3; ++method) {
        const QString base = QStringLiteral("help_macos_method%1").arg(method);
        auto *heading = new QLabel(appText(base), content);
        heading->setObjectName(QStringLiteral("helpMethod_%1").arg(method));
        heading->setFont(boldFont(heading->font(), 14));
        heading->setWordWrap(true);
        column->addWidget(heading);
        for (int step = 1; step <= 3; ++step) {
            auto *line = new QHBoxLayout;
            auto *number = new QLabel(QString::number(step), content);
            number->setFixedSize(20, 20);
            number->setAlignment(Qt::AlignCenter);
            number->setStyleSheet(QStringLiteral("background: %1; border-radius: 10px;").arg(lightBlue.name()));
            line->addWidget(number, 0, Qt::AlignTop);
            auto *text = new QLabel(appText(base + QStringLiteral("_step%1").arg(step)), content);
            text->setWordWrap(true);
            QFont sf = text->font();
            sf.setPointSize(13);
            text->setFont(sf);
            line->addWidget(text, 1);
            column->addLayout(line);
        }
    }
    auto *tips = new QFrame(content);
    tips->setObjectName(QStringLiteral("helpTips"));
    tips->setStyleSheet(QStringLiteral("QFrame#helpTips { background: %1; border-radius: 8px; }").arg(lightBlue.name()));
    auto *tipsLayout = new QVBoxLayout(tips);
    auto *tipsRow = new QHBoxLayout;
    auto *tipsIcon = new QLabel(tips);
    icons::setIcon(tipsIcon, QStringLiteral("lightbulb-outline"), 18, QColor(0x1E, 0x88, 0xE5));
    tipsRow->addWidget(tipsIcon);
    auto *tipsTitle = new QLabel(appText(QStringLiteral("help_tips")), tips);
    tipsTitle->setFont(boldFont(tipsTitle->font(), 0));
    tipsRow->addWidget(tipsTitle, 1);
    tipsLayout->addLayout(tipsRow);
    for (int tip = 1; tip <= 3; ++tip) {
        auto *line = new QLabel(QStringLiteral("• ") + appText(QStringLiteral("help_macos_tip%1").arg(tip)), tips);
        line->setWordWrap(true);
        tipsLayout->addWidget(line);
    }
    column->addWidget(tips);
    scroll->setWidget(content);
    dialog->body()->addWidget(scroll);
    SimpleDialog::open(dialog);
}

QCoro::Task<> RuleEditorAppTab::_showRestoreDefaultDialog(int type)
{
    const char *names[] = {"proxy", "direct", "reject"};
    if (type < 0 || type > 2)
        co_return;
    QPointer<RuleEditorAppTab> self(this);
    const QString which = QString::fromLatin1(names[type]);
    auto *dialog = new SimpleDialog(appText(QStringLiteral("restore_%1_title").arg(which)),
                                    appText(QStringLiteral("restore_%1_confirm").arg(which)),
                                    destructiveButtons(appText(QStringLiteral("cancel")), false, appText(QStringLiteral("restore")), true));
    dialog->setObjectName(QStringLiteral("restoreAppsDialog"));
    const QVariant answer = co_await SimpleDialog::open(dialog, true, false);
    if (!self || answer.toBool() != true)
        co_return;
    AppRuleManager &manager = self->m_page->appRuleManager();
    if (type == AppRuleProxy)
        co_await manager.restoreDefaultProxyApps();
    else if (type == AppRuleDirect)
        co_await manager.restoreDefaultDirectApps();
    else
        co_await manager.restoreDefaultRejectApps();
    if (!self)
        co_return;
    self->rebuild();
    engine::Messages::showBottomMessage(appText(QStringLiteral("restore_success")), false, 1000);
}

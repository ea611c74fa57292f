#include "screens/settings/referral_page.h"

#include "engine/app_host.h"
#include "engine/dialogs.h"
#include "engine/messages.h"
#include "engine/theme.h"
#include "engine/translations.h"
#include "screens/settings/settings_page_parts.h"
#include "services/auth_service.h"
#include "utils/log_categories.h"
#include "utils/settings.h"
#include "widgets/markdown_spinner.h"
#include "widgets/icons.h"
#include "widgets/card_style.h"

#include <QClipboard>
#include <QDebug>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QJsonObject>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>
#include <limits>
#include <stdexcept>

using settingsparts::boldLabel;

namespace {

using engine::t;
using engine::windowIsNarrow;
static_assert(ReferralPage::kNarrowBelow == engine::kDialogFillBreakpoint);

int intOf(const QJsonObject &reply, const char *key)
{
    const QJsonValue v = reply.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull())
        return 0;
    const double d = v.toDouble(std::nan(""));
    // A figure that does not fit is refused like a fraction; casting it would be undefined.
    if (!v.isDouble() || d != std::floor(d) || d < double(std::numeric_limits<int>::min())
        || d > double(std::numeric_limits<int>::max()))
        throw std::runtime_error(std::string("\"") + key + "\" is not an integer");
    return int(d);
}

double numberOf(const QJsonObject &reply, const char *key)
{
    const QJsonValue v = reply.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull())
        return 0.0;
    if (!v.isDouble())
        throw std::runtime_error(std::string("\"") + key + "\" is not a number");
    return v.toDouble();
}

QWidget *smallSpinner(QWidget *parent)
{
    auto *spinner = new MarkdownSpinner(parent);
    spinner->setFixedSize(16, 16);
    return spinner;
}

void bottomMessage(const QString &text, int ms)
{
    engine::Messages::showBottomMessage(text, false, ms);
}

} // namespace

ReferralPage::ReferralPage(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ReferralPage"));
    m_outer = new QVBoxLayout(this);
    m_outer->setContentsMargins(0, 0, 0, 0);
    build();
    QTimer::singleShot(kLoadDelayMs, this, [this] { _loadData(); });
    // Another account, or none: nothing of the last one's stays on the page.
    connect(&AuthService::instance(), &AuthService::sessionChanged, this, [this] {
        if (AuthService::instance().isAuthenticated() == m_signedIn && m_signedIn)
            return;
        m_code.reset();
        m_requestCount = m_usageCount = 0;
        m_discountRate = 10;
        m_friendSaving = m_ownEarning = 0.0;
        _loadData();
    });
}

QString ReferralPage::shareText(const QString &textTemplate, const QString &linkTemplate, const QString &code)
{
    QString link = linkTemplate;
    link.replace(QStringLiteral("@0"), code);
    QString text = textTemplate;
    text.replace(QStringLiteral("@0"), code);
    text.replace(QStringLiteral("@1"), link);
    return text;
}

QCoro::Task<> ReferralPage::_loadData()
{
    QPointer<ReferralPage> self(this);
    m_signedIn = AuthService::instance().isAuthenticated();
    build();
    if (!m_signedIn)
        co_return;
    if (!Setting::referralCode.get().isEmpty())
        co_await _fetchOrCreateCode();
}

QCoro::Task<> ReferralPage::_fetchOrCreateCode()
{
    if (!AuthService::instance().isAuthenticated())
        co_return;
    QPointer<ReferralPage> self(this);
    m_loading = true;
    build();
    try {
        SupabaseClient *client = AuthService::instance().supabase();
        const std::optional<SupabaseUser> user = AuthService::instance().currentUser();
        if (!user)
            throw std::runtime_error("no session user");
        QJsonObject params;
        params.insert(QStringLiteral("p_userid"), user->id);
        const QJsonValue reply = co_await client->rpc(QStringLiteral("referral_get_or_create_code"), params);
        if (self && !reply.isNull() && !reply.isUndefined())
            _takeOver(reply);
    } catch (const std::exception &e) {
        qCWarning(lcUi).noquote() << "fetchOrCreateCode error: " + QString::fromUtf8(e.what());
    }
    if (!self)
        co_return;
    m_loading = false;
    build();
}

void ReferralPage::_takeOver(const QJsonValue &reply)
{
    if (!reply.isObject())
        throw std::runtime_error("the reply is not an object");
    const QJsonObject object = reply.toObject();
    const QJsonValue codeValue = object.value(QStringLiteral("code"));
    if (!codeValue.isUndefined() && !codeValue.isNull() && !codeValue.isString())
        throw std::runtime_error("\"code\" is not a text");
    const double rate = Setting::gbToEur.get();
    // All checked before anything changes: the update is one.
    const int requests = intOf(object, "request_count");
    const int usages = intOf(object, "usage_count");
    const int discount = intOf(object, "discount_rate");
    const double saved = numberOf(object, "friend_saved");
    const double earned = numberOf(object, "my_earned");

    m_code = codeValue.isString() ? std::optional<QString>(codeValue.toString()) : std::nullopt;
    m_requestCount = requests;
    m_usageCount = usages;
    m_discountRate = discount;
    m_friendSaving = saved * rate / 100.0;
    m_ownEarning = earned * rate / 100.0;
    if (m_code)
        Setting::referralCode.set(*m_code);
}

QCoro::Task<> ReferralPage::_generateOrViewCode()
{
    if (m_code) {
        QGuiApplication::clipboard()->setText(*m_code);
        bottomMessage(t("referral_page.code_copied"), 2000);
        co_return;
    }
    QPointer<ReferralPage> self(this);
    m_generating = true;
    build();
    co_await _fetchOrCreateCode();
    if (!self)
        co_return;
    m_generating = false;
    build();
}

void ReferralPage::_shareCode()
{
    if (!m_code) {
        bottomMessage(t("referral_page.please_generate_first"), 2000);
        return;
    }
    const QString textTemplate = Setting::shareText.get();
    const QString linkTemplate = Setting::shareUrl.get();
    QGuiApplication::clipboard()->setText(shareText(textTemplate, linkTemplate, *m_code));
    bottomMessage(t("referral_page.share_copied"), 3000);
}

QWidget *ReferralPage::_buildNumberBadge(const QString &number, QWidget *parent)
{
    const engine::Theme &theme = engine::AppTheme::current();
    auto *badge = new QLabel(number, parent);
    badge->setFixedSize(28, 28);
    badge->setAlignment(Qt::AlignCenter);
    badge->setStyleSheet(QStringLiteral("background: %1; color: %2; border-radius: 14px; font-weight: bold;")
                             .arg(theme.primary.name(), theme.onPrimary.name()));
    return badge;
}

QWidget *ReferralPage::_buildStepRow(const _StepData &step, QWidget *parent)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 4, 0, 4);
    layout->addWidget(_buildNumberBadge(step.number, row), 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->addWidget(boldLabel(step.title, row));
    auto *description = new QLabel(step.description, row);
    description->setObjectName(QStringLiteral("stepDescription") + step.number);
    description->setWordWrap(true);
    texts->addWidget(description);
    layout->addLayout(texts, 1);
    return row;
}

QWidget *ReferralPage::_buildStepColumn(const _StepData &step, QWidget *parent)
{
    auto *column = new QWidget(parent);
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 4, 0, 4);
    layout->addWidget(_buildNumberBadge(step.number, column), 0, Qt::AlignHCenter);
    auto *title = boldLabel(step.title, column);
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
    auto *description = new QLabel(step.description, column);
    description->setObjectName(QStringLiteral("stepDescription") + step.number);
    description->setAlignment(Qt::AlignCenter);
    description->setWordWrap(true);
    layout->addWidget(description);
    return column;
}

QWidget *ReferralPage::_buildStepPairRow(const _StepData &first, const _StepData &second, QWidget *parent)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_buildStepColumn(first, row), 1);
    auto *arrow = new QLabel(row);
    icons::setIcon(arrow, QStringLiteral("arrow-right"), 18);
    layout->addWidget(arrow);
    layout->addWidget(_buildStepColumn(second, row), 1);
    return row;
}

QWidget *ReferralPage::_buildHowItWorksCard(QWidget *parent)
{
    const QString rate = QString::number(m_discountRate);
    const QList<_StepData> steps{
        {QStringLiteral("1"), t("referral_page.step1_title"), t("referral_page.step1_desc")},
        {QStringLiteral("2"), t("referral_page.step2_title"), t("referral_page.step2_desc").replace(QStringLiteral("@0"), rate)},
        {QStringLiteral("3"), t("referral_page.step3_title"), t("referral_page.step3_desc").replace(QStringLiteral("@0"), rate)},
        {QStringLiteral("4"), t("referral_page.step4_title"), t("referral_page.step4_desc")},
    };
    QFrame *frame = CardStyle::card(parent, QStringLiteral("howItWorksCard"), 12, engine::AppTheme::current().outline.name());
    auto *column = new QVBoxLayout(frame);
    column->setContentsMargins(16, 16, 16, 16);
    QLabel *title = boldLabel(t("referral_page.how_it_works"), frame);
    icons::setLeadingIcon(title, QStringLiteral("information-outline"), 20);
    column->addWidget(title);
    if (m_builtNarrow) {
        for (const _StepData &step : steps)
            column->addWidget(_buildStepRow(step, frame));
    } else {
        column->addWidget(_buildStepPairRow(steps[0], steps[1], frame));
        column->addWidget(_buildStepPairRow(steps[2], steps[3], frame));
    }
    return frame;
}

QWidget *ReferralPage::_buildCodeCard(QWidget *parent)
{
    const engine::Theme &theme = engine::AppTheme::current();
    QFrame *frame = CardStyle::card(parent, QStringLiteral("codeCard"), 12, engine::AppTheme::current().outline.name());
    auto *label = boldLabel(t("referral_page.exclusive_code"), frame);

    auto *box = new QFrame(frame);
    box->setObjectName(QStringLiteral("referralCodeBox"));
    box->setStyleSheet(QStringLiteral("#referralCodeBox { border: %1px solid %2; border-radius: 8px; }")
                           .arg(m_code ? 2 : 1)
                           .arg((m_code ? theme.primary : theme.outline).name()));
    auto *boxRow = new QHBoxLayout(box);
    boxRow->setContentsMargins(12, 8, 12, 8);
    auto *boxText = new QLabel(box);
    boxText->setObjectName(QStringLiteral("referralCodeText"));
    if (!m_signedIn) {
        auto *lock = new QLabel(box);
        icons::setIcon(lock, QStringLiteral("lock"), 18);
        boxRow->addWidget(lock);
        boxText->setText(t("referral_page.login_prompt"));
    } else if (m_code) {
        auto *discount = new QLabel(box);
        icons::setIcon(discount, QStringLiteral("sale"), 18);
        boxRow->addWidget(discount);
        QFont spaced = boxText->font();
        spaced.setBold(true);
        spaced.setLetterSpacing(QFont::AbsoluteSpacing, 3);
        boxText->setFont(spaced);
        boxText->setText(*m_code);
    } else if (m_loading) {
        boxRow->addWidget(smallSpinner(box));
        boxText->setText(t("referral_page.loading"));
    } else {
        boxText->setText(t("referral_page.no_code_hint"));
    }
    boxRow->addWidget(boxText, 1);

    auto *main = new QPushButton(frame);
    main->setObjectName(QStringLiteral("referralMainButton"));
    if (m_generating) {
        main->setText(t("referral_page.generating"));
        auto *inside = new QHBoxLayout(main);
        inside->setContentsMargins(10, 0, 0, 0);
        QWidget *spinner = smallSpinner(main);
        spinner->setObjectName(QStringLiteral("referralGeneratingSpinner"));
        inside->addWidget(spinner, 0, Qt::AlignLeft | Qt::AlignVCenter);
        inside->addStretch();
    } else if (!m_code) {
        main->setText(t("referral_page.generate_code"));
    } else {
        main->setText(t("referral_page.copy_code"));
    }
    if (!m_generating)
        icons::setIcon(main, m_code ? QStringLiteral("content-copy") : QStringLiteral("plus"), 16);
    main->setEnabled(m_signedIn && !m_generating && !m_loading);
    connect(main, &QPushButton::clicked, this, [this] { _generateOrViewCode(); });

    auto *share = new QPushButton(t("referral_page.share"), frame);
    share->setObjectName(QStringLiteral("referralShareButton"));
    icons::setIcon(share, QStringLiteral("share-variant"), 16);
    connect(share, &QPushButton::clicked, this, [this] { _shareCode(); });

    if (m_builtNarrow) {
        auto *column = new QVBoxLayout(frame);
        column->addWidget(label);
        column->addWidget(box);
        auto *buttons = new QHBoxLayout;
        buttons->addWidget(main, 1);
        buttons->addWidget(share, 1);
        column->addLayout(buttons);
    } else {
        auto *row = new QHBoxLayout(frame);
        row->addWidget(label);
        row->addWidget(box, 1);
        row->addWidget(main);
        row->addWidget(share);
    }
    return frame;
}

QWidget *ReferralPage::_buildStatItem(const _StatData &stat, QWidget *parent)
{
    auto *tile = new QFrame(parent);
    QColor tint = stat.colour;
    tint.setAlphaF(0.1);
    tile->setObjectName(stat.name + QStringLiteral("Tile"));
    tile->setStyleSheet(QStringLiteral("#%1 { background: %2; border-radius: 8px; }").arg(tile->objectName(), tint.name(QColor::HexArgb)));
    auto *column = new QVBoxLayout(tile);
    auto *value = boldLabel(stat.value, tile, 14);
    value->setObjectName(stat.name);
    // The tile's own colour, in the shade that reads on its tinted ground.
    const QColor ground = engine::blend(engine::AppTheme::current().surface, stat.colour, 0.1);
    value->setStyleSheet(QStringLiteral("color: %1;").arg(engine::legibleOn(stat.colour, ground).name()));
    icons::setLeadingIcon(value, stat.icon, 20, stat.colour);
    column->addWidget(value);
    column->addWidget(new QLabel(stat.label, tile));
    return tile;
}

QWidget *ReferralPage::_buildStatsCard(QWidget *parent)
{
    QFrame *frame = CardStyle::card(parent, QStringLiteral("statsCard"), 12, engine::AppTheme::current().outline.name());
    auto *column = new QVBoxLayout(frame);
    column->setContentsMargins(16, 16, 16, 16);
    auto *head = new QHBoxLayout;
    head->addWidget(boldLabel(t("referral_page.stats_title"), frame), 1);
    auto *refresh = new QToolButton(frame);
    refresh->setObjectName(QStringLiteral("referralRefresh"));
    refresh->setToolTip(t("referral_page.refresh_stats"));
    icons::setIcon(refresh, QStringLiteral("refresh"), 18);
    refresh->setEnabled(!m_loading);
    connect(refresh, &QToolButton::clicked, this, [this] { _fetchOrCreateCode(); });
    if (m_loading)
        head->addWidget(smallSpinner(frame));
    head->addWidget(refresh);
    column->addLayout(head);

    const QList<_StatData> stats{
        {QStringLiteral("arrow-top-right"), t("referral_page.stat_used"), QString::number(m_requestCount), QStringLiteral("statUsed"), QColor(0x1e, 0x88, 0xe5)},
        {QStringLiteral("check-circle"), t("referral_page.stat_success"), QString::number(m_usageCount), QStringLiteral("statSuccess"), QColor(0x43, 0xa0, 0x47)},
        {QStringLiteral("currency-eur"), t("referral_page.stat_friend_saved"), QStringLiteral("€") + QString::number(m_friendSaving, 'f', 2), QStringLiteral("statFriendSaved"), QColor(0xfb, 0x8c, 0x00)},
        {QStringLiteral("star"), t("referral_page.stat_my_earned"), QStringLiteral("€") + QString::number(m_ownEarning, 'f', 2), QStringLiteral("statMyEarned"), engine::AppTheme::current().primary},
    };
    auto *grid = new QGridLayout;
    for (int i = 0; i < stats.size(); ++i)
        grid->addWidget(_buildStatItem(stats[i], frame), i / 2, i % 2);
    column->addLayout(grid);
    auto *note = new QLabel(t("referral_page.stats_note"), frame);
    note->setAlignment(Qt::AlignCenter);
    note->setWordWrap(true);
    column->addWidget(note);
    return frame;
}

QWidget *ReferralPage::_buildReassuranceCard(QWidget *parent)
{
    QFrame *frame = CardStyle::card(parent, QStringLiteral("reassuranceCard"), 12, engine::AppTheme::current().outline.name());
    auto *column = new QVBoxLayout(frame);
    column->setContentsMargins(16, 16, 16, 16);
    QLabel *title = boldLabel(t("referral_page.reassurance_title"), frame);
    icons::setLeadingIcon(title, QStringLiteral("rocket"), 20);
    column->addWidget(title);
    auto *body = new QLabel(t("referral_page.reassurance_body"), frame);
    body->setWordWrap(true);
    column->addWidget(body);
    return frame;
}

void ReferralPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The window crossed the narrow breakpoint: the cards take the other layout.
    if (windowIsNarrow() != m_builtNarrow)
        build();
}

void ReferralPage::build()
{
    m_builtNarrow = windowIsNarrow();
    const int side = m_builtNarrow ? 16 : 24;
    settingsparts::replaceScrollingContent(this, m_outer, m_content, QMargins(side, 4, side, 4),
                                           [this](QVBoxLayout *column) { fill(column); });
}

void ReferralPage::fill(QVBoxLayout *column)
{
    QWidget *inner = column->parentWidget();
    column->setSpacing(12);
    auto *title = boldLabel(t("referral_page.title"), inner, 16);
    title->setObjectName(QStringLiteral("referralTitle"));
    column->addWidget(title);
    auto *subtitle = new QLabel(t("referral_page.subtitle"), inner);
    subtitle->setWordWrap(true);
    column->addWidget(subtitle);
    column->addWidget(_buildHowItWorksCard(inner));
    column->addWidget(_buildCodeCard(inner));
    column->addWidget(_buildStatsCard(inner));
    column->addWidget(_buildReassuranceCard(inner));
    column->addStretch(1);
}

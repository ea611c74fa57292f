// The server page's latencies: the standard servers measured one at a time and
// kept per server for a week, their badges, and the footer that starts a new run.
#include "screens/network_acceleration/subpages/server_selection_page.h"

#include "engine/theme.h"
#include "engine/translations.h"
#include "screens/network_acceleration/subpages/server_selection_latency.h"
#include "utils/appsetting.h"
#include "utils/log_categories.h"
#include "utils/server_core_manage.h"
#include "utils/settings.h"
#include "widgets/card_style.h"
#include "widgets/icons.h"

#include <QDateTime>
#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

std::function<qint64()> &latencyClock()
{
    static std::function<qint64()> clock;
    return clock;
}

qint64 latencyNow() { return latencyClock() ? latencyClock()() : QDateTime::currentMSecsSinceEpoch(); }

} // namespace

void ServerSelectionPage::setClockForTests(std::function<qint64()> clock) { latencyClock() = std::move(clock); }

QCoro::Task<> ServerSelectionPage::_initLoadLatency()
{
    QPointer<ServerSelectionPage> self(this);
    const qint64 last = Setting::lastLatencyTest.get();
    const qint64 now = latencyNow();
    if (now - last > kLatencyReuseMs) {
        co_await _testLatency();
        // Stored even when the page went away mid-test, so a quick revisit does not test again.
        Setting::lastLatencyTest.set(now);
        co_return;
    }
    if (!self)
        co_return;
    for (const ServerRecord &record : _standard) {
        const QString id = record.value(QStringLiteral("id")).toString();
        if (Setting::serverLatency.exists(id))
            _latencies.insert(id, int(Setting::serverLatency.get(id)));
    }
    _updateLatencyBadges();
}

QCoro::Task<> ServerSelectionPage::_testLatency()
{
    QPointer<ServerSelectionPage> self(this);
    if (_testing)
        co_return;
    _testing = true;
    _latencies.clear();
    _updateLatencyBadges();
    if (!_loading)
        _rebuildFooter();
    // Stored with one write when the run ends, or when the page goes, in an event of its
    // own: a write (and its fsync) per result would stall the window once per server.
    QList<QPair<QString, qint64>> measured;
    const auto store = [&measured] {
        if (measured.isEmpty())
            return;
        QTimer::singleShot(0, [entries = std::move(measured)] {
            if (!AppSetting::setUserIntConfigs(entries))
                qCWarning(lcUi).noquote() << "latencies could not be saved";
        });
    };
    const ServerList servers = _standard;
    for (const ServerRecord &record : servers) {
        if (!self) {
            store();
            co_return;
        }
        const QString id = record.value(QStringLiteral("id")).toString();
        if (!record.contains(QStringLiteral("suf")) || !record.contains(QStringLiteral("port"))
            || !record.contains(QStringLiteral("id")) || id.isEmpty())
            continue;
        QString host;
        try {
            host = co_await ServerCoreManager::getServerDomain(record.value(QStringLiteral("suf")).toString(),
                                                               record.value(QStringLiteral("num")).toString());
        } catch (const std::exception &e) {
            qCWarning(lcUi).noquote() << "no host for server" << id << e.what();
        }
        if (!self) {
            store();
            co_return;
        }
        bool portOk = false;
        int port = record.value(QStringLiteral("port")).toString().toInt(&portOk);
        if (!portOk)
            port = 80;
        const int elapsed = co_await ServerLatency::connectTimeMs(host, port);
        if (!self) {
            store();
            co_return;
        }
        if (elapsed >= 0) {
            const int value = ServerLatency::badgeValue(elapsed);
            _latencies.insert(id, value);
            measured.append({Setting::serverLatency.key(id), value});
        } else {
            _latencies.insert(id, -1);
        }
        _updateLatencyBadges(id);
    }
    _testing = false;
    if (!_loading)
        _rebuildFooter();
    store();
}

QWidget *ServerSelectionPage::_buildLatencyIndicator(const QString &id)
{
    auto *badge = new QLabel;
    badge->setObjectName(QStringLiteral("latency_") + id);
    badge->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    badge->setMinimumWidth(60);
    _paintLatencyBadge(badge, id);
    m_latencyBadges.insert(id, badge);
    return badge;
}

void ServerSelectionPage::_paintLatencyBadge(QLabel *badge, const QString &id) const
{
    QString colour;
    QFont font = badge->font();
    font.setBold(false);
    if (!_latencies.contains(id)) {
        badge->setText(QStringLiteral("-"));
        colour = QStringLiteral("grey");
    } else {
        const int value = _latencies.value(id);
        if (value < 0) {
            badge->setText(engine::t("serverselectionpage.Timeout"));
            colour = CardStyle::kAlert;
        } else {
            badge->setText(QString::number(value) + QStringLiteral("ms"));
            font.setBold(true);
            colour = value < 100 ? CardStyle::kGreen : value < 300 ? CardStyle::kOrange : CardStyle::kAlert;
        }
    }
    badge->setFont(font);
    badge->setProperty("colour", colour);
    // Every colour takes the shade that reads on its row: the surface, or the
    // highlight the selected row is painted with. The alert red too: on the light
    // surface it read 3.4:1.
    const engine::Theme &theme = engine::AppTheme::current();
    bool selected = false;
    if (id == _selectedId)
        for (QWidget *w = badge->parentWidget(); w && !selected; w = w->parentWidget())
            selected = w->property("highlightSelection").toBool();
    const QColor ground = selected ? badge->palette().color(QPalette::Highlight) : theme.surface;
    const QColor ink = engine::legibleOn(QColor(colour), ground);
    badge->setStyleSheet(QStringLiteral("color: %1;").arg(ink.name()));
}

void ServerSelectionPage::_updateLatencyBadges(const QString &id)
{
    // A result changes one badge: repainting it, not the tabs, keeps long lists smooth.
    for (auto it = m_latencyBadges.cbegin(); it != m_latencyBadges.cend(); ++it)
        if ((id.isEmpty() || it.key() == id) && it.value())
            _paintLatencyBadge(it.value(), it.key());
}

void ServerSelectionPage::_rebuildFooter()
{
    QLayoutItem *old;
    while ((old = m_footerSlot->takeAt(0))) {
        if (QWidget *w = old->widget()) {
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        delete old;
    }
    m_footerSlot->addWidget(_buildFooter());
    m_footer->show();
}

QWidget *ServerSelectionPage::_buildFooter()
{
    auto *footer = new QWidget;
    auto *row = new QHBoxLayout(footer);
    row->setContentsMargins(0, 0, 0, 0);
    auto *note = new QLabel(engine::t("serverselectionpage.Latency_for_reference"));
    note->setObjectName(QStringLiteral("latencyNote"));
    row->addWidget(note, 1);
    // The spinner and the button have one height: the footer keeps its own, so a
    // run's start and end do not lay out and repaint the long lists above it.
    constexpr int kSlotHeight = 28;
    if (_testing) {
        QProgressBar *spinner = CardStyle::spinner(QStringLiteral("latencyTesting"), 40, footer);
        spinner->setFixedHeight(kSlotHeight);
        row->addWidget(spinner);
    } else {
        auto *refresh = new QToolButton;
        refresh->setObjectName(QStringLiteral("refreshLatency"));
        icons::setIcon(refresh, QStringLiteral("refresh"), 18);
        refresh->setFixedHeight(kSlotHeight);
        refresh->setToolTip(engine::t("serverselectionpage.Refresh_latency"));
        connect(refresh, &QToolButton::clicked, this, [this] { _testLatency(); });
        row->addWidget(refresh);
    }
    return footer;
}

#include "screens/network_acceleration/subpages/network_speed_indicator.h"

#include "services/proxy_service.h"
#include "widgets/painted_widgets.h"
#include "widgets/icons.h"
#include "widgets/card_style.h"

#include <QHBoxLayout>
#include <QResizeEvent>
#include <QLabel>
#include <QPointer>

namespace {

const QColor kDownloadColour(0x21, 0x96, 0xF3);

// A missing entry reads 0; anything else must be a number.
bool readSpeed(const QVariantMap &reply, const char *key, double &out)
{
    const QVariant value = reply.value(QString::fromLatin1(key));
    if (!value.isValid()) {
        out = 0;
        return true;
    }
    const int type = value.typeId();
    if (type != QMetaType::Int && type != QMetaType::LongLong && type != QMetaType::Double &&
        type != QMetaType::UInt && type != QMetaType::ULongLong && type != QMetaType::Float)
        return false;
    out = value.toDouble();
    return true;
}

} // namespace

NetworkSpeedIndicator::NetworkSpeedIndicator(bool extended, QWidget *parent) : RoundedFrame(10, true, parent), m_extended(extended)
{
    setObjectName(QStringLiteral("NetworkSpeedIndicator"));
    auto *layout = new QHBoxLayout(this);
    // Narrow margins and gaps leave the figures room for "999.9 KB/s".
    layout->setContentsMargins(6, 8, 6, 8);
    layout->setSpacing(4);
    layout->addWidget(_buildSpeedItem(true, &m_upload), 1);
    m_separator = new HairLine(Qt::Vertical, 0, this);
    m_separator->setObjectName(QStringLiteral("speedSeparator"));
    m_separator->setFixedSize(1, 24);
    layout->addWidget(m_separator);
    layout->addWidget(_buildSpeedItem(false, &m_download), 1);

    m_timer.setInterval(kRefreshMs);
    connect(&m_timer, &QTimer::timeout, this, [this] { _updateNetworkSpeed(); });
    connect(&engine::AppHost::instance(), &engine::AppHost::lifecycleStateChanged, this,
            [this](engine::LifecycleState state) { _handleAppLifecycleStateChange(state); });
    redraw();
}

QWidget *NetworkSpeedIndicator::_buildSpeedItem(bool upload, QLabel **text)
{
    auto *item = new QWidget(this);
    auto *row = new QHBoxLayout(item);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    const QColor colour = upload ? CardStyle::greenColour() : kDownloadColour;
    auto *circle = new BadgeLabel(QString(), item);
    circle->setProperty("iconName", upload ? QStringLiteral("arrow-up") : QStringLiteral("arrow-down"));
    circle->setObjectName(upload ? QStringLiteral("uploadCircle") : QStringLiteral("downloadCircle"));
    circle->setProperty("tint", colour.name());
    QFont bold = circle->font();
    bold.setBold(true);
    circle->setFont(bold);
    row->addWidget(circle);
    *text = new QLabel(item);
    (*text)->setObjectName(upload ? QStringLiteral("uploadSpeedText") : QStringLiteral("downloadSpeedText"));
    QFont f = (*text)->font();
    f.setPixelSize(12);
    f.setWeight(QFont::DemiBold);
    (*text)->setFont(f);
    (*text)->setMinimumWidth(10);
    row->addWidget(*text, 1);
    return item;
}

void NetworkSpeedIndicator::resizeEvent(QResizeEvent *event)
{
    RoundedFrame::resizeEvent(event);
    showSpeeds();
}

void NetworkSpeedIndicator::setExtended(bool extended)
{
    m_extended = extended;
    redraw();
}

void NetworkSpeedIndicator::redraw()
{
    const int size = m_extended ? 22 : 28;
    for (BadgeLabel *circle : findChildren<BadgeLabel *>()) {
        if (!circle->property("tint").isValid())
            continue;
        QColor tint(circle->property("tint").toString());
        QColor back = tint;
        back.setAlphaF(0.15);
        circle->setFixedSize(size, size);
        circle->setBadge(back, tint, size / 2.0);
        circle->setPixmap(icons::pixmap(circle->property("iconName").toString(), size * 2 / 3, tint));
    }
    m_upload->setVisible(m_extended);
    m_download->setVisible(m_extended);
    m_separator->setVisible(m_extended);
    showSpeeds();
}

void NetworkSpeedIndicator::showSpeeds()
{
    // Once a second: only the texts, and only when they changed.
    const QFontMetrics metrics(m_upload->font());
    // Cut to the width the label has once laid out, so that a cut shows its ellipsis.
    auto fit = [&metrics](QLabel *label, const QString &text) {
        // Before the first layout there is no width to cut to, and nothing to shape.
        const bool laidOut = label->isVisible() && label->width() > 10;
        const QString shown = laidOut ? metrics.elidedText(text, Qt::ElideRight, label->contentsRect().width()) : text;
        if (label->text() != shown)
            label->setText(shown);
        if (label->toolTip() != text)
            label->setToolTip(text);
    };
    fit(m_upload, m_uploadSpeedText);
    fit(m_download, m_downloadSpeedText);
}

void NetworkSpeedIndicator::_startSpeedMonitoring()
{
    m_timer.stop();
    m_timer.start();
}

void NetworkSpeedIndicator::_stopSpeedMonitoring() { m_timer.stop(); }

void NetworkSpeedIndicator::_updateMonitoring()
{
    if (m_appActive && isVisible()) {
        if (!m_timer.isActive())
            _startSpeedMonitoring();
    } else {
        _stopSpeedMonitoring();
    }
}

void NetworkSpeedIndicator::showEvent(QShowEvent *event)
{
    RoundedFrame::showEvent(event);
    _updateMonitoring();
}

void NetworkSpeedIndicator::hideEvent(QHideEvent *event)
{
    RoundedFrame::hideEvent(event);
    _updateMonitoring();
}

void NetworkSpeedIndicator::_handleAppLifecycleStateChange(engine::LifecycleState state)
{
    if (state == engine::LifecycleState::paused || state == engine::LifecycleState::inactive
        || state == engine::LifecycleState::hidden)
        m_appActive = false;
    else if (state == engine::LifecycleState::resumed)
        m_appActive = true;
    _updateMonitoring();
}

QCoro::Task<> NetworkSpeedIndicator::_updateNetworkSpeed()
{
    QPointer<NetworkSpeedIndicator> self(this);
    try {
        const QVariantMap reply = co_await ProxyService::instance().getNetworkStats();
        double up = 0, down = 0;
        if (!self || !readSpeed(reply, "uploadSpeed", up) || !readSpeed(reply, "downloadSpeed", down))
            co_return;
        m_uploadSpeedText = _formatSpeed(up);
        m_downloadSpeedText = _formatSpeed(down);
        showSpeeds();
    } catch (const std::exception &) {
        // The texts keep their last values; nothing is shown to the user.
    }
}

QString NetworkSpeedIndicator::_formatSpeed(double bytesPerSecond)
{
    const double b = bytesPerSecond;
    if (b < 1024)
        return QString::number(b, 'f', 1) + QStringLiteral(" B/s");
    if (b < 1048576)
        return QString::number(b / 1024, 'f', 1) + QStringLiteral(" KB/s");
    if (b < 1073741824)
        return QString::number(b / 1048576, 'f', 1) + QStringLiteral(" MB/s");
    return QString::number(b / 1073741824, 'f', 1) + QStringLiteral(" GB/s");
}

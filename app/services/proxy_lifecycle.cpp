#include "services/proxy_lifecycle.h"

#include "contract/proxy_channel.h"
#include "engine/standard_codec.h"
#include "utils/host_channel.h"
#include "utils/log_categories.h"
#include "utils/server_core_manage.h"
#include "utils/settings.h"

#include <QCoro/QCoroTimer>
#include <QDebug>
#include <QElapsedTimer>
#include <QPointer>

#include <algorithm>
#include <chrono>

namespace {

namespace pm = proxychannel::method;
namespace pk = proxychannel::key;
using HostChannel::Reply;

int g_reconnectPauseMs = 0;
int g_startPollIntervalMs = 0;
int g_settleMs = 0;
int g_recoverBoundMs = 0;

const QString kSuccessKey = QLatin1String(proxychannel::reply::success);
const QString kWaitKey = QLatin1String(proxychannel::reply::wait);
const QString kErrorKey = QLatin1String(proxychannel::reply::error);
const QString kRestartingKey = QLatin1String(proxychannel::reply::restarting);
const QString kProxyIsRunning = QStringLiteral("Proxy is running");
const QString kNotStopped = QStringLiteral("the running proxy did not stop");
const QString kRestartedByHost = QStringLiteral("The proxy service ended; it is being started again");

bool answersTrue(const QVariant &v) { return v.metaType().id() == QMetaType::Bool && v.toBool(); }

const char *phaseName(ProxyStatus::Phase phase)
{
    switch (phase) {
    case ProxyStatus::Phase::disconnected: return "disconnected";
    case ProxyStatus::Phase::connecting: return "connecting";
    case ProxyStatus::Phase::connected: return "connected";
    case ProxyStatus::Phase::disconnecting: return "disconnecting";
    case ProxyStatus::Phase::failed: return "failed";
    }
    return "unknown";
}

QCoro::Task<> pauseMs(int ms) { co_await QCoro::sleepFor(std::chrono::milliseconds(ms)); }

int reconnectPauseMs() { return g_reconnectPauseMs > 0 ? g_reconnectPauseMs : ProxyLifecycle::kReconnectPauseMs; }
int settleMs() { return g_settleMs > 0 ? g_settleMs : ProxyLifecycle::kSettleAfterPortMs; }
int recoverBoundMs() { return g_recoverBoundMs > 0 ? g_recoverBoundMs : ProxyLifecycle::kRecoverBoundMs; }

// A setting of the service that runs, as its start sent it; the preference when
// nothing was sent (a service an earlier run left).
QVariant sentOr(const QVariantMap &request, const char *name, const QVariant &preference)
{
    const QVariant sent = request.value(QLatin1String(name));
    return sent.isValid() ? sent : preference;
}

// The request of one start: the server's own keys in its kind's order, then the
// local settings in the order the host's table gives them.
QCoro::Task<engine::OrderedVariantMap> startRequest(ServerRecord server)
{
    // Errors while writing the files or reading the account end the start here.
    const QString configPath = co_await ServerCoreManager::buildZintranConfig();
    engine::OrderedVariantMap request;
    for (const QString &name : ServerCoreManager::recordKeyOrder(server))
        request.insert(name, server.value(name));
    request.insert(QLatin1String(pk::appConfigPath), configPath);
    const bool usePac = Setting::usePac.get();
    request.insert(QLatin1String(pk::usepac), usePac ? 1 : 0);
    for (const auto &[name, value] : ServerCoreManager::localSettings())
        request.insert(name, value);
    if (usePac)
        request.insert(QLatin1String(pk::pacFilePath), co_await ServerCoreManager::buildPacFile(server));
    request.insert(QLatin1String(pk::macID), ServerCoreManager::getCipherPassword());
    request.insert(QLatin1String(pk::sessionToken), Setting::sessionToken.get());
    request.insert(QLatin1String(pk::proxyMode), Setting::proxyMode.get());
    request.insert(QLatin1String(pk::tunProxyTwoProcess), int(Setting::tunProxyTwoProcess.get()));
    request.insert(QLatin1String(pk::validPort), int(Setting::validPort.get()));
    request.insert(QLatin1String(pk::canBackRunning), int(Setting::canBackRunning.get()));
    co_return request;
}

// The answer to a start that a later stop took the place of.
QVariantMap cancelledReply()
{
    return {{kSuccessKey, false}, {kWaitKey, false}, {QStringLiteral("cancelled"), true}};
}

QVariantMap portsArguments(const ProxyLifecycle::Ports &ports)
{
    return {{QLatin1String(pk::httpPort), ports.http}, {QLatin1String(pk::socksPort), ports.socks}};
}

QString errorOf(const QVariantMap &reply, const QString &otherwise)
{
    const QString error = reply.value(kErrorKey).toString();
    return error.isEmpty() ? otherwise : error;
}

} // namespace

void ProxyLifecycle::setReconnectPauseMs(int ms) { g_reconnectPauseMs = std::max(ms, 0); }

void ProxyLifecycle::setPollIntervalMs(int ms) { g_startPollIntervalMs = std::max(ms, 0); }

void ProxyLifecycle::setSettleMs(int ms) { g_settleMs = std::max(ms, 0); }

void ProxyLifecycle::setRecoverBoundMs(int ms) { g_recoverBoundMs = std::max(ms, 0); }

int ProxyLifecycle::pollIntervalMs() { return g_startPollIntervalMs > 0 ? g_startPollIntervalMs : kPollIntervalMs; }

ProxyLifecycle::ProxyLifecycle(QObject *parent) : QObject(parent) {}

ProxyLifecycle::~ProxyLifecycle()
{
    // Nobody will carry these out: each caller hears that its request came to nothing.
    for (Waiter &w : m_waiters) {
        w.started.resolve(ProxyStartOutcome{cancelledReply(), {}, {}});
        w.stopped.resolve(false);
        w.reconnected.resolve({{kSuccessKey, false}, {kErrorKey, QStringLiteral("cancelled")}});
    }
}

bool ProxyLifecycle::isOn() const
{
    const ProxyStatus::Phase p = phase();
    return p == ProxyStatus::Phase::connecting || p == ProxyStatus::Phase::connected;
}

ProxyLifecycle::Waiter &ProxyLifecycle::_arrive(Waiter::Kind kind)
{
    Waiter &w = m_waiters.emplace_back();
    w.kind = kind;
    w.seq = ++m_seq;
    return w;
}

void ProxyLifecycle::_kick()
{
    if (!m_busy)
        _run();
    else
        _showIntent();
}

QCoro::Task<ProxyStartOutcome> ProxyLifecycle::start(StartKind kind)
{
    Waiter &w = _arrive(Waiter::Kind::start);
    m_wantOn = true;
    if (kind == StartKind::restart)
        w.generation = ++m_settingsGen;
    const ProxyAnswer<ProxyStartOutcome> answer = w.started;
    _kick();
    co_return co_await answer;
}

QCoro::Task<bool> ProxyLifecycle::stop()
{
    Waiter &w = _arrive(Waiter::Kind::stop);
    m_wantOn = false;
    m_lastFailure.reset();
    const ProxyAnswer<bool> answer = w.stopped;
    _kick();
    co_return co_await answer;
}

QCoro::Task<QVariantMap> ProxyLifecycle::reconnect()
{
    // Nothing is to run: the new settings wait for the next start. A start under
    // way read the old ones; should the proxy be asked on again before it is
    // stopped, its service is started once more.
    if (!m_wantOn) {
        ++m_settingsGen;
        co_return QVariantMap{{kSuccessKey, true}};
    }
    Waiter &w = _arrive(Waiter::Kind::reconnect);
    w.generation = ++m_settingsGen;
    const ProxyAnswer<QVariantMap> answer = w.reconnected;
    _kick();
    co_return co_await answer;
}

ProxyLifecycle::Ports ProxyLifecycle::servicePorts() const
{
    const QVariantMap &sent = m_lastStart.request;
    const Ports settings = ServicePorts::fromSettings();
    return {int(sentOr(sent, pk::socksPort, settings.socks).toLongLong()), int(sentOr(sent, pk::httpPort, settings.http).toLongLong())};
}

void ProxyLifecycle::observeProbe(const QVariantMap &ports, const QVariantMap &reply)
{
    if (!isIdle())
        return;
    const QVariant success = reply.value(kSuccessKey);
    if (m_actualOn) {
        // Only a plain "not running" for the port the service was started on: a
        // probe of other ports or a failed call says nothing about it.
        if (success.metaType().id() != QMetaType::Bool || success.toBool() || reply.contains(kErrorKey)
            || ports.value(QLatin1String(pk::socksPort)).toLongLong() != servicePorts().socks)
            return;
        m_loss = answersTrue(reply.value(kRestartingKey)) ? Loss::restarting : Loss::gone;
        // What the host knows now comes before a stop it did not carry out earlier.
        m_stuckAt.reset();
        _run();
        return;
    }
    if (!answersTrue(success))
        return;
    // A service that an earlier run left, or one a refused start left believed off.
    m_actualOn = true;
    m_wantOn = true;
    m_runningGen = m_settingsGen;
    m_lastFailure.reset();
    m_lastStart = ProxyStartOutcome{{{kSuccessKey, true}, {kWaitKey, false}, {kErrorKey, QString()}}, {}, {}};
    _show(ProxyStatus::Phase::connected, "a status probe found the service running");
}

void ProxyLifecycle::_show(ProxyStatus::Phase phase, const char *reason, const QString &error)
{
    const bool explained = phase == ProxyStatus::Phase::failed || phase == ProxyStatus::Phase::connecting;
    const ProxyStatus next{phase, explained ? error : QString()};
    const ProxyStatus &was = m_status.value();
    if (next == was)
        return;
    QString why = QString::fromLatin1(reason);
    if (!next.error.isEmpty())
        why += QLatin1String(": ") + next.error;
    qCInfo(lcProxy).noquote() << QStringLiteral("%1 -> %2: %3").arg(QLatin1String(phaseName(was.phase)), QLatin1String(phaseName(phase)), why);
    m_status.set(next);
}

void ProxyLifecycle::_showIntent()
{
    if (m_wantOn)
        _show(ProxyStatus::Phase::connecting, "a start arrived while another request was under way");
    else
        _show(ProxyStatus::Phase::disconnecting, "a stop arrived while another request was under way");
}

ProxyLifecycle::Action ProxyLifecycle::_nextAction(bool pauseFirst) const
{
    // A stop the host did not carry out is tried again only for a newer request.
    if (m_stuckAt && *m_stuckAt == m_seq)
        return Action::rest;
    if (!m_wantOn) {
        if (m_actualOn)
            return Action::stop;
        // A stop is sent even when nothing is believed to run (the host may know better).
        const bool uncovered = std::any_of(m_waiters.begin(), m_waiters.end(), [this](const Waiter &w) {
            return w.kind == Waiter::Kind::stop && w.seq > m_stopSentSeq;
        });
        return uncovered ? Action::stop : Action::rest;
    }
    if (!m_actualOn)
        return pauseFirst ? Action::pause : Action::start;
    if (m_runningGen < m_settingsGen)
        return Action::stop;
    return m_loss == Loss::none ? Action::rest : Action::recover;
}

QCoro::Task<> ProxyLifecycle::_run()
{
    QPointer<ProxyLifecycle> self(this);
    m_busy = true;
    bool pauseFirst = false;
    for (;;) {
        const Action action = _nextAction(pauseFirst);
        pauseFirst = false;
        if (action == Action::rest) {
            _settleAtRest();
            // A listener of the status may have asked for something as it was shown.
            if (m_waiters.empty())
                break;
            continue;
        }
        if (action == Action::stop) {
            const quint64 seq = m_seq;
            const bool forRestart = m_wantOn;
            m_stopSentSeq = seq;
            _show(forRestart ? ProxyStatus::Phase::connecting : ProxyStatus::Phase::disconnecting,
                  forRestart ? "stopping the running service to start it again" : "stopping the service");
            const bool stopped = co_await _sendStop();
            if (!self)
                co_return;
            _afterStop(seq, stopped, forRestart);
            // The old service lets go of its ports before the new one starts.
            pauseFirst = stopped && forRestart;
            continue;
        }
        if (action == Action::recover) {
            co_await _recover();
            if (!self)
                co_return;
            continue;
        }
        _show(ProxyStatus::Phase::connecting, action == Action::pause ? "pausing before the start" : "starting the service");
        if (action == Action::pause) {
            co_await pauseMs(reconnectPauseMs());
            if (!self)
                co_return;
            continue;
        }
        const quint64 seq = m_seq;
        const quint64 generation = m_settingsGen;
        const StartResult result = co_await _startOnce();
        if (!self)
            co_return;
        _afterStart(seq, generation, result);
    }
    m_busy = false;
}

QCoro::Task<bool> ProxyLifecycle::_sendStop()
{
    // The settings the running service was started with: a mode or port changed
    // since must not leave the system proxy of the old one switched on.
    const QVariantMap &sent = m_lastStart.request;
    const QVariantMap args{
        {QLatin1String(pk::httpPort), sentOr(sent, pk::httpPort, int(Setting::httpPort.get()))},
        {QLatin1String(pk::socksPort), sentOr(sent, pk::socksPort, int(Setting::socksPort.get()))},
        {QLatin1String(pk::proxyMode), sentOr(sent, pk::proxyMode, Setting::proxyMode.get())}};
    const Reply reply = co_await HostChannel::call(QLatin1String(pm::stopProxy), args);
    if (reply.failed()) {
        qCWarning(lcProxy).noquote() << "Failed to stop proxy: " + reply.message;
        co_return false;
    }
    co_return reply.outcome == Reply::Outcome::None || reply.value.toBool();
}

QCoro::Task<> ProxyLifecycle::_recover()
{
    QPointer<ProxyLifecycle> self(this);
    const quint64 generation = m_settingsGen;
    // A stop or a reconnect that arrives takes it from here, with the service as it is.
    const auto givenWay = [this, generation] { return !m_wantOn || m_settingsGen != generation; };
    if (m_loss == Loss::restarting) {
        _show(ProxyStatus::Phase::connecting, "the service ended and the host's supervisor starts it again", kRestartedByHost);
        const QVariantMap args = portsArguments(servicePorts());
        QElapsedTimer waited;
        waited.start();
        while (m_loss == Loss::restarting) {
            co_await pauseMs(pollIntervalMs());
            if (!self || givenWay())
                co_return;
            const Reply reply = co_await HostChannel::call(QLatin1String(pm::getProxyStats), args);
            if (!self || givenWay())
                co_return;
            // A failed call says nothing: the next probe asks again.
            if (reply.answeredMap()) {
                const QVariantMap answer = reply.map();
                if (answersTrue(answer.value(kSuccessKey))) {
                    m_loss = Loss::none;
                    co_return;
                }
                if (!answersTrue(answer.value(kRestartingKey)))
                    m_loss = Loss::gone;
            }
            if (m_loss == Loss::restarting && waited.elapsed() >= recoverBoundMs()) {
                qCWarning(lcProxy).noquote() << "the restarted service did not answer within" << recoverBoundMs() << "ms";
                m_loss = Loss::gone;
            }
        }
    }
    // Gone: the host ends a restart its supervisor would still make, and the
    // system proxy that would send traffic to nobody.
    _show(ProxyStatus::Phase::disconnecting, "the service ended and does not come back");
    const quint64 seq = m_seq;
    m_stopSentSeq = seq;
    const bool stopped = co_await _sendStop();
    if (!self)
        co_return;
    _afterStop(seq, stopped, false);
    // Off, unless the latest request meanwhile was a start.
    if (m_wantOn && std::none_of(m_waiters.begin(), m_waiters.end(), [](const Waiter &w) { return w.kind == Waiter::Kind::start; }))
        m_wantOn = false;
}

QCoro::Task<ProxyLifecycle::StartResult> ProxyLifecycle::_startOnce()
{
    QPointer<ProxyLifecycle> self(this);
    StartResult result;
    try {
        // The settings as they stand now, whatever was asked while this waited.
        const ServerRecord server = co_await ServerCoreManager::getCurrentServer();
        const engine::OrderedVariantMap request = co_await startRequest(server);
        if (!self)
            co_return result;
        result.outcome.request = request.toMap();
        // A stop that came while the files were written: nothing goes to the host.
        if (!m_wantOn) {
            result.cancelled = true;
            result.outcome.reply = cancelledReply();
            co_return result;
        }
        result = co_await _launch(request, result.outcome.request);
    } catch (const std::exception &e) {
        result.outcome.error = std::current_exception();
        result.up = false;
        result.failure = QString::fromUtf8(e.what());
    }
    co_return result;
}

QCoro::Task<ProxyLifecycle::StartResult> ProxyLifecycle::_launch(engine::OrderedVariantMap request, QVariantMap sent)
{
    QPointer<ProxyLifecycle> self(this);
    StartResult result;
    result.outcome.request = sent;
    for (int attempt = 0;; ++attempt) {
        // Megabytes of rules may travel in the request: encoded off the UI thread.
        const Reply reply = co_await HostChannel::callOffThread(QLatin1String(pm::startProxy), QVariant::fromValue(request));
        if (!self)
            co_return result;
        if (reply.failed()) {
            const bool platform = reply.outcome == Reply::Outcome::PlatformError;
            qCWarning(lcProxy).noquote() << (platform ? QStringLiteral("Failed to start proxy: ") : QStringLiteral("Unexpected error starting proxy: ")) + reply.message;
            result.outcome.reply = reply.failure();
            result.failure = errorOf(result.outcome.reply, QStringLiteral("Unknown error"));
            co_return result;
        }
        const QVariantMap answer = reply.map();
        result.outcome.reply = answer;
        const bool success = answersTrue(answer.value(kSuccessKey));
        const bool wait = answersTrue(answer.value(kWaitKey));
        if (!success && !wait && answer.value(kErrorKey).toString() == kProxyIsRunning) {
            // The host still runs a service this side believed gone: not a stopped
            // proxy. The first time it is ended and the start made again.
            if (attempt == 0 && co_await _sendStop()) {
                if (!self)
                    co_return result;
                co_await pauseMs(reconnectPauseMs());
                if (!self)
                    co_return result;
                continue;
            }
            if (!self)
                co_return result;
            // Believed: the proxy is on, though not with what this start asked.
            result.up = true;
            result.failure = kProxyIsRunning;
            co_return result;
        }
        if (success && wait) {
            const PollOutcome polled = co_await _pollUntilUp(sent);
            if (!self)
                co_return result;
            // The service settles before it counts as connected (and its exit address
            // is looked up); a stop meanwhile ends the wait.
            QElapsedTimer settling;
            settling.start();
            while (polled == PollOutcome::up && m_wantOn && settling.elapsed() < settleMs()) {
                co_await pauseMs(int(std::min<qint64>(50, settleMs() - settling.elapsed())));
                if (!self)
                    co_return result;
            }
            if (polled != PollOutcome::timedOut) {
                // Up, or no longer wanted: either way a service of this start runs.
                result.up = true;
                co_return result;
            }
            qCWarning(lcProxy).noquote() << "the started proxy never answered on its SOCKS port";
            co_await HostChannel::call(QLatin1String(pm::checkResetProxyConfig), QVariantMap());
            if (!self)
                co_return result;
            m_lastStart.request = sent;
            co_await _sendStop();
            if (!self)
                co_return result;
            result.outcome.reply.insert(kSuccessKey, false);
            result.failure = QStringLiteral("The proxy did not come up");
            co_return result;
        }
        if (success) {
            result.up = true;
            co_return result;
        }
        if (wait) {
            // Launched, but the system proxy could not be switched: the host no longer
            // counts the service as its own, so it is ended here.
            m_lastStart.request = sent;
            co_await _sendStop();
            if (!self)
                co_return result;
        }
        result.failure = errorOf(answer, QStringLiteral("Unknown error"));
        co_return result;
    }
}

QCoro::Task<ProxyLifecycle::PollOutcome> ProxyLifecycle::_pollUntilUp(QVariantMap sent)
{
    QPointer<ProxyLifecycle> self(this);
    const QVariantMap ports{{QLatin1String(pk::httpPort), sent.value(QLatin1String(pk::httpPort))},
                            {QLatin1String(pk::socksPort), sent.value(QLatin1String(pk::socksPort))}};
    for (int attempt = 0; attempt < kPollAttempts; ++attempt) {
        if (!m_wantOn)
            co_return PollOutcome::abandoned;
        const Reply reply = co_await HostChannel::call(QLatin1String(pm::getProxyStats), ports);
        if (!self)
            co_return PollOutcome::abandoned;
        if (reply.answeredMap() && answersTrue(reply.map().value(kSuccessKey)))
            co_return PollOutcome::up;
        co_await pauseMs(pollIntervalMs());
        if (!self)
            co_return PollOutcome::abandoned;
    }
    co_return PollOutcome::timedOut;
}

QVariantMap ProxyLifecycle::_reconnectAnswer(const std::optional<QString> &failure) const
{
    if (!failure)
        return {{kSuccessKey, true}};
    return {{kSuccessKey, false}, {kErrorKey, failure->isEmpty() ? QStringLiteral("Unknown error") : *failure}};
}

void ProxyLifecycle::_afterStart(quint64 seq, quint64 generation, const StartResult &result)
{
    m_loss = Loss::none;
    if (result.cancelled) {
        m_actualOn = false;
        m_lastStart = {};
    } else if (result.up) {
        m_actualOn = true;
        m_runningGen = generation;
        m_lastStart = result.outcome;
        m_lastFailure.reset();
    } else {
        m_actualOn = false;
        m_lastStart = {};
        m_lastFailure = result.failure;
    }
    bool newerStart = false;
    for (auto it = m_waiters.begin(); it != m_waiters.end();) {
        bool done = false;
        if (it->kind == Waiter::Kind::start && it->seq <= seq) {
            // A stop that came after it has the last word: its service is ended next.
            if (result.up && !m_wantOn)
                it->started.resolve(ProxyStartOutcome{cancelledReply(), result.outcome.request, {}});
            else
                it->started.resolve(result.outcome);
            done = true;
        } else if (it->kind == Waiter::Kind::start) {
            newerStart = true;
        } else if (it->kind == Waiter::Kind::reconnect && !result.cancelled && (!result.up || it->generation <= generation)) {
            // A change asked during a start that failed has nothing to be applied to.
            it->reconnected.resolve(_reconnectAnswer(result.failure.isEmpty() ? std::nullopt : std::optional<QString>(result.failure)));
            done = true;
        }
        it = done ? m_waiters.erase(it) : std::next(it);
    }
    // A start that failed leaves the proxy off, unless somebody asked again since.
    if (!result.up && !result.cancelled && !newerStart)
        m_wantOn = false;
}

void ProxyLifecycle::_afterStop(quint64 seq, bool stopped, bool forRestart)
{
    m_loss = Loss::none;
    if (stopped) {
        m_actualOn = false;
        m_lastStart = {};
        m_stuckAt.reset();
    } else {
        m_stuckAt = seq;
    }
    for (auto it = m_waiters.begin(); it != m_waiters.end();) {
        bool done = false;
        // Every stop waiting now arrived before this one ended: the proxy was off after each.
        if (it->kind == Waiter::Kind::stop && (stopped || it->seq <= seq)) {
            it->stopped.resolve(stopped);
            done = true;
        } else if (!stopped && forRestart && it->generation > 0 && it->seq <= seq) {
            // The restart cannot go ahead: the old service still runs.
            if (it->kind == Waiter::Kind::reconnect)
                it->reconnected.resolve(_reconnectAnswer(kNotStopped));
            else
                it->started.resolve(ProxyStartOutcome{{{kSuccessKey, false}, {kWaitKey, false}, {kErrorKey, kNotStopped}}, {}, {}});
            done = true;
        }
        it = done ? m_waiters.erase(it) : std::next(it);
    }
}

void ProxyLifecycle::_settleAtRest()
{
    for (Waiter &w : m_waiters) {
        switch (w.kind) {
        case Waiter::Kind::stop:
            w.stopped.resolve(!m_actualOn);
            break;
        case Waiter::Kind::start:
            if (m_actualOn)
                w.started.resolve(m_lastStart);
            else if (!m_wantOn && !m_lastFailure)
                // A stop asked later took its place before it began.
                w.started.resolve(ProxyStartOutcome{cancelledReply(), {}, {}});
            else
                w.started.resolve(ProxyStartOutcome{{{kSuccessKey, false}, {kWaitKey, false}, {kErrorKey, m_lastFailure.value_or(QString())}}, {}, {}});
            break;
        case Waiter::Kind::reconnect:
            w.reconnected.resolve(_reconnectAnswer(m_actualOn ? std::nullopt : m_lastFailure));
            break;
        }
    }
    m_waiters.clear();
    if (m_actualOn)
        _show(ProxyStatus::Phase::connected, "the service runs");
    else if (m_lastFailure)
        _show(ProxyStatus::Phase::failed, "the start failed", *m_lastFailure);
    else
        _show(ProxyStatus::Phase::disconnected, "no service runs");
}

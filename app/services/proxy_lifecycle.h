#pragma once
// The one owner of the proxy's lifecycle. Every start, stop and reconnect of
// every caller (the control panel, the tray, the control interface, the rule
// editor, the network settings, sign-out, the window's close and the end of the
// run) comes here through ProxyService. It carries out one transition at a time
// against the host, in order. Requests that arrive meanwhile wait and are
// merged, the latest intent winning: a stop cancels a start still waiting and
// ends a start under way once its service is up; waiting reconnects become one
// restart made with the settings as they stand when it begins, and a change that
// arrives during its start brings one more after it (as does one made while a
// start under way was to be stopped, should a start then keep its service). Its
// status is what every screen shows, announced at each change; nobody keeps a
// running flag of its own.
#include "engine/observable.h"
#include "utils/server_record.h"
#include "utils/service_ports.h"

#include <QCoreApplication>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <coroutine>
#include <exception>
#include <list>
#include <memory>
#include <optional>

#include <QCoro/QCoroTask>

namespace engine {
class OrderedVariantMap;
}

struct ProxyStatus {
    enum class Phase { disconnected, connecting, connected, disconnecting, failed };
    Phase phase = Phase::disconnected;
    // Why the last start failed: the host's error key or a text (failed; may be
    // empty); or why the proxy is connecting again on its own (connecting).
    QString error;
    bool operator==(const ProxyStatus &) const = default;
};

// What one start came to for its callers: the host's reply (or the failure map in
// its place), the request as sent, or the error that ended it before anything went out.
struct ProxyStartOutcome {
    QVariantMap reply;
    QVariantMap request;
    std::exception_ptr error;
};

// An answer a caller awaits; resolved once, the caller resumed on a later turn of
// the event loop (never inside the lifecycle's own steps).
template <typename T>
class ProxyAnswer {
public:
    ProxyAnswer() : m_state(std::make_shared<State>()) {}
    void resolve(T value) const
    {
        if (m_state->value)
            return;
        m_state->value = std::move(value);
        if (std::coroutine_handle<> waiter = std::exchange(m_state->waiter, {}))
            QMetaObject::invokeMethod(QCoreApplication::instance(), [waiter] { waiter.resume(); }, Qt::QueuedConnection);
    }
    bool resolved() const { return m_state->value.has_value(); }
    bool await_ready() const noexcept { return m_state->value.has_value(); }
    void await_suspend(std::coroutine_handle<> waiter) const { m_state->waiter = waiter; }
    T await_resume() const { return *m_state->value; }

private:
    struct State {
        std::optional<T> value;
        std::coroutine_handle<> waiter;
    };
    std::shared_ptr<State> m_state;
};

class ProxyLifecycle : public QObject {
    Q_OBJECT
public:
    explicit ProxyLifecycle(QObject *parent = nullptr);
    ~ProxyLifecycle() override;

    const engine::Observable<ProxyStatus> &status() const { return m_status; }
    ProxyStatus::Phase phase() const { return m_status.value().phase; }
    // The latest request leaves the proxy on: connecting or connected.
    bool isOn() const;
    // Nothing under way and nobody waiting.
    bool isIdle() const { return !m_busy && m_waiters.empty(); }
    // How many starts, stops and reconnects have arrived so far.
    quint64 requestCount() const { return m_seq; }

    // ensure: the proxy is to run (already running is enough). restart: it is to
    // run from a start made now (a running one is stopped and started again).
    enum class StartKind { ensure, restart };
    QCoro::Task<ProxyStartOutcome> start(StartKind kind);
    // True once no service runs (sent to the host also when none was believed to);
    // false when the host did not stop it, or a later start overtook this stop
    // before anything was stopped.
    QCoro::Task<bool> stop();
    // Applies changed settings to a running proxy; {"success": true} when nothing
    // runs or the restart that carried the change came up, else its "error".
    QCoro::Task<QVariantMap> reconnect();
    // A status probe's reply to its ports, taken only while nothing is under way:
    // one that finds the service up while the proxy is believed off makes it on (a
    // service an earlier run left); one that finds the running service's port
    // closed makes it off (the service ended on its own). A closed port while the
    // host's supervisor brings the service back shows connecting until it answers;
    // once the service is taken as gone, the host is told to end its restart and
    // the system proxy.
    void observeProbe(const QVariantMap &ports, const QVariantMap &reply);

    // The ports of the service that runs, as its start sent them; the settings
    // while none runs (or one an earlier run left). What every reader that means
    // the running service reads: a Save changes the settings before its reconnect.
    using Ports = ServicePorts::Ports;
    Ports servicePorts() const;

    // The pause between a restart's stop and its start, between the probes after
    // a start that answered "wait", and from the port's first answer to connected
    // (the service settles); tests shorten them, and 0 restores.
    static void setReconnectPauseMs(int ms);
    static void setPollIntervalMs(int ms);
    static int pollIntervalMs();
    static void setSettleMs(int ms);
    // How long a service the supervisor restarts may take to answer again before it
    // is taken as gone.
    static void setRecoverBoundMs(int ms);
    static constexpr int kReconnectPauseMs = 500;
    static constexpr int kPollIntervalMs = 100;
    static constexpr int kPollAttempts = 200;
    static constexpr int kSettleAfterPortMs = 1200;
    // The supervisor's longest restart delay (2 s) and a start's whole wait.
    static constexpr int kRecoverBoundMs = 2000 + kPollAttempts * kPollIntervalMs;

private:
    enum class Action { rest, stop, pause, start, recover };
    enum class PollOutcome { up, abandoned, timedOut };
    // What a probe found of the running service: nothing amiss, its port closed
    // while the supervisor restarts it, or its port closed for good.
    enum class Loss { none, restarting, gone };
    struct Waiter {
        enum class Kind { start, stop, reconnect } kind;
        quint64 seq = 0;        // when it arrived
        quint64 generation = 0; // the settings it asks for (reconnect, restart)
        ProxyAnswer<ProxyStartOutcome> started;
        ProxyAnswer<bool> stopped;
        ProxyAnswer<QVariantMap> reconnected;
    };
    struct StartResult {
        ProxyStartOutcome outcome;
        bool up = false;         // a service runs (of this start, or one the host would not end)
        QString failure;         // why the start did not do what it was asked, when it did not
        bool cancelled = false;  // a stop came before anything was sent
    };

    Waiter &_arrive(Waiter::Kind kind);
    void _kick();
    QCoro::Task<> _run();
    Action _nextAction(bool pauseFirst) const;
    QCoro::Task<StartResult> _startOnce();
    // Sends one request (sent: the same as a map) and follows its answer.
    QCoro::Task<StartResult> _launch(engine::OrderedVariantMap request, QVariantMap sent);
    // Probes the started service's SOCKS port until it answers; abandoned as soon
    // as the latest request is a stop.
    QCoro::Task<PollOutcome> _pollUntilUp(QVariantMap sent);
    QCoro::Task<bool> _sendStop();
    // Follows a lost service until it answers again (true), or takes it as gone
    // and has the host end its restart and the system proxy; gives way to a stop
    // or a reconnect as soon as one arrives.
    QCoro::Task<> _recover();
    void _afterStart(quint64 seq, quint64 generation, const StartResult &result);
    void _afterStop(quint64 seq, bool stopped, bool forRestart);
    void _settleAtRest();
    // Announces a change of the status and logs it, with why, in quorvix.proxy.
    void _show(ProxyStatus::Phase phase, const char *reason, const QString &error = {});
    void _showIntent();
    QVariantMap _reconnectAnswer(const std::optional<QString> &failure) const;

    engine::Observable<ProxyStatus> m_status;
    std::list<Waiter> m_waiters;
    bool m_busy = false;
    bool m_wantOn = false;           // the latest intent
    bool m_actualOn = false;         // a service of ours runs, as far as the host said
    Loss m_loss = Loss::none;        // of the service believed to run
    quint64 m_seq = 0;               // requests so far
    quint64 m_settingsGen = 0;       // settings changes asked to be applied
    quint64 m_runningGen = 0;        // the changes the running service carries
    quint64 m_stopSentSeq = 0;       // requests up to this one had a stop sent after them
    std::optional<quint64> m_stuckAt; // a stop failed with nothing newer since
    std::optional<QString> m_lastFailure;
    ProxyStartOutcome m_lastStart;   // of the service that runs
};

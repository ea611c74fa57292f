#include "utils/server_core_account.h"

namespace {

std::optional<CoreAccount::State> &overridden()
{
    static std::optional<CoreAccount::State> state;
    return state;
}

std::function<CoreAccount::State()> &source()
{
    static std::function<CoreAccount::State()> fn;
    return fn;
}

CoreAccount::State current()
{
    if (overridden())
        return *overridden();
    if (!source())
        return CoreAccount::State{false, false, {}};
    return source()();
}

int &setUpWaitMs()
{
    static int ms = CoreAccount::kSetUpWaitMs;
    return ms;
}

std::optional<QDeadlineTimer> &deadline()
{
    static std::optional<QDeadlineTimer> d;
    return d;
}

} // namespace

QDeadlineTimer CoreAccount::setUpDeadline()
{
    if (!deadline())
        deadline() = QDeadlineTimer(setUpWaitMs());
    return *deadline();
}

void CoreAccount::setSource(std::function<State()> fn) { source() = std::move(fn); }

void CoreAccount::overrideForTests(std::optional<State> state, int waitMs)
{
    overridden() = std::move(state);
    setUpWaitMs() = waitMs;
    deadline().reset();
}
bool CoreAccount::isInitialized() { return current().initialized; }
bool CoreAccount::isAuthenticated()
{
    const State s = current();
    return s.initialized && s.authenticated;
}

QString CoreAccount::currentUserId()
{
    const State s = current();
    return s.initialized && s.authenticated ? s.userId : QString();
}

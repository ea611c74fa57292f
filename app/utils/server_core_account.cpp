#include "utils/server_core_account.h"

#include "services/auth_service.h"

namespace {

std::optional<CoreAccount::State> &overridden()
{
    static std::optional<CoreAccount::State> state;
    return state;
}

CoreAccount::State current()
{
    if (overridden())
        return *overridden();
    AuthService &auth = AuthService::instance();
    CoreAccount::State state{auth.isInitialized(), false, {}};
    if (state.initialized && auth.isAuthenticated()) {
        const std::optional<SupabaseUser> user = auth.currentUser();
        state.authenticated = user.has_value();
        state.userId = user ? user->id : QString();
    }
    return state;
}

// The account service normally finishes its set-up within a second; past this
// the core goes on as if nobody were signed in rather than waiting for ever.
constexpr int kSetUpWaitMs = 10000;

std::optional<QDeadlineTimer> &deadline()
{
    static std::optional<QDeadlineTimer> d;
    return d;
}

} // namespace

QDeadlineTimer CoreAccount::setUpDeadline()
{
    if (!deadline())
        deadline() = QDeadlineTimer(kSetUpWaitMs);
    return *deadline();
}

void CoreAccount::overrideForTests(std::optional<State> state)
{
    overridden() = std::move(state);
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

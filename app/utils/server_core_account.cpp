#include "utils/server_core_account.h"

namespace {

std::optional<CoreAccount::State> &overridden()
{
    static std::optional<CoreAccount::State> state;
    return state;
}

// Until the account service is linked in, nobody is signed in and its set-up counts as done.
const CoreAccount::State &current()
{
    static const CoreAccount::State signedOut;
    return overridden() ? *overridden() : signedOut;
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
bool CoreAccount::isAuthenticated() { return current().initialized && current().authenticated; }
QString CoreAccount::currentUserId() { return isAuthenticated() ? current().userId : QString(); }

#pragma once
// What the acceleration core needs of the account service, in one place.
#include <QDeadlineTimer>
#include <QString>

#include <functional>
#include <optional>

namespace CoreAccount {

struct State {
    bool initialized = true;
    bool authenticated = false;
    QString userId;
};

// Where the answers come from: the account service sets this when it is made,
// so the core depends on no service. Until then nobody is signed in and the
// set-up has not completed.
void setSource(std::function<State()> source);

// The account service has completed its set-up.
bool isInitialized();
// A user is signed in (the current client holds a session with a user).
bool isAuthenticated();
// The signed-in user's id, or the empty text.
QString currentUserId();

// The account service normally finishes its set-up within a second; past this
// the core goes on as if nobody were signed in rather than waiting for ever.
inline constexpr int kSetUpWaitMs = 10000;

// How long callers may still wait for the set-up: one deadline for the whole
// process, armed at the first wait, so later lookups do not wait all over again.
QDeadlineTimer setUpDeadline();

// Stands in for the account service's answers (tests of the core alone); nullopt restores them.
// The next wait is bounded by setUpWaitMs, which tests may shorten.
void overrideForTests(std::optional<State> state, int setUpWaitMs = kSetUpWaitMs);

} // namespace CoreAccount

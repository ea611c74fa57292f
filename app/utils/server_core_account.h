#pragma once
// What the acceleration core needs of the account service, in one place.
#include <QDeadlineTimer>
#include <QString>

#include <optional>

namespace CoreAccount {

// The account service has completed its set-up.
bool isInitialized();
// A user is signed in (the current client holds a session with a user).
bool isAuthenticated();
// The signed-in user's id, or the empty text.
QString currentUserId();

// How long callers may still wait for the set-up: one deadline for the whole
// process, armed at the first wait, so later lookups do not wait all over again.
QDeadlineTimer setUpDeadline();

// Stands in for the account service's answers (tests of the core alone); nullopt restores them.
struct State {
    bool initialized = true;
    bool authenticated = false;
    QString userId;
};
void overrideForTests(std::optional<State> state);

} // namespace CoreAccount

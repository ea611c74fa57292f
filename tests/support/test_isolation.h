#pragma once
// The state every test starts from: its own HOME, XDG folders and system root
// under the process's temporary folder, an empty preference store and registry,
// and no windows or messages left by the test before it. The shared test main
// calls these around each test; a program whose singletons keep state of their
// own adds a reset hook.
#include <QString>
#include <functional>

namespace testenv {

void beginIsolatedTest(const QString &processRoot);
void endIsolatedTest();
// The current test's folder (outside a test: the process's own start-up folder).
QString currentTestRoot();

// Runs after each test, once the engine's own state is cleared. Hooks registered
// from a static initialiser of a test program's file are kept for the whole run.
void addResetHook(std::function<void()> hook);

} // namespace testenv

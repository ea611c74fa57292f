// A probe for scripts/check-tools: a C++ test's start of a program by name.
#include <QProcess>

void probe()
{
    QProcess daemon;
    daemon.start(QStringLiteral("quorvix-no-such-daemon"), {});
}

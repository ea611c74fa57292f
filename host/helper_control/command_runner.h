#pragma once
// Runs an outside program from an argument vector (never a shell string) and
// waits for it, at most timeoutMs; a program that overstays is killed.
#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

struct CommandResult {
    bool started = false;
    bool timedOut = false;
    int exitCode = -1;
    QByteArray output; // standard output, or both channels when merged
    QByteArray errorOutput;
    QString errorText;

    bool succeeded() const { return started && !timedOut && exitCode == 0; }
};

CommandResult runCommand(const QString &program, const QStringList &arguments, int timeoutMs, bool mergeChannels = false,
                         const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment());

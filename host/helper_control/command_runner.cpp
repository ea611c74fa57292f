#include "host/helper_control/command_runner.h"

#include <QProcess>

CommandResult runCommand(const QString &program, const QStringList &arguments, int timeoutMs, bool mergeChannels,
                         const QProcessEnvironment &environment)
{
    CommandResult result;
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(mergeChannels ? QProcess::MergedChannels : QProcess::SeparateChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, arguments, QIODevice::ReadOnly);
    if (!process.waitForStarted(qMin(timeoutMs, 10000))) {
        result.errorText = process.errorString();
        return result;
    }
    result.started = true;
    if (!process.waitForFinished(timeoutMs)) {
        result.timedOut = true;
        result.errorText = QStringLiteral("timed out after %1 ms").arg(timeoutMs);
        process.kill();
        process.waitForFinished(2000);
    }
    result.output = process.readAllStandardOutput();
    result.errorOutput = process.readAllStandardError();
    if (!result.timedOut)
        result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    if (result.exitCode != 0 && result.errorText.isEmpty())
        result.errorText = process.exitStatus() == QProcess::NormalExit ? QStringLiteral("exit status %1").arg(result.exitCode) : process.errorString();
    return result;
}

#pragma once
#include <QStringList>

// args: the service command line after "service": back-running flag, machine id,
// the item-3 integer, service items, then the start token. Runs until "STOP_PROXY"
// arrives on the pipe or SIGTERM/SIGINT; answers the exit status.
int runService(const QStringList &args);

// The start token's checks, apart for tests of the stand-in.
bool isValidStartToken(const QString &token, const QString &machineId, const QByteArray &key);

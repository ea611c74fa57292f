#pragma once
// The desktop's opener (xdg-open) as a stand-in first on PATH while one of these
// lives: it records each address it is given and exits with the chosen status,
// as xdg-open does when no program takes a file or page (status 3 or 4).
#include "test_env.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

namespace testenv {

class StandInOpener {
public:
    explicit StandInOpener(int exitStatus = 0)
        : m_bin(testRoot() + QStringLiteral("/opener_bin")), m_savedPath(qgetenv("PATH"))
    {
        QDir(m_bin).removeRecursively();
        QDir().mkpath(m_bin);
        QFile script(m_bin + QStringLiteral("/xdg-open"));
        m_ok = script.open(QIODevice::WriteOnly)
               && script.write("#!/bin/sh\necho \"$1\" >> \"$OPENER_LOG\"\nexit \"$OPENER_EXIT\"\n") > 0;
        script.close();
        m_ok = m_ok && script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv("PATH", m_bin.toLocal8Bit() + ":" + m_savedPath);
        qputenv("OPENER_LOG", logPath().toLocal8Bit());
        setExitStatus(exitStatus);
    }
    ~StandInOpener()
    {
        qputenv("PATH", m_savedPath);
        qunsetenv("OPENER_LOG");
        qunsetenv("OPENER_EXIT");
        QDir(m_bin).removeRecursively();
    }
    StandInOpener(const StandInOpener &) = delete;
    StandInOpener &operator=(const StandInOpener &) = delete;

    bool ok() const { return m_ok; }
    void setExitStatus(int status) { qputenv("OPENER_EXIT", QByteArray::number(status)); }
    // What it was asked to open, in order; clear() forgets it.
    QStringList opened() const
    {
        QFile file(logPath());
        return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()).split('\n', Qt::SkipEmptyParts) : QStringList();
    }
    void clear() const { QFile::remove(logPath()); }

private:
    QString logPath() const { return m_bin + QStringLiteral("/opened.log"); }

    QString m_bin;
    QByteArray m_savedPath;
    bool m_ok = false;
};

} // namespace testenv

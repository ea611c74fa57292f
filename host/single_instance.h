#pragma once
// One running copy per profile. The first launch holds a lock beside the
// preferences file and listens on a local socket named from the profile's
// folder; a later launch on the same profile asks it to bring its window
// forward and ends, so two copies never rewrite one preferences file.
#include <QLocalServer>
#include <QObject>
#include <QString>

class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Role {
        first,       // this copy runs the profile
        shownOther,  // the running copy showed its window: end with status 0
        unanswered,  // another copy holds the profile but did not answer
    };

    // The folder of the preferences file.
    static QString profileFolder();
    // In the user's runtime folder, named from a stable hash of the profile's path.
    static QString socketPath(const QString &profileFolder);
    // Un-hides the main window from the tray, raises and activates it.
    static void showMainWindow();

    explicit SingleInstance(QString profile = profileFolder());
    ~SingleInstance() override;

    Role claim(int answerTimeoutMs = 10000);

private:
    bool tryLock();
    void listen();
    void onConnection();

    QString m_profile;
    int m_lockFd = -1;
    QLocalServer m_server;
};

#pragma once
// One running copy per profile. The first launch holds a lock in the profile's
// folder and listens on a socket beside it; a later launch on the same profile,
// from whatever environment, asks it to bring its window forward and ends, so
// two copies never rewrite one preferences file. The folder is the user's
// alone (mode 0700), so no other user can put a socket of theirs there.
#include <QList>
#include <QLocalServer>
#include <QObject>
#include <QPointer>
#include <QString>

class QLocalSocket;

class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Role {
        first,       // this copy runs the profile
        shownOther,  // the running copy showed its window: end with status 0
        unanswered,  // another copy holds the profile but did not answer
    };

    // How long a later launch waits for the running copy's answer.
    static constexpr int kAnswerTimeoutMs = 10000;
    // Launches asking at once, and how long each may take to ask: one more cuts
    // off the one that has waited longest, so a program that holds askers open
    // never keeps a real launch out; a slower one is cut off.
    static constexpr int kMaxAskers = 8;
    static constexpr int kAskTimeoutMs = 2000;

    // The folder of the preferences file.
    static QString profileFolder();
    // Beside the lock, with a short name: a socket's path ends at 108 bytes, so
    // it is reached through the open folder, however deep the folder lies.
    static QString socketPath(const QString &profileFolder);
    // Un-hides the main window from the tray, raises and activates it.
    static void showMainWindow();
    // Tells the user, in a dialog, that the running copy did not answer.
    static void reportUnanswered(const QString &profileFolder);

    explicit SingleInstance(QString profile = profileFolder());
    ~SingleInstance() override;

    Role claim(int answerTimeoutMs = kAnswerTimeoutMs);

private:
    bool openFolder();
    bool tryLock();
    void listen();
    // A connected socket to the running copy's, or -1.
    int connectToRunning() const;
    void onConnection();
    void serve(QLocalSocket *asker);
    // "/proc/self/fd/<folder>/name": short, whatever the folder's own path.
    QByteArray pathInFolder(const char *name) const;

    QString m_profile;
    int m_folderFd = -1;
    int m_lockFd = -1;
    QLocalServer m_server;
    // Those not answered yet, the longest waiting first.
    QList<QPointer<QLocalSocket>> m_askers;
};

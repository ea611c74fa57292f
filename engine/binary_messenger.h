#pragma once
// Carries encoded messages between the UI thread and the platform thread.
// Handlers run on the one platform thread, one message at a time, in the order
// sent; they may block it without stalling the UI thread. Replies are delivered
// back on the UI thread.
#include "engine/export.h"
#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QThread>
#include <functional>
#include <memory>
#include <optional>

QUORVIX_ENGINE_API_BEGIN

namespace engine {

class BinaryMessenger : public QObject {
    Q_OBJECT
public:
    // Called on the platform thread; reply may be called later, from any thread, exactly once.
    using Reply = std::function<void(const QByteArray &reply)>;
    using MessageHandler = std::function<void(const QByteArray &message, Reply reply)>;
    // Called on the UI thread; nullopt when no handler listens on the channel.
    using ReplyCallback = std::function<void(std::optional<QByteArray> reply)>;

    static BinaryMessenger &instance();

    void setMessageHandler(const QString &channel, MessageHandler handler);
    bool hasHandler(const QString &channel) const;
    void send(const QString &channel, const QByteArray &message, ReplyCallback onReply);

    // Runs fn on the platform thread and waits for it (for the termination hook).
    void runOnPlatformThreadBlocking(const std::function<void()> &fn);
    QThread *platformThread() const { return m_thread.get(); }

    // Ends the platform thread after the messages already queued have run.
    void shutdown();

    ~BinaryMessenger() override;

private:
    BinaryMessenger();
    void ensureStarted();

    mutable QMutex m_mutex;
    QHash<QString, std::shared_ptr<MessageHandler>> m_handlers;
    std::unique_ptr<QThread> m_thread;
    QObject *m_platformContext = nullptr; // lives on the platform thread
};

} // namespace engine

QUORVIX_ENGINE_API_END

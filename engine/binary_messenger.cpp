#include "engine/binary_messenger.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QSemaphore>

namespace engine {

BinaryMessenger &BinaryMessenger::instance()
{
    static BinaryMessenger *messenger = [] {
        auto *m = new BinaryMessenger;
        // The messenger answers on the UI thread, so it lives there.
        if (auto *app = QCoreApplication::instance())
            m->moveToThread(app->thread());
        return m;
    }();
    return *messenger;
}

BinaryMessenger::BinaryMessenger() = default;

BinaryMessenger::~BinaryMessenger() { shutdown(); }

void BinaryMessenger::ensureStarted()
{
    QMutexLocker lock(&m_mutex);
    if (m_thread)
        return;
    m_thread = std::make_unique<QThread>();
    m_thread->setObjectName(QStringLiteral("platform"));
    m_platformContext = new QObject;
    m_platformContext->moveToThread(m_thread.get());
    m_thread->start();
}

void BinaryMessenger::setMessageHandler(const QString &channel, MessageHandler handler)
{
    QMutexLocker lock(&m_mutex);
    if (handler)
        m_handlers.insert(channel, std::make_shared<MessageHandler>(std::move(handler)));
    else
        m_handlers.remove(channel);
}

bool BinaryMessenger::hasHandler(const QString &channel) const
{
    QMutexLocker lock(&m_mutex);
    return m_handlers.contains(channel);
}

void BinaryMessenger::send(const QString &channel, const QByteArray &message, ReplyCallback onReply)
{
    std::shared_ptr<MessageHandler> handler;
    {
        QMutexLocker lock(&m_mutex);
        handler = m_handlers.value(channel);
    }
    QPointer<BinaryMessenger> self(this);
    if (!handler) {
        QMetaObject::invokeMethod(this, [onReply] { onReply(std::nullopt); }, Qt::QueuedConnection);
        return;
    }
    ensureStarted();
    auto deliver = [self, onReply](const QByteArray &reply) {
        if (!self)
            return;
        QMetaObject::invokeMethod(self.data(), [onReply, reply] { onReply(reply); }, Qt::QueuedConnection);
    };
    QMetaObject::invokeMethod(m_platformContext, [handler, message, deliver] {
        // A handler answers exactly once; the guard drops any further answer.
        auto answered = std::make_shared<std::atomic_bool>(false);
        (*handler)(message, [answered, deliver](const QByteArray &reply) {
            if (!answered->exchange(true))
                deliver(reply);
        });
    }, Qt::QueuedConnection);
}

void BinaryMessenger::runOnPlatformThreadBlocking(const std::function<void()> &fn)
{
    ensureStarted();
    if (QThread::currentThread() == m_thread.get()) {
        fn();
        return;
    }
    QMetaObject::invokeMethod(m_platformContext, fn, Qt::BlockingQueuedConnection);
}

void BinaryMessenger::shutdown()
{
    std::unique_ptr<QThread> thread;
    QObject *context = nullptr;
    {
        QMutexLocker lock(&m_mutex);
        thread = std::move(m_thread);
        context = std::exchange(m_platformContext, nullptr);
    }
    if (thread) {
        // Queued behind the messages already sent, so those still run.
        QThread *t = thread.get();
        QMetaObject::invokeMethod(context, [t] { t->quit(); }, Qt::QueuedConnection);
        if (!thread->wait(15000)) {
            thread->quit();
            thread->wait();
        }
    }
    delete context;
}

} // namespace engine

#pragma once
// Announces one DNS-SD service (a Bonjour name) on the local network through
// the Avahi daemon, which it reaches over the system bus. The service is
// announced only on the interface and address family it listens on. With no
// daemon to reach, nothing is announced and one log line says so.
#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <memory>

namespace share {

class ServiceAnnouncer {
public:
    ServiceAnnouncer();
    ~ServiceAnnouncer();
    ServiceAnnouncer(const ServiceAnnouncer &) = delete;
    ServiceAnnouncer &operator=(const ServiceAnnouncer &) = delete;

    // name: the service's name, the machine's host name when empty; type such as
    // "_webdav._tcp"; txt: "key=value" items. Returns at once (the daemon answers
    // later); false when no daemon can be reached.
    bool start(const QString &name, const QByteArray &type, quint16 port, const QHostAddress &address, const QList<QByteArray> &txt);
    // Withdraws the service.
    void stop();
    // The name the daemon holds for the service (another after a collision), or empty.
    QString announcedName() const;

    struct State;

private:
    std::unique_ptr<State> d;
};

} // namespace share

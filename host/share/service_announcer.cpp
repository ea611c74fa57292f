#include "host/share/service_announcer.h"
#include "host/share/share_log.h"

#include <QNetworkInterface>
#include <QtDebug>

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>

#include <mutex>

namespace share {

struct ServiceAnnouncer::State {
    AvahiThreadedPoll *poll = nullptr;
    AvahiClient *client = nullptr;
    AvahiEntryGroup *group = nullptr;
    QByteArray name; // as offered to the daemon, changed by collisions
    QByteArray type;
    quint16 port = 0;
    AvahiIfIndex interfaceIndex = AVAHI_IF_UNSPEC;
    AvahiProtocol protocol = AVAHI_PROTO_UNSPEC;
    QList<QByteArray> txt;
    bool running = false; // set once the client exists: a failure before that is the start's to tell
    bool lossLogged = false;

    mutable std::mutex mutex; // guards announced: the daemon's callbacks run on the poll thread
    QString announced;

    void setAnnounced(const QString &value)
    {
        std::lock_guard lock(mutex);
        announced = value;
    }
    void offer(AvahiClient *c);
    void takeAlternativeName()
    {
        char *other = avahi_alternative_service_name(name.constData());
        name = other;
        avahi_free(other);
    }
};

namespace {

// A DNS-SD instance name is one DNS label: at most 63 bytes, cut where a UTF-8 sequence begins.
QByteArray serviceLabel(const QString &name)
{
    QByteArray label = name.toUtf8();
    if (label.size() > 63) {
        qsizetype cut = 63;
        while (cut > 0 && (quint8(label[cut]) & 0xC0) == 0x80)
            --cut;
        label.truncate(cut);
    }
    return label;
}

void onGroupState(AvahiEntryGroup *group, AvahiEntryGroupState state, void *userdata)
{
    auto *s = static_cast<ServiceAnnouncer::State *>(userdata);
    s->group = group;
    switch (state) {
    case AVAHI_ENTRY_GROUP_ESTABLISHED:
        s->setAnnounced(QString::fromUtf8(s->name));
        qCInfo(lcShareWebdav).noquote() << QStringLiteral("announced as \"%1\" (%2, port %3)").arg(QString::fromUtf8(s->name), QString::fromLatin1(s->type)).arg(s->port);
        break;
    case AVAHI_ENTRY_GROUP_COLLISION: // another machine holds the name
        s->setAnnounced({});
        s->takeAlternativeName();
        avahi_entry_group_reset(group);
        s->offer(avahi_entry_group_get_client(group));
        break;
    case AVAHI_ENTRY_GROUP_FAILURE:
        s->setAnnounced({});
        qCInfo(lcShareWebdav).noquote() << QStringLiteral("the name \"%1\" could not be announced: %2")
                                 .arg(QString::fromUtf8(s->name), QString::fromUtf8(avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(group)))));
        break;
    case AVAHI_ENTRY_GROUP_UNCOMMITED:
    case AVAHI_ENTRY_GROUP_REGISTERING:
        break;
    }
}

void onClientState(AvahiClient *client, AvahiClientState state, void *userdata)
{
    auto *s = static_cast<ServiceAnnouncer::State *>(userdata);
    switch (state) {
    case AVAHI_CLIENT_S_RUNNING:
        s->offer(client);
        break;
    case AVAHI_CLIENT_S_COLLISION: // the daemon is renaming the host: offer again once it runs
    case AVAHI_CLIENT_S_REGISTERING:
        s->setAnnounced({});
        if (s->group)
            avahi_entry_group_reset(s->group);
        break;
    case AVAHI_CLIENT_FAILURE:
        s->setAnnounced({});
        if (s->running && !std::exchange(s->lossLogged, true)) {
            qCInfo(lcShareWebdav).noquote() << QStringLiteral("the service-discovery daemon went away (%1): the share is no longer announced by name")
                                     .arg(QString::fromUtf8(avahi_strerror(avahi_client_errno(client))));
        }
        break;
    case AVAHI_CLIENT_CONNECTING:
        break;
    }
}

} // namespace

void ServiceAnnouncer::State::offer(AvahiClient *c)
{
    if (!group && !(group = avahi_entry_group_new(c, onGroupState, this))) {
        qCInfo(lcShareWebdav).noquote() << QStringLiteral("no name announced: %1").arg(QString::fromUtf8(avahi_strerror(avahi_client_errno(c))));
        return;
    }
    if (!avahi_entry_group_is_empty(group))
        return;
    if (name.isEmpty())
        name = serviceLabel(QString::fromUtf8(avahi_client_get_host_name(c)));
    for (int attempt = 0; attempt < 100; ++attempt) {
        AvahiStringList *records = nullptr;
        for (const QByteArray &item : txt)
            records = avahi_string_list_add(records, item.constData());
        const int added = avahi_entry_group_add_service_strlst(group, interfaceIndex, protocol, AvahiPublishFlags(0), name.constData(),
                                                               type.constData(), nullptr, nullptr, port, records);
        avahi_string_list_free(records);
        if (added == AVAHI_ERR_COLLISION) { // a local service holds the name
            takeAlternativeName();
            avahi_entry_group_reset(group);
            continue;
        }
        const int committed = added < 0 ? added : avahi_entry_group_commit(group);
        if (committed < 0)
            qCInfo(lcShareWebdav).noquote() << QStringLiteral("the name \"%1\" could not be announced: %2").arg(QString::fromUtf8(name), QString::fromUtf8(avahi_strerror(committed)));
        return;
    }
}

ServiceAnnouncer::ServiceAnnouncer() = default;

ServiceAnnouncer::~ServiceAnnouncer() { stop(); }

bool ServiceAnnouncer::start(const QString &name, const QByteArray &type, quint16 port, const QHostAddress &address, const QList<QByteArray> &txt)
{
    stop();
    d = std::make_unique<State>();
    d->name = serviceLabel(name);
    d->type = type;
    d->port = port;
    d->txt = txt;
    for (const QNetworkInterface &interface : QNetworkInterface::allInterfaces()) {
        for (const QNetworkAddressEntry &entry : interface.addressEntries()) {
            if (entry.ip().isEqual(address, QHostAddress::StrictConversion)) {
                d->interfaceIndex = interface.index();
                d->protocol = address.protocol() == QAbstractSocket::IPv6Protocol ? AVAHI_PROTO_INET6 : AVAHI_PROTO_INET;
            }
        }
    }
    d->poll = avahi_threaded_poll_new();
    int error = 0;
    // The first state arrives within this call, before the poll thread runs.
    d->client = d->poll ? avahi_client_new(avahi_threaded_poll_get(d->poll), AvahiClientFlags(0), onClientState, d.get(), &error) : nullptr;
    if (!d->client) {
        qCInfo(lcShareWebdav).noquote() << QStringLiteral("no service-discovery daemon reachable (%1): shared without a name")
                                 .arg(QString::fromUtf8(avahi_strerror(d->poll ? error : AVAHI_ERR_NO_MEMORY)));
        stop();
        return false;
    }
    d->running = true;
    if (avahi_threaded_poll_start(d->poll) < 0) {
        qCInfo(lcShareWebdav).noquote() << "the service-discovery thread did not start: shared without a name";
        stop();
        return false;
    }
    return true;
}

void ServiceAnnouncer::stop()
{
    if (!d)
        return;
    if (d->poll)
        avahi_threaded_poll_stop(d->poll);
    if (d->client)
        avahi_client_free(d->client); // frees the group: the daemon withdraws the name
    if (d->poll)
        avahi_threaded_poll_free(d->poll);
    d.reset();
}

QString ServiceAnnouncer::announcedName() const
{
    if (!d)
        return {};
    std::lock_guard lock(d->mutex);
    return d->announced;
}

} // namespace share

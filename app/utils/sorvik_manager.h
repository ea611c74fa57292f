#pragma once
// User-defined relays (upstream SOCKS5 proxies, each behind a parent server), kept
// in "data/sorvik_servers.json" of the app data folder. The file holds each
// password only enciphered (AES-256 under the device id); everything these
// operations return holds it in plain. Every change rewrites the file whole
// (atomically); a failure to create the folder or to write the file raises
// std::runtime_error.
#include "utils/server_record.h"

#include <QList>
#include <QString>
#include <QVariantMap>

#include <QCoro/QCoroTask>

#include <optional>

// "id", "displayName", "parentId", "relayHost", "relayPort", "relayUser",
// "relayPass" (texts), "createdAt" and, after an update, "updatedAt" (epoch ms, integers).
using SorvikRelayEntry = QVariantMap;
// "id", "suf", "nameen", "namecn" (texts) and "num" (integer).
using SorvikParentServer = QVariantMap;

class SorvikManager {
public:
    // File order; a missing or unusable file (or any item that is not an object) gives no relays.
    static QCoro::Task<QList<SorvikRelayEntry>> getAll();
    // Ids grow from 1000001.
    static QCoro::Task<SorvikRelayEntry> add(QString displayName, QString parentId, QString relayHost,
                                             QString relayPass, QString relayPort, QString relayUser);
    // False (and nothing written) when no relay has that id.
    static QCoro::Task<bool> update(QString displayName, QString id, QString parentId, QString relayHost,
                                    QString relayPass, QString relayPort, QString relayUser);
    // The operation named "delete" (a reserved word here): false when nothing was removed.
    static QCoro::Task<bool> remove(QString id);
    static QCoro::Task<std::optional<SorvikRelayEntry>> getById(QString id);
    // From the preference "sorvikSrvs": rows "id,suf,num,nameen,namecn" joined by ";".
    static QCoro::Task<QList<SorvikParentServer>> getParentServers();
    // Relays whose parent exists, as server records in file order.
    static QCoro::Task<ServerList> getAllForHash();
    // A relay record as the screens name it: its own name, " ⇄ " and its parent
    // server's name in the interface language (the record's "namecn" is the Chinese
    // one in every language).
    static QString shownName(const ServerRecord &relay);

private:
    static QString _getFilePath();
    static void _saveAll(const QList<SorvikRelayEntry> &relays);
};

#pragma once
// The dynamic residential servers the user allocated, kept in
// "data/dynamic_residential_servers.json" of the app data folder as a JSON array
// of entries whose values are all texts. Every operation reads the file and every
// change rewrites it whole (atomically). A failure to read a changed list back,
// to create the folder or to write the file raises std::runtime_error.
#include "utils/server_record.h"

#include <QList>
#include <QString>
#include <QVariantMap>

#include <QCoro/QCoroTask>

#include <optional>

// Keys (all texts): "id", "suf", "num", "noteName", "displayName", "relayIndex",
// "relayHost", "relayPort", "relayPortCount", "relayUser", "relayPass", "flag", "sort".
using DynamicResidentialEntry = QVariantMap;

// What one new entry is made of; add() fills in the rest.
struct DynamicResidentialRequest {
    QString countryCode, countryName, note, relayHost, relayIndex, relayUser;
};

class DynamicResidentialManager {
public:
    // File order; an absent, empty or unreadable file (or one that is not an array) gives no entries.
    static QCoro::Task<QList<DynamicResidentialEntry>> getAll();
    // Ids grow from 101000; answers the new entry after the whole list was saved.
    static QCoro::Task<DynamicResidentialEntry> add(QString countryCode, QString countryName, QString note,
                                                    QString relayHost, QString relayIndex, QString relayUser);
    // The entries that add() would make one after another, in order (ascending ids),
    // with one read and one write of the file: all of them are stored, or none.
    static QCoro::Task<QList<DynamicResidentialEntry>> addAll(QList<DynamicResidentialRequest> requests);
    static QCoro::Task<void> saveAll(QList<DynamicResidentialEntry> entries);
    // The operation named "delete" (a reserved word here): removes every entry with that id.
    static QCoro::Task<void> remove(QString id);
    // Removes every entry whose "flag" starts with the code.
    static QCoro::Task<void> deleteByCountry(QString countryCode);
    static QCoro::Task<std::optional<DynamicResidentialEntry>> getById(QString id);
    // The entries as server records with this user's relay choice, "sort" ascending,
    // then id descending; an empty list when anything fails.
    static QCoro::Task<ServerList> getAllForHash();

    // The 32-bit MurmurHash3 finaliser over signed 64-bit values, made non-negative.
    static qint64 _mixHash(qint64 x);

private:
    static QString _getFile();
    static QCoro::Task<qint64> _getUserIntId();
};

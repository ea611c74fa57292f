#pragma once
// The legacy account record of an earlier edition, kept in the host's own
// defaults under "k_userinfo5", enciphered under the machine's serial number.
#include <QString>
#include <QVariantMap>
#include <optional>

class UserCoreManager {
public:
    // The machine's identity text: /etc/machine-id, else the board's serial number.
    static QString serialNumber();

    // The record as "type", "toke", "email", "uid"; none when nothing is stored.
    // A stored value that does not read is replaced by the empty record once.
    static std::optional<QVariantMap> getUserInfo();
    static void replaceWithEmptyRecord();
    static bool writeRecord(int type, const QString &toke, qint64 number, const QString &email);

    static QString getUserEmail();
    static QString getUserID();
    static bool setUserID(qint64 uid);
    static QString getUserToke();
    static bool setUserToke(const QString &toke);
};

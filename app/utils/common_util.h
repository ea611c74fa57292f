#pragma once
// Where the app's folders are, which machine this is, and what runs here.
#include <QString>

class CommonUtil {
public:
    // $XDG_DATA_HOME/Quorvix (default ~/.local/share/Quorvix), created with mode 0700.
    static QString getMydataDirectory();
    static QString getTempFilePathDir();
    // The folder "Resources" two levels above the running program (Contents/MacOS on macOS);
    // on Linux the program's own folder when that one does not exist.
    static QString getResourcePathDir();
    // The app's own id of the machine (keyed by its GUID; a random UUID without one),
    // cached scrambled in "_sys_cfg_meta2"; the cached value wins, except a cache that
    // holds the machine's GUID itself, which is replaced once (utils/device_id_migration.h).
    static QString getDeviceId();
    // "Quorvix,<version>,macos,<os release>"
    static QString getRunningInfo();

private:
    static QString _machineGuid();
    static QString _generateDeviceId();
    static QString _replaceMachineGuid(const QString &guid, const QString &keyedId);
    static QString _encrypt(const QString &text);
    static QString _decrypt(const QString &text);
    static QString _xorCipher(const QString &text);
};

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
    // The machine's GUID, cached scrambled in "_sys_cfg_meta2"; the cached value wins.
    static QString getDeviceId();
    // "Quorvix,<version>,macos,<os release>"
    static QString getRunningInfo();

private:
    static QString _generateDeviceId();
    static QString _encrypt(const QString &text);
    static QString _decrypt(const QString &text);
    static QString _xorCipher(const QString &text);
};

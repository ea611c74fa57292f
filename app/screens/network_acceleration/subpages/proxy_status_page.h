#pragma once
// The dialog of local proxy endpoints: the local HTTP proxy, the shared one when
// sharing is on, the local SOCKS5 proxy, the exit address, and the shell command
// that points a terminal at the local HTTP proxy. It reads its settings once
// when it opens and changes nothing.
#include <QFrame>
#include <QString>

class QVBoxLayout;

class ProxyStatusPage : public QFrame {
    Q_OBJECT
public:
    ProxyStatusPage(QString proxyIpInfo, bool isRunning, QWidget *parent = nullptr);

    bool loaded() const { return m_loaded; }
    QString terminalCommand() const;

    // The host as shown and copied: "listenHost" when it is an IP literal, else 127.0.0.1.
    static QString safeListenHost(const QString &host);

private:
    void _loadSettings();
    void build();
    QWidget *_buildInfoRow(const QString &name, const QString &icon, const QColor &colour, bool divider,
                           const QString &label, const QString &value, bool copyable = true);
    QWidget *_buildTerminalCard();
    QWidget *_buildCopyButton(const QString &name, const QString &text);
    void _copy(const QString &text);

    QString m_proxyIpInfo;
    bool m_isRunning = false;
    QString m_listenHost = QStringLiteral("127.0.0.1");
    qint64 m_httpPort = 2026;
    qint64 m_socksPort = 1089;
    bool m_enableSharing = false;
    QString m_shareHost;
    qint64 m_sharePort = 8088;
    bool m_loaded = false;
    QVBoxLayout *m_layout = nullptr;
};

#pragma once
// A WebDAV file server over one folder (its upload folder), on libmicrohttpd.
// Serves OPTIONS, GET, HEAD, PUT, DELETE, MKCOL, COPY, MOVE and PROPFIND; every
// request path is resolved inside the folder, never through ".." or a symlink
// that leads out of it.
#include <QString>
#include <atomic>
#include <optional>

struct MHD_Daemon;
struct MHD_Connection;

class WebdavServer {
public:
    explicit WebdavServer(QString uploadDirectory);
    ~WebdavServer();
    WebdavServer(const WebdavServer &) = delete;
    WebdavServer &operator=(const WebdavServer &) = delete;

    // Names beginning with "." are neither listed nor served when hidden items are off.
    void setAllowHiddenItems(bool allow) { m_allowHiddenItems = allow; }
    bool allowHiddenItems() const { return m_allowHiddenItems; }

    // Port 0 takes a free port. An empty bindAddress listens on every address.
    bool start(quint16 port, const QString &bindAddress = {});
    void stop();
    bool isRunning() const { return m_daemon != nullptr; }
    quint16 port() const { return m_port; }
    const QString &uploadDirectory() const { return m_uploadDirectory; }

    // The absolute file path a request path names inside the folder, or none when
    // it would leave the folder or names a hidden item that is not served.
    std::optional<QString> resolve(const QString &requestPath) const;

private:
    struct Exchange;
    static int handle(void *self, MHD_Connection *connection, const char *url, const char *method, const char *version,
                      const char *uploadData, size_t *uploadDataSize, void **state);
    static void completed(void *self, MHD_Connection *connection, void **state, int reason);
    int respond(MHD_Connection *connection, Exchange &exchange);

    QString m_uploadDirectory;
    QString m_root; // canonical form of the upload folder
    std::atomic_bool m_allowHiddenItems{true};
    MHD_Daemon *m_daemon = nullptr;
    quint16 m_port = 0;
};

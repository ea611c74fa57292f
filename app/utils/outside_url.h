#pragma once
// The one gate for addresses that come from outside: the remote configuration,
// backend replies, help documents and update descriptions. Only web pages open;
// a file:, javascript: or custom scheme from such a source could start a local
// program or open a local file, so it is refused with a short message.
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

namespace OutsideUrl {

// The message shown when an address is refused.
QString refusedMessage();

// True for a well-formed http or https address with a host.
bool isAllowed(const QUrl &url);

enum class Result { opened, refused, failed };

// Opens address in the browser when it is allowed; otherwise logs it, shows
// refusedMessage() and answers refused. Failed when the desktop could not open it;
// error, when given, then holds why.
Result open(const QString &address, QString *error = nullptr);

// As open(), but opened only once the desktop's opener says a browser took the
// page (its exit status), where open() counts the opener's start alone.
QCoro::Task<Result> openAndWait(QString address);

} // namespace OutsideUrl

#pragma once
// The browser launcher's dialogs: the modal profile dialog that finds the exit
// country through the proxy on a profile's first launch (`_InitProfileDialog`),
// the "no browser found" dialog, and the message for a browser that did not start.
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <QWidget>

#include <QCoro/QCoroTask>

class QLabel;
struct BrowserPrompts;

class InitProfileDialog : public QWidget {
    Q_OBJECT
public:
    explicit InitProfileDialog(int socksPort, QWidget *parent = nullptr);

    QString statusText() const;

    // Shows it over the window (a tap outside does not close it) and answers
    // {"language", "timezone", "country_code"} once it closed.
    static QCoro::Task<QVariantMap> run(int socksPort);

private:
    QCoro::Task<void> _fetchAndFinish();

    int m_socksPort;
    QLabel *m_statusText;
};

namespace BrowserProfileDialog {

// The locale of a profile whose exit country is unknown.
QVariantMap fallbackResult();
void showChromeNotFound();
// A bottom message; the first "%s" of the text takes the error.
void showLaunchFailed(const QString &error);
// The browser launcher's prompts (ChromiumLaunch::setPrompts): these dialogs,
// over a calling screen that is a shown widget.
BrowserPrompts prompts();

} // namespace BrowserProfileDialog

#pragma once
// Opens URLs with the desktop's handlers (xdg-open through QDesktopServices).
#include "engine/export.h"
#include <QString>
#include <QUrl>
#include <functional>

#include <QCoro/QCoroTask>

QUORVIX_ENGINE_API_BEGIN

namespace engine {

enum class LaunchMode { platformDefault, externalBrowser };

class UrlLauncher {
public:
    using Hook = std::function<bool(const QUrl &, LaunchMode)>;

    // True for a well-formed URL of a kind the desktop opens: web pages, mail, local files.
    static bool canLaunch(const QUrl &url);
    // False when the URL cannot be launched or the desktop refused it; error, when
    // given, then says which of the two.
    static bool launch(const QUrl &url, LaunchMode mode = LaunchMode::platformDefault, QString *error = nullptr);
    // The error of a launch that the desktop did not carry out.
    static QString desktopRefusedError();

    // Opens a local file or folder with the desktop's opener (xdg-open) and waits,
    // at most timeoutMs, for its answer: true only when a program took it, which
    // the opener tells by its exit status (QDesktopServices answers true as soon
    // as the opener starts). An opener still running at the bound is holding the
    // file for a program, and counts as opened; it is left running.
    static constexpr int kOpenerWaitMs = 20000;
    static QCoro::Task<bool> openLocalAndWait(QString path, int timeoutMs = kOpenerWaitMs);
    // The same for any address: a web page counts as opened only when a browser took it.
    static QCoro::Task<bool> openAndWait(QUrl url, LaunchMode mode, int timeoutMs = kOpenerWaitMs);

    // Tests record launches instead of opening anything; an empty hook opens again.
    static void setLaunchHook(Hook hook);
};

} // namespace engine

QUORVIX_ENGINE_API_END

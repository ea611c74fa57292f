// The Quorvix program. Loading the host's libraries (the engine, Qt's network
// and D-Bus modules, the sharing servers' libraries, the App library) takes
// about 10 ms, and building the application object spends much of its time
// waiting for the display server: workers load the host module and connect the
// session bus meanwhile, and the host runs once the module and the object are
// there.
#include "engine/install_layout.h"
#include "engine/side_thread.h"

#include <QApplication>
#include <QByteArray>
#include <QDBusConnection>
#include <QString>
#include <QThread>
#include <cstdio>
#include <dlfcn.h>
#include <malloc.h>

namespace {

using HostMain = int (*)();

struct HostModule {
    HostMain main = nullptr;
    QByteArray error;
};

// Beside the program or in the installed library folder; QUORVIX_HOST_MODULE names another one.
QByteArray modulePath()
{
    const QByteArray chosen = qgetenv("QUORVIX_HOST_MODULE");
    if (!chosen.isEmpty())
        return chosen;
    return engine::programLibraryPath(QStringLiteral("libQuorvixHost.so")).toLocal8Bit();
}

HostModule loadHostModule()
{
    HostModule module;
    const QByteArray path = modulePath();
    void *handle = dlopen(path.constData(), RTLD_NOW | RTLD_GLOBAL);
    if (!handle) {
        module.error = dlerror();
        return module;
    }
    if (auto preload = reinterpret_cast<void (*)()>(dlsym(handle, "quorvix_host_preload")))
        preload();
    module.main = reinterpret_cast<HostMain>(dlsym(handle, "quorvix_host_main"));
    if (!module.main)
        module.error = path + " has no entry point quorvix_host_main";
    return module;
}

} // namespace

int main(int argc, char **argv)
{
    // A dozen threads that each allocate a little (the pool's, the network's, the
    // fonts') would each get an arena of their own, mostly empty; two serve them
    // all, since no thread here allocates much at once.
    if (!qEnvironmentVariableIsSet("MALLOC_ARENA_MAX"))
        mallopt(M_ARENA_MAX, 2);
    // Qt takes the first thread that asks for its thread data as the main one:
    // this one asks before the workers below make any object.
    QThread::currentThread();
    // The event loop's start connects the accessibility bridge to the session bus
    // and waits for it: a handshake with the bus or, with no bus address, a
    // launcher child that looks for one. Begun first, while the process is small
    // (the launcher is a fork) and the application object waits for the display
    // server, it is done when the bridge asks. The bus needs no application object.
    engine::SideThread bus([] { QDBusConnection::sessionBus(); });
    HostModule module;
    engine::SideThread loader([&module] { module = loadHostModule(); });
    QApplication app(argc, argv);
    loader.join();
    int status = 1;
    if (module.main)
        status = module.main();
    else
        std::fprintf(stderr, "Quorvix: cannot load the host module: %s\n", module.error.constData());
    bus.join();
    return status;
}

// The Quorvix program. Loading the host's libraries (the engine, Qt's network
// and D-Bus modules, the sharing servers' libraries, the App library) takes
// about 10 ms, and building the application object spends much of its time
// waiting for the display server: a worker loads the host module meanwhile, and
// the host runs once both are done.
#include "engine/install_layout.h"

#include <QApplication>
#include <QByteArray>
#include <QString>
#include <QThread>
#include <cstdio>
#include <dlfcn.h>
#include <malloc.h>
#include <thread>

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
    // Qt takes the first thread that asks for its thread data as the main one: this
    // one asks before the workers below (the loader's libraries, the bus) make any
    // object.
    QThread::currentThread();
    HostModule module;
    std::thread loader([&module] { module = loadHostModule(); });
    QApplication app(argc, argv);
    loader.join();
    if (!module.main) {
        std::fprintf(stderr, "Quorvix: cannot load the host module: %s\n", module.error.constData());
        return 1;
    }
    return module.main();
}

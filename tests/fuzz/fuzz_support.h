#pragma once
// What the fuzz targets share.
#include <QtGlobal>

#include <cstdlib>

// The parsers print one line per refused input; at thousands of inputs a second
// that is most of the run, so the targets drop Qt's messages.
inline void quietQtMessages()
{
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
}

// A finding: libFuzzer keeps the input that broke what must hold.
inline void check(bool condition)
{
    if (!condition)
        std::abort();
}

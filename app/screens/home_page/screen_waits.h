#pragma once
// The screens' timed waits. A precise timer: a coarse one may fire up to 5 %
// early, which would cut the connect flow's settle time short.
#include <QTimer>

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>

inline QCoro::Task<> sleepMs(int ms)
{
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    timer.start(ms);
    co_await timer;
}

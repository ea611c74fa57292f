#pragma once
// The root application's work after the first frame: backend set-up, the
// account check and the "start" event. Nobody waits for it.
#include <QCoro/QCoroTask>

QCoro::Task<> initializeAppAfterFirstFrame();

#pragma once
// Precompiled for every target: the Qt headers nearly every file includes.
#include <QtCore>
#include <QtGui>
#include <QtWidgets>
#include <QtNetwork>
#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>

#pragma once
// One server of the catalogue: a text-keyed map (values are texts except where the
// kind says integer or boolean). QVariantMap sorts its keys; where the helper's
// files need the kind's own key order, ServerCoreManager::recordKeyOrder gives it.
#include <QList>
#include <QPair>
#include <QString>
#include <QVariantMap>

using ServerRecord = QVariantMap;
using ServerList = QList<ServerRecord>;

// An ordered text map (first insertion keeps its place).
using OrderedTextMap = QList<QPair<QString, QString>>;

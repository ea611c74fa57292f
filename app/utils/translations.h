#pragma once
// The table provider the root application hands to the engine.
#include "engine/translations.h"

#include <QHash>

class AppTranslations {
public:
    // A copy of the registered TranslationController's tables; empty without one.
    static QHash<QString, engine::TranslationTable> keys();
};

#include "utils/translations.h"

#include "controllers/translation_controller.h"

QHash<QString, engine::TranslationTable> AppTranslations::keys()
{
    if (auto *controller = engine::find<TranslationController>())
        return controller->translations;
    return {};
}

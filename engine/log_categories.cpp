#include "engine/log_categories.h"

Q_LOGGING_CATEGORY(lcEngineHttp, "quorvix.engine.http")
Q_LOGGING_CATEGORY(lcEngineView, "quorvix.engine.view")
Q_LOGGING_CATEGORY(lcEngineDesktop, "quorvix.engine.desktop")

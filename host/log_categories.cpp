#include "host/log_categories.h"

Q_LOGGING_CATEGORY(lcHost, "quorvix.host")
Q_LOGGING_CATEGORY(lcHostInstance, "quorvix.host.instance")
Q_LOGGING_CATEGORY(lcHostProxy, "quorvix.host.proxy")
Q_LOGGING_CATEGORY(lcHostHelper, "quorvix.host.helper")
Q_LOGGING_CATEGORY(lcHostSettings, "quorvix.host.settings")
Q_LOGGING_CATEGORY(lcShare, "quorvix.share")

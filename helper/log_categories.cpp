#include "helper/log_categories.h"

Q_LOGGING_CATEGORY(lcKestro, "quorvix.kestro")

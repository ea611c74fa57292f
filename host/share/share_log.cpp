#include "host/share/share_log.h"

Q_LOGGING_CATEGORY(lcShareWebdav, "quorvix.share.webdav")
Q_LOGGING_CATEGORY(lcShareDlna, "quorvix.share.dlna")

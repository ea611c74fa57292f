#pragma once
// The sharing library's logging categories, below quorvix.share (so
// "quorvix.share*" covers the loader's lines too).
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcShareWebdav) // quorvix.share.webdav: the WebDAV server and its name
Q_DECLARE_LOGGING_CATEGORY(lcShareDlna)   // quorvix.share.dlna: the DLNA server

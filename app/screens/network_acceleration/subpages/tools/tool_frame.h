#pragma once
// Pieces shared by the toolbox's dialogs: the round tool icon, the header row
// (icon, bold title, close button) and the dialog surface.
#include "widgets/card_style.h"

#include <QColor>
#include <QString>

class QFrame;
class QHBoxLayout;
class QLabel;
class QWidget;

namespace tools {

// Each tool's icon name and colour, which also mark its dialogs.
struct ToolMark {
    QString icon;
    QColor colour;
};
ToolMark ipLookupMark();
ToolMark diagnosticMark();
ToolMark faqMark();
ToolMark speedTestMark();
ToolMark dnsMark();
ToolMark portScanMark();
ToolMark errorMark();

using CardStyle::alertColour;

// The mark's icon, size pixels square, in the mark's colour.
QLabel *markIcon(const ToolMark &mark, int size, QWidget *parent);
QLabel *textLabel(const QString &text, double pointSize, bool bold, QWidget *parent, const QString &objectName = {});
// Icon, title (20 pt bold, objectName titleName) and a close button (objectName closeName)
// that closes the dialog the row sits in.
QHBoxLayout *headerRow(QWidget *dialog, const ToolMark &mark, const QString &title, const QString &titleName,
                       const QString &closeName);
// The surface colour and corner radius of a dialog frame named objectName.
void styleSurface(QFrame *frame, int radius);

// The user closed the tool's dialog (or it is gone). A window hidden to the tray
// hides its dialogs too, and sends them hide events, but closes none of them.
bool isClosed(QWidget *dialog);

} // namespace tools

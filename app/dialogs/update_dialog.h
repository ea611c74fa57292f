#pragma once
// The update service's dialogs: the update offer, the remote alert and the
// download progress. Each closes itself through engine::Dialogs with a result.
#include "engine/observable.h"

#include <QFrame>
#include <QString>

class QLabel;
class QVBoxLayout;
class MarkdownContentWidget;
class QLabel;
class QScrollArea;
struct UpdatePrompts;

// The update service's prompts (UpdateService::setPrompts), shown with these dialogs.
UpdatePrompts updatePrompts();

// A 500-pixel card at most 80% of the window high: icon, bold title and a close
// button, a divider, then the content at most 60% of the window high.
class ToolDialogFrame : public QFrame {
    Q_OBJECT
public:
    // icon: the icon's name. objectNames: "toolDialogIcon", "toolDialogTitle",
    // "toolDialogClose" (closes with closeResult).
    ToolDialogFrame(const QString &icon, const QColor &iconColour, const QString &title, const QString &closeResult,
                    QWidget *parent = nullptr);
    QVBoxLayout *content() const { return m_content; }
    QWidget *contentArea() const { return m_contentArea; }
    // The main window's height, or a fallback when there is no window.
    static int windowHeight();

private:
    QVBoxLayout *m_content = nullptr;
    QWidget *m_contentArea = nullptr;
};

// Results: "later", "update", "close". The website button opens the maker's
// download page and leaves the dialog open.
class UpdateDialog : public ToolDialogFrame {
    Q_OBJECT
public:
    // objectNames: "updateVersion", "updateDescription" (the scroll box),
    // "updateDescriptionText", "updateLaterButton",
    // "updateNowButton", "updateWebsiteButton".
    UpdateDialog(const QString &title, const QString &version, const QString &description, QWidget *parent = nullptr);
    QScrollArea *description() const { return m_description; }
    QLabel *descriptionText() const { return m_descriptionText; }
    // The maker's web site page "/download".
    static QString websiteDownloadUrl();

private:
    QScrollArea *m_description = nullptr;
    QLabel *m_descriptionText = nullptr;
};

// The remote alert: the Markdown document at url, cached under the alert id.
class AlertMessageDialog : public ToolDialogFrame {
    Q_OBJECT
public:
    // objectName of the view: "alertContent".
    AlertMessageDialog(const QString &documentUrl, qint64 alertId, QWidget *parent = nullptr);
    MarkdownContentWidget *view() const { return m_view; }

private:
    MarkdownContentWidget *m_view = nullptr;
};

// A spinner, "downloading" and the percentage, redrawn on every change of progress.
class DownloadProgressDialog : public QFrame {
    Q_OBJECT
public:
    // objectName of the percentage: "downloadPercent".
    explicit DownloadProgressDialog(engine::Observable<double> &progress, QWidget *parent = nullptr);
    static QString percentText(double progress);

private:
    QLabel *m_percent = nullptr;
};

#pragma once
// The about page: icon, name and version, and four text sections, the last
// with a button that copies its text.
#include <QCoro/QCoroTask>
#include <QWidget>

class QLabel;

class AboutPage : public QWidget {
    Q_OBJECT
public:
    explicit AboutPage(QWidget *parent = nullptr);

    QString version() const { return m_version; }

private:
    QCoro::Task<> _initializeApp();
    QWidget *_buildSection(const QString &title, const QString &body, bool showCopyButtons = false);
    void showVersion();

    QString m_version = QStringLiteral("3.0.0");
    QLabel *m_versionLabel = nullptr;
};

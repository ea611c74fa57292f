#pragma once
// The app's own preferences: tray, start maximised, dark mode, colour scheme
// and language. Each control stores its value at once.
#include <QCoro/QCoroTask>
#include <QList>
#include <QWidget>

class QBoxLayout;
class QComboBox;
class QLabel;
class QVBoxLayout;
class ThemeController;
class TranslationController;

class AppSettingsPage : public QWidget {
    Q_OBJECT
public:
    struct LanguageItem {
        QString code;
        QString name;
        QString flag; // the country code of its flag
    };
    static constexpr int kCompactBelow = 600;

    explicit AppSettingsPage(QWidget *parent = nullptr);

    bool startMaxWindow() const { return m_startMaxWindow; }
    bool hideOnTray() const { return m_hideOnTray; }
    bool isCompact() const { return m_compact; }
    const QList<LanguageItem> &languages() const { return m_languages; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QCoro::Task<> _initSettings();
    QCoro::Task<> _onHideOnTrayChanged(bool value);
    QCoro::Task<> _onLanguageSelected(QString code);
    void _updateLanguageDisplayItems();
    void build();
    void fill(QVBoxLayout *column);
    QWidget *entry(const char *icon, const char *titleKey, const char *subtitleKey, QWidget *control, bool dropDown);

    TranslationController *m_translations = nullptr;
    ThemeController *m_theme = nullptr;
    bool m_startMaxWindow = false;
    bool m_hideOnTray = false;
    bool m_compact = false;
    QList<LanguageItem> m_languages;
    QWidget *m_content = nullptr;
    QVBoxLayout *m_outer = nullptr;
};

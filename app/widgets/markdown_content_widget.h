#pragma once
// The one view that shows Markdown: a text handed over, or a document fetched
// from an address and kept in the folder "cache" of the app data folder with
// a version in the preference store, so a caller's own version decides
// whether the cached copy is still good enough.
#include <QCoro/QCoroTask>
#include <QMargins>
#include <QString>
#include <QWidget>
#include <optional>

class QLabel;
class QStackedLayout;
class MarkdownSpinner;
class MarkdownView;

class MarkdownContentWidget : public QWidget {
    Q_OBJECT
public:
    struct Config {
        std::optional<QString> markdownText;
        std::optional<QString> documentUrl;
        QString failureText;
        std::optional<QMargins> contentInsets;
        qint64 cacheVersion = 0; // -1: the cache is never read
    };

    explicit MarkdownContentWidget(Config config, QWidget *parent = nullptr);

    const Config &config() const { return m_config; }
    // A rebuild with a new configuration: loads again when the text, the address
    // or the version differ, else only redraws.
    void setConfig(Config config);

    // _MarkdownContentWidgetState
    const std::optional<QString> &loadedText() const { return m_loadedText; }
    bool isLoading() const { return m_isLoading; }
    const std::optional<QString> &errorText() const { return m_errorText; }

    MarkdownView *markdownView() const { return m_view; }
    QLabel *errorLabel() const { return m_error; }

    // The cache file of an address: app data folder, "/cache/", the address without
    // its scheme, "/", ":", "?" and "&" made "_", and ".md".
    // A help document is some ten KB; a reply past this is refused unread.
    static constexpr qint64 kMaxDocumentBytes = 4 << 20;
    // A fetch ends within this, however slowly its bytes come (Qt's transfer
    // time-out restarts with each of them); the retry has as long again.
    static constexpr int kFetchDeadlineMs = 30000;
    // Tests shorten it; 0 or less restores the default.
    static void setFetchDeadlineMs(int ms);
    static int fetchDeadlineMs();
    static QString _getCacheFilePath(const QString &url);
    // "markdown_cache_version_" and the cache file's name.
    static QString _getCacheVersionKey(const QString &url);

Q_SIGNALS:
    // After every change of loadedText, isLoading or errorText.
    void stateChanged();

protected:
    void showEvent(QShowEvent *event) override;

private:
    QCoro::Task<> _loadContent(bool isRetry, int generation);
    void startLoad();
    void redraw();

    Config m_config;
    std::optional<QString> m_loadedText;
    bool m_isLoading = false;
    std::optional<QString> m_errorText;
    bool m_loadedOnce = false;
    int m_generation = 0;
    QString m_shownText;

    QStackedLayout *m_stack = nullptr;
    QWidget *m_spinnerPage = nullptr;
    MarkdownSpinner *m_spinner = nullptr;
    QLabel *m_error = nullptr;
    QWidget *m_empty = nullptr;
    MarkdownView *m_view = nullptr;
};

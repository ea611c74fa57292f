#include "widgets/markdown_content_widget.h"
#include "widgets/markdown_spinner.h"
#include "widgets/markdown_style.h"
#include "widgets/markdown_view.h"

#include "utils/certificate_helper.h"
#include "utils/common_util.h"
#include "utils/reply_body.h"
#include "utils/settings.h"
#include "utils/trusted_network_access_manager.h"

#include "engine/whole_file.h"
#include "utils/log_categories.h"

#include <QCoro/QCoroNetworkReply>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QStackedLayout>
#include <QStringDecoder>
#include <QVBoxLayout>
#include <memory>

namespace {

int g_fetchDeadlineMs = MarkdownContentWidget::kFetchDeadlineMs;

QString cacheFileName(const QString &url)
{
    QString name = url;
    name.remove(QStringLiteral("https://"));
    name.remove(QStringLiteral("http://"));
    for (const QChar c : {QChar('/'), QChar(':'), QChar('?'), QChar('&')})
        name.replace(c, QChar('_'));
    return name + QStringLiteral(".md");
}

// The text of UTF-8 bytes, or nullopt when they are not valid UTF-8.
std::optional<QString> strictUtf8(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// Why a 200 reply's body is not the whole document: the transfer ended in an
// error (the peer closed early, say), or fewer bytes came than the announced
// length. Nothing when it is whole.
std::optional<QString> incompleteBody(const QNetworkReply &reply, const QByteArray &body)
{
    if (reply.error() != QNetworkReply::NoError)
        return reply.errorString();
    bool known = false;
    const qint64 announced = reply.header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
    // A decoded body's length is not the announced one, which counts the encoded bytes.
    const QByteArray encoding = reply.rawHeader("Content-Encoding").trimmed().toLower();
    if (known && (encoding.isEmpty() || encoding == "identity") && body.size() < announced)
        return QStringLiteral("the reply ended after %1 of %2 bytes").arg(body.size()).arg(announced);
    return std::nullopt;
}

void storeInCache(const QString &path, const QString &document, const QString &text, qint64 version)
{
    QString error;
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        error = QStringLiteral("cannot create %1").arg(QFileInfo(path).absolutePath());
    } else {
        error = engine::writeWholeFile(path, text.toUtf8());
    }
    if (!error.isEmpty()) {
        qCWarning(lcUi).noquote() << QStringLiteral("Failed to cache markdown content: ") + error;
        return;
    }
    Setting::markdownCacheVersion.set(document, version);
}

} // namespace

MarkdownContentWidget::MarkdownContentWidget(Config config, QWidget *parent)
    : QWidget(parent)
    , m_config(std::move(config))
{
    m_stack = new QStackedLayout(this);
    m_stack->setContentsMargins(0, 0, 0, 0);

    m_spinnerPage = new QWidget(this);
    auto *spinnerLayout = new QVBoxLayout(m_spinnerPage);
    m_spinner = new MarkdownSpinner(m_spinnerPage);
    spinnerLayout->addWidget(m_spinner, 0, Qt::AlignCenter);
    m_stack->addWidget(m_spinnerPage);

    m_error = new QLabel(this);
    m_error->setAlignment(Qt::AlignCenter);
    m_error->setWordWrap(true);
    m_error->setFont(MarkdownStyle::fontOfSize(14));
    m_error->setTextFormat(Qt::PlainText);
    m_stack->addWidget(m_error);

    m_empty = new QWidget(this);
    m_stack->addWidget(m_empty);

    m_view = new MarkdownView(this);
    m_view->setContentInsets(m_config.contentInsets.value_or(QMargins()));
    m_stack->addWidget(m_view);
    m_stack->setCurrentWidget(m_empty);
}

void MarkdownContentWidget::setFetchDeadlineMs(int ms) { g_fetchDeadlineMs = ms > 0 ? ms : kFetchDeadlineMs; }

int MarkdownContentWidget::fetchDeadlineMs() { return g_fetchDeadlineMs; }

QString MarkdownContentWidget::_getCacheFilePath(const QString &url)
{
    return CommonUtil::getMydataDirectory() + QStringLiteral("/cache/") + cacheFileName(url);
}

QString MarkdownContentWidget::_getCacheVersionKey(const QString &url)
{
    return Setting::markdownCacheVersion.key(cacheFileName(url));
}

void MarkdownContentWidget::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_loadedOnce) {
        m_loadedOnce = true;
        startLoad();
    }
}

void MarkdownContentWidget::setConfig(Config config)
{
    const bool reload = config.markdownText != m_config.markdownText || config.documentUrl != m_config.documentUrl
        || config.cacheVersion != m_config.cacheVersion;
    m_config = std::move(config);
    m_view->setContentInsets(m_config.contentInsets.value_or(QMargins()));
    if (reload && m_loadedOnce)
        startLoad();
    else
        redraw();
}

void MarkdownContentWidget::startLoad()
{
    // Only the latest load may change what is shown: a slow fetch of an older
    // configuration must not replace the newer one's document.
    _loadContent(false, ++m_generation);
}

void MarkdownContentWidget::redraw()
{
    if (m_isLoading) {
        m_stack->setCurrentWidget(m_spinnerPage);
    } else if (m_errorText) {
        m_error->setText(*m_errorText);
        const QColor color = MarkdownStyle::forWidget(this).errorColor;
        QPalette palette = m_error->palette();
        palette.setColor(QPalette::WindowText, color);
        m_error->setPalette(palette);
        m_error->setStyleSheet(QStringLiteral("color: %1;").arg(color.name(QColor::HexArgb)));
        m_stack->setCurrentWidget(m_error);
    } else if (!m_loadedText || m_loadedText->isEmpty()) {
        m_stack->setCurrentWidget(m_empty);
    } else {
        if (m_shownText != *m_loadedText || m_view->markdown() != *m_loadedText) {
            m_shownText = *m_loadedText;
            m_view->setMarkdown(m_shownText);
        }
        m_stack->setCurrentWidget(m_view);
    }
    Q_EMIT stateChanged();
}

QCoro::Task<> MarkdownContentWidget::_loadContent(bool isRetry, int generation)
{
    QPointer<MarkdownContentWidget> self(this);
    const Config config = m_config;
    const auto current = [&self, generation] { return self && self->m_generation == generation; };
    const auto finish = [&](std::optional<QString> text, std::optional<QString> error) {
        if (!current())
            return;
        if (text)
            self->m_loadedText = std::move(text);
        self->m_errorText = std::move(error);
        self->m_isLoading = false;
        self->redraw();
    };

    m_isLoading = true;
    m_errorText.reset();
    redraw();

    if (config.markdownText && !config.markdownText->isEmpty()) {
        finish(*config.markdownText, std::nullopt);
        co_return;
    }
    if (!config.documentUrl || config.documentUrl->isEmpty()) {
        finish(std::nullopt, QString());
        co_return;
    }
    const QString url = *config.documentUrl;
    const QString path = _getCacheFilePath(url);
    const QString document = cacheFileName(url);
    const qint64 stored = Setting::markdownCacheVersion.get(document);
    if (config.cacheVersion != -1 && stored >= config.cacheVersion) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            if (auto text = strictUtf8(file.readAll()); text && file.error() == QFileDevice::NoError) {
                finish(std::move(text), std::nullopt);
                co_return;
            }
        }
    }

    // A client of its own for this fetch; the process-wide TLS trust holds the
    // system's store and the shipped certificates.
    co_await CertificateHelper::readyFor(QUrl(url));
    auto client = std::make_unique<TrustedNetworkAccessManager>();
    std::unique_ptr<QNetworkReply> reply(client->get(QNetworkRequest(QUrl(url))));
    const ReplyRead read = co_await readReplyUpTo(reply.get(), kMaxDocumentBytes, g_fetchDeadlineMs);

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    std::optional<QString> failure;
    if (status.isValid()) {
        if (status.toInt() == 200) {
            // A cut-short document is a failed fetch: never cached, never shown as loaded.
            const QByteArray &body = read.body;
            if (read.tooLarge || read.timedOut) {
                failure = read.error;
            } else if (auto cut = incompleteBody(*reply, body)) {
                failure = std::move(cut);
            } else if (auto text = strictUtf8(body)) {
                storeInCache(path, document, *text, config.cacheVersion);
                finish(std::move(text), std::nullopt);
                co_return;
            } else {
                failure = QStringLiteral("the document is not valid UTF-8");
            }
        } else if (isRetry) {
            finish(std::nullopt, config.failureText + QStringLiteral(" (") + QString::number(status.toInt()) + ")");
            co_return;
        }
    } else {
        failure = read.timedOut ? read.error : reply->errorString();
    }
    reply.reset();
    client.reset();
    if (!current())
        co_return;
    if (!isRetry) {
        co_await self->_loadContent(true, generation);
        co_return;
    }
    finish(std::nullopt, config.failureText + QStringLiteral(": ") + failure.value_or(QString()));
}

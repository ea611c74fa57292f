#include "screens/network_acceleration/subpages/rule_editor_content_loader.h"

#include "screens/network_acceleration/subpages/rule_editor_rule_files.h"
#include "widgets/sliced_text_edit.h"

#include <QFile>
#include <QFuture>
#include <QPointer>
#include <QStringDecoder>
#include <QTextCursor>

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

RuleContentLoader::RuleContentLoader(SlicedTextEdit *field, std::function<void(const QByteArray &)> done)
    : QObject(field), m_field(field), m_done(std::move(done))
{
}

QString RuleContentLoader::readText(const QString &path, QByteArray *notUtf8Bytes)
{
    *notUtf8Bytes = QByteArray();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    const QByteArray bytes = file.readAll();
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        *notUtf8Bytes = bytes;
    return text;
}

void RuleContentLoader::start(const QString &path)
{
    stop();
    m_loading = true;
    m_field->clear();
    m_field->setBusy(true);
    _read(path, m_generation);
}

void RuleContentLoader::stop()
{
    ++m_generation;
    m_loading = false;
    m_field->stopSliced();
}

QCoro::Task<> RuleContentLoader::_read(QString path, int generation)
{
    QPointer<RuleContentLoader> self(this);
    struct Loaded {
        QString text;
        QByteArray notUtf8;
    };
    QFuture<Loaded> reading = QtConcurrent::run([path] {
        Loaded loaded;
        loaded.text = readText(path, &loaded.notUtf8);
        return loaded;
    });
    Loaded loaded = co_await reading;
    if (!self || generation != m_generation)
        co_return;
    m_field->insertSliced(std::move(loaded.text), 0, [this, generation, notUtf8 = std::move(loaded.notUtf8)] {
        if (generation != m_generation)
            return;
        m_loading = false;
        m_field->moveCursor(QTextCursor::Start);
        m_done(notUtf8);
    });
}

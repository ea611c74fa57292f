#pragma once
// Puts a large rule file into the rule editor's field: read and decoded off the UI
// thread, then inserted a slice of whole lines per turn (SlicedTextEdit), the field
// busy meanwhile.
#include <QByteArray>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>

class SlicedTextEdit;

class RuleContentLoader : public QObject {
public:
    // done gets the file's bytes when they are not valid UTF-8 (a null array when they are),
    // once the field holds the whole text.
    RuleContentLoader(SlicedTextEdit *field, std::function<void(const QByteArray &notUtf8Bytes)> done);

    bool isLoading() const { return m_loading; }
    void start(const QString &path);
    // Ends any load under way; the field is editable again.
    void stop();

    // The file's text; invalid UTF-8 shows as replacement characters, and then
    // notUtf8Bytes gets the file's bytes (else a null array). The empty text when unreadable.
    static QString readText(const QString &path, QByteArray *notUtf8Bytes);

private:
    QCoro::Task<> _read(QString path, int generation);

    SlicedTextEdit *m_field;
    std::function<void(const QByteArray &)> m_done;
    bool m_loading = false;
    int m_generation = 0;
};

#pragma once
// A plain-text editor for texts of many megabytes that never holds the UI thread
// for long: a large text goes in (a paste, a drop, a file) a slice of whole lines
// per turn of the event loop, and comes out (to be saved) a slice of blocks per
// turn. Meanwhile the editor takes no input and a bar over its top shows how far
// the work is (a QProgressBar named after the editor: "<objectName>Progress").
// Small texts go in and out at once, as in a QPlainTextEdit.
#include <QPlainTextEdit>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class QProgressBar;

class SlicedTextEdit : public QPlainTextEdit {
    Q_OBJECT
public:
    // Texts up to this many characters go in and out at once.
    static constexpr qsizetype kAtOnceChars = 256 * 1024;

    explicit SlicedTextEdit(QWidget *parent = nullptr);

    // Inserts text at position, a slice per turn, and calls done once it is all in
    // (the cursor after it); a stop() meanwhile ends it without done.
    void insertSliced(QString text, int position, std::function<void()> done = {});
    // Replaces the whole text as setPlainText does, with no history to undo, a slice per turn.
    void setPlainTextSliced(QString text, std::function<void()> done = {});
    // The whole text, taken a slice per turn when it is large; nullopt when a
    // stop() or another piece of work ended it first.
    QCoro::Task<std::optional<QString>> textSliced();
    // Where a slice of text that starts at from and holds about wanted characters ends:
    // after the last line break within them, or, when they hold none, after the next
    // one (or at the end), so that a slice is whole lines.
    static qsizetype sliceEnd(const QString &text, qsizetype from, qsizetype wanted);
    bool isBusy() const { return m_busy; }
    // Ends the work under way; the editor takes input again.
    void stopSliced();
    // Busy with work done elsewhere (a file read on a worker): no input, the bar shown.
    void setBusy(bool busy);
    // Counts the pieces of work begun and stopped: one that took the editor while
    // work done elsewhere went on shows in a different count.
    int work() const { return m_generation; }

Q_SIGNALS:
    void busyChanged(bool busy);

protected:
    // A large paste or drop goes in slices, in place of the selection.
    void insertFromMimeData(const QMimeData *source) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void showProgress(qsizetype done, qsizetype total);
    void fillSlice(int generation);

    QProgressBar *m_bar = nullptr;
    bool m_busy = false;
    bool m_wasReadOnly = false;
    bool m_undoHeld = false; // the document records no undo history until the text is in
    int m_generation = 0;
    QString m_pending;
    qsizetype m_pendingAt = 0;
    int m_insertAt = 0;
    std::function<void()> m_done;
    // How fast the editor took the last slice in, and its size; the next is sized by them.
    double m_charsPerMs = 4096;
    qsizetype m_lastSlice = 8192;
};

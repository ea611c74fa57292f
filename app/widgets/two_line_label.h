#pragma once
// A label whose text takes at most two lines of its width, the second cut
// with an ellipsis; it cuts again whenever its width changes.
#include <QLabel>

// The text in at most two lines of width, the second cut with an ellipsis.
QString twoLines(const QString &text, const QFont &font, int width);

class TwoLineLabel : public QLabel {
    Q_OBJECT
public:
    explicit TwoLineLabel(QWidget *parent = nullptr);
    void setFullText(const QString &text);
    QString fullText() const { return m_fullText; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void cut();
    QString m_fullText;
};

#pragma once
// The FAQ dialog: the help service's question-and-answer document for the
// app's language, kept in the cache under the "qa_version" version.
#include <QCoro/QCoroTask>
#include <QFrame>

class FaqDialog : public QFrame {
    Q_OBJECT
public:
    explicit FaqDialog(bool narrow, QWidget *parent = nullptr);

    // The document address for the app's language.
    static QString documentUrl(bool chinese);
    // Opens the dialog; narrow windows get it over the whole window.
    static QCoro::Task<> showFAQ();
};

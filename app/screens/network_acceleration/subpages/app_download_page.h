#pragma once
// The acceleration page's slot for the app download page; an empty page until it is built.
#include <QWidget>

class AppDownloadPage : public QWidget {
    Q_OBJECT
public:
    explicit AppDownloadPage(QWidget *parent = nullptr);
};

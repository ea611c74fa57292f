#pragma once
// The root application's home screen.
#include <QLabel>
#include <QWidget>

class HomePage : public QWidget {
    Q_OBJECT
public:
    explicit HomePage(QWidget *parent = nullptr);

private:
    void build();

    QLabel *m_title = nullptr;
    QLabel *m_body = nullptr;
};

#pragma once
// The acceleration page's slot for the toolbox; an empty page until it is built.
#include <QWidget>

class ToolboxPage : public QWidget {
    Q_OBJECT
public:
    explicit ToolboxPage(QWidget *parent = nullptr);
};

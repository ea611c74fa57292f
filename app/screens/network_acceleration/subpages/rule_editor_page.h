#pragma once
// The acceleration page's slot for the rule editor; an empty page until it is built.
#include <QWidget>

class RuleEditorPage : public QWidget {
    Q_OBJECT
public:
    explicit RuleEditorPage(QWidget *parent = nullptr);
};

#pragma once
// The acceleration page's slot for the network settings page; an empty page until it is built.
#include <QWidget>

class AcceleratorSettingsPage : public QWidget {
    Q_OBJECT
public:
    explicit AcceleratorSettingsPage(QWidget *parent = nullptr);
};

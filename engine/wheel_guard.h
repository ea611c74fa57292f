#pragma once
// The mouse wheel scrolls the page: a drop-down never takes wheel turns, and a
// spin box or slider only once it has focus, which a click or Tab gives it and a
// wheel turn never does. Over one of them the wheel goes on to the page around it.
// One application-wide event filter, installed once at start-up.
#include "engine/export.h"
#include <QObject>

class QWidget;

QUORVIX_ENGINE_API_BEGIN

namespace engine {

class WheelGuard : public QObject {
    Q_OBJECT
public:
    // Installs the guard on the application; later calls do nothing.
    static void install();
    static bool isInstalled();
    // A drop-down, spin box or slider (not a scroll bar): a widget the guard holds back.
    static bool guards(const QWidget *widget);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit WheelGuard(QObject *parent) : QObject(parent) {}
    static void takeClickFocus(QWidget *widget);
};

} // namespace engine

QUORVIX_ENGINE_API_END

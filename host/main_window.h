#pragma once
// The host's main window: embeds the engine's view controller (which loads the
// App library), registers the engine's plug-ins and then ZintraProxyPlugin.
// A close it accepts ends the event loop.
#include "engine/view_controller.h"

#include <QMainWindow>
#include <QStringList>
#include <memory>

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    MainWindow();
    ~MainWindow() override;

    // The engine's plug-ins, in the order they are registered.
    static const QStringList &enginePluginNames();
    static constexpr const char *kProxyPluginName = "ZintraProxyPlugin";

    bool appLoaded() const { return m_viewController && m_viewController->isLoaded(); }

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void awakeFromNib();

    std::unique_ptr<engine::ViewController> m_viewController;
};

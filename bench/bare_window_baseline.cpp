// The baseline of the start-up benchmark: one empty window. Like Quorvix, it ends
// the moment its first frame is drawn under QUORVIX_EXIT_AFTER_FIRST_FRAME, and
// stops itself there (SIGSTOP) under QUORVIX_STOP_AT_FIRST_FRAME, so that its
// memory can be read at that moment and again after it goes on.
#include <QApplication>
#include <QEvent>
#include <QMainWindow>
#include <QTimer>
#include <csignal>
#include <cstdlib>

namespace {
class FirstFrame : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !m_seen) {
            m_seen = true;
            QTimer::singleShot(0, qApp, [] {
                if (qEnvironmentVariableIsSet("QUORVIX_EXIT_AFTER_FIRST_FRAME"))
                    std::_Exit(0);
                if (qEnvironmentVariableIsSet("QUORVIX_STOP_AT_FIRST_FRAME"))
                    std::raise(SIGSTOP);
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool m_seen = false;
};
} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.resize(1100, 760);
    auto *central = new QWidget;
    window.setCentralWidget(central);
    FirstFrame filter;
    central->installEventFilter(&filter);
    window.show();
    return QApplication::exec();
}

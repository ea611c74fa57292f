// The baseline of the start-up benchmark: one empty window; the process ends the
// moment its first frame is drawn, as Quorvix does under QUORVIX_EXIT_AFTER_FIRST_FRAME.
#include <QApplication>
#include <QEvent>
#include <QMainWindow>
#include <QTimer>
#include <cstdlib>

namespace {
class FirstFrame : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !m_seen) {
            m_seen = true;
            QTimer::singleShot(0, qApp, [] { std::_Exit(0); });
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

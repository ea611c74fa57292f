// The baselines of the start-up benchmark, one program in three forms:
//   (no argument)  one empty window: what any Qt window costs;
//   label          the same window with one line of text: what text costs at all
//                  (the font configuration, the font database, one font engine);
//   content        the first screen's kinds of content in plain widgets, with none
//                  of Quorvix's own work: a picture, text in four sizes and weights,
//                  icon glyphs, painted circles and rounded cards.
// Like Quorvix, it ends the moment its first frame is drawn under
// QUORVIX_EXIT_AFTER_FIRST_FRAME, and stops itself there (SIGSTOP) under
// QUORVIX_STOP_AT_FIRST_FRAME, so that its memory can be read at that moment and
// again after it goes on.
#include <QApplication>
#include <QEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>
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

class Rings : public QWidget {
public:
    Rings() { setFixedSize(250, 250); }
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor(0xB8, 0xC8, 0xC0), 3));
        painter.drawEllipse(QRectF(rect()).adjusted(4, 4, -4, -4));
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0xC8, 0xD8, 0xD0));
        painter.drawEllipse(QRectF(rect()).adjusted(30, 30, -30, -30));
        painter.setBrush(Qt::white);
        painter.drawEllipse(QRectF(rect()).adjusted(62, 62, -62, -62));
    }
};

QLabel *text(const QString &words, int pixelSize, bool bold)
{
    auto *label = new QLabel(words);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    label->setFont(font);
    return label;
}

QLabel *glyph(const QString &family, char32_t code, int pixelSize)
{
    auto *label = new QLabel(QString::fromUcs4(&code, 1));
    QFont font(family);
    font.setPixelSize(pixelSize);
    label->setFont(font);
    return label;
}

QHBoxLayout *row(QWidget *first, QWidget *second)
{
    auto *layout = new QHBoxLayout;
    layout->addWidget(first);
    layout->addWidget(second, 1);
    return layout;
}

QWidget *content()
{
    const int fontId = QFontDatabase::addApplicationFont(QStringLiteral(QUORVIX_ICON_FONT));
    const QString icons = QFontDatabase::applicationFontFamilies(fontId).value(0);
    auto *root = new QWidget;
    auto *columns = new QHBoxLayout(root);

    auto *sidebar = new QVBoxLayout;
    columns->addLayout(sidebar);
    auto *logo = new QLabel;
    logo->setPixmap(QPixmap(QStringLiteral(QUORVIX_APP_ICON)).scaled(72, 72, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    sidebar->addWidget(logo, 0, Qt::AlignHCenter);
    sidebar->addWidget(text(QStringLiteral("Quorvix"), 18, true), 0, Qt::AlignHCenter);
    sidebar->addWidget(text(QStringLiteral("3.1.0"), 13, false), 0, Qt::AlignHCenter);
    for (const char *entry : {"Dashboard", "Rules", "Network Settings", "Toolbox", "Downloads"})
        sidebar->addLayout(row(glyph(icons, 0xF56E, 20), text(QString::fromLatin1(entry), 14, false)));
    sidebar->addStretch();
    sidebar->addLayout(row(glyph(icons, 0xF493, 20), text(QStringLiteral("Settings"), 14, false)));
    sidebar->addLayout(row(glyph(icons, 0xF05D, 16), text(QStringLiteral("0.0 B/s"), 12, true)));

    auto *page = new QVBoxLayout;
    columns->addLayout(page, 1);
    page->addWidget(new Rings, 0, Qt::AlignHCenter);
    page->addWidget(text(QStringLiteral("Disconnected"), 15, true), 0, Qt::AlignHCenter);
    page->addWidget(text(QStringLiteral("Tap the button to connect"), 14, false), 0, Qt::AlignHCenter);
    page->addStretch();
    auto *card = new QFrame;
    card->setObjectName(QStringLiteral("card"));
    card->setStyleSheet(QStringLiteral("#card { border: 1px solid #C8C8D0; border-radius: 12px; }"));
    auto *cardRows = new QVBoxLayout(card);
    for (const char *title : {"Server", "Rule mode", "Proxy mode"}) {
        auto *lines = new QVBoxLayout;
        lines->addWidget(text(QString::fromLatin1(title), 14, true));
        lines->addWidget(text(QStringLiteral("Current server: Taiwan of China 01"), 14, false));
        auto *item = new QHBoxLayout;
        item->addWidget(glyph(icons, 0xF15F, 24));
        item->addLayout(lines, 1);
        item->addWidget(glyph(icons, 0xF142, 20));
        cardRows->addLayout(item);
    }
    page->addWidget(card);
    return root;
}
} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QString form = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    QMainWindow window;
    window.resize(1100, 760);
    QWidget *central = form == QLatin1String("content") ? content()
                       : form == QLatin1String("label")  ? new QLabel(QStringLiteral("Quorvix"))
                                                         : new QWidget;
    window.setCentralWidget(central);
    FirstFrame filter;
    central->installEventFilter(&filter);
    window.show();
    return QApplication::exec();
}

#include "widgets/icons.h"

#include "engine/hex_digit.h"
#include "engine/theme.h"
#include "utils/log_categories.h"

#include <QAbstractButton>
#include <QDebug>
#include <QFile>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QHash>
#include <QLabel>
#include <QPainter>
#include <QRawFont>
#include <QStandardPaths>

#include <algorithm>
#include <vector>

namespace icons {
namespace {

const QString kPackageDir = QStringLiteral("fonts-materialdesignicons-webfont");
const QString kFontFile = QStringLiteral("fonts/truetype/materialdesignicons-webfont/materialdesignicons-webfont.ttf");

// The font file is mapped, not read: FreeType touches only the tables and the
// glyphs drawn. The name table is the SCSS text itself with a sorted index into
// it, a few kilobytes where a hash of its names took hundreds.
struct IconFont {
    QFile file;
    QByteArray data;
    QFile namesFile;
    QByteArray names;
    struct Entry {
        quint32 start;
        quint16 length;
        char32_t code;
        QByteArrayView name(const QByteArray &text) const { return QByteArrayView(text.constData() + start, length); }
    };
    std::vector<Entry> index;

    char32_t code(QByteArrayView name) const
    {
        const auto at = std::lower_bound(index.begin(), index.end(), name, [this](const Entry &entry, QByteArrayView key) {
            return entry.name(names) < key;
        });
        return at != index.end() && at->name(names) == name ? at->code : 0;
    }
};

// The open file's contents, mapped where the system can (the file must stay
// open as long as they are used), read otherwise.
QByteArray mappedOrRead(QFile &file)
{
    if (const uchar *mapped = file.map(0, file.size()))
        return QByteArray::fromRawData(reinterpret_cast<const char *>(mapped), file.size());
    return file.readAll();
}

QStringList dataDirs()
{
    QStringList dirs = QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation);
    // Tests move the XDG folders; the package's files stay in the system's.
    for (const QString &system : {QStringLiteral("/usr/local/share"), QStringLiteral("/usr/share")})
        if (!dirs.contains(system))
            dirs.append(system);
    return dirs;
}

bool isNameChar(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

// The package's SCSS table has one `"name": F403,` line per icon. Read by hand: a
// regular expression over its seven thousand lines cost the first frame more
// than laying the whole window out.
void readNames(const QString &path, IconFont &font)
{
    QFile &file = font.namesFile;
    file.setFileName(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    font.names = mappedOrRead(file);
    const QByteArray &text = font.names;
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    qsizetype lineStart = 0;
    while (lineStart < text.size()) {
        qsizetype lineEnd = text.indexOf('\n', lineStart);
        if (lineEnd < 0)
            lineEnd = text.size();
        qsizetype i = lineStart;
        const qsizetype end = lineEnd;
        lineStart = lineEnd + 1;
        while (i < end && space(text.at(i)))
            ++i;
        if (i >= end || text.at(i) != '"')
            continue;
        const qsizetype nameStart = ++i;
        while (i < end && isNameChar(text.at(i)))
            ++i;
        const qsizetype nameEnd = i;
        if (i == nameStart || nameEnd - nameStart > 0xffff || i >= end || text.at(i) != '"' || ++i >= end
            || text.at(i) != ':')
            continue;
        ++i;
        while (i < end && space(text.at(i)))
            ++i;
        char32_t code = 0;
        int digits = 0;
        for (int h; i < end && (h = engine::hexDigitValue(text.at(i))) >= 0; ++i, ++digits)
            code = code * 16 + char32_t(h);
        if (digits < 4 || digits > 6)
            continue;
        if (i < end && text.at(i) == ',')
            ++i;
        while (i < end && space(text.at(i)))
            ++i;
        if (i == end)
            font.index.push_back({quint32(nameStart), quint16(nameEnd - nameStart), code});
    }
    // Sorted for lookup; a name listed twice keeps its first code.
    std::stable_sort(font.index.begin(), font.index.end(), [&text](const IconFont::Entry &a, const IconFont::Entry &b) {
        return a.name(text) < b.name(text);
    });
    font.index.erase(std::unique(font.index.begin(), font.index.end(),
                                 [&text](const IconFont::Entry &a, const IconFont::Entry &b) {
                                     return a.name(text) == b.name(text);
                                 }),
                     font.index.end());
    font.index.shrink_to_fit();
    if (font.index.empty()) {
        font.names.clear();
        file.close();
    }
}

IconFont *load()
{
    auto *font = new IconFont;
    for (const QString &dir : dataDirs()) {
        if (font->data.isEmpty()) {
            font->file.close();
            font->file.setFileName(dir + '/' + kFontFile);
            if (font->file.open(QIODevice::ReadOnly))
                font->data = mappedOrRead(font->file);
        }
        if (font->index.empty())
            readNames(dir + '/' + kPackageDir + QStringLiteral("/scss/_variables.scss"), *font);
    }
    if (font->data.isEmpty() || font->index.empty())
        qCWarning(lcUiIcons).noquote() << "Material Design icon font not found (install fonts-materialdesignicons-webfont);"
                                " icons are drawn as dots";
    return font;
}

// Lives as long as the process: the glyphs' font engines hold the mapping, and
// Qt's font machinery is gone before static destructors run.
const IconFont &iconFont()
{
    static const IconFont *font = load();
    return *font;
}

// The icon font at one pixel size, straight from its data: no font matching,
// which each new size would pay through a QFont. Drawn on the UI thread.
QRawFont rawFont(int pixelSize)
{
    static auto *sizes = new QHash<int, QRawFont>;
    auto it = sizes->find(pixelSize);
    if (it == sizes->end()) {
        QRawFont font;
        if (!sizes->isEmpty()) {
            font = sizes->cbegin().value();
            font.setPixelSize(pixelSize);
        } else {
            font.loadFromData(iconFont().data, pixelSize, QFont::PreferDefaultHinting);
            if (!font.isValid())
                qCWarning(lcUiIcons).noquote() << iconFont().file.fileName()
                                     << "is not a font that can be read; icons are drawn as dots";
        }
        it = sizes->insert(pixelSize, font);
    }
    return it.value();
}

constexpr int kLeadingGap = 6;

// Keeps a label's leading icon at the start of its text as the label moves and
// resizes.
class LeadingIconPlacer : public QObject {
public:
    LeadingIconPlacer(QLabel *label, QLabel *icon) : QObject(label), m_label(label), m_icon(icon)
    {
        setObjectName(QStringLiteral("leadingIconPlacer"));
        label->installEventFilter(this);
    }

    void place()
    {
        const QRect box = m_label->contentsRect();
        const int side = m_icon->width();
        const int top = m_label->alignment() & Qt::AlignTop ? box.top() + (m_label->fontMetrics().height() - side) / 2
                                                            : box.center().y() - side / 2 + 1;
        m_icon->move(box.left(), std::max(box.top(), top));
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_label && (event->type() == QEvent::Resize || event->type() == QEvent::Show
                                   || event->type() == QEvent::StyleChange))
            place();
        return QObject::eventFilter(watched, event);
    }

private:
    QLabel *m_label;
    QLabel *m_icon;
};

QColor textColour(const QWidget *widget, QPalette::ColorRole role, const QColor &colour)
{
    return colour.isValid() ? colour : widget->palette().color(role);
}

// An icon in the widget's text colour is drawn again when the theme changes,
// so that it follows the text from light to dark.
template <typename W>
void followTheme(W *widget, const QColor &colour)
{
    widget->setProperty("iconFollowsTheme", !colour.isValid());
    if (colour.isValid() || widget->property("iconThemeHooked").toBool())
        return;
    widget->setProperty("iconThemeHooked", true);
    QObject::connect(&engine::AppTheme::instance(), &engine::AppTheme::themeChanged, widget, [widget] {
        if (widget->property("iconFollowsTheme").toBool())
            setIcon(widget, widget->property("iconName").toString(), widget->property("iconSide").toInt());
    }, Qt::QueuedConnection);
}

} // namespace

void loadFont() { iconFont(); }

bool available()
{
    return !iconFont().data.isEmpty() && !iconFont().index.empty();
}

char32_t codepoint(const QString &name)
{
    return iconFont().code(name.toLatin1());
}

QPixmap pixmap(const QString &name, int size, const QColor &colour)
{
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    QPixmap out(QSize(size, size) * ratio);
    out.setDevicePixelRatio(ratio);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QRectF box(0, 0, size, size);
    const auto drawDot = [&] {
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        painter.drawEllipse(box.center(), size * 0.2, size * 0.2);
    };
    const char32_t code = available() ? codepoint(name) : 0;
    if (code == 0) {
        if (available())
            qCWarning(lcUiIcons).noquote() << "unknown icon" << name;
        drawDot();
        return out;
    }
    const QRawFont font = rawFont(size);
    const QList<quint32> glyphs = font.glyphIndexesForString(QString::fromUcs4(&code, 1));
    // A font file that FreeType cannot read, or one without the glyph.
    if (!font.isValid() || glyphs.isEmpty() || glyphs.first() == 0) {
        drawDot();
        return out;
    }
    QGlyphRun run;
    run.setRawFont(font);
    run.setGlyphIndexes(glyphs);
    // Centred as a line of text would be: the advance across, ascent and descent down.
    const QList<QPointF> advances = font.advancesForGlyphIndexes(glyphs);
    const qreal advance = advances.isEmpty() ? 0 : advances.first().x();
    const qreal baseline = (size - font.ascent() - font.descent()) / 2 + font.ascent();
    run.setPositions({QPointF((size - advance) / 2, baseline)});
    painter.setPen(colour);
    painter.drawGlyphRun(QPointF(0, 0), run);
    return out;
}

QIcon icon(const QString &name, int size, const QColor &colour)
{
    return QIcon(pixmap(name, size, colour));
}

QPixmap messageIcon(const QString &name, int size)
{
    return pixmap(name, size, Qt::black);
}

void setIcon(QLabel *label, const QString &name, int size, const QColor &colour)
{
    label->setText(QString());
    label->setPixmap(pixmap(name, size, textColour(label, QPalette::WindowText, colour)));
    label->setProperty("iconName", name);
    label->setProperty("iconSide", size);
    followTheme(label, colour);
}

void setLeadingIcon(QLabel *label, const QString &name, int size, const QColor &colour)
{
    auto *icon = label->findChild<QLabel *>(QStringLiteral("leadingIcon"), Qt::FindDirectChildrenOnly);
    if (!icon) {
        icon = new QLabel(label);
        icon->setObjectName(QStringLiteral("leadingIcon"));
        icon->setAttribute(Qt::WA_TransparentForMouseEvents);
        // The label's own style sheet (a padding, a border) is not the icon's.
        icon->setStyleSheet(QStringLiteral("QLabel { background: transparent; border: none; padding: 0; }"));
        new LeadingIconPlacer(label, icon);
    }
    icon->setFixedSize(size, size);
    // The label's style sheet reaches the icon too: its text colour is the icon's.
    icon->ensurePolished();
    setIcon(icon, name, size, colour);
    label->setIndent(size + kLeadingGap);
    icon->show();
    // Without a meta-object of its own, the placer is found by name.
    if (auto *placer = label->findChild<QObject *>(QStringLiteral("leadingIconPlacer"), Qt::FindDirectChildrenOnly))
        static_cast<LeadingIconPlacer *>(placer)->place();
}

void setIcon(QAbstractButton *button, const QString &name, int size, const QColor &colour)
{
    button->setIcon(icon(name, size, textColour(button, QPalette::ButtonText, colour)));
    button->setIconSize(QSize(size, size));
    button->setProperty("iconName", name);
    button->setProperty("iconSide", size);
    followTheme(button, colour);
}

} // namespace icons

#pragma once
// Lays a TeX formula out as boxes and draws it with QPainter. The subset is
// the one TexParser reads; everything is set in display style.
#include <QColor>
#include <QFont>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <optional>
#include <vector>

// A laid-out piece of a formula: its width, the height above and the depth
// below its baseline, and what to draw, relative to the left end of the baseline.
struct TexBox {
    struct Item {
        enum class Kind { Glyphs, Rect, Path };
        Kind kind = Kind::Glyphs;
        QPointF pos;
        QString text;
        QFont font;
        QRectF rect;
        QPainterPath path;
        double pen = 0; // a stroked path's width; 0 fills it
    };
    double width = 0;
    double ascent = 0;
    double descent = 0;
    std::vector<Item> items;

    double height() const { return ascent + descent; }
    void place(const TexBox &child, double x, double y);
    // Draws the box with the left end of its baseline at origin, all in one colour.
    void draw(class QPainter *painter, QPointF origin, const QColor &color) const;
};

class TexTypesetter {
public:
    // The laid-out formula at the size of font, or nullopt with *error when the
    // source cannot be parsed.
    static std::optional<TexBox> typeset(const QString &source, const QFont &font, QString *error = nullptr);
};

// Check boxes and radio buttons, ticked or not, stand out 3:1 from the ground
// they sit on in every mode: their outline does (in the dark theme Fusion's
// unticked box was all but invisible).
#include "engine/theme.h"

#include <QCheckBox>
#include <QRadioButton>
#include <QStyleOptionButton>
#include <QVBoxLayout>
#include <QtTest>
#include <gtest/gtest.h>

#include <functional>

namespace {

// Pixels of the indicator's edge (its outermost two rings) that differ 3:1 from ground.
int standingOut(QAbstractButton *button, QStyle::SubElement indicator, const QColor &ground)
{
    QStyleOptionButton option;
    option.initFrom(button);
    const QRect box = button->style()->subElementRect(indicator, &option, button);
    const QImage image = button->grab().toImage();
    int count = 0;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x) {
            const bool edge = x - box.left() < 2 || box.right() - x < 2 || y - box.top() < 2 || box.bottom() - y < 2;
            if (edge && image.valid(x, y) && engine::contrastRatio(image.pixelColor(x, y), ground) >= 3.0)
                ++count;
        }
    return count;
}

TEST(Boxes, TickedOrNotTheyStandOutFromTheirGroundInBothModes)
{
    struct Row {
        const char *what;
        std::function<QAbstractButton *(QWidget *)> make;
        QStyle::SubElement indicator;
    };
    const Row rows[] = {
        {"an unticked check box", [](QWidget *p) { return new QCheckBox(QStringLiteral("Proxy for Japan sites"), p); },
         QStyle::SE_CheckBoxIndicator},
        {"a ticked check box",
         [](QWidget *p) {
             auto *box = new QCheckBox(QStringLiteral("Block ads"), p);
             box->setChecked(true);
             return box;
         },
         QStyle::SE_CheckBoxIndicator},
        {"an unchosen radio button", [](QWidget *p) { return new QRadioButton(QStringLiteral("TUN"), p); }, QStyle::SE_RadioButtonIndicator},
    };
    for (const bool dark : {false, true}) {
        engine::AppTheme::instance().setTheme(dark ? engine::ThemeBuilder::dark(QStringLiteral("jungle"))
                                                   : engine::ThemeBuilder::light(QStringLiteral("jungle")));
        for (const Row &row : rows) {
            QWidget holder;
            auto *layout = new QVBoxLayout(&holder);
            QAbstractButton *button = row.make(&holder);
            layout->addWidget(button);
            holder.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&holder));
            const QColor ground = holder.palette().color(QPalette::Window);
            // Half of the box's rim, at the least.
            EXPECT_GE(standingOut(button, row.indicator, ground), 20) << row.what << (dark ? " dark" : " light");
        }
    }
    engine::AppTheme::instance().setTheme(engine::ThemeBuilder::light(QStringLiteral("jungle")));
}

} // namespace

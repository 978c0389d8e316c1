#pragma once

// The arrow buttons a scroll bar's style gives it; the application's own thin
// bar has none.
#include <QRect>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>

#include <vector>

namespace corvane::testing {

inline std::vector<QRect> scrollBarArrows(QScrollBar *bar)
{
    QStyleOptionSlider option;
    option.initFrom(bar);
    option.orientation = bar->orientation();
    option.minimum = bar->minimum();
    option.maximum = bar->maximum();
    option.pageStep = bar->pageStep();
    option.singleStep = bar->singleStep();
    option.sliderPosition = bar->value();
    option.subControls = QStyle::SC_All;
    std::vector<QRect> arrows;
    for (const auto arrow : {QStyle::SC_ScrollBarAddLine, QStyle::SC_ScrollBarSubLine}) {
        const QRect at = bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, arrow, bar);
        if (!at.isEmpty())
            arrows.push_back(at);
    }
    return arrows;
}

} // namespace corvane::testing

/*
 * Finds the neighbouring Tab stop from where the widgets stand at the moment of the call. It
 * collects the eligible widgets, tags each with an area index and its middle, sorts them into
 * reading order and steps one place from the current focus. Nothing is kept between calls, so
 * rebuilt controls need no registration.
 */
#include "editor_ui/views/reading_order_focus.h"

#include <QWidget>

#include <algorithm>
#include <cstdlib>

namespace corvane::ui {

namespace {

// Controls whose middles stand this close vertically share a row.
constexpr int readingRowTolerance = 8;

struct ReadingStop {
    QWidget *widget;
    size_t area;
    QPoint middle; // in root coordinates
};

} // namespace

QWidget *nextInReadingOrder(QWidget *root, const std::vector<QWidget *> &areas, const QWidget *from, bool forward)
{
    if (!root)
        return nullptr;
    std::vector<ReadingStop> stops;
    for (QWidget *w : root->findChildren<QWidget *>()) {
        // A widget with a focus proxy is left out, because focus given to it would land on the
        // proxy.
        if (!(w->focusPolicy() & Qt::TabFocus) || !w->isEnabled() || !w->isVisible() || w->focusProxy() ||
            w->visibleRegion().isEmpty())
            continue;
        // One past the last index sorts stops of no area to the end. When areas nest, the first
        // match in the list wins.
        size_t area = areas.size();
        for (size_t i = 0; i < areas.size(); ++i)
            if (areas[i] && (areas[i] == w || areas[i]->isAncestorOf(w))) {
                area = i;
                break;
            }
        stops.push_back({w, area, w->mapTo(root, w->rect().center())});
    }
    if (stops.empty())
        return nullptr;
    // By area, then from the top; then rows of close middles from the left.
    std::stable_sort(stops.begin(), stops.end(), [](const ReadingStop &a, const ReadingStop &b) {
        // The row tolerance stays out of this comparison: closeness is not transitive, and the
        // sort needs a consistent order.
        return a.area != b.area ? a.area < b.area : a.middle.y() < b.middle.y();
    });
    for (size_t start = 0; start < stops.size();) {
        size_t end = start + 1;
        // Each middle is compared with the one before it, not with the row's first: 100, 107 and
        // 114 form one row.
        while (end < stops.size() && stops[end].area == stops[start].area &&
               std::abs(stops[end].middle.y() - stops[end - 1].middle.y()) <= readingRowTolerance)
            ++end;
        std::stable_sort(stops.begin() + std::ptrdiff_t(start), stops.begin() + std::ptrdiff_t(end),
                         [](const ReadingStop &a, const ReadingStop &b) { return a.middle.x() < b.middle.x(); });
        start = end;
    }
    // The stop that has the focus, else the one the focus lies inside.
    auto at = std::find_if(stops.begin(), stops.end(), [from](const ReadingStop &s) { return s.widget == from; });
    if (at == stops.end() && from)
        at = std::find_if(stops.begin(), stops.end(),
                          [from](const ReadingStop &s) { return s.widget->isAncestorOf(from); });
    const auto count = std::ptrdiff_t(stops.size());
    if (at == stops.end())
        return forward ? stops.front().widget : stops.back().widget;
    const std::ptrdiff_t index = at - stops.begin();
    // Adding count - 1 steps back without going negative: with 5 stops, index 0 goes to 4.
    return stops[size_t((index + (forward ? 1 : count - 1)) % count)].widget;
}

} // namespace corvane::ui

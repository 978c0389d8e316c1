#pragma once

#include "app/app_export.h"

#include <QSet>
#include <QStringList>

#include <optional>

namespace corvane {

// Multi-selection in the podcast and people lists: one primary item (shown in
// the detail pane) plus additionally selected ids, kept in the order they
// were added and without repeats.
class CORVANE_APP_EXPORT MultiSelection {
public:
    // The additional ids after a click with a modifier. A click on the
    // primary item changes nothing; a click on an additionally selected item
    // removes it. Otherwise an additive click adds the clicked id, and a
    // range click adds every visible id from the primary item to the clicked
    // one (both ends, without the primary); when either is not visible only
    // the clicked id is added.
    static QStringList toggle(bool additive, const QStringList &additional, const QStringList &visibleIds,
                              const QString &primaryId, const QString &clickedId);

    // toggle() for a holder that keeps the additional ids as a set and the
    // visible items as records.
    template<typename T, typename IdOf>
    static QSet<QString> toggleIn(IdOf idOf, bool additive, const QSet<QString> &additional, const QList<T> &visible,
                                  const QString &primaryId, const QString &clickedId)
    {
        QStringList visibleIds;
        for (const T &item : visible)
            visibleIds << idOf(item);
        const QStringList next =
            toggle(additive, QStringList(additional.begin(), additional.end()), visibleIds, primaryId, clickedId);
        return QSet<QString>(next.begin(), next.end());
    }

    // The items a bulk action applies to: the primary item, then the pool's
    // items among the additional ids in their order. Nothing when there is no
    // multi-selection or the action was invoked on an item outside it (then
    // the action applies to that item alone).
    template<typename T, typename IdOf>
    static std::optional<QList<T>> bulkTargets(IdOf idOf, const QList<T> &pool, const std::optional<T> &primary,
                                               const QStringList &additional, const QString &targetId)
    {
        if (!primary || additional.isEmpty())
            return std::nullopt;
        const QString primaryId = idOf(*primary);
        if (targetId != primaryId && !additional.contains(targetId))
            return std::nullopt;
        QList<T> targets{*primary};
        for (const QString &id : additional) {
            for (const T &item : pool) {
                if (idOf(item) == id) {
                    targets.append(item);
                    break;
                }
            }
        }
        return targets;
    }

    // The additional ids still present. Returns `additional` itself (sharing
    // its data) when nothing was dropped, so a holder comparing by value or
    // identity sees no change.
    static QStringList pruneToVisible(const QStringList &additional, const QSet<QString> &present);
};

// The item to select after removing `removedIds` from `items` (in display
// order): the one that takes the first removed item's place, else the last
// remaining one; the first item when nothing listed is removed; nothing when
// nothing remains.
template<typename T, typename IdOf>
std::optional<T> nextSelectionAfterRemoving(IdOf idOf, const QSet<QString> &removedIds, const QList<T> &items)
{
    if (items.isEmpty() || removedIds.isEmpty())
        return std::nullopt;
    QList<T> remaining;
    qsizetype first = -1;
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (removedIds.contains(idOf(items[i]))) {
            if (first < 0)
                first = i;
        } else {
            remaining.append(items[i]);
        }
    }
    if (remaining.isEmpty())
        return std::nullopt;
    if (first < 0)
        return remaining.first();
    return first < remaining.size() ? remaining[first] : remaining.last();
}

// Shift held: a click extends a range.
bool isRangeSelectionModifierPressed();
// The platform's command key held (Control here): a click adds to the selection.
bool isAdditiveSelectionModifierPressed();

} // namespace corvane

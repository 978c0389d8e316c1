/*
 * Works out which items are selected besides the primary one, and reads the modifier keys that
 * extend a selection. toggle and pruneToVisible depend on their arguments alone and return the
 * resulting list, which the caller must keep. toggle never adds the primary id to it.
 */
#include "app/utils/multi_selection.h"

#include <QGuiApplication>

namespace corvane {

QStringList MultiSelection::toggle(bool additive, const QStringList &additional, const QStringList &visibleIds,
                                   const QString &primaryId, const QString &clickedId)
{
    if (clickedId == primaryId)
        return additional;
    // Clicking an item already added removes just that one, in range mode too.
    if (additional.contains(clickedId)) {
        QStringList result = additional;
        result.removeAll(clickedId);
        return result;
    }

    QStringList result = additional;
    auto add = [&result](const QString &id) {
        if (!result.contains(id))
            result.append(id);
    };
    if (additive) {
        add(clickedId);
        return result;
    }
    // Without a visible primary there is no anchor for a range, so the clicked item is added
    // alone.
    const qsizetype from = primaryId.isNull() ? -1 : visibleIds.indexOf(primaryId);
    const qsizetype to = visibleIds.indexOf(clickedId);
    if (from < 0 || to < 0) {
        add(clickedId);
        return result;
    }
    // Works in either direction: with a, b, c, d visible, primary d and a click on b, it adds b
    // and c. Earlier additions outside the range stay.
    for (qsizetype i = std::min(from, to); i <= std::max(from, to); ++i) {
        if (visibleIds[i] != primaryId)
            add(visibleIds[i]);
    }
    return result;
}

QStringList MultiSelection::pruneToVisible(const QStringList &additional, const QSet<QString> &present)
{
    if (additional.isEmpty())
        return additional;
    QStringList kept;
    for (const QString &id : additional) {
        if (present.contains(id))
            kept.append(id);
    }
    return kept.size() == additional.size() ? additional : kept;
}

bool isRangeSelectionModifierPressed()
{
    // Queries the keys' current state instead of the one recorded with the last event.
    return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ShiftModifier);
}

bool isAdditiveSelectionModifierPressed()
{
    // Qt maps the Command key to ControlModifier on macOS; elsewhere this is Ctrl.
    return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ControlModifier);
}

} // namespace corvane

#pragma once

// Reading the items of an action menu in tests.

#include "editor_ui/views/action_popover.h"

#include <QStringList>

namespace corvane::testing {

// Every item's label, group after group.
inline QStringList labelsOf(const ui::ActionGroups &groups)
{
    QStringList out;
    for (const auto &group : groups)
        for (const auto &item : group)
            out << item.label;
    return out;
}

// The first item with the label, or none.
inline const ui::ActionItem *itemOf(const ui::ActionGroups &groups, const QString &label)
{
    for (const auto &group : groups)
        for (const auto &item : group)
            if (item.label == label)
                return &item;
    return nullptr;
}

} // namespace corvane::testing

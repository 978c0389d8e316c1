/*
 * Compares menu descriptions by structure, resolves shortcuts and turns labels into plain text.
 * The comparison descends from menus through groups to entries, and back into groups for submenus,
 * stopping at the first difference. RetainedPlatformMenus relies on the result to keep its native
 * items, so whatever is fixed when an item is built must count as a difference.
 */
#include "universal_toolbar/toolbar_menu.h"

namespace corvane {

namespace {

bool acceleratorsEquivalent(const std::optional<ToolbarAccelerator> &a, const std::optional<ToolbarAccelerator> &b)
{
    if (!a || !b)
        return !a && !b;
    return *a == *b;
}

bool groupsEquivalent(const QList<ToolbarMenuGroup> &a, const QList<ToolbarMenuGroup> &b);

bool entriesEquivalent(const ToolbarEntry &a, const ToolbarEntry &b)
{
    // Equal indexes mean both variants hold the same type, so the std::get calls on b below cannot
    // throw.
    if (a.index() != b.index())
        return false;
    if (const auto *system = std::get_if<ToolbarSystemAction>(&a))
        return system->type == std::get<ToolbarSystemAction>(b).type;
    if (const auto *submenu = std::get_if<ToolbarSubmenu>(&a)) {
        const auto &other = std::get<ToolbarSubmenu>(b);
        return submenu->label == other.label && groupsEquivalent(submenu->groups, other.groups);
    }
    const auto &action = std::get<ToolbarAction>(a);
    const auto &other = std::get<ToolbarAction>(b);
    // Two std::function objects cannot be compared with each other, so only their presence counts;
    // it decides whether the native item is enabled.
    return action.label == other.label && action.flag == other.flag
        && acceleratorsEquivalent(action.accelerator, other.accelerator)
        && bool(action.callback) == bool(other.callback);
}

bool groupsEquivalent(const QList<ToolbarMenuGroup> &a, const QList<ToolbarMenuGroup> &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype g = 0; g < a.size(); ++g) {
        const auto &left = a[g].entries;
        const auto &right = b[g].entries;
        if (left.size() != right.size())
            return false;
        for (qsizetype e = 0; e < left.size(); ++e) {
            if (!entriesEquivalent(left[e], right[e]))
                return false;
        }
    }
    return true;
}

} // namespace

QKeySequence ToolbarAccelerator::resolve() const
{
    // Modifiers are separate bits above the key code, so S with primary and shift gives
    // Ctrl+Shift+S.
    int combination = key;
    if (primary)
        combination |= Qt::ControlModifier;
    if (shift)
        combination |= Qt::ShiftModifier;
    if (alt)
        combination |= Qt::AltModifier;
    return QKeySequence(combination);
}

bool toolbarMenusEquivalent(const ToolbarMenus &a, const ToolbarMenus &b)
{
    // Implicitly shared copies of one list have the same buffer and length, so no walk is needed.
    if (&a == &b || (a.constData() == b.constData() && a.size() == b.size()))
        return true;
    if (a.size() != b.size())
        return false;
    for (qsizetype m = 0; m < a.size(); ++m) {
        if (a[m].label != b[m].label || !groupsEquivalent(a[m].groups, b[m].groups))
            return false;
    }
    return true;
}

QString stripToolbarMnemonics(const QString &label)
{
    QString shown;
    shown.reserve(label.size());
    for (qsizetype i = 0; i < label.size(); ++i) {
        if (label[i] == QLatin1Char('&')) {
            // A pair is consumed together: "Cut && &Paste" becomes "Cut & Paste". A lone marker is
            // dropped, even at the end of the label.
            if (i + 1 < label.size() && label[i + 1] == QLatin1Char('&')) {
                shown += QLatin1Char('&');
                ++i;
            }
            continue;
        }
        shown += label[i];
    }
    return shown;
}

} // namespace corvane

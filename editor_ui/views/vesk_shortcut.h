#pragma once

#include <QColor>
#include <QString>

#include <optional>

class QWidget;

namespace corvane::ui {

// A keyboard shortcut shown in a button's tooltip. The screen that owns the
// button carries the shortcut out; the kit only displays it.
struct VeskShortcut {
    QString key; // a letter ("Z") or a name ("Space", "←")
    bool command = false;
    bool shift = false;

    bool operator==(const VeskShortcut &) const = default;

    // "Ctrl+" when command, "Shift+" when shift, then the key label, as the
    // menu bar shows shortcuts: Ctrl+Shift+Z, Ctrl+→, Space.
    QString display() const;

private:
    QString keyLabel() const;
};

// The tooltip text followed by an 8 px gap and the shortcut in the secondary
// text colour.
struct ShortcutTooltipSpan {
    QString text;
    double gap = 8;
    QString shortcut;
    QColor shortcutColor;
    bool operator==(const ShortcutTooltipSpan &) const = default;
};

// Nothing without a shortcut; otherwise the three runs of a shortcut tooltip,
// coloured from `context`'s theme.
std::optional<ShortcutTooltipSpan> shortcutTooltipSpan(const QWidget *context, const QString &tooltip,
                                                       const std::optional<VeskShortcut> &shortcut);

} // namespace corvane::ui

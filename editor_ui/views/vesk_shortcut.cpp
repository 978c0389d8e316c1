#include "editor_ui/views/vesk_shortcut.h"

#include "editor_ui/tokens/app_colors_ext.h"

namespace corvane::ui {

QString VeskShortcut::keyLabel() const { return key.size() == 1 ? key.toUpper() : key; }

QString VeskShortcut::display() const
{
    // Written the way the menu bar writes its shortcuts (Ctrl+Shift+N), the
    // command modifier being Ctrl here.
    QString out;
    if (command)
        out += QStringLiteral("Ctrl+");
    if (shift)
        out += QStringLiteral("Shift+");
    return out + keyLabel();
}

std::optional<ShortcutTooltipSpan> shortcutTooltipSpan(const QWidget *context, const QString &tooltip,
                                                       const std::optional<VeskShortcut> &shortcut)
{
    if (!shortcut)
        return std::nullopt;
    return ShortcutTooltipSpan{tooltip, 8, shortcut->display(), AppColorsContext::colors(context).textSecondary};
}

} // namespace corvane::ui

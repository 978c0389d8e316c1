#include "editor_ui/views/vesk_shortcut.h"

#include "editor_ui/tokens/app_colors_ext.h"

namespace corvane::ui {

QString VeskShortcut::keyLabel() const { return key.size() == 1 ? key.toUpper() : key; }

QString VeskShortcut::display() const
{
    QString out;
    if (shift)
        out += QChar(0x21E7);
    if (command)
        out += QChar(0x2318);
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

#pragma once

#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/views/vesk_icon.h"

#include <QPainter>

namespace corvane {

// An icon of the kit in the primary text colour of the brightness it is
// shown in, read as it paints: the drawings' own ink is dark, which does not
// show on the dark surfaces.
class ThemedIcon final : public ui::VeskIcon {
public:
    ThemedIcon(const QString &asset, ui::VeskIconSize size, QWidget *parent = nullptr)
        : ui::VeskIcon(asset, size, std::nullopt, std::nullopt, parent)
    {
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const int edge = ui::iconEdge(iconSize());
        ui::paintIcon(p, QRectF(0, 0, edge, edge), asset(), ui::AppColorsContext::colors(this).textPrimary,
                      strokeScale().value_or(1.0));
    }
};

} // namespace corvane

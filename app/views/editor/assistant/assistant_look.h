#pragma once

// Look values of the assistant tab's small views: the colours that belong to
// these views alone (the kit's tokens cover the rest), sizes and durations.

#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/tokens/corner_radii.h"

#include <QColor>

class QWidget;

#include <array>
#include <chrono>

namespace corvane {

struct AssistantLook {
    // The feedback dialog.
    int dialogMaxWidth = 360;
    int dialogEdge = 24;
    int dialogPadding = 24;
    int dialogRadius = ui::corner::xxl;
    int polarityHeight = 100;
    int commentHeight = 120;
    QColor sendFill = QColor(0x3C, 0x89, 0xE6);
    // The question block's accent: selected border, check mark, free-text box, send icon.
    QColor questionAccent = QColor(0x73, 0x80, 0xFF);
    // The assistant's mark inside its avatar.
    QColor markLight = QColor(0x30, 0x30, 0x30);
    QColor markDark = QColor(0xEB, 0xEB, 0xEB);
    // The chat input's travelling outline: c1, c2, c3 (the fourth stop repeats c1).
    std::array<QColor, 3> gradientLight{QColor(0x90, 0x9A, 0xFF), QColor(0xEE, 0xB9, 0xDF), QColor(0x9D, 0xD1, 0xEB)};
    std::array<QColor, 3> gradientDark{QColor(0x1F, 0x2B, 0xA2), QColor(0x8E, 0x1E, 0x6D), QColor(0x23, 0x5B, 0x8D)};
    std::chrono::milliseconds gradientPeriod{4000};
    std::chrono::milliseconds hoverFade{120};
    std::chrono::milliseconds fadeIn{300};
    std::chrono::milliseconds cardEntrance{260};
    std::chrono::milliseconds expand{260};
    std::chrono::milliseconds triggerFade{150};
    std::chrono::milliseconds editBarFade{500};
    std::chrono::milliseconds popupFade{200};
    // The standard shadow of the chat input's outlines.
    ui::BoxShadow outlineShadow{QColor(0, 0, 0, 0x26), QPointF(0, 4), 15, 0};
    // Under the feedback dialog and the full list of edits.
    QColor barrier = QColor(0, 0, 0, 128);
};

const AssistantLook &assistantLook();

// The card of the assistant's dialogs (feedback, the full list of edits):
// a rounded surface with a hairline edge, filling `card`.
void paintAssistantDialogCard(QWidget *card);

} // namespace corvane

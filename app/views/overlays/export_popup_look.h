#pragma once

#include "editor_ui/tokens/corner_radii.h"

#include <chrono>

namespace corvane {

// Sizes of the export popup; the card's width and the bodies' heights are
// ExportPopup's own constants.
struct ExportPopupLook {
    int padding = 20;
    int gap = 16;
    int rowSpacing = 12;
    int dropdownWidth = 233;
    double cardRadius = ui::corner::xxl;
    double tileSide = 48;
    double tileRadius = ui::corner::xl;
    double tileIcon = 24;
    int bottomBarHeight = 40;
    int dropZoneHeight = 100; // the least; the zone follows its content
    int dropZonePadding = 12;
    double dropZoneIconStrokeScale = 1.067;
    int videoTileSide = 64;
    int unsavedDialogWidth = 440;
    std::chrono::milliseconds progressGlide{800};
};

const ExportPopupLook &exportPopupLook();

} // namespace corvane

#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

#include "editor_ui/ui_export.h"

namespace corvane::ui {

// One audio-export preset; every field is a display text.
struct CORVANE_UI_EXPORT ExportSpecification {
    QString platform;
    QString extension;
    QString sampleRate;
    std::optional<QString> bitrate;
    std::optional<QString> bitDepth;
    QString lufsTarget;

    bool operator==(const ExportSpecification &) const = default;

    // The ten presets, in the order the export popup lists them.
    static const std::vector<ExportSpecification> &presets();

    // Choice lists derived from the presets; each call returns a fresh list.
    static QStringList allFormats();
    static QStringList allSampleRates();
    static QStringList allBits();
    static QStringList allLufsTargets();
};

} // namespace corvane::ui

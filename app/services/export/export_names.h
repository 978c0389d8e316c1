#pragma once

#include "app/app_export.h"

#include <QString>

#include <chrono>
#include <optional>
#include <utility>
#include <vector>

namespace corvane {

// Export file names, the length and duration of what is exported and the
// estimate of an audio file's size. Lengths are UTF-16 code units; a cut
// never separates the two halves of a surrogate pair. Nothing here touches
// the disk or the engine.

// The longest default name and timeline bundle name.
inline constexpr int exportNameMaxUnits = 106;
// The longest file stem plus whatever is reserved after it.
inline constexpr int exportStemMaxUnits = 120;

// `text` cut to `maximum` units (one earlier when the cut would split a
// surrogate pair), losing the dots and blanks at the end of what it keeps.
// A text that fits is returned unchanged.
CORVANE_APP_EXPORT QString truncateToUnits(const QString &text, int maximum);

// A name that is safe as one file name in any folder: characters that file
// systems refuse or that separate paths become blanks, runs of blanks become
// one, leading dots and blanks and trailing dots and blanks go, and a name
// whose first part is a reserved device name (CON, PRN, AUX, NUL, COM1-9,
// LPT1-9) gets " export" after that part. An empty result is `fallback`.
CORVANE_APP_EXPORT QString sanitizeExportFileName(const QString &name,
                                                  const QString &fallback = QStringLiteral("export"));

// The title, or the title, " - " and the composition name, within 106 units.
CORVANE_APP_EXPORT QString defaultExportFileName(const std::optional<QString> &compositionName, const QString &title);

// `stem` cut so that it and `reserved` further units fit in 120.
CORVANE_APP_EXPORT QString clampExportStem(const QString &stem, int reserved);

// `path` ending in `extension` (case-insensitive), appended when missing.
CORVANE_APP_EXPORT QString ensureExportPathExtension(const QString &path, const QString &extension);

struct ExportCompositionName {
    qint64 index = 0;
    bool isRaw = false;
    QString name;
};
struct ExportCompositionDuration {
    qint64 index = 0;
    std::optional<double> duration; // seconds
};
// Milliseconds on the composition's time line: start, end.
using ExportClipMs = std::pair<qint64, qint64>;

// The name of the composition with that id; none for the original, an
// unknown id or no id.
CORVANE_APP_EXPORT std::optional<QString> resolveExportCompositionName(std::optional<qint64> commitId,
                                                                       const std::vector<ExportCompositionName> &compositions);

// The clip's length, else the composition's duration, else the project's,
// else zero; whole milliseconds.
CORVANE_APP_EXPORT std::chrono::microseconds resolveExportDuration(const std::optional<ExportClipMs> &clip,
                                                                  std::optional<qint64> commitId,
                                                                  const std::vector<ExportCompositionDuration> &compositions,
                                                                  std::optional<double> projectSeconds);

// "00:07.3" for a clip under a minute, else "mm:ss" or "hh:mm:ss".
CORVANE_APP_EXPORT QString formatExportDuration(std::chrono::microseconds duration, bool isClip);

struct AudioEstimateInput {
    int bitDepth = 0;
    int bitrateKbps = 0;
    std::chrono::microseconds duration{0};
    bool isMp3 = true;
    int sampleRate = 0;
};
// The expected size of the exported file in bytes: the bitrate for MP3, the
// PCM data and a 44-byte header for WAV; 0 for no duration.
CORVANE_APP_EXPORT qint64 estimateAudioExportBytes(const AudioEstimateInput &input);

// A name for a timeline bundle (`<name>.wav`, `<name>.otio` and
// `<name> - READ ME.txt`) in `folder` none of whose files exists yet: the
// name itself, else the name followed by " (2)", " (3)" and so on, cut so
// that the whole stays within 106 units.
CORVANE_APP_EXPORT QString freeBundleName(const QString &folder, const QString &name);

} // namespace corvane

#pragma once

// Whether an imported file holds any audio at all: one check for every road
// that brings an outside file in (a new podcast, an audio unit in the editor).

#include "app/app_export.h"
#include "app/bridge/veskeditor_bridge/binding_types.h"

#include <QCoroTask>
#include <QString>

#include <optional>

namespace corvane {

// The largest header-only WAV that still counts as holding no audio.
inline constexpr qint64 emptyWavByteLimit = 8192;

// True when the file holds no audio (a 0-byte file, or a WAV that the
// engine probes as zero seconds long and is at most 8192 bytes). A probe
// that fails is a warning and answers false.
QCoro::Task<bool> importedAudioIsEmpty(QString path, QString extension);
// What the user reads when an import is refused as empty.
CORVANE_APP_EXPORT QString emptyAudioImportDetail(const QString &fileName);
// The engine's probe of a file, with the engine library loaded first.
QCoro::Task<std::optional<engine::AudioMetadata>> engineAudioMetadataProbe(QString path);

} // namespace corvane

#pragma once

// The sound of a video imported as a new podcast: which files count as
// videos, where their audio is extracted to, the engine calls that extract
// and measure it, and when the extracted audio counts as silent.

#include "app/app_export.h"
#include "app/bridge/veskeditor_bridge/binding_types.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>

namespace corvane {

// The probes and the conversion of the video road; replaceable in tests.
struct CORVANE_APP_EXPORT VideoAudioTools {
    // The audio track's metadata; none when the file has no audio track.
    std::function<QCoro::Task<std::optional<engine::AudioMetadata>>(QString path)> probeAudioMetadata;
    // Converts the file's audio into a WAV at `output`; throws on failure.
    std::function<QCoro::Task<void>(QString input, QString output, QString jobId)> normalizeAudioToWorkingWav;
    // Which channels of the file carry sound; none when it cannot be measured.
    std::function<QCoro::Task<std::optional<engine::ChannelActivityInfo>>(QString path, QString jobId)>
        probeChannelActivity;

    // The engine's, each loading the engine library first.
    static VideoAudioTools engine();
};

// True for the video container extensions ("mp4", "mov", "m4v"), given in
// lower case.
bool isVideoImportExtension(const QString &extension);

// A fresh path for a video's extracted audio: the system temporary folder,
// "/import_", a version-4 UUID and ".wav".
QString temporaryImportWavPath();

// True when the extracted audio holds no sound: no measurement, no frames,
// or every channel dead.
bool extractedAudioIsSilent(const std::optional<engine::ChannelActivityInfo> &activity);

// Removes the temporary WAV when it is there; a failure is a warning.
void deleteTemporaryImportWav(const QString &path);

} // namespace corvane

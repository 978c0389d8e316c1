#pragma once

#include "app/app_export.h"

#include <QString>
#include <QStringList>

namespace corvane {

class AppLocalizations;

// Importable extensions, lower case: the audio ones, then the video ones.
const QStringList &importAudioExtensions();
const QStringList &importVideoExtensions();
CORVANE_APP_EXPORT const QStringList &supportedImportExtensions();

// True when the file's extension, without the dot and lower-cased, is importable.
CORVANE_APP_EXPORT bool isSupportedImportFile(const QString &fileName);

// "MP3, WAV, M4A, AAC, FLAC, OGG".
CORVANE_APP_EXPORT QString importAllAudioFormats();
// "MP4, MOV, M4V".
CORVANE_APP_EXPORT QString importAllVideoFormats();
// "MP3, WAV, M4A".
CORVANE_APP_EXPORT QString importPromptAudioFormats();

struct ToastText {
    QString title;
    QString message;
};

// The error toast for a dropped or picked file of an unsupported type.
CORVANE_APP_EXPORT ToastText importUnsupportedFileTypeToast(const AppLocalizations &strings);
// The description line of the import drop zone.
CORVANE_APP_EXPORT QString importDropZonePrompt(const AppLocalizations &strings);

} // namespace corvane

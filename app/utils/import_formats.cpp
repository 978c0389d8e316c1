/*
 * Defines the importable extensions and derives both the file check and the user-facing texts from
 * them, so the two cannot drift apart. The audio and video lists are the source: joined, they
 * decide what is accepted, and in upper case they fill the localized messages.
 */
#include "app/utils/import_formats.h"

#include "app/l10n/app_localizations.h"

#include <QFileInfo>

namespace corvane {

namespace {

QString upperJoined(const QStringList &extensions)
{
    QStringList upper;
    for (const QString &e : extensions)
        upper.append(e.toUpper());
    return upper.join(QStringLiteral(", "));
}

} // namespace

const QStringList &importAudioExtensions()
{
    // Order matters, as importPromptAudioFormats shows the first three. Entries must be lower case
    // to match the lowered suffix in isSupportedImportFile.
    static const QStringList list{QStringLiteral("mp3"), QStringLiteral("wav"), QStringLiteral("m4a"),
                                  QStringLiteral("aac"), QStringLiteral("flac"), QStringLiteral("ogg")};
    return list;
}

const QStringList &importVideoExtensions()
{
    static const QStringList list{QStringLiteral("mp4"), QStringLiteral("mov"), QStringLiteral("m4v")};
    return list;
}

const QStringList &supportedImportExtensions()
{
    static const QStringList list = importAudioExtensions() + importVideoExtensions();
    return list;
}

bool isSupportedImportFile(const QString &fileName)
{
    // Only the part after the last dot counts: "talk.final.MP3" gives "mp3", while "notes" has no
    // suffix and is rejected. The file's content is not examined.
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    return !suffix.isEmpty() && supportedImportExtensions().contains(suffix);
}

QString importAllAudioFormats()
{
    return upperJoined(importAudioExtensions());
}

QString importAllVideoFormats()
{
    return upperJoined(importVideoExtensions());
}

QString importPromptAudioFormats()
{
    return upperJoined(importAudioExtensions().mid(0, 3));
}

ToastText importUnsupportedFileTypeToast(const AppLocalizations &strings)
{
    return {strings.importUnsupportedFileTypeTitle(),
            strings.importUnsupportedFileType(importAllAudioFormats(), importAllVideoFormats())};
}

QString importDropZonePrompt(const AppLocalizations &strings)
{
    return strings.importDropZoneDescription(importPromptAudioFormats());
}

} // namespace corvane

/*
 * Supplies the English wording behind the AppLocalizations interface. Texts without arguments are
 * returned inline here, while those that take values are declared here and assembled in the source
 * file. Callers working through the base class get these texts by virtual dispatch, and the object
 * adds no data members of its own. Each call returns a fresh QString, so the results do not depend
 * on earlier calls.
 */
#pragma once

#include "app/l10n/app_localizations.h"

namespace corvane {

// Being final, it cannot serve as the base of a regional English variant; such a variant has to
// derive from AppLocalizations. The override on each text makes the compiler reject a signature
// that no longer matches the base.
class AppLocalizationsEn final : public AppLocalizations {
public:
    // The locale is just forwarded to the base class. The texts here do not look at it, so passing
    // "en_GB" would not change any wording.
    explicit AppLocalizationsEn(const QString &locale = QStringLiteral("en")) : AppLocalizations(locale) {}

    QString loadingTitle() const override { return QStringLiteral("Loading..."); }
    QString loadingCheckingLogin() const override { return QStringLiteral("Checking login status..."); }
    QString loadingSettingUpDatabase() const override { return QStringLiteral("Setting up database..."); }
    QString syncingAccountTitle() const override { return QStringLiteral("Synchronising your account\u2026"); }
    QString syncingAccountSubtitle() const override
    {
        return QStringLiteral("This can take a moment on first sign-in or a slow network.");
    }
    QString quitOverlayTitle() const override { return QStringLiteral("Finishing up\u2026"); }
    QString quitOverlaySubtitle() const override
    {
        // One literal without a line break, so any wrapping is left to the view that shows it.
        return QStringLiteral(
            "Saving your changes and closing the audio engine. Please stand by, this only takes a moment.");
    }
    QString importUnsupportedFileTypeTitle() const override { return QStringLiteral("Unsupported file format"); }
    QString cancel() const override { return QStringLiteral("Cancel"); }
    QString saveAndExport() const override { return QStringLiteral("Save and Export"); }
    QString exportSuccessful() const override { return QStringLiteral("Export successful"); }
    QString exportFailed() const override { return QStringLiteral("Export failed"); }
    QString exporting() const override { return QStringLiteral("Exporting"); }
    QString exportSpatialAudioNote() const override
    {
        return QStringLiteral("Spatial audio is binaural, so listen on headphones for the intended effect.");
    }

    // From here on the texts take values. String arguments are inserted as given, so they must
    // already be formatted for display.
    QString podcastRestoreBytes(const QString &done, const QString &total) const override;
    QString podcastPreviewTitle(const QString &device) const override;
    QString editorHistoryAtPosition(const QString &action, const QString &position) const override;
    // Counts are passed as plain integers, since the number is turned into text, and where needed
    // into a singular or plural form, by the implementation.
    QString editorHistoryMultipleEdits(int count) const override;
    QString editorHistoryInsertedSilence(int seconds) const override;
    QString editorHistoryActionWithSnippet(const QString &action, const QString &snippet) const override;
    QString ttsPreviewLabel(int number) const override;
    QString offlineTooltip(const QString &lastSavedTime) const override;
    QString editorVersionLabel(int number) const override;
    QString editorDeleteCompositionDescription(const QString &name) const override;
    QString assistantEditsCount(int count) const override;
    QString profileVersionLabel(const QString &version) const override;
    QString folderDeleteConfirmDescription(const QString &folderName) const override;
    QString importAudioError(const QString &error) const override;
    QString importUnsupportedFileTypeAudioOnly(const QString &audioFormats) const override;
    // Audio formats come first, video formats second. Both are QString, so the compiler does not
    // notice a swap.
    QString importUnsupportedFileType(const QString &audioFormats, const QString &videoFormats) const override;
    QString contactBulkDeleteDescription(int count) const override;
    QString contactBulkDeleteTitle(int count) const override;
    QString contactDeletePermanentlyDescription(const QString &name) const override;
    QString trashBulkDeletePermanentlyDescription(int count) const override;
    QString importedAudioDeleteDescription(const QString &name) const override;
    QString trashEmptyConfirmDescription(int count) const override;
    QString podcastBulkDeleteDescription(int count) const override;
    QString podcastBulkDeleteTitle(int count) const override;
    // Three arguments of the same type: size, then device, then title. Swapped arguments still
    // compile and show up just as a wrong sentence.
    QString storageRemoveCopyDescription(const QString &size, const QString &device,
                                         const QString &title) const override;
    QString storagePodcastCount(int count) const override;
    QString storageAppUsage(const QString &size) const override;
    QString storageTotalOnDevice(const QString &total, const QString &device) const override;
    QString storageFreeBytes(const QString &size) const override;
    QString storageRemoveAllDescription(const QString &size, const QString &device, int count) const override;
    QString importDropZoneDescription(const QString &formats) const override;
    QString audioPinnedDeviceMissing(const QString &device) const override;
    QString audioDeviceDisconnectedLabel(const QString &device) const override;
    QString audioDeviceSystemDefaultLabel(const QString &device) const override;
    QString audioPlayingThrough(const QString &device) const override;
};

} // namespace corvane

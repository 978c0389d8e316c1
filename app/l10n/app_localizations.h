/*
 * Declares the text table that screens read, with one virtual function for each message. Callers
 * get a shared table by const reference, from of(), the delegate or lookupAppLocalizations(), and
 * do not own it. A message without arguments is a plain lookup, while the others take ready-made
 * text or a number that the table works into the sentence.
 */
#pragma once

#include "app/app_export.h"

#include <QLocale>
#include <QString>

// A forward declaration is enough, since of() only takes a pointer.
class QObject;

namespace corvane {

// Every user-visible text of the application's own screens. English is the
// only language: AppLocalizationsEn is the one implementation.
//
// Plural messages take the "one" form for exactly 1 and the "other" form for
// every other count, 0 included. Text arguments arrive already formatted.
class CORVANE_APP_EXPORT AppLocalizations {
public:
    // The implementing table names its own locale; the name is taken by value and moved in.
    explicit AppLocalizations(QString localeName) : m_localeName(std::move(localeName)) {}
    virtual ~AppLocalizations() = default;

    QString localeName() const { return m_localeName; }

    // The table for a view. Only English is offered, so every view gets it.
    static const AppLocalizations &of(const QObject *context = nullptr);

private:
    // The type is private but delegate() is public, so outside code can call its methods on the
    // returned reference, or bind it with auto, but cannot write the type's name.
    class AppLocalizationsDelegate {
    public:
        // Compares the language and ignores the territory: en_GB is supported, de_DE is not. Ask
        // this before load(), which throws for an unsupported locale.
        bool isSupported(const QLocale &locale) const;
        // The table for a supported locale, at once.
        const AppLocalizations &load(const QLocale &locale) const;
        // The table is constant, so there is nothing to load again.
        bool shouldReload() const { return false; }
    };

public:
    static const AppLocalizationsDelegate &delegate();

    // Plain messages.
    virtual QString loadingTitle() const = 0;
    // A new message needs an override in AppLocalizationsEn too; otherwise that class stays
    // abstract and the shared table no longer compiles.
    virtual QString loadingCheckingLogin() const = 0;
    virtual QString loadingSettingUpDatabase() const = 0;
    virtual QString syncingAccountTitle() const = 0;
    virtual QString syncingAccountSubtitle() const = 0;
    virtual QString quitOverlayTitle() const = 0;
    virtual QString quitOverlaySubtitle() const = 0;
    virtual QString importUnsupportedFileTypeTitle() const = 0;
    virtual QString cancel() const = 0;
    virtual QString saveAndExport() const = 0;
    virtual QString exportSuccessful() const = 0;
    virtual QString exportFailed() const = 0;
    virtual QString exporting() const = 0;
    virtual QString exportSpatialAudioNote() const = 0;

    // Parameterised and plural messages.
    virtual QString podcastRestoreBytes(const QString &done, const QString &total) const = 0;
    virtual QString podcastPreviewTitle(const QString &device) const = 0;
    // Both arguments have the same type, so the compiler does not notice a swap: the action comes
    // first, then the position.
    virtual QString editorHistoryAtPosition(const QString &action, const QString &position) const = 0;
    // Takes the number itself rather than text, because the wording depends on it.
    virtual QString editorHistoryMultipleEdits(int count) const = 0;
    // Whole seconds only. A fractional value has to be rounded by the caller, since conversion to
    // int cuts it off: 1.6 would arrive as 1.
    virtual QString editorHistoryInsertedSilence(int seconds) const = 0;
    virtual QString editorHistoryActionWithSnippet(const QString &action, const QString &snippet) const = 0;
    virtual QString ttsPreviewLabel(int number) const = 0;
    virtual QString offlineTooltip(const QString &lastSavedTime) const = 0;
    virtual QString editorVersionLabel(int number) const = 0;
    virtual QString editorDeleteCompositionDescription(const QString &name) const = 0;
    virtual QString assistantEditsCount(int count) const = 0;
    // The version is text here, unlike the number in editorVersionLabel, so a value such as "2.1"
    // fits.
    virtual QString profileVersionLabel(const QString &version) const = 0;
    virtual QString folderDeleteConfirmDescription(const QString &folderName) const = 0;
    virtual QString importAudioError(const QString &error) const = 0;
    virtual QString importUnsupportedFileTypeAudioOnly(const QString &audioFormats) const = 0;
    // Audio formats come first and video formats second; both are lists already joined into one
    // text.
    virtual QString importUnsupportedFileType(const QString &audioFormats, const QString &videoFormats) const = 0;
    virtual QString contactBulkDeleteDescription(int count) const = 0;
    virtual QString contactBulkDeleteTitle(int count) const = 0;
    virtual QString contactDeletePermanentlyDescription(const QString &name) const = 0;
    virtual QString trashBulkDeletePermanentlyDescription(int count) const = 0;
    virtual QString importedAudioDeleteDescription(const QString &name) const = 0;
    virtual QString trashEmptyConfirmDescription(int count) const = 0;
    virtual QString podcastBulkDeleteDescription(int count) const = 0;
    virtual QString podcastBulkDeleteTitle(int count) const = 0;
    // Three texts in a fixed order: size, device, title. A mix-up compiles and shows only on
    // screen.
    virtual QString storageRemoveCopyDescription(const QString &size, const QString &device,
                                                 const QString &title) const = 0;
    virtual QString storagePodcastCount(int count) const = 0;
    virtual QString storageAppUsage(const QString &size) const = 0;
    virtual QString storageTotalOnDevice(const QString &total, const QString &device) const = 0;
    virtual QString storageFreeBytes(const QString &size) const = 0;
    // The size arrives as finished text with its unit, while the count stays a number.
    virtual QString storageRemoveAllDescription(const QString &size, const QString &device, int count) const = 0;
    virtual QString importDropZoneDescription(const QString &formats) const = 0;
    virtual QString audioPinnedDeviceMissing(const QString &device) const = 0;
    virtual QString audioDeviceDisconnectedLabel(const QString &device) const = 0;
    virtual QString audioDeviceSystemDefaultLabel(const QString &device) const = 0;
    virtual QString audioPlayingThrough(const QString &device) const = 0;

private:
    // Set by the constructor and read through localeName(); there is no setter.
    QString m_localeName;
};

// The table for a locale; throws std::invalid_argument naming the locale for
// any language but English.
CORVANE_APP_EXPORT const AppLocalizations &lookupAppLocalizations(const QLocale &locale);

} // namespace corvane

#pragma once

#include "app/app_export.h"
#include "app/state/pending_holders.h"
#include "app/state/sync_session.h"
#include "corvane/clock.h"

#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace corvane {

class AccountCubit;
class AudioOutputService;
class AudioService;
class AudioSettingsCubit;
class ContactCubit;
class EditorAssistantCubit;
class FolderCubit;
class ImportNotices;
class NavigationCubit;
class OnboardingCubit;
class RecordingCubit;
class SearchCubit;
class PreferencesStore;
class TelemetryService;
class ThemeCubit;
class TimelineExpandedCubit;
class TranscriptionCubit;
class TranscriptFontSizeCubit;
class TrashCubit;
class VersionCheckCubit;
class VersionChecker;
enum class ThemeColour;

// Raised by a factory that needs the local database while the sync session
// has none open.
class DatabaseNotInitialized : public std::runtime_error {
public:
    DatabaseNotInitialized() : std::runtime_error("Database not initialized") {}
};

// The process-wide state holders and services, each created on its first
// read and kept until the tree goes away, when every created one is closed
// (last created first). Accessors are listed in lookup order: the sync
// session, the fifteen app-wide holders, then the two services.
class CORVANE_APP_EXPORT AppStateTree : public QObject {
    Q_OBJECT
public:
    struct Dependencies {
        PreferencesStore *preferences = nullptr;
        VersionChecker *versionChecker = nullptr;
        TimerFactory *timers = nullptr;
        // The engine's audio output; the real one when unset.
        std::shared_ptr<const AudioOutputService> audioOutput;
        // Makes the brand palette of a theme colour the active one.
        std::function<void(ThemeColour)> activatePalette;
        // Builds the sync-session holder; its init() is called by the tree.
        std::function<std::unique_ptr<SyncSessionHolder>()> createSyncSession;
        // What the views show for an import (a dialog, a loading toast); none
        // shows only the library's error toasts.
        std::shared_ptr<ImportNotices> importNotices;
    };

    explicit AppStateTree(Dependencies dependencies, QObject *parent = nullptr);
    ~AppStateTree() override;

    SyncSessionHolder &syncSession();

    VersionCheckCubit &versionCheck();
    NavigationCubit &navigation();
    RecordingCubit &recordings();
    ContactCubit &contacts();
    AccountCubit &account();
    FolderCubit &folders();
    SearchCubit &search();
    TranscriptionCubit &transcription();
    TrashCubit &trash();
    DetailPaneCubit &detailPane();
    ThemeCubit &theme();
    TranscriptFontSizeCubit &transcriptFontSize();
    TimelineExpandedCubit &timelineExpanded();
    OnboardingCubit &onboarding();
    AudioSettingsCubit &audioSettings();

    AudioService &audioService();
    TelemetryService &telemetryService();

    // The assistant of one open recording, on the tree's timers and the
    // signed-in user's access token. Not kept here: the screen that opens the
    // recording's editor owns it and closes it.
    std::unique_ptr<EditorAssistantCubit> createEditorAssistant(QString recordingId, bool hasTranscript,
                                                                std::optional<qint64> currentCommitId);

    // Names of the objects created so far, in creation order
    // ("syncSession", "versionCheck", ...).
    QStringList created() const { return m_created; }

    // Closes every created object, last created first. Runs once.
    void closeAll();

private:
    template<typename T>
    T &lazy(std::unique_ptr<T> &slot, const char *name, const std::function<std::unique_ptr<T>()> &make);
    void requireDatabase();
    // The session's open database; throws DatabaseNotInitialized without one.
    std::shared_ptr<sync::SyncDatabase> openDatabase();

    Dependencies m_deps;
    QStringList m_created;
    std::vector<std::function<void()>> m_closers;
    bool m_closed = false;

    std::unique_ptr<SyncSessionHolder> m_syncSession;
    std::unique_ptr<VersionCheckCubit> m_versionCheck;
    std::unique_ptr<NavigationCubit> m_navigation;
    std::unique_ptr<RecordingCubit> m_recordings;
    std::unique_ptr<ContactCubit> m_contacts;
    std::unique_ptr<AccountCubit> m_account;
    std::unique_ptr<FolderCubit> m_folders;
    std::unique_ptr<SearchCubit> m_search;
    std::unique_ptr<TranscriptionCubit> m_transcription;
    std::unique_ptr<TrashCubit> m_trash;
    std::unique_ptr<DetailPaneCubit> m_detailPane;
    std::unique_ptr<ThemeCubit> m_theme;
    std::unique_ptr<TranscriptFontSizeCubit> m_transcriptFontSize;
    std::unique_ptr<TimelineExpandedCubit> m_timelineExpanded;
    std::unique_ptr<OnboardingCubit> m_onboarding;
    std::unique_ptr<AudioSettingsCubit> m_audioSettings;
    std::unique_ptr<AudioService> m_audioService;
    std::unique_ptr<TelemetryService> m_telemetryService;
};

} // namespace corvane

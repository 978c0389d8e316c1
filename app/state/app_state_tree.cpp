/*
 * Builds state holders and services on demand, wires them to each other and closes them in reverse
 * order of creation. The accessors go through lazy(), which fills the member slot, records the
 * name and queues a closer. A holder's dependencies are fetched through their own accessors before
 * the holder is registered, so they stand earlier in the list and are closed after it. Accessors
 * that need the local database get it from syncSession(); without one they throw and leave their
 * slot empty, so a later read can try again.
 */
#include "app/state/app_state_tree.h"

#include "app/app_config.h"
#include "app/repositories/telemetry_repository.h"
#include "app/services/app_logger.h"
#include "app/services/audio_output/audio_output_service.h"
#include "app/services/preferences/audio_output_store.h"
#include "app/services/preferences/preferences_store.h"
#include "app/services/speakers/audio_service.h"
#include "app/services/telemetry/telemetry_service.h"
#include "app/state/assistant/editor_assistant_cubit.h"
#include "app/state/audio_settings_cubit.h"
#include "app/state/library/account_cubit.h"
#include "app/state/library/contact_cubit.h"
#include "app/state/library/folder_cubit.h"
#include "app/state/library/recording_cubit.h"
#include "app/state/library/search_cubit.h"
#include "app/state/library/trash_cubit.h"
#include "app/state/library/transcription_cubit.h"
#include "app/state/navigation_cubit.h"
#include "app/state/onboarding_cubit.h"
#include "app/state/theme_cubit.h"
#include "app/state/timeline_expanded_cubit.h"
#include "app/state/transcript_font_size_cubit.h"
#include "app/state/version_check_cubit.h"

#include <type_traits>

namespace corvane {

namespace {

// For types outside these bases the body is empty, and the object simply ends with its unique_ptr.
template<typename T>
void closeObject(T &object)
{
    if constexpr (std::is_base_of_v<CubitBase, T> || std::is_base_of_v<SyncSessionHolder, T>
                  || std::is_same_v<T, VersionCheckCubit>)
        object.close();
}

} // namespace

// Fills in defaults for what the caller left unset, except versionChecker and importNotices. The
// preferences, version checker and timers are borrowed pointers and must outlive the tree.
AppStateTree::AppStateTree(Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_deps(std::move(dependencies))
{
    if (!m_deps.preferences)
        m_deps.preferences = &defaultPreferencesStore();
    if (!m_deps.timers)
        m_deps.timers = &TimerFactory::system();
    if (!m_deps.audioOutput)
        m_deps.audioOutput = std::make_shared<AudioOutputService>();
    if (!m_deps.activatePalette)
        m_deps.activatePalette = [](ThemeColour) {};
    if (!m_deps.createSyncSession)
        m_deps.createSyncSession = [] { return std::make_unique<SignedOutSyncSession>(); };
}

// Closing here, before the members are destroyed, means each closer still finds its object and
// that object's dependencies alive. The slots are then destroyed in reverse order of declaration,
// whatever order they were created in.
AppStateTree::~AppStateTree() { closeAll(); }

void AppStateTree::closeAll()
{
    if (m_closed)
        return;
    // Set before the loop, so a closer that leads back here returns at once.
    m_closed = true;
    for (auto it = m_closers.rbegin(); it != m_closers.rend(); ++it)
        (*it)();
}

template<typename T>
T &AppStateTree::lazy(std::unique_ptr<T> &slot, const char *name, const std::function<std::unique_ptr<T>()> &make)
{
    if (!slot) {
        // make() runs before the slot and the lists are touched. If it throws, this object leaves
        // no trace; if it creates dependencies, they are registered first. Reading search() on a
        // fresh tree therefore records syncSession, then search.
        auto made = make();
        slot = std::move(made);
        m_created << QString::fromLatin1(name);
        // The closer keeps a plain pointer, which stays valid because a filled slot is not
        // replaced.
        T *object = slot.get();
        m_closers.push_back([object] { closeObject(*object); });
    }
    return *slot;
}

// Reads only the flag in the snapshot, and creates the session if this is its first use.
// openDatabase() tests the handle itself.
void AppStateTree::requireDatabase()
{
    if (!syncSession().snapshot().hasDatabase)
        throw DatabaseNotInitialized();
}

std::shared_ptr<sync::SyncDatabase> AppStateTree::openDatabase()
{
    auto db = syncSession().database();
    if (!db)
        throw DatabaseNotInitialized();
    return db;
}

SyncSessionHolder &AppStateTree::syncSession()
{
    if (!m_syncSession) {
        lazy<SyncSessionHolder>(m_syncSession, "syncSession", [this] { return m_deps.createSyncSession(); });
        // init() runs once and after the slot is filled, so code it triggers that reads
        // syncSession() gets this object and does not start building a second one.
        m_syncSession->init();
    }
    return *m_syncSession;
}

VersionCheckCubit &AppStateTree::versionCheck()
{
    // Testing the slot here, and not only in lazy(), limits startPeriodicCheck() to the first
    // read. A tree without a version checker works until this accessor is called.
    if (!m_versionCheck) {
        if (!m_deps.versionChecker)
            throw std::logic_error("AppStateTree: no version checker given");
        lazy<VersionCheckCubit>(m_versionCheck, "versionCheck", [this] {
            return std::make_unique<VersionCheckCubit>(*m_deps.versionChecker, *m_deps.timers);
        });
        m_versionCheck->startPeriodicCheck();
    }
    return *m_versionCheck;
}

NavigationCubit &AppStateTree::navigation()
{
    return lazy<NavigationCubit>(m_navigation, "navigation", [] { return std::make_unique<NavigationCubit>(); });
}

RecordingCubit &AppStateTree::recordings()
{
    // The database is checked only until the holder exists. After that the same holder is returned
    // even if the session no longer has a database open.
    if (!m_recordings)
        requireDatabase();
    return lazy<RecordingCubit>(m_recordings, "recordings", [this] {
        return std::make_unique<RecordingCubit>(syncSession(), openDatabase(), RecordingCubit::Collaborators{},
                                                nullptr, m_deps.importNotices);
    });
}

ContactCubit &AppStateTree::contacts()
{
    if (!m_contacts)
        requireDatabase();
    return lazy<ContactCubit>(m_contacts, "contacts", [this] {
        return std::make_unique<ContactCubit>(syncSession(), openDatabase());
    });
}

AccountCubit &AppStateTree::account()
{
    return lazy<AccountCubit>(m_account, "account", [this] {
        auto &session = syncSession();
        return std::make_unique<AccountCubit>(
            session, AccountCubit::Dependencies{.auth = session.authClient(), .apiBaseUrl = QUrl(AppConfig::apiBaseUrl())});
    });
}

FolderCubit &AppStateTree::folders()
{
    if (!m_folders)
        requireDatabase();
    return lazy<FolderCubit>(m_folders, "folders", [this] {
        return std::make_unique<FolderCubit>(syncSession(), openDatabase());
    });
}

// Has no database check, unlike recordings(): the cubit receives the session itself and not a
// database handle.
SearchCubit &AppStateTree::search()
{
    return lazy<SearchCubit>(m_search, "search", [this] {
        return std::make_unique<SearchCubit>(syncSession(), *m_deps.timers);
    });
}

// A first read of contacts() brings its database requirement along: without a database it throws,
// and this holder is not created either.
TranscriptionCubit &AppStateTree::transcription()
{
    if (!m_transcription) {
        // Both read from the tree first, so they exist before this one.
        contacts();
        auto &session = syncSession();
        lazy<TranscriptionCubit>(m_transcription, "transcription",
                                 [&] { return std::make_unique<TranscriptionCubit>(session); });
    }
    return *m_transcription;
}

TrashCubit &AppStateTree::trash()
{
    if (!m_trash)
        requireDatabase();
    return lazy<TrashCubit>(m_trash, "trash", [this] {
        return std::make_unique<TrashCubit>(syncSession(), openDatabase());
    });
}

DetailPaneCubit &AppStateTree::detailPane()
{
    return lazy<DetailPaneCubit>(m_detailPane, "detailPane", [] { return std::make_unique<DetailPaneCubit>(); });
}

ThemeCubit &AppStateTree::theme()
{
    // load() must run only on creation, and after the slot is filled, so that a read of theme()
    // from within it finds this object. The preference-backed holders below follow the same
    // pattern.
    if (!m_theme) {
        lazy<ThemeCubit>(m_theme, "theme", [this] {
            return std::make_unique<ThemeCubit>(*m_deps.preferences, m_deps.activatePalette);
        });
        m_theme->load();
    }
    return *m_theme;
}

TranscriptFontSizeCubit &AppStateTree::transcriptFontSize()
{
    if (!m_transcriptFontSize) {
        lazy<TranscriptFontSizeCubit>(m_transcriptFontSize, "transcriptFontSize", [this] {
            return std::make_unique<TranscriptFontSizeCubit>(*m_deps.preferences);
        });
        m_transcriptFontSize->load();
    }
    return *m_transcriptFontSize;
}

TimelineExpandedCubit &AppStateTree::timelineExpanded()
{
    if (!m_timelineExpanded) {
        lazy<TimelineExpandedCubit>(m_timelineExpanded, "timelineExpanded", [this] {
            return std::make_unique<TimelineExpandedCubit>(*m_deps.preferences);
        });
        m_timelineExpanded->load();
    }
    return *m_timelineExpanded;
}

OnboardingCubit &AppStateTree::onboarding()
{
    if (!m_onboarding) {
        lazy<OnboardingCubit>(m_onboarding, "onboarding", [this] {
            return std::make_unique<OnboardingCubit>(*m_deps.preferences);
        });
        m_onboarding->load();
    }
    return *m_onboarding;
}

AudioSettingsCubit &AppStateTree::audioSettings()
{
    if (!m_audioSettings) {
        lazy<AudioSettingsCubit>(m_audioSettings, "audioSettings", [this] {
            return std::make_unique<AudioSettingsCubit>(*m_deps.timers, AudioOutputStore(*m_deps.preferences),
                                                        m_deps.audioOutput);
        });
        // Restores the stored output into the engine; runs on by itself.
        m_audioSettings->load();
    }
    return *m_audioSettings;
}

AudioService &AppStateTree::audioService()
{
    // The user id is asked for on each call and not stored, so a change of user is seen. The
    // captured session stays valid because m_syncSession is declared before m_audioService and is
    // therefore destroyed after it.
    if (!m_audioService) {
        auto &contactHolder = contacts();
        auto &session = syncSession();
        lazy<AudioService>(m_audioService, "audioService", [&] {
            return std::make_unique<AudioService>(contactHolder, [&session] { return session.getUserId(); });
        });
    }
    return *m_audioService;
}

std::unique_ptr<EditorAssistantCubit> AppStateTree::createEditorAssistant(QString recordingId, bool hasTranscript,
                                                                         std::optional<qint64> currentCommitId)
{
    EditorAssistantEnvironment env;
    env.timers = m_deps.timers;
    // The token is fetched whenever the assistant asks, so a renewed one is picked up. The
    // callback captures the tree, which must still exist when it is called.
    env.accessToken = [this] { return syncSession().accessToken(); };
    auto assistant = std::make_unique<EditorAssistantCubit>(hasTranscript, currentCommitId, std::move(recordingId),
                                                            std::move(env));
    try {
        // The arguments are evaluated first, so when contacts() throws, the setter is not called
        // at all and the assistant is still returned.
        assistant->setSpeakerDependencies(&contacts(), &syncSession());
    } catch (...) {
        // Without the local database the speaker tools answer that their dependencies are missing.
        AppLogger::warning(QStringLiteral("Editor assistant: no contacts for the speaker tools"),
                           std::current_exception());
    }
    return assistant;
}

TelemetryService &AppStateTree::telemetryService()
{
    if (!m_telemetryService) {
        requireDatabase();
        auto &session = syncSession();
        const auto db = session.database();
        if (!db)
            throw DatabaseNotInitialized();
        // Capturing locals by reference works here because lazy() calls the factory before it
        // returns. The inner callback lives on in the service, so it refers only to the session,
        // which the tree owns.
        lazy<TelemetryService>(m_telemetryService, "telemetryService", [&] {
            return std::make_unique<TelemetryService>(std::make_shared<TelemetryRepository>(*db),
                                                      [&session] { return session.getUserId(); });
        });
    }
    return *m_telemetryService;
}

} // namespace corvane

#pragma once

// The detail pane's page for one processed podcast: title, date, folder,
// description, where its media stand, its compositions and its hosts and
// guests. It owns the podcast's editing session (one per shown podcast) and
// the assistant, and opens the editor page with both.

#include "app/app_export.h"
#include "app/models/recording.h"
#include "app/state/recording/transcript_edit_state.h"
#include "app/views/home/podcast_overview.h"
#include "app/views/pages/editor_page.h"
#include "app/views/people/people_holders.h"
#include "corvane/live_guard.h"
#include "editor_ui/views/control_support.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QVBoxLayout;

namespace corvane {

class AppStateTree;
struct EditorSyncDependencies;
class Timer;
class CompositionsSection;
class EditorAssistantCubit;
class HostsGuestsList;
class PodcastActions;
class QuitSaveFlusher;
struct SetAsideComposition;
class TranscriptEditCubit;
struct ExportPopupArgs;

namespace ui {
class BurgerMenu;
class InlineEditableText;
class KitText;
class Route;
class RouteStack;
class VeskButton;
} // namespace ui

struct PodcastDetailsDependencies {
    ui::KitTime time = ui::KitTime::system();
    // The podcast menus and confirmations; the dots menu and "Reset" need them.
    const PodcastActions *actions = nullptr;
    // The people screens' holders (the hosts' and guests' menus).
    PeopleHolders people{};
    // Makes the editing session of a podcast; one on `time` with the window's
    // toasts without it.
    std::function<std::unique_ptr<TranscriptEditCubit>(const QString &recordingId)> makeSession{};
    // What a quit flushes: its sessions' saves, the close of the page's
    // session, and the teardowns of the sessions this page let go. None: the
    // process-wide one.
    QuitSaveFlusher *quitFlusher = nullptr;
    // What a session gets to follow its files once the user is known; taken
    // from the sync session without it. None: the sync is not started.
    std::function<std::optional<EditorSyncDependencies>(const QString &userId)> syncDependencies{};
    // Makes the assistant; one over the sync session's access token without it.
    std::function<std::unique_ptr<EditorAssistantCubit>(bool hasTranscript, std::optional<qint64> currentCommitId,
                                                        QString recordingId)>
        makeAssistant{};
    // The navigator the editor page is pushed on; the application's without it.
    ui::RouteStack *navigator = nullptr;
    // Builds the editor page; EditorPage without it.
    std::function<QWidget *(EditorPageArgs, std::function<void()> onBack)> makeEditorPage{};
    // Opens the export popup of a composition; ExportPopup::show without it.
    std::function<void(QWidget *context, ExportPopupArgs args)> openExport{};
};

class CORVANE_APP_EXPORT PodcastDetailsPage : public QWidget {
    Q_OBJECT
public:
    static constexpr const char *updatedElsewhereTitle = "Recording updated elsewhere";
    static constexpr const char *updatedElsewhereDiscardedText =
        "This recording was edited on another device. Any unsaved changes you made here were discarded, and the "
        "latest version has been reloaded.";
    static constexpr const char *updatedElsewhereKeptText =
        "This recording was edited on another device. The latest version has been reloaded, and the unsaved "
        "changes you made here are kept as a new composition.";
    // A ready podcast whose session ended in error without opening restarts
    // its sync after 5 s, then 10, 20, 40 and at most 60 s.
    static constexpr std::chrono::milliseconds kSyncRestartFirstDelay{5000};
    static constexpr std::chrono::milliseconds kSyncRestartMaxDelay{60000};

    PodcastDetailsPage(AppStateTree &tree, Recording recording, std::function<void()> onBack = nullptr,
                       PodcastDetailsDependencies dependencies = {}, QWidget *parent = nullptr);
    ~PodcastDetailsPage() override;

    // A new page description: another podcast switches the session.
    void setRecording(Recording recording);

    bool isOverride() const { return bool(m_onBack); }
    TranscriptEditCubit *session() const { return m_session.get(); }
    EditorAssistantCubit *assistant() const { return m_assistant.get(); }
    std::optional<QString> currentRecordingId() const { return m_currentRecordingId; }
    bool isEditorOpen() const { return m_isEditorOpen; }
    // The podcast shown: the watched row, else the page's own.
    Recording shownRecording() const;
    PodcastOverview overview() const { return m_overviewShown.value_or(PodcastOverview::loadingGate); }
    int overviewBuilds() const { return m_overviewBuilds; }
    ui::VeskButton *editButton() const { return m_editButton; }
    QWidget *overviewContent() const { return m_overviewContent; }
    CompositionsSection *compositionsSection() const;
    HostsGuestsList *hostsGuests() const;
    QWidget *uploadBanner() const { return m_uploadBanner; }

    // The Edit button; a composition of the compositions section.
    void handleEditNavigation() { pushEditor(); }
    void navigateToEditorAtCommit(qint64 commitId) { pushEditor(commitId); }
    QCoro::Task<void> confirmPermanentDeleteRecording(Recording recording);

protected:
    void showEvent(QShowEvent *event) override;

private:
    struct SyncOwner;

    // Session ownership.
    std::unique_ptr<TranscriptEditCubit> makeSession(const QString &recordingId) const;
    void switchRecording(const Recording &recording);
    void releaseSession(std::unique_ptr<TranscriptEditCubit> session, bool afterSwitch);
    QuitSaveFlusher &quitFlusher() const;
    // What a quit runs for this page: the close of its current session.
    QCoro::Task<void> closeSessionAtQuit();
    void setupAndStartSync(std::optional<Recording> recording = std::nullopt, TranscriptEditCubit *session = nullptr);
    QCoro::Task<void> loadAttendees(Recording recording);
    void onRecordings();
    void onSyncSession();
    void onContacts();
    void handleForeignVeskprojChange(const Recording &recording);
    static QCoro::Task<void> finishForeignReload(LiveGuard<PodcastDetailsPage> self,
                                                 QCoro::Task<std::optional<SetAsideComposition>> settingAside,
                                                 bool editorWasOpen, QPointer<TranscriptEditCubit> session);

    // The editor.
    void pushEditor(std::optional<qint64> commitIndex = std::nullopt);
    void onReturnFromEditor();
    EditorAssistantCubit *ensureEditorAssistantCubit(const Recording &recording);
    void disposeEditorAssistantCubit();
    ui::RouteStack *navigator() const;

    // The view.
    void buildFrame();
    void syncHeader();
    void followSession(const TranscriptEditState &state);
    void rebuildUploadBanner();
    void rebuildOverview();
    QWidget *buildOverviewCard(PodcastOverview row, const TranscriptEditState &state);
    QString speakerName(const QString &speakerId) const;

    AppStateTree &m_tree;
    Recording m_recording;
    std::function<void()> m_onBack;
    PodcastDetailsDependencies m_deps;

    std::unique_ptr<TranscriptEditCubit> m_session;
    std::unique_ptr<EditorAssistantCubit> m_assistant;
    std::optional<QString> m_currentRecordingId;
    std::optional<QString> m_lastVeskprojFileId;
    std::optional<QString> m_attendeesTranscriptText;
    bool m_isEditorOpen = false;
    QPointer<ui::Route> m_editorRoute;
    QList<Contact> m_previousContacts;
    std::unique_ptr<Timer> m_restartTimer;
    int m_syncRestartAttempts = 0;
    // The current session has been handed the sync session's file services
    // and started following its files.
    bool m_sessionSyncStarted = false;

    QVBoxLayout *m_frameColumn = nullptr;
    QPointer<QWidget> m_frame;
    std::optional<bool> m_frameDeleted;
    ui::InlineEditableText *m_title = nullptr;
    ui::InlineEditableText *m_description = nullptr;
    ui::KitText *m_date = nullptr;
    QWidget *m_folderPart = nullptr;
    ui::KitText *m_folderName = nullptr;
    ui::BurgerMenu *m_menu = nullptr;
    QPointer<ui::VeskButton> m_editButton;
    QPointer<QWidget> m_editAnchor; // the button as the tour's anchor
    QVBoxLayout *m_uploadSlot = nullptr;
    QPointer<QWidget> m_uploadBanner;
    QVBoxLayout *m_overviewSlot = nullptr;
    QPointer<QWidget> m_overviewContent;
    QPointer<CompositionsSection> m_compositions;
    QPointer<HostsGuestsList> m_hostsGuests;
    std::optional<PodcastOverview> m_overviewShown;
    std::optional<TranscriptEditState> m_overviewState;
    std::optional<bool> m_uploadShown;
    std::optional<SyncStatus> m_editShownFor;
    int m_overviewBuilds = 0;
};

} // namespace corvane

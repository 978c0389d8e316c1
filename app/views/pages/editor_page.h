#pragma once

// The page that opens one recording in the editor. The details page that
// pushes it owns the editing session and the assistant; the page uses them
// and never closes them. It brings the recording into the engine, builds the
// editor screen's configuration from the session, publishes its menu
// controller while its route is shown, shows the audio-analysis progress and
// reports engine failures. When the recording cannot be opened it says so
// instead of showing an empty editor.

#include "app/app_export.h"
#include "app/models/contact.h"
#include "app/models/recording.h"
#include "app/state/recording/session_sync_dependencies.h"
#include "app/state/recording/transcript_edit_state.h"
#include "app/views/overlays/export_popup.h"
#include "app/views/pages/editor_menu_controller.h"
#include "app/views/people/people_holders.h"
#include "corvane/event_stream.h"
#include "corvane/notifier.h"
#include "editor_ui/runtime/toast_presenter.h"
#include "editor_ui/views/control_support.h"

#include <QCoroTask>
#include <QMap>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include "corvane/live_guard.h"

namespace corvane {

class AppStateTree;
class AssignSpeakerPicker;
class EditorPageSyncFeed;
class AudioService;
class ConnectivityService;
class EditorAssistantCubit;
class EditorPagePanels;
class RecentlyOpenedStore;
class Timer;
class TranscriptEditCubit;
struct AssignSpeakerPickerConfig;
namespace engine {
class VeskEditorHandle;
}
namespace ui {
class EditorTranscriptViewer;
class RouteStack;
class ToastProgress;
class VeskStatusBanner;
} // namespace ui

struct EditorPageArgs {
    Recording recording;
    std::optional<qint64> commitIndex; // the composition to open; none: the session's current one
    TranscriptEditCubit *transcriptEditCubit = nullptr;
    EditorAssistantCubit *editorAssistantCubit = nullptr;
};

struct EditorPageDependencies {
    ui::KitTime time = ui::KitTime::system();
    // Leaves the editor (Back); none: nothing.
    std::function<void()> onBack{};
    // The application's state holders: the sync session, contacts, text
    // size, timeline and people. Without them the recording cannot be
    // opened and the page says so.
    AppStateTree *tree = nullptr;
    // The navigator the page's route is pushed on: the page learns from it
    // that its route is shown.
    ui::RouteStack *navigator = nullptr;
    // What the session gets to open the recording for the signed-in user;
    // taken from the sync session without it (its database, media queue,
    // readiness service and download tracker). None: not available.
    std::function<std::optional<EditorSyncDependencies>(const QString &userId)> syncDependencies{};
    // Whether the internet is reachable, for the sync status; the
    // process-wide service without it.
    ConnectivityService *connectivity = nullptr;
    // The recently opened podcasts; the shared list without it.
    RecentlyOpenedStore *recentlyOpened = nullptr;
    // Opens the export popup over the page; none: ExportPopup::show.
    std::function<void(QWidget *context, ExportPopupArgs args)> openExport{};
    // What the speaker pickers' person menus act on; the contacts, podcasts,
    // folders and detail pane of the tree fill what is left out.
    PeopleHolders people{};
};

// The fields of the session's state whose change rebuilds the editor
// screen's configuration; everything else reaches it through its delegate.
bool editorPageNeedsRebuild(const TranscriptEditState &previous, const TranscriptEditState &next);

class CORVANE_APP_EXPORT EditorPage : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds analysisPollInterval{100};
    // "Finishing up…" goes after this long even when the engine never says
    // the analysis ended.
    static constexpr std::chrono::milliseconds finishingToastLimit{30000};
    static constexpr const char *analysisToastTitle = "Hang tight, analysing audio…";
    static constexpr const char *finishingToastTitle = "Finishing up…";

    // Why the editor could not open.
    enum class OpenFailure { noDatabase, noUser, notOpened };

    EditorPage(EditorPageArgs args, EditorPageDependencies dependencies = {}, QWidget *parent = nullptr);
    ~EditorPage() override;

    const EditorPageArgs &args() const { return m_args; }
    TranscriptEditCubit *session() const;
    EditorAssistantCubit *assistant() const;
    QString titleText() const { return m_args.recording.title; }

    ui::EditorViewState *editorView() const { return m_view; }
    ui::EditorTranscriptViewer *viewer() const;
    EditorMenuController *menuController() const { return m_menuController; }
    BoolNotifier &editorReady() const { return *m_editorReady; }
    BoolNotifier &routeSettled() const { return *m_routeSettled; }
    EditorSelectionRangeNotifier &selectionRange() const { return *m_selectionRange; }
    EditorMenuCommandNotifier &importCommand() const { return *m_importCommand; }
    bool routeVisible() const { return m_routeVisible; }
    // The side tabs, chips, word-timing dialog and clip callbacks around the screen.
    EditorPagePanels *panels() const { return m_panels.get(); }

    // The analysis toast on screen (invalid when none), its progress and
    // whether it says "Finishing up…".
    ui::ToastItem analysisToast() const { return m_analysisToast; }
    double analysisProgress() const;
    bool analysisFinishing() const { return m_analysisFinishing; }

    std::optional<OpenFailure> openFailure() const { return m_openFailure; }
    // The error card shown instead of the editor; none while it opens or is open.
    QWidget *errorState() const { return m_errorState; }

    // The editor screen's init callback: brings the recording into the engine.
    QCoro::Task<void> initializeEditor();
    // The editor screen's engine-error callback.
    void reportEngineError(const QString &operation, const QString &error);
    // Gives the session people's names for the transcript's speakers.
    QCoro::Task<void> syncSpeakerDisplayNames();

    // The export popup for a composition (none: the current one) or a clip
    // of it, as the screen's Export and "Export selection" open it.
    void showExportPopup(std::optional<qint64> commitId, bool editingAllowed, std::function<void()> onEditingLocked,
                         std::optional<ExportClipMs> clipRange);
    // The transcript as plain text: a "[name]" line at every change of
    // speaker, one paragraph per segment.
    QCoro::Task<QString> buildTranscriptionText();
    // Saves the project before an export; nothing without a database.
    QCoro::Task<void> saveProjectForExport();
    // Unlinks a speaker's voice from its person once the user confirms.
    QCoro::Task<void> unlinkSpeakerVoice(QString speakerId);

    // Speakers. Each opens an AssignSpeakerPicker 300 wide at what was
    // clicked; nothing happens without the app's speaker services.
    // "Change speaker" on selected words: the picker lists the people heard
    // in the recording and moves the words to the one chosen.
    QCoro::Task<void> changeSpeakerForSelection(ui::TranscriptSegment segment, QList<qint64> stateIndices,
                                                QPointer<QWidget> anchor);
    // Moves the words to the speaker linked to the person, linking a new
    // speaker to the person first when there is none.
    QCoro::Task<void> assignSelectionToContact(Contact person, QString currentSpeakerId,
                                               QMap<QString, std::optional<Contact>> people,
                                               QList<qint64> stateIndices);
    // A speaker's pill on the timeline: the picker at the pill's box.
    QCoro::Task<void> changeSpeakerById(QString speakerId, QPointer<QWidget> anchor,
                                        std::optional<QRect> anchorBox = std::nullopt);
    // A speaker row of the transcript.
    QCoro::Task<void> showSpeakerRowActions(ui::TranscriptSegment row, QPointer<QWidget> anchor);
    // Loads the speaker's linked person, then opens the picker at `anchor`.
    QCoro::Task<void> openSpeakerPickerFor(QString keyPrefix, QString speakerId, QPointer<QWidget> anchor,
                                           std::optional<QRect> anchorBox);
    // The speaker picker on screen; null when none is.
    AssignSpeakerPicker *speakerPicker() const;

protected:
    void showEvent(QShowEvent *event) override;

private:
    ui::EditorView buildConfig();
    void onState(const TranscriptEditState &state);
    void onRoutePushed();
    void onEditorReady();
    void bindSelectionMirror();
    void recomputeImportCommand();
    bool importAllowed(const TranscriptEditState &state) const;
    QCoro::Task<void> handleRestoreCommit(qint64 commitId);
    QCoro::Task<void> handleDuplicateComposition(qint64 commitId);
    AudioService *tryGetAudioService() const;
    void openSpeakerPicker(const QString &keyPrefix, const QString &keyId, AssignSpeakerPickerConfig config,
                           QWidget *anchor, std::optional<QRect> anchorBox);
    QCoro::Task<void> speakerLinksChanged();
    void showOpenFailure(OpenFailure failure);
    void updateErrorState();

    void syncAnalysisToast();
    void syncAnalysisToastNow();
    QCoro::Task<void> analysisTick();
    void clearAnalysisToast();

    EditorPageArgs m_args;
    EditorPageDependencies m_deps;
    QPointer<TranscriptEditCubit> m_session;
    QPointer<EditorAssistantCubit> m_assistant;
    LifeToken m_alive;

    std::unique_ptr<BoolNotifier> m_editorReady;
    std::unique_ptr<BoolNotifier> m_routeSettled;
    std::unique_ptr<BoolNotifier> m_unsavedChanges;
    // A bare event for every change of the people list.
    StreamController<NoValue> m_contactsChanged;
    EditorPageSyncFeed *m_syncFeed = nullptr;
    std::unique_ptr<EditorSelectionRangeNotifier> m_selectionRange;
    std::unique_ptr<EditorMenuCommandNotifier> m_importCommand;
    QPointer<EditorMenuController> m_menuController;
    // Outlives the screen: its panels read the scan anchor it keeps.
    std::unique_ptr<EditorPagePanels> m_panels;
    QPointer<ui::EditorViewState> m_view;
    QPointer<ui::SelectionRangeNotifier> m_boundSelection;
    QMetaObject::Connection m_selectionConnection;

    std::shared_ptr<engine::VeskEditorHandle> m_engineHandleSource;
    ui::EditorEngineHandlePtr m_engineHandle;
    ui::EditingSessionLinkPtr m_sessionLink;

    QPointer<AssignSpeakerPicker> m_speakerPicker;

    bool m_routeVisible = false;
    bool m_noiseLaneShown = false;
    std::optional<TranscriptEditState> m_lastState;
    std::optional<OpenFailure> m_openFailure;
    QPointer<QWidget> m_errorState;

    ui::ToastItem m_analysisToast;
    std::unique_ptr<Timer> m_analysisTimer;
    std::unique_ptr<Timer> m_finishingTimer;
    ui::ToastProgress *m_analysisProgress = nullptr;
    bool m_analysisFinishing = false;
    bool m_analysisToastExpired = false;
    bool m_analysisTickRunning = false;
};

} // namespace corvane

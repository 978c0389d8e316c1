#pragma once

#include "corvane/event_stream.h"
#include "editor_ui/editor/editor_view_config.h"
#include "editor_ui/runtime/virtual_list.h"
#include "editor_ui/selection/multi_segment_selection_controller.h"
#include "editor_ui/transcript/transcript_diff.h"
#include "editor_ui/transcript/transcript_paragraph_item.h"
#include "editor_ui/transcript/transcript_viewer_delegate.h"
#include "editor_ui/transcript/word_highlighted_text_view.h"
#include "editor_ui/ui_export.h"
#include "editor_ui/views/control_support.h"

#include <QMap>
#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>
#include "corvane/live_guard.h"

class QLabel;
class QPushButton;

namespace corvane::ui {

class CrossSegmentContextMenu;
class TranscriptCaretCommands;
class TranscriptClipboard;
class TranscriptDeletionTrims;
class TranscriptParagraphItem;
struct SpeakerButtonConfig;
class TranscriptViewerActions;
class TranscriptViewerScrolling;

// Settings and callbacks the editor view gives the transcript.
struct TranscriptViewerConfig {
    double maxContentWidth = 960;
    double horizontalInset = 0;
    double textScale = 1.0;
    double lineHeight = 1.8;
    bool editingAllowed = true;
    bool viewChanges = false;
    std::function<void()> onEditRefused{};
    std::function<void(qint64 startMs, qint64 endMs)> onExportSelection{};
    std::function<void(std::optional<qint64> startMs, std::optional<qint64> endMs)> onSelectionTimeRange{};
    std::function<void(QString operation, QString error)> onEngineError{};
    std::function<void(std::optional<qint64> ms)> onBrowsedTime{};
    // The words to give another speaker: their paragraph, state indices and the menu's context.
    std::function<void(TranscriptSegment, QList<qint64>, QWidget *)> onChangeSpeaker{};
    // A paragraph's speaker button was pressed (the button is the context), or
    // its unlink cross, offered only while a contact is linked.
    std::function<void(TranscriptSegment, QWidget *)> onSpeakerTap{};
    std::function<void(TranscriptSegment)> onSpeakerUnlink{};
    // The chip of each imported-audio paragraph; none: those paragraphs stay empty.
    ImportChipBuilder importChipBuilder{};
    // The badge after a linked speaker's name; none: no badge.
    SpeakerBadgeBuilder speakerBadgeBuilder{};
};

// Where the topic column hooks into the transcript: it is told when the
// paragraph width changed and when every paragraph has been handed to the
// list, and says whether topics exist (they take the gutter).
class TranscriptTopicPositions {
public:
    virtual ~TranscriptTopicPositions() = default;
    virtual bool hasTopics() const = 0;
    virtual void scheduleTopicUpdate() = 0;
    // A scroll request heads for the topic starting at this paragraph and
    // character offset (none counts as 0).
    virtual void setTopicJump(int segmentIndex, std::optional<int> charOffset)
    {
        Q_UNUSED(segmentIndex)
        Q_UNUSED(charOffset)
    }
    // The speakers' contacts changed: the previews are rebuilt and the topics
    // returned for the session; none leaves the session's topics alone.
    virtual std::optional<QList<TranscriptTopic>> rebuildPreviews() { return std::nullopt; }
};

// Where the transcript hands over to the parts built around it: scrolling and
// playback following, imported audio, pending edit groups and the music
// tooltip. An absent one does nothing.
struct TranscriptViewerHooks {
    std::function<void(int segmentIndex)> scrollToActiveSegment{};
    std::function<void(double seconds)> scrollToTime{};
    std::function<void(int segmentIndex)> scrollToSegment{};
    std::function<void(int segmentIndex, std::optional<int> charOffset)> scrollToSegmentIndex{};
    std::function<void()> endUserScroll{};
    // True while playback following is silenced (the user scrolled just now).
    std::function<bool()> followingSuppressed{};
    // Places the staged import after the middle visible paragraph.
    std::function<void()> insertPendingImportAtMidpoint{};
    // Shows the group's discard menu; false when no edit of the group was found.
    std::function<bool(GroupId)> applySelectedGroup{};
    std::function<void()> hideAllPersistentDiscardMenus{};
    std::function<void(const TextEdit &)> acceptGroup{};
    std::function<void(const TextEdit &)> discardGroup{};
    std::function<void(const TextEdit &)> editTapped{};
    std::function<void(const TextEdit &)> restoreEdit{};
    // Set before a pending deletion is moved (the next selected group opens
    // without scrolling), cleared when the move was refused.
    std::function<void(bool)> skipNextGroupScroll{};
    // The music tooltip at a global point, for a paragraph (none: the selection).
    std::function<void(QPointF global, std::optional<int> segmentIndex)> showMusicTooltip{};
};

// The scrolling transcript of the editor: one item per paragraph, built only
// near the viewport, loaded from the session through the delegate.
class CORVANE_UI_EXPORT EditorTranscriptViewer : public QWidget {
    Q_OBJECT
public:
    static constexpr int firstBatch = 30;
    static constexpr int batchStep = 50;
    // How long a pointer selection's seek may take to come and still not scroll.
    static constexpr qint64 heldSeekMs = 2000;
    static constexpr int cacheExtent = 2500;
    static constexpr int leftInset = 24;
    // The list and its rows reach this far left of the text column, so that
    // the pill of a paragraph's speaker name, drawn out past the words' left
    // edge, is not cut off; the column stays where it is.
    static constexpr int pillOverhang = TranscriptParagraphItem::inset;
    static constexpr int gutterWidth = 188;

    EditorTranscriptViewer(TranscriptViewerDelegate &delegate, TranscriptViewerConfig config, EditorStrings strings,
                           TranscriptMenuStringsPtr menuStrings, QWidget *parent = nullptr,
                           KitTime time = KitTime::system());
    ~EditorTranscriptViewer() override;

    // The engine session is ready: loads when it is.
    void setEditorReady(bool ready);
    void setConfig(TranscriptViewerConfig config);
    const TranscriptViewerConfig &config() const { return m_config; }
    const EditorStrings &editorStrings() const { return m_strings; }
    void setTopicPositions(TranscriptTopicPositions *topics) { m_topics = topics; }
    void setHooks(TranscriptViewerHooks hooks);
    const TranscriptViewerHooks &hooks() const { return m_hooks; }
    // Scrolling, playback following, topics, search and change marks, import drops.
    TranscriptViewerScrolling &scrolling() { return *m_scrolling; }

    QCoro::Task<void> loadSegments(std::optional<UndoRedoEventType> undoRedoEvent = std::nullopt);

    const QList<TranscriptSegment> &renderedSegments() const { return m_segments; }
    bool isLoading() const { return m_loading; }
    std::optional<QString> loadError() const { return m_loadError; }
    int loadGeneration() const { return m_loadGeneration; }
    int renderedCount() const { return m_renderedCount; }
    bool isFullyRendered() const { return m_fullyRendered; }
    const QList<TextEdit> &textEdits() const { return m_textEdits; }
    const SpeakerContacts &speakerContacts() const { return m_contacts; }
    // Restore targets of the last View changes load, by group; empty otherwise.
    const std::vector<std::pair<GroupId, TranscriptRestoreTarget>> &restoreTargets() const { return m_restoreTargets; }
    std::optional<GroupId> deferredSelectedGroupId() const { return m_deferredSelectedGroupId; }
    bool hasCopiedUnits() const { return m_hasCopiedUnits; }
    bool clipboardHasText() const { return m_clipboardHasText; }
    bool clipboardIsOurLastCopy() const { return m_clipboardIsOurLastCopy; }
    // Reads the system clipboard: whether it holds text, and this session's last copy.
    void refreshOsClipboardAvailability();
    // Copy and paste of the editor: the paragraphs' menus copy and paste
    // through it once it is given (pastes only while editing is allowed).
    void setClipboard(TranscriptClipboard *clipboard);
    TranscriptClipboard *clipboard() const;
    VirtualList *list() const { return m_list; }
    MultiSegmentSelectionController &selectionController() { return *m_selection; }
    // The menu of a selection across paragraphs.
    CrossSegmentContextMenu &crossSegmentMenu() { return *m_crossMenu; }
    // The commands that change words, and the keyboard's caret and selection commands.
    TranscriptViewerActions &actions() { return *m_actions; }
    TranscriptCaretCommands &caret() { return *m_caret; }
    // Dragging the edges of pending deletions.
    TranscriptDeletionTrims &trims() { return *m_trims; }
    // The paragraphs shown while an edge is dragged (or again after a refusal);
    // the edits follow them and every built paragraph takes them.
    void showTrimSegments(QList<TranscriptSegment> segments);
    // A drag started or ended: every built paragraph learns where it runs.
    void refreshTrimDrag() { refreshBuiltItems(); }
    // The built paragraphs are built again over the same words, as their
    // marks changed (search matches, annotations, the correction under way,
    // the end of the undo highlight); the words selected in a paragraph stay
    // selected.
    void refreshRows();
    // The paragraph whose correction field is open.
    std::optional<int> correctingSegment() const;
    // The seek to `stateIndex` that comes next, within a moment, moves the
    // played word without scrolling: a click or a selection made with the
    // pointer leaves the text under the pointer.
    void holdScrollForSeek(qint64 stateIndex);
    // The built item of a paragraph, or none.
    TranscriptParagraphItem *item(int index) const;
    // Paragraph width and gutter of the current layout.
    double paragraphWidth() const { return m_paragraphWidth; }
    QPushButton *retryButton() const { return m_retry; }
    QLabel *emptyLabel() const { return m_empty; }

signals:
    // Each time more paragraphs are handed to the list.
    void renderedCountChanged(int count);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void subscribe();
    void wireSelectionController();
    void setRenderedCount(int count);
    void renderNextBatch();
    void updateScreen();
    void layoutList();
    // The words selected in a paragraph and its text then.
    struct KeptSelection {
        QString text;
        std::vector<TextRange> ranges;
    };
    void rebuildRowsKeepingSelection(const std::function<void()> &rebuild);
    // The paragraph built now shows the words again if it shows the same text
    // and nothing else is selected in it.
    void keepSelection(int index, KeptSelection kept);
    QWidget *buildItem(int index);
    QWidget *buildImportItem(const TranscriptSegment &segment);
    QString speakerName(const std::optional<SpeakerContact> &contact) const;
    SpeakerButtonConfig speakerButtonFor(int index);
    std::optional<QString> badgeContactFor(int index) const;
    WordHighlightedTextConfig textConfigFor(const TranscriptSegment &segment);
    void wireEditHandlers(WordHighlightedTextConfig &text, const TranscriptSegment &segment);
    // After a load: built rows whose paragraph kept its text, speaker and
    // kind take the new state in place; the others are built anew.
    // `changed`: the built rows whose paragraph changed its text, speaker or
    // import, in order; their heights are measured again.
    void updateBuiltRows(const QList<TranscriptSegment> &old, const std::vector<int> &changed);
    // Built paragraphs take the session's current state again (no new words).
    void refreshBuiltItems();
    // Built paragraphs move their played word; nothing is laid out again.
    void refreshPlayback();
    void onSeek(const SeekEvent &event);
    // The first load brings the played word into view (a recording opened
    // again with its playhead far into the transcript).
    void revealPlayedWord();
    void onPlaybackTick(const PlaybackTick &tick);
    QCoro::Task<void> refreshSpeakerContacts();
    void onSelectedGroupChanged(std::optional<GroupId> groupId);
    void applySelectedGroupAfterLoad();
    void onTopicScroll(const TopicScrollRequest &request);
    void onCopyBufferChanged();
    void insertPendingImportAtMidpoint();
    std::optional<int> importSegmentAtPosition(double seconds) const;
    QCoro::Task<bool> resizeSilence(int segmentIndex, int shownWordIndex, int durationMs);
    void insertSilence(int segmentIndex, TextRange range);
    void fixWordTiming(int segmentIndex, TextRange range);
    void refuseEdit() const;
    static bool sameTranscript(const QList<TranscriptSegment> &a, const QList<TranscriptSegment> &b);
    void blankPress(const QPointF &global);
    void blankMove(const QPointF &global);
    void blankRelease();

    TranscriptViewerDelegate &m_delegate;
    TranscriptViewerConfig m_config;
    EditorStrings m_strings;
    TranscriptMenuStringsPtr m_menuStrings;
    KitTime m_time;
    std::unique_ptr<MultiSegmentSelectionController> m_selection;
    LifeToken m_alive; // before the commands that share it
    std::unique_ptr<TranscriptViewerActions> m_actions;
    std::unique_ptr<TranscriptCaretCommands> m_caret;
    std::unique_ptr<TranscriptDeletionTrims> m_trims;
    std::unique_ptr<CrossSegmentContextMenu> m_crossMenu; // before the controller is disposed of
    QPointer<TranscriptClipboard> m_clipboard;
    TranscriptTopicPositions *m_topics = nullptr;
    TranscriptViewerHooks m_hooks;
    std::unique_ptr<TranscriptViewerScrolling> m_scrolling;
    std::vector<StreamSubscription> m_subscriptions;

    QList<TranscriptSegment> m_segments;
    SpeakerContacts m_contacts;
    QList<TextEdit> m_textEdits;
    std::vector<std::pair<GroupId, TranscriptRestoreTarget>> m_restoreTargets;
    std::optional<GroupId> m_deferredSelectedGroupId;
    bool m_hasCopiedUnits = false;
    bool m_clipboardHasText = false;
    bool m_clipboardIsOurLastCopy = false;
    bool m_loading = true;
    std::optional<QString> m_loadError;
    // Seeks that move no text: (state index, steady-clock deadline). A seek
    // that never comes is let go at its deadline.
    std::vector<std::pair<qint64, qint64>> m_heldSeeks;
    int m_loadGeneration = 0;
    int m_renderedCount = 0;
    bool m_fullyRendered = false;
    bool m_batchQueued = false;
    bool m_editorReady = false;
    double m_paragraphWidth = -1;

    VirtualList *m_list = nullptr;
    QWidget *m_errorView = nullptr;
    QLabel *m_errorText = nullptr;
    QPushButton *m_retry = nullptr;
    QLabel *m_empty = nullptr;

    // The words selected in paragraphs that the list builds again only after
    // the frame (out of view when it built its rows anew), with the text they
    // were selected in; a paragraph shows them again as it is built, until
    // the selection changes.
    QMap<int, KeptSelection> m_keptSelections;

    QPointer<WordSelectableText> m_blankDragParagraph;
    std::optional<QPointF> m_blankDragStart;
    bool m_blankDragStarted = false;
};

} // namespace corvane::ui

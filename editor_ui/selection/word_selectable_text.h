#pragma once

#include "editor_ui/editor/editor_view_config.h"
#include "editor_ui/selection/deletion_edge_handles.h"
#include "editor_ui/selection/inline_text_widget_marker.h"
#include "editor_ui/selection/paragraph_geometry.h"
#include "editor_ui/selection/paragraph_painters.h"
#include "editor_ui/runtime/overlay_manager.h"
#include "editor_ui/selection/text_edit.h"
#include "editor_ui/theme/app_text_styles.h"
#include "editor_ui/transcript/transcript_models.h"
#include "editor_ui/transcript/transcript_viewer_delegate.h"
#include "editor_ui/ui_export.h"
#include "editor_ui/views/control_support.h"

#include <QColor>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>
#include "corvane/live_guard.h"

namespace corvane::ui {

class AnimationController;
class CorrectionField;
class CorrectionSession;
class CorrectionToolbar;
class OverlayEntry;
class ParagraphLevelPill;
class ParagraphTextView;
class MultiSegmentSelectionController;
class WordSelectableText;

// Lets the silence chips inside a paragraph find it: each chip registers the
// opener of its adjust view under its key (the silence word's start offset).
// A later registration under the same key replaces the earlier one; a chip
// lets go only of a key it still holds (chips that move to new keys one
// after another may take a key another still held).
class SilenceAdjustScope {
public:
    void registerOpener(int key, std::function<void()> opener, const void *owner = nullptr);
    void unregisterOpener(int key, const void *owner = nullptr);
    std::function<void()> opener(int key) const;
    int count() const { return int(m_openers.size()); }
    void clear() { m_openers.clear(); }
    // The scope of the nearest paragraph above `context`, or none.
    static SilenceAdjustScope *maybeOf(const QWidget *context);

private:
    struct Opener {
        std::function<void()> open;
        const void *owner = nullptr;
    };
    QHash<int, Opener> m_openers;
};

// The part of the transcript's selection controller a paragraph relies on:
// it registers under its paragraph index and asks for the part of a
// cross-paragraph selection that falls in it.
class SelectableSegmentRegistry {
public:
    virtual ~SelectableSegmentRegistry() = default;
    virtual void registerSegment(int segmentIndex, WordSelectableText *paragraph) = 0;
    virtual void unregisterSegment(int segmentIndex) = 0;
    virtual std::optional<std::vector<TextRange>> externalSelectionFor(int segmentIndex) const = 0;
};

// Where the paragraph's pointer gestures hand over to the menus: the word menu
// at a point, and the popover of an edit that has actions. Absent ones open
// nothing.
struct WordGestureMenus {
    std::function<void(QPointF)> showWordMenu{};
    std::function<bool(const TextEdit &)> editHasActions{};
    std::function<void(const TextEdit &)> showEditMenu{};
};

// Everything the word-highlighted paragraph passes to the selectable
// paragraph. Ranges are original offsets into `segmentText`; an absent
// callback turns its feature off.
// The fields of one paragraph's configuration, in order, each once:
// X(use, type, name, initial). `use` says what the transcript viewer hands
// every paragraph it builds:
//   always    given in and outside View changes
//   editing   given outside View changes, none in it
//   changes   given in View changes, none outside it
//   state     given or not as the paragraph and the session say (a
//             selected group, music words, a correction being regenerated)
//   computed  worked out from the words by the paragraph's highlighter
//   value     a plain value, meaningful whatever it holds
#define CORVANE_PARAGRAPH_FIELDS(X)                                                                            \
    X(value, int, segmentIndex, 0)                                                                            \
    X(value, QString, segmentText, {})                                                                        \
    X(value, QList<TextEdit>, edits, {})                                                                      \
    X(value, std::vector<TextRange>, searchRanges, {})                                                        \
    X(state, std::optional<int>, currentSearchIndex, {})                                                      \
    X(computed, std::optional<int>, activeWordIndex, {})                                                      \
    X(computed, std::vector<TextRange>, wordBoundaries, {})                                                   \
    X(value, QList<TranscriptWord>, words, {})                                                                \
    X(always, std::function<void(TextRange, QString, bool)>, onCorrect, {})                                   \
    X(always, std::function<void(QString, QString, bool)>, onCorrectAll, {})                                  \
    X(always, std::function<QCoro::Task<bool>(TextRange)>, onDelete, {})                                      \
    X(editing, std::function<void(const TextEdit &)>, onDiscardEdit, {})                                      \
    X(editing, std::function<void(const TextEdit &)>, onAcceptEdit, {})                                       \
    X(changes, std::function<void(const TextEdit &)>, onRestoreEdit, {})                                      \
    X(editing, std::function<std::optional<TranscriptDeletionTrim>(const TextEdit &)>, deletionTrimFor, {})   \
    X(editing, std::function<std::optional<qint64>(QPointF, GroupId, qint64, qint64)>, resolveEdgeTarget, {}) \
    X(state, std::optional<int>, trimDragSegmentIndex, {})                                                    \
    X(editing, std::function<void(const TextEdit &)>, onTrimDragStart, {})                                    \
    X(editing, std::function<void(const TextEdit &, qint64, qint64)>, onTrimDragUpdate, {})                   \
    X(editing, std::function<void(const TextEdit &, qint64, qint64)>, onTrimDragEnd, {})                      \
    X(value, bool, isEditable, true)                                                                          \
    X(changes, std::function<void()>, onEditRefused, {})                                                      \
    X(value, QSet<GroupId>, restorableGroupIds, {})                                                           \
    X(editing, std::function<void(const TextEdit &)>, onEditTap, {})                                          \
    X(computed, std::function<void(int)>, onWordTap, {})                                                      \
    X(state, std::optional<TextEdit>, activeEdit, {})                                                         \
    X(state, std::optional<GroupId>, activeGroupId, {})                                                       \
    X(always, std::function<void()>, onExportSelection, {})                                                   \
    X(always, std::function<void(TextRange)>, onCopy, {})                                                     \
    X(editing, std::function<void(TextRange)>, onReset, {})                                                   \
    X(editing, std::function<void(TextRange)>, onPaste, {})                                                   \
    X(always, std::function<void(TextRange)>, onChangeSpeaker, {})                                            \
    X(value, bool, canPasteUnits, false)                                                                      \
    X(editing, std::function<void(TextRange)>, onPasteAsSpeech, {})                                           \
    X(value, bool, clipboardHasText, false)                                                                   \
    X(editing, std::function<void(TextRange)>, onInsertSilence, {})                                           \
    X(editing, std::function<void(TextRange)>, onAdjustWord, {})                                              \
    X(always, std::function<void()>, onInteractionStart, {})                                                  \
    /* width limit of the text; 0 leaves it to the widget's width */                                          \
    X(value, QSize, constraints, {})                                                                          \
    X(state, std::optional<TextRange>, processingRange, {})                                                   \
    X(state, std::optional<TextRange>, undoRedoRange, {})                                                     \
    X(value, double, undoRedoOpacity, 0)                                                                      \
    X(value, bool, isPlaying, false)                                                                          \
    X(value, bool, editLocked, false)                                                                         \
    X(state, std::optional<std::vector<std::optional<QColor>>>, wordBackgroundColors, {})                     \
    X(computed, std::vector<TextRange>, lockedRanges, {})                                                     \
    X(computed, std::vector<LockedTextBoundary>, lockedBoundaries, {})                                        \
    X(computed, std::vector<InlineTextWidgetMarker>, inlineMarkers, {})                                       \
    X(computed, QSet<int>, silenceWordIndices, {})                                                            \
    X(state, std::function<void(QPointF)>, onLockedSelectionAttempt, {})                                      \
    X(editing, std::function<void(const TextEdit &, int)>, onPreviewSelected, {})                             \
    /* The played stretch of the take, none when it could not be played. */                                   \
    X(editing, std::function<QCoro::Task<std::optional<PlayedSpan>>(const TextEdit &, int)>,                  \
      onPlayPreviewVariant, {})                                                                               \
    X(editing, std::function<QCoro::Task<void>(const TextEdit &)>, onEndPreviewSession, {})                   \
    X(editing, std::function<void(const TextEdit &)>, onRegeneratePreview, {})                                \
    X(always, std::function<QString(int)>, previewLabelFor, {})                                               \
    X(always, QString, regenerateLabel, {})                                                                   \
    X(always, TranscriptMenuStringsPtr, menuStrings, TranscriptMenuStrings::defaults())                       \
    X(always, SelectableSegmentRegistry *, selectionController, nullptr)                                      \
    X(value, TextStyle, textStyle, AppTextStyles::transcriptM())                                              \
    X(value, Qt::Alignment, textAlign, Qt::AlignLeft)                                                         \
    X(value, double, textScaler, 1.0)

struct WordSelectableTextConfig {
#define CORVANE_PARAGRAPH_MEMBER(use, T, name, initial) T name = initial;
    CORVANE_PARAGRAPH_FIELDS(CORVANE_PARAGRAPH_MEMBER)
#undef CORVANE_PARAGRAPH_MEMBER
};

// The fields of a paragraph's configuration that the viewer should have
// given and left empty, and those it gave where none belongs (named with
// " (given)"), for a paragraph built in or outside View changes. Fields of
// the state, computed and value kinds are not checked.
CORVANE_UI_EXPORT QStringList misfilledParagraphFields(const WordSelectableTextConfig &config, bool viewChanges);

// The selectable, editable text of one transcript paragraph. A façade over
// the offset map and styled text (ParagraphTextView), the geometry
// (ParagraphGeometry), the silence adjust registry and the registration with
// the selection controller; it keeps the paragraph's changing state.
class CORVANE_UI_EXPORT WordSelectableText : public QWidget {
    Q_OBJECT
public:
    explicit WordSelectableText(WordSelectableTextConfig config, QWidget *parent = nullptr,
                                KitTime time = KitTime::system());
    ~WordSelectableText() override;

    const WordSelectableTextConfig &config() const { return m_config; }
    void setConfig(WordSelectableTextConfig config);
    // Whether the paragraph can take new words of the same paragraph (a
    // word deleted, corrected or given back) and then stand exactly as one
    // built anew for them: nothing of the old words is under way, neither a
    // press, drag or edge drag, a menu, a correction, a menu's delete, an
    // edit's popover, nor the keyboard focus; and neither `next` nor the
    // current words hold the active edit (the list keeps such a paragraph).
    bool canTakeNewWords(const WordSelectableTextConfig &next) const;
    // Takes the new words as a paragraph built anew for them would start:
    // the pointer's hover, the click count, anchor, shake and the edge
    // handles of the old words go, the controls in the text are built
    // again, and the selection is the one the controller holds for the
    // paragraph. Only when canTakeNewWords(config).
    void takeNewWords(WordSelectableTextConfig config);
    // Moves the played word without building anything again.
    void setActiveWord(std::optional<int> wordIndex, bool isPlaying);

    int segmentIndex() const { return m_config.segmentIndex; }
    const QString &segmentText() const { return m_config.segmentText; }
    const QList<TextEdit> &edits() const { return m_config.edits; }
    // The laid-out text's box, or none when not laid out.
    QWidget *renderBox() const;
    const ParagraphTextView &textView() const { return *m_text; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

    // The paragraph asks its list to keep it while it holds the active edit.
    bool wantsKeepAlive() const;

    const std::vector<TextRange> &selectedRanges() const { return m_selectedRanges; }
    void setExternalSelection(std::vector<TextRange> ranges);
    void clearExternalSelection();

    bool containsGlobalPoint(const QPointF &global) const;
    std::optional<double> textRangeScrollTarget(const TextRange &range) const;
    std::optional<QPointF> getCaretOffset(int rendered) const;
    std::optional<double> getCaretY(int rendered) const;
    std::optional<double> getActiveWordScrollTarget() const;
    std::optional<WordGap> wordGapAtGlobalPosition(const QPointF &global) const;

    SilenceAdjustScope &silenceAdjustScope() { return m_silenceScope; }
    std::optional<TextEdit> hoveredEdit() const { return m_hoveredEdit; }
    const ParagraphLevelPill *levelPill() const { return m_pill; }

    // Pointer hover, in global coordinates (also driven by mouse moves).
    void hoverAt(const QPointF &global);
    void hoverLeft();

    // Pointer gestures, in global coordinates. A click acts on release; two
    // and three clicks on the same word within this many milliseconds select
    // the word and its text block; a press becomes a drag after this distance.
    static constexpr qint64 multiClickMs = 300;
    static constexpr double dragThreshold = 8;
    static constexpr std::chrono::milliseconds shakeDuration{400};

    void tapAt(const QPointF &global, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    // `silenceKey`: the click was on the chip of the silence that starts
    // there (a silence holds no text, so no word lookup finds it).
    void secondaryTapAt(const QPointF &global, std::optional<int> silenceKey = std::nullopt);
    void pressAt(const QPointF &global);
    void moveTo(const QPointF &global);
    void release();
    // A drag that began beside the paragraphs (the viewer's blank space).
    void startDragAt(const QPointF &global);
    void updateDragAt(const QPointF &global) { moveTo(global); }
    void endDrag() { release(); }
    void shakeWord(TextRange range);

    std::optional<int> wordIndexAt(const QPointF &global, double slopLines = 0.5) const;
    std::optional<TextRange> wordRangeAt(const QPointF &global) const;
    // The range of the silence that starts at `offset`, or none.
    std::optional<TextRange> silenceRangeAt(int offset) const;
    std::optional<TextEdit> editAtPosition(const QPointF &global) const { return editAtGlobal(global); }
    QString selectedText() const;
    std::optional<QRectF> selectionGlobalRect() const;

    bool isDragging() const { return m_isDragging; }
    int interactionCount() const { return m_interactionCount; }
    int tapCount() const { return m_tapCount; }
    std::optional<TextRange> anchorRange() const { return m_anchorRange; }
    std::optional<TextRange> shakeRange() const { return m_shakeRange; }
    void setGestureMenus(WordGestureMenus menus) { m_menus = std::move(menus); }

    // The correction field: a one-line field standing in the text in place of
    // the selected words, with its toolbar where the word menu was.
    bool isCorrecting() const;
    // Typing over the selection opens the field holding the typed text; true
    // when the typing was taken (also when it was refused with a toast).
    bool beginCorrectionWithTypedText(const QString &typed);
    // Opens the field holding `replacementText`, else with the selected text.
    void openCorrectionField(const QString &selectedText, std::optional<QString> replacementText = std::nullopt);
    void submitCorrection();
    void submitCorrectionAll();
    void undoCorrectionEdit();
    void redoCorrectionEdit();
    // The text a correction of the current selection starts from.
    QString selectedTextForCorrect() const;
    CorrectionField *correctionField() const;
    CorrectionToolbar *correctionToolbar() const;
    std::optional<int> correctionOffset() const { return m_correctionOffset; }

    // The word menu for the selection, in the window's overlay; false when it
    // cannot open (nothing selected, no rectangle, refused by the controller).
    bool showContextMenu(const QPointF &global);
    // The same menu for the selection from the keyboard, placed at the
    // selection: it takes the keys (Tab walks its items, Escape closes it
    // keeping the selection) and gives them back when it closes.
    bool showMenuForSelection();
    // Closes the menu or the correction; the selection goes with `clearSelection`.
    void hideContextMenu(bool clearSelection = true);
    bool isContextMenuOpen() const;
    QWidget *contextMenuWidget() const;
    // The menu's Delete is waiting for its result; a second one is refused.
    bool isDeletingFromMenu() const { return m_isDeleting; }

    // Edge handles of pending deletions: the words an edge of the group may
    // snap to here, and where a dragged edge lands near a global point.
    std::vector<qint64> edgeCandidateStateIndices(GroupId group, qint64 lowest, qint64 highest) const;
    std::optional<EdgeTargetAnswer> edgeTargetNear(const QPointF &global, GroupId group, qint64 lowest,
                                                   qint64 highest) const;
    const std::vector<EdgeSpec> &edgeSpecs() const { return m_edgeSpecs; }
    const std::optional<EdgeDrag> &edgeDrag() const { return m_edgeDrag; }
    const std::vector<DeletionEdgeHandle *> &edgeHandles() const { return m_edgeHandles; }
    // Measures the handles now instead of after the next frame.
    void measureEdgesNow();

signals:
    void keepAliveChanged(bool keepAlive);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void registerWith(SelectableSegmentRegistry *controller, int segmentIndex, bool initial);
    void rebuild();
    bool isActiveEdit(const TextEdit &edit) const;
    std::optional<TextEdit> editAtGlobal(const QPointF &global) const;
    void updateLevelHover(const QPointF &global);
    void setLevelHover(std::optional<QString> label, std::optional<QRectF> rect);
    bool holdsActiveEdit(const WordSelectableTextConfig &config) const;
    void noteSelectionInteraction();
    void setSelection(std::vector<TextRange> ranges, std::optional<TextRange> anchor);
    void selectionChanged();
    bool overlapsCrossSelection(const TextRange &range) const;
    MultiSegmentSelectionController *controller() const;

    WordSelectableTextConfig m_config;
    KitTime m_time;
    ParagraphTextView *m_text = nullptr;
    std::unique_ptr<ParagraphGeometry> m_geometry;
    ParagraphLevelPill *m_pill = nullptr;
    SilenceAdjustScope m_silenceScope;
    std::vector<TextRange> m_selectedRanges;
    bool m_hoveringEdit = false;
    std::optional<TextEdit> m_hoveredEdit;
    std::optional<QString> m_levelHoverLabel;
    std::optional<QRectF> m_levelHoverRect;
    std::vector<TextEdit> m_sortedEdits; // the map's edit order
    quint64 m_markerGeneration = 0;      // raised with every new configuration
    // Gestures.
    WordGestureMenus m_menus;
    std::optional<TextRange> m_anchorRange;
    // The silence last chosen by a secondary click on its chip: its chip
    // places the menu, as the silence holds no text to place it by.
    std::optional<TextRange> m_chipSilence;
    bool m_isDragging = false;
    std::optional<QPointF> m_panStartGlobal;
    int m_interactionCount = 0;
    std::optional<qint64> m_lastTapMs;
    std::optional<TextRange> m_lastTapRange;
    int m_tapCount = 1;
    bool m_pressed = false;
    Qt::KeyboardModifiers m_pressModifiers;
    std::unique_ptr<AnimationController> m_shake;
    std::optional<TextRange> m_shakeRange;
    // Correction and word menu.
    void showMenuWidget(QWidget *content, const QRectF &anchor);
    QCoro::Task<void> deleteFromMenu();
    void showCorrectionToolbar();
    void ensureCorrectionSession();
    QWidget *buildCorrectionSlot(QWidget *parent);
    void closeCorrection();
    void showCorrectionToast(const QString &title, const QString &message);
    void placeCorrectionField();
    std::unique_ptr<CorrectionSession> m_correction;
    CorrectionField *m_correctionField = nullptr; // a child of this, over its slot in the text
    QPointer<QWidget> m_correctionSlot;           // the inline marker the field covers
    std::optional<int> m_correctionOffset;
    int m_correctionHiddenLength = 0;
    double m_correctionFieldWidth = 0;
    QPointer<OverlayEntry> m_menuEntry;
    OverlayHandle m_menuHandle; // any later dismissAll closes the menu, keeping the selection
    QPointer<CorrectionToolbar> m_toolbar;
    std::optional<QRectF> m_menuAnchor;
    bool m_isDeleting = false;
    // Edge handles.
    std::vector<TextEdit> adjustableDeletions() const;
    bool hasPendingDelete() const;
    std::vector<EdgeSpec> measureEdges() const;
    void scheduleEdgeMeasure();
    void buildEdgeHandles();
    bool edgeCirclesVisible(const TranscriptDeletionTrim &trim) const;
    void setHoveredDeletion(std::optional<GroupId> group);
    // By value: the handle's callbacks that pass them are replaced meanwhile.
    void onEdgeDragStart(TextEdit edit, TranscriptDeletionTrim trim, TranscriptTrimEdge edge);
    void onEdgeDragUpdate(TranscriptDeletionTrim trim, TranscriptTrimEdge edge, QPointF global);
    void onEdgeDragEnd();
    void onEdgeDragCancel();
    std::optional<qint64> edgeTargetStateIndex(const TextEdit &edit, const TranscriptDeletionTrim &trim,
                                               const QPointF &global) const;
    std::vector<EdgeCandidate> edgeCandidates(const TextEdit &edit, GroupId group, qint64 lowest,
                                              qint64 highest) const;
    std::vector<EdgeCandidate> givenBackCandidates(qint64 lowest, qint64 highest) const;
    std::vector<EdgeCandidate> candidatesForGroup(GroupId group, qint64 lowest, qint64 highest) const;
    std::optional<qint64> snapToEdgeWord(const std::vector<EdgeCandidate> &candidates, const QPointF &global) const;
    std::vector<EdgeSpec> m_edgeSpecs;
    std::optional<EdgeDrag> m_edgeDrag;
    std::optional<GroupId> m_hoveredDeletionGroupId;
    std::vector<DeletionEdgeHandle *> m_edgeHandles;
    EdgeMarkerLayer *m_edgeLayer = nullptr;
    bool m_edgeMeasureScheduled = false;
    LifeToken m_alive;
};

} // namespace corvane::ui

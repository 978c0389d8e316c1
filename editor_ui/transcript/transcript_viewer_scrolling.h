#pragma once

// The transcript viewer's list as the scroll owner, the topics, the change
// highlight and the import drop see it, and the glue that feeds them: the
// list's scroll listener, the shared scroll position, playback ticks and the
// end of every load.

#include "corvane/event_stream.h"
#include "editor_ui/transcript/transcript_annotations.h"
#include "editor_ui/transcript/transcript_drop_placement.h"
#include "editor_ui/selection/word_selectable_text.h"
#include "editor_ui/transcript/word_highlighted_text.h"
#include "editor_ui/transcript/transcript_scroll_owner.h"
#include "editor_ui/transcript/transcript_search_marks.h"
#include "editor_ui/transcript/transcript_topics.h"
#include "editor_ui/transcript/transcript_viewer.h"
#include "editor_ui/views/picker_popover.h"

#include <QPointer>

namespace corvane::ui {

class EditorScrollSync;
class EditorTranscriptViewer;
class TopicLabelColumn;
class TranscriptPlacementIndicator;
class TranscriptViewerDelegate;

class TranscriptViewerScrolling : public QObject, public TranscriptScrollHost {
    Q_OBJECT
public:
    TranscriptViewerScrolling(EditorTranscriptViewer &viewer, TranscriptViewerDelegate &delegate, KitTime time);
    ~TranscriptViewerScrolling() override;

    TranscriptScrollOwner &owner() { return *m_owner; }
    TranscriptTopics &topics() { return *m_topics; }
    TranscriptChangeHighlight &changeHighlight() { return *m_highlight; }
    TranscriptImportDrop &importDrop() { return *m_drop; }
    // The scroll position shared with the timeline; none: not shared.
    void setScrollSync(EditorScrollSync *sync);
    // A load applied its paragraphs (with the paragraphs before it and the undo or redo that caused it).
    void segmentsLoaded(const QList<TranscriptSegment> &before, std::optional<UndoRedoEventType> event);
    // Search matches of the current paragraphs.
    const TranscriptSearchMarks &searchMarks() const { return m_search; }
    void setSearch(const QString &query, int activeMatch);

    TranscriptAnnotations &annotations() { return *m_annotations; }
    // The annotations in force and the one to review (the host's configuration).
    void setAnnotations(QList<TranscriptUnitAnnotation> annotations, std::optional<TranscriptAnnotationTarget> target);
    // The marker builders of a paragraph's words.
    AnnotationBuilders annotationBuildersFor(const QList<TranscriptWord> &words);
    PickerPopover *annotationPopover() const { return m_annotationPopover; }
    std::function<void(const TranscriptAnnotationTarget &)> onAnnotationActivated{};
    std::function<void()> onAnnotationReviewDismissed{};

    TopicLabelColumn *topicLabels() const { return m_labels; }
    TranscriptPlacementIndicator *placementIndicator() const { return m_indicator; }

    // The card explaining why words over music cannot be edited, at `global`;
    // `paragraph` is the one whose music blocked the action.
    void showMusicTooltip(QPoint global, std::optional<int> paragraph);
    void hideMusicTooltip();
    PickerPopover *musicTooltip() const { return m_musicTooltip; }
    // Separates the music of the paragraph block at the point.
    std::function<void(std::optional<int> paragraph, QPoint global)> separateMusic{};

    // Search matches, the change highlight, music backgrounds and the music
    // card of paragraph `index`, written into what its text is built from.
    void decorateParagraph(WordSelectableTextConfig &text, int index);

    // The viewer's hooks with every scrolling, import and music entry that is
    // still empty filled in by this helper.
    TranscriptViewerHooks fillHooks(TranscriptViewerHooks hooks);

    // ---- the list ----
    bool isShown() const override;
    const QList<TranscriptSegment> &segments() const override;
    std::optional<double> position() const override;
    double extent() const override;
    void jumpTo(double offset) override;
    std::optional<double> viewportGlobalTop() const override;
    std::optional<double> viewportHeight() const override;
    std::optional<TranscriptItemBox> builtItem(int index) const override;
    std::vector<int> builtIndices() const override;
    std::optional<double> measuredHeight(int index) const override;
    int measuredCount() const override;
    double totalMeasuredHeight() const override;
    std::optional<double> activeWordScrollTarget(int index) const override;
    std::optional<double> caretY(int index, int charOffset) const override;
    void postFrame(std::function<void()> work) override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void wireAnnotations();
    void listMoved();
    void placeOverlays();
    void showPlacement();
    std::optional<int> rowAt(QPoint global) const;
    static QRect columnOf(const QWidget &row);

    EditorTranscriptViewer &m_viewer;
    TranscriptViewerDelegate &m_delegate;
    std::unique_ptr<TranscriptScrollOwner> m_owner;
    std::unique_ptr<TranscriptTopics> m_topics;
    std::unique_ptr<TranscriptChangeHighlight> m_highlight;
    std::unique_ptr<TranscriptImportDrop> m_drop;
    QPointer<EditorScrollSync> m_sync;
    QMetaObject::Connection m_syncConnection;
    TranscriptSearchMarks m_search;
    QString m_query;
    int m_activeMatch = 0;
    TopicLabelColumn *m_labels = nullptr;
    TranscriptPlacementIndicator *m_indicator = nullptr;
    QPointer<PickerPopover> m_musicTooltip;
    std::unique_ptr<TranscriptAnnotations> m_annotationState;
    TranscriptAnnotations *m_annotations = nullptr;
    QList<TranscriptUnitAnnotation> m_annotationList;
    std::optional<TranscriptAnnotationTarget> m_annotationTarget;
    QList<std::pair<TranscriptAnnotationKey, QPointer<QWidget>>> m_markers;
    QPointer<PickerPopover> m_annotationPopover;
    bool m_takingDownAnnotation = false;
    void openAnnotationPopover(const QRectF &marker, AnnotationPopoverBuilder content);
};

} // namespace corvane::ui

#pragma once

// The annotations the application attaches to words (detected breaths): the
// markers drawn beside their words, and the review of one annotation: reveal
// it (scrolling if asked), wait until its marker is on screen, open its
// popover, keep the popover on its marker while the list scrolls or reloads,
// and end the review on dismissal.

#include "editor_ui/transcript/transcript_models.h"
#include "editor_ui/views/control_support.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QRectF>

#include <functional>
#include <memory>
#include <optional>
#include "corvane/live_guard.h"

namespace corvane::ui {

struct TranscriptAnnotationKey {
    qint64 stateIndex = 0;
    UnitId unitId = 0;
    std::optional<QString> key;
    bool operator==(const TranscriptAnnotationKey &) const = default;
    static TranscriptAnnotationKey of(const TranscriptUnitAnnotation &a) { return {a.stateIndex, a.unitId, a.key}; }
    static TranscriptAnnotationKey of(const TranscriptAnnotationTarget &t) { return {t.stateIndex, t.unitId, t.key}; }
};

using AnnotationPopoverBuilder = std::function<QWidget *(QWidget *parent)>;

class TranscriptAnnotations : public QObject {
    Q_OBJECT
public:
    static constexpr int maxRevealAttempts = 7;
    static constexpr std::chrono::milliseconds firstRevealWait{430};
    static constexpr std::chrono::milliseconds revealWait{180};

    explicit TranscriptAnnotations(KitTime time, QObject *parent = nullptr);
    ~TranscriptAnnotations() override;

    // ---- hooks to the view ----
    std::function<bool()> isShown{};
    std::function<const QList<TranscriptSegment> &()> segments{};
    std::function<void(std::function<void()>)> postFrame{};
    // The marker's global box clipped to the viewport; none when it is off screen.
    std::function<std::optional<QRectF>(const TranscriptAnnotationKey &)> markerRect{};
    // Glides paragraph `segmentIndex` to `charOffset`, half the viewport below the top.
    std::function<void(int segmentIndex, int charOffset)> glideTo{};
    std::function<void()> cancelInFlightScroll{};
    std::function<void()> endUserScroll{};
    std::function<void()> hidePersistentDiscardMenus{};
    // The popover: open at a marker's box, move it, replace its content, close it.
    std::function<void(const QRectF &marker, AnnotationPopoverBuilder content)> openPopover{};
    std::function<void(const QRectF &marker)> movePopover{};
    std::function<void(AnnotationPopoverBuilder content)> setPopoverContent{};
    std::function<void()> closePopover{};
    std::function<void(const TranscriptAnnotationTarget &)> onAnnotationActivated{};
    std::function<void()> onAnnotationReviewDismissed{};

    // ---- the view's calls ----
    // Start and end of every load (`segmentsReady`), and a new list.
    void syncAnnotationData(const QList<TranscriptUnitAnnotation> &annotations, bool segmentsReady);
    void updateAnnotationReview(const std::optional<TranscriptAnnotationTarget> &target);
    void requestAnnotationReview(const TranscriptAnnotationTarget &target);
    void dismissAnnotationReview(bool notifyHost = false);
    // After every scroll of the list (and with `refreshContent` after an update).
    void scheduleAnnotationReposition(bool refreshContent = false);
    // The user right-clicked a marker.
    void activateMarker(const TranscriptAnnotationKey &key);
    // The user closed the popover (not the view).
    void popoverClosedByUser();

    bool revealInProgress() const { return m_revealInProgress; }
    bool syncDeferred() const { return m_syncDeferred; }
    int generation() const { return m_generation; }
    std::optional<TranscriptAnnotationKey> reviewedKey() const { return m_reviewedKey; }
    std::optional<TranscriptAnnotationKey> popoverKey() const { return m_popoverKey; }
    const TranscriptUnitAnnotation *annotation(const TranscriptAnnotationKey &key) const;
    // The annotation keys of a word, in annotation order.
    QList<TranscriptAnnotationKey> keysOfUnit(qint64 stateIndex, UnitId unitId) const;

private:
    void revealAnnotation(const TranscriptAnnotationTarget &target, int generation, int attempt);
    void showAnnotationPopover(const TranscriptAnnotationKey &key, bool forReview);
    void takeDownAnnotationPopover();
    void later(std::function<void()> work);

    KitTime m_time;
    LifeToken m_alive;
    QList<TranscriptUnitAnnotation> m_annotations; // one per key, in order
    bool m_syncDeferred = false;
    std::optional<TranscriptAnnotationKey> m_reviewedKey;
    std::optional<int> m_reviewedRevision;
    int m_generation = 0;
    bool m_revealInProgress = false;
    std::unique_ptr<Timer> m_revealTimer;
    bool m_popoverOpen = false;
    std::optional<TranscriptAnnotationKey> m_popoverKey;
    bool m_repositionScheduled = false;
    bool m_repositionRefresh = false;
};

} // namespace corvane::ui

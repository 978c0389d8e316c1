#pragma once

// Who moves the transcript list and where to. The user, the playing word,
// seeks and the timeline, reveals of a paragraph or a range, and glides to a
// paragraph position all take turns through one owner with priorities; every
// granted claim gets a token, and a release with a stale token is ignored, so
// an overtaken source never frees the list of its successor.

#include "editor_ui/transcript/transcript_models.h"
#include "editor_ui/views/control_support.h"

#include <QList>
#include <QObject>
#include <QPointF>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>
#include "corvane/live_guard.h"

namespace corvane::ui {

class EditorScrollSync;

// The box of one built, laid-out paragraph item in list offsets: `top` is the
// list offset that puts the item's top at the viewport's top.
struct TranscriptItemBox {
    double top = 0;
    double height = 0;
    double textTop = 0; // from the item's top to its paragraph text's top
};

// What the owner needs of the list and its paragraphs.
class TranscriptScrollHost {
public:
    virtual ~TranscriptScrollHost() = default;
    virtual bool isShown() const = 0;
    virtual const QList<TranscriptSegment> &segments() const = 0;
    // The list's offset; none while it has no position.
    virtual std::optional<double> position() const = 0;
    // The largest offset.
    virtual double extent() const = 0;
    virtual void jumpTo(double offset) = 0;
    // The viewport's global top and height; none while not laid out.
    virtual std::optional<double> viewportGlobalTop() const = 0;
    virtual std::optional<double> viewportHeight() const = 0;
    virtual std::optional<TranscriptItemBox> builtItem(int index) const = 0;
    // The indices of the built items, in the order their items were first made.
    virtual std::vector<int> builtIndices() const = 0;
    virtual std::optional<double> measuredHeight(int index) const = 0;
    virtual int measuredCount() const = 0;
    virtual double totalMeasuredHeight() const = 0;
    // The offset that brings the played word's line of paragraph `index` to the top.
    virtual std::optional<double> activeWordScrollTarget(int index) const = 0;
    // The y of a character offset inside paragraph `index`'s text.
    virtual std::optional<double> caretY(int index, int charOffset) const = 0;
    // Runs `work` once after the next frame.
    virtual void postFrame(std::function<void()> work) = 0;
};

class TranscriptScrollOwner : public QObject {
    Q_OBJECT
public:
    // The declaration order is the priority.
    enum class Owner { none, playbackChase, reveal, topicJump, user };

    static constexpr std::chrono::milliseconds userHold{420};
    static constexpr std::chrono::milliseconds tickInterval{16};
    static constexpr double chaseShare = 0.18;

    TranscriptScrollOwner(TranscriptScrollHost &host, EditorScrollSync *sync, KitTime time,
                          QObject *parent = nullptr);
    ~TranscriptScrollOwner() override;

    void setScrollSync(EditorScrollSync *sync);
    Clock &timeClock() const { return m_time.clock; }
    TimerFactory &timeTimers() const { return m_time.timers; }
    EditorScrollSync *scrollSync() const { return m_sync; }

    // Hooks to the rest of the view.
    std::function<bool()> annotationRevealing{}; // a review is being revealed
    std::function<void()> dismissAnnotationReveal{}; // ends it with notice to the host
    std::function<void(QPointF)> updateDropPlacement{}; // every auto-scroll tick

    Owner owner() const { return m_owner; }
    int token() const { return m_token; }
    bool isProgrammatic() const { return m_depth > 0; }
    std::optional<int> topicJumpIndex() const { return m_topicJumpIndex; }
    void setTopicJumpIndex(std::optional<int> index) { m_topicJumpIndex = index; }

    // ---- claims ----
    std::optional<int> acquire(Owner owner);
    void release(Owner owner, int token);
    void cancelInFlight();
    void driveScroll(double offset);
    void claimUserScroll();
    void endUserScroll();

    // The list moved: a movement the view did not cause is the user's; the
    // time at the viewport's centre is published.
    void listScrolled();

    // ---- sources ----
    // Playback moved on: follows the playing word unless the user scrolled lately.
    void playbackTick(bool isPlaying, std::optional<qint64> stateIndex);
    void scrollToActiveSegment(int index);
    void scrollToTime(double seconds);
    // The timeline moved the shared position.
    void syncChanged();
    void scrollToSegment(int index, double alignment = 0.5, std::chrono::milliseconds duration = std::chrono::milliseconds(50));
    void animateScrollTo(double offset);
    void scrollToSegmentIndex(int index, std::optional<int> charOffset,
                              std::chrono::milliseconds duration = std::chrono::milliseconds(500),
                              int retriesLeft = 1, double topInset = 16);

    // ---- geometry ----
    // Where a target `y` below the viewport's top should move the list; none:
    // it is comfortably in view.
    std::optional<double> followTarget(double y, double viewportHeight) const;
    double estimateSegmentOffset(int index) const;
    std::optional<double> segmentAnchorInContent(int index, int charOffset) const;
    double computeTopicScrollTarget(int index, std::optional<int> charOffset, double topInset) const;
    bool isSegmentVisible(int index) const;
    int midVisibleSegmentIndex() const;
    void publishVisibleTime();

    // ---- drag auto-scroll ----
    void startAutoScroll();
    void stopAutoScroll();
    bool isAutoScrolling() const { return bool(m_autoScrollTimer); }
    void setDragPointer(std::optional<QPointF> global) { m_dragPointer = global; }
    std::optional<QPointF> dragPointer() const { return m_dragPointer; }
    // Pixels per tick for a pointer `y` below the viewport's top.
    static double autoScrollSpeed(double y, double viewportHeight);

private:
    struct Glide;
    struct Motion;
    void applyTimeScroll(double seconds);
    void scheduleChase(int token);
    void chaseFrame(int token);
    void revealItem(int index, std::chrono::milliseconds duration, int token, double alignment);
    void animate(double to, std::chrono::milliseconds duration, bool easeInOut, std::function<void()> done);
    void stepMotion();
    void stopMotion();
    void glideTick();
    void finishGlide(bool retry);
    void autoScrollTick();

    TranscriptScrollHost &m_host;
    EditorScrollSync *m_sync = nullptr;
    KitTime m_time;
    LifeToken m_alive;

    Owner m_owner = Owner::none;
    int m_token = 0;
    int m_depth = 0;
    std::unique_ptr<Timer> m_userTimer;
    std::optional<double> m_chaseTarget;
    bool m_chaseScheduled = false;
    std::optional<double> m_pendingTime;
    bool m_timeScheduled = false;
    std::unique_ptr<Glide> m_glide;
    std::unique_ptr<Motion> m_motion;
    std::optional<int> m_topicJumpIndex;
    std::unique_ptr<Timer> m_autoScrollTimer;
    std::optional<QPointF> m_dragPointer;
};

} // namespace corvane::ui

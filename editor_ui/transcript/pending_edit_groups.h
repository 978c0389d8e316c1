#pragma once

#include "editor_ui/selection/text_edit.h"
#include "editor_ui/transcript/edit_result.h"
#include "editor_ui/transcript/transcript_models.h"
#include "editor_ui/transcript/transcript_viewer.h"
#include "editor_ui/ui_export.h"
#include "editor_ui/views/control_support.h"

#include <QObject>

#include <qcoro/qcorotask.h>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include "corvane/live_guard.h"

namespace corvane::ui {

class WordSelectableText;

// The transcript's side of the session's pending edit groups: a click on an
// edit selects its group, the popover's Apply and Discard act on every group
// of the edit, Restore puts removed words back in View changes, and the
// popover stays at the session's selected group, following the scroll.
//
// Accepting and discarding go through one queue: each request waits for the
// one before it, so the session's one-edit-at-a-time guard never turns a
// second group away.
class CORVANE_UI_EXPORT PendingEditGroups : public QObject {
    Q_OBJECT
public:
    // Delays of showing the selected group: a paragraph not built yet is
    // tried again this often, this many times in all; a built one opens its
    // popover this long after scrolling to it.
    static constexpr std::chrono::milliseconds retryDelay{250};
    static constexpr int maxAttempts = 4;
    static constexpr std::chrono::milliseconds showDelay{300};

    PendingEditGroups(EditorTranscriptViewer &viewer, TranscriptViewerDelegate &delegate,
                      KitTime time = KitTime::system());
    ~PendingEditGroups() override;

    // The viewer's hooks with the group ones filled in; the others are kept.
    TranscriptViewerHooks withHooks(TranscriptViewerHooks hooks);
    // Fills the viewer's group hooks and follows its scrolling.
    void attach();

    void editClicked(const TextEdit &edit);
    void acceptGroups(const TextEdit &edit);
    void discardGroups(const TextEdit &edit);
    QCoro::Task<void> restoreEdit(const TextEdit &edit);

    bool applySelectedGroup(GroupId groupId, int attempt = 0);
    void hidePersistentDiscardMenusExcept(std::optional<int> segmentIndex);
    void hideAllPersistentDiscardMenus();
    void repositionPersistentDiscardMenus();
    // Set just before a pending deletion moves: the next show does not scroll.
    void skipNextGroupScroll() { m_skipNextGroupScroll = true; }

    static std::optional<TextEdit> editForGroupPreferInsert(const QList<TextEdit> &edits, GroupId groupId);

    int generation() const { return m_generation; }
    // Accept and discard requests not yet answered (the running one included).
    int queuedRequests() const { return int(m_queue.size()) + (m_running ? 1 : 0); }
    // Requests the session turned down or that failed: the operation
    // ("acceptGroup", "discardGroup"), the group and the result. Also told to
    // the viewer's engine error handler.
    std::function<void(QString, GroupId, EditResult)> onRequestFailed{};
    // Scrolls the transcript to an offset; the list's scroll bar by default.
    std::function<void(double)> animateScrollTo{};

private:
    enum class Request { accept, discard };
    void enqueue(Request kind, const TextEdit &edit);
    QCoro::Task<void> pump();
    void showStep(GroupId groupId, TextEdit edit, int attempt, int generation);
    WordSelectableText *paragraph(int segmentIndex) const;
    std::optional<int> positionOf(int segmentIndex) const;
    void onScroll();
    void after(std::chrono::milliseconds delay, std::function<void()> step);

    EditorTranscriptViewer &m_viewer;
    TranscriptViewerDelegate &m_delegate;
    KitTime m_time;
    int m_generation = 0;
    bool m_skipNextGroupScroll = false;
    bool m_repositionPending = false;
    std::deque<std::pair<Request, GroupId>> m_queue;
    bool m_running = false;
    std::vector<std::unique_ptr<Timer>> m_timers;
    LifeToken m_alive;
};

} // namespace corvane::ui

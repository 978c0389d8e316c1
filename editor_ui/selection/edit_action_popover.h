#pragma once

#include "editor_ui/selection/paragraph_offset_map.h"
#include "editor_ui/selection/text_edit.h"
#include "editor_ui/transcript/transcript_viewer_delegate.h"
#include "editor_ui/ui_export.h"
#include "editor_ui/views/control_support.h"
#include "editor_ui/views/picker_popover.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include "corvane/live_guard.h"

namespace corvane::ui {

class PreviewOrb;
class WordSelectableText;

// The orb identities of an edit's generated takes: the key is the edit's group
// ids joined by "," (or its place in the paragraph without any); the identity
// of take n adds the inserted text, the key's orb generation and n.
QString previewIdentityKey(const TextEdit &edit);
QString previewOrbIdentity(const TextEdit &edit, int take);
// "Preview n" for a take of the edit, else the caller's label.
QString previewTakeLabel(int take, int previewCount, const std::function<QString(int)> &labelFor);

// The edit the popover stands on: an insertion (or an edit without groups)
// is its own; otherwise the paragraph's first insertion sharing a group with
// it, so a correction's popover stands over its new words.
TextEdit preferInsertedEdit(const QList<TextEdit> &edits, const TextEdit &edit);

// The drawn text of `target` in rendered offsets: its padded insertion, else
// its struck text, else the one character at its place. The walk counts in
// the styled text without gaps and markers; the map then shifts the span past
// the locked-run gaps and inline markers before it. None when the target is
// not among the edits.
CORVANE_UI_EXPORT std::optional<TextRange> discardAnchorRenderedSpan(const ParagraphOffsetMap &map, const QList<TextEdit> &edits,
                                                   const TextEdit &target);

struct TtsPreviewDropdownConfig {
    TextEdit edit{};
    int previewCount = 1;
    std::function<QString(int)> labelFor{};
    QString regenerateLabel = QStringLiteral("Regenerate");
    std::function<void(const TextEdit &, int)> onSelect{};
    std::function<QCoro::Task<std::optional<PlayedSpan>>(const TextEdit &, int)> onPlay{};
    std::function<QCoro::Task<void>(const TextEdit &)> onEndSession{};
    std::function<void(const TextEdit &)> onRegenerate{};
};

// The list of an edit's generated takes: play or stop one at a time, choose
// one, or ask for new ones. A take plays for the span the session reports,
// at most a minute; later answers of replaced requests are ignored.
class TtsPreviewDropdown : public QWidget {
    Q_OBJECT
public:
    static constexpr double width = 233;
    static constexpr std::chrono::milliseconds maxPlay{60000};

    explicit TtsPreviewDropdown(TtsPreviewDropdownConfig config, QWidget *parent = nullptr,
                                KitTime time = KitTime::system());
    ~TtsPreviewDropdown() override;

    // Play take n, or stop it while it plays.
    CORVANE_UI_EXPORT QCoro::Task<void> handlePlayTap(int take);
    CORVANE_UI_EXPORT void selectTake(int take);
    CORVANE_UI_EXPORT void regenerate();

    std::optional<int> playingTake() const { return m_playingTake; }
    bool playTimerRunning() const { return bool(m_playTimer); }
    const TtsPreviewDropdownConfig &config() const { return m_config; }
    // The orb of take n (from 1).
    CORVANE_UI_EXPORT PreviewOrb *orb(int take) const;

protected:
    bool event(QEvent *event) override;

private:
    void rebuild();
    void setPlaying(std::optional<int> take);

    TtsPreviewDropdownConfig m_config;
    KitTime m_time;
    std::optional<int> m_playingTake;
    std::unique_ptr<Timer> m_playTimer;
    int m_playGeneration = 0;
    LifeToken m_alive;
};

// The persistent Restore / Discard / Apply popover over a pending edit of a
// paragraph, with the voice-preview button of a correction's takes. It stays
// until an action, a tap outside or a hide; while its edit is out of view it
// is taken down and comes back at the next reposition.
class EditActionPopover : public QObject {
    Q_OBJECT
public:
    // The paragraph's popover, made on first use; it lives as long as the paragraph.
    static EditActionPopover &of(WordSelectableText &paragraph);
    CORVANE_UI_EXPORT static EditActionPopover *existing(const WordSelectableText &paragraph);

    explicit EditActionPopover(WordSelectableText &paragraph);
    ~EditActionPopover() override;

    bool editHasActions(const TextEdit &edit) const;
    CORVANE_UI_EXPORT void showDiscardMenuForEdit(const TextEdit &edit);
    void repositionPersistentDiscardMenu();
    void hideDiscardMenu();

    bool isPersistent() const { return m_persistent; }
    std::optional<TextEdit> persistentEdit() const { return m_persistentEdit; }
    PickerPopover *popover() const { return m_popover; }
    CORVANE_UI_EXPORT TtsPreviewDropdown *dropdown() const;
    // The global point the popover stands on for `target`, or none when the
    // edit is not laid out or out of view.
    CORVANE_UI_EXPORT std::optional<QPointF> discardBarAnchor(const TextEdit &target) const;
    // Opens or closes the take dropdown at the popover's voice-preview button.
    CORVANE_UI_EXPORT void togglePreviewDropdown();

private:
    bool canRestore(const TextEdit &edit) const;
    // The edit's words on screen as a global box of no width, standing on
    // their middle from their top to their bottom; none as for the anchor.
    std::optional<QRectF> discardBarSpan(const TextEdit &target) const;
    void showDiscardMenu(const QRectF &span, const TextEdit &target);
    void takeDownDiscardPopover();
    void showPreviewDropdown(QWidget *button, const TextEdit &target);
    void hidePreviewDropdown();
    QWidget *buildPreviewLeading(const TextEdit &target);

    WordSelectableText &m_paragraph;
    QPointer<PickerPopover> m_popover;
    QPointer<PickerPopover> m_dropdown;
    QPointer<QWidget> m_previewButton;
    std::optional<TextEdit> m_shownTarget;
    bool m_persistent = false;
    std::optional<TextEdit> m_persistentEdit;
    bool m_takingDown = false;
};

} // namespace corvane::ui

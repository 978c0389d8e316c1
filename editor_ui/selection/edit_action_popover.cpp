/*
 * Runs the floating bar over a text edit, with its restore, discard and apply actions, and the
 * dropdown where preview takes are played, chosen or regenerated. A requested edit is resolved to
 * the one carrying the inserted text, then to a rendered span, then to a global rectangle that
 * anchors the bar. While that rectangle is out of view the bar is taken down but the request is
 * kept, so repositioning can bring it back. Playing is asynchronous: a life watch and a generation
 * number stop steps that have become stale. Actions that may reload the transcript close the
 * popovers first and then call copied callbacks.
 */
#include "editor_ui/selection/edit_action_popover.h"

#include "corvane/app_logger.h"
#include "corvane/live_guard.h"
#include "editor_ui/runtime/theme_manager.h"
#include "editor_ui/selection/paragraph_geometry.h"
#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/selection/paragraph_painters.h"
#include "editor_ui/selection/paragraph_text_view.h"
#include "editor_ui/selection/word_selectable_text.h"
#include "editor_ui/views/cards.h"
#include "editor_ui/views/picker_popover.h"
#include "editor_ui/views/popover_toolbar.h"
#include "editor_ui/views/preview_orb.h"
#include "editor_ui/views/vesk_button.h"
#include "editor_ui/views/vesk_icon.h"

#include <QAbstractScrollArea>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace corvane::ui {

// Group ids win over position: groups 3 and 7 give "3,7", while an edit without groups in segment
// 2 at 10 to 14 gives "2:10-14". Regenerating counts its generations under the same key.
QString previewIdentityKey(const TextEdit &edit)
{
    if (edit.groupIds && !edit.groupIds->isEmpty()) {
        QStringList ids;
        for (quint64 id : *edit.groupIds)
            ids << QString::number(id);
        return ids.join(QLatin1Char(','));
    }
    return QStringLiteral("%1:%2-%3").arg(edit.segmentIndex).arg(edit.range.start).arg(edit.range.end);
}

QString previewOrbIdentity(const TextEdit &edit, int take)
{
    // Text "hi", key "3,7", generation 1 and take 2 give "hi|3,7|g1|v2". A regeneration raises the
    // g part, so every take of the edit gets a new identity even if its text stays the same.
    const QString key = previewIdentityKey(edit);
    return edit.insertedText + QLatin1Char('|') + key + QStringLiteral("|g") +
           QString::number(PreviewOrbGenerations::of(key)) + QStringLiteral("|v") + QString::number(take);
}

QString previewTakeLabel(int take, int previewCount, const std::function<QString(int)> &labelFor)
{
    // The caller's labels are asked only for takes outside 1 to the count. With 3 previews, take 2
    // is "Preview 2", and take 0 goes to labelFor or, without one, becomes "0".
    if (take >= 1 && take <= previewCount)
        return QStringLiteral("Preview ") + QString::number(take);
    return labelFor ? labelFor(take) : QString::number(take);
}

namespace {

bool sharesGroup(const TextEdit &a, const TextEdit &b)
{
    if (!a.groupIds || !b.groupIds)
        return false;
    for (quint64 id : *a.groupIds)
        if (b.groupIds->contains(id))
            return true;
    return false;
}

} // namespace

// A replacement can be split into a deletion and an insertion that share a group. Asked about the
// deletion, this returns the first insertion of a shared group, so the bar stands over the new
// text. An edit with inserted text of its own, without groups or without a match comes back
// unchanged.
TextEdit preferInsertedEdit(const QList<TextEdit> &edits, const TextEdit &edit)
{
    if (!edit.insertedText.isEmpty() || !edit.groupIds || edit.groupIds->isEmpty())
        return edit;
    for (const TextEdit &other : edits)
        if (!other.insertedText.isEmpty() && sharesGroup(edit, other))
            return other;
    return edit;
}

std::optional<TextRange> discardAnchorRenderedSpan(const ParagraphOffsetMap &map, const QList<TextEdit> &edits,
                                                   const TextEdit &target)
{
    std::optional<TextRange> base;
    if (edits.isEmpty()) {
        // With no edit list there is nothing to walk, so the span is estimated from the target
        // alone. At start 10, three inserted characters give 10..15 and three deleted ones 10..13;
        // the span is at least one character long.
        const int start = target.range.start;
        const int end = !target.insertedText.isEmpty() ? start + int(target.insertedText.size()) + 2
                                                       : start + std::max<int>(1, int(target.deletedText.size()));
        base = TextRange{start, end};
    } else {
        // The walk needs ascending starts, so it sorts a copy; edits that start at the same place
        // keep their list order.
        std::vector<TextEdit> sorted(edits.begin(), edits.end());
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const TextEdit &a, const TextEdit &b) { return a.range.start < b.range.start; });
        // The cursor counts source text and drawn counts rendered text. Say an edit covers 10..14,
        // with 4 characters shown as struck and 5 as inserted: struck text takes 10..14, inserted
        // text 14..19, and the cursor moves to 14. An edit starting at 20 is then drawn from 19 +
        // 6 = 25.
        int cursor = 0;
        int drawn = 0;
        for (const TextEdit &e : sorted) {
            if (e.range.start > cursor) {
                drawn += e.range.start - cursor;
                cursor = e.range.start;
            }
            const MappedEdit mapped{e.range.start, e.range.end, int(e.deletedText.size()),
                                    int(e.insertedText.size())};
            const int struck = e.deletedText.isEmpty() ? 0 : ParagraphOffsetMap::shownDeletionLength(mapped, cursor);
            const int struckStart = drawn;
            drawn += struck;
            const int inserted = ParagraphOffsetMap::paddedInsertionLength(mapped);
            const int insertedStart = drawn;
            drawn += inserted;
            // The inserted text is the preferred anchor, then the struck text; an edit that draws
            // neither gets the single position after it. A target that equals no edit in the list
            // leaves the base empty, and the caller gets no span.
            if (e == target) {
                if (inserted > 0)
                    base = TextRange{insertedStart, insertedStart + inserted};
                else if (struck > 0)
                    base = TextRange{struckStart, struckStart + struck};
                else
                    base = TextRange{drawn, drawn + 1};
                break;
            }
            // An edit nested in an earlier one must not pull the cursor back, or the text between
            // would be counted twice: after 5..20, an edit at 8..10 leaves it at 20.
            cursor = std::max(cursor, e.range.end);
        }
    }
    if (!base)
        return std::nullopt;
    // The walk knows nothing of the locked-run gaps and the inline markers
    // before the edit: the map moves the span past them.
    const std::vector<TextRange> shifted = map.shiftRangesForMarkers(map.shiftRangesForGaps({*base}));
    if (shifted.empty())
        return std::nullopt;
    return shifted.front();
}

// ---- the take dropdown ----

TtsPreviewDropdown::TtsPreviewDropdown(TtsPreviewDropdownConfig config, QWidget *parent, KitTime time)
    : QWidget(parent), m_config(std::move(config)), m_time(time)
{
    m_config.previewCount = std::max(1, m_config.previewCount);
    setFixedWidth(int(width));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    rebuild();
}

TtsPreviewDropdown::~TtsPreviewDropdown()
{
    // The watch ends before anything else, so a play step that resumes after this widget is gone
    // finds it dead and touches no member.
    m_alive.end();
    if (m_playTimer)
        m_playTimer->stop();
    if (m_playingTake && m_config.onEndSession)
        m_config.onEndSession(m_config.edit); // not awaited: nothing is left to update
}

PreviewOrb *TtsPreviewDropdown::orb(int take) const
{
    return findChild<PreviewOrb *>(QStringLiteral("previewOrb%1").arg(take));
}

bool TtsPreviewDropdown::event(QEvent *event)
{
    if (event->type() == ThemeChangeEvent::type())
        if (auto *check = findChild<VeskIcon *>(QStringLiteral("selectedTake")))
            check->setColor(AppColorsContext::colors(this).textPrimary);
    return QWidget::event(event);
}

// Rows capture the playing state, the selected take and the orb identity when they are built, so a
// change to the played take or the generation shows only after a rebuild.
void TtsPreviewDropdown::rebuild()
{
    // A rebuild can run inside the press of a play button it replaces, so the old widgets are
    // handed to retireChildren. The loop below frees only the layout's items, which do not own
    // their widgets.
    retireChildren(this);
    auto *layout = static_cast<QVBoxLayout *>(this->layout());
    while (layout->count() > 0)
        delete layout->takeAt(0);
    // Without a stored choice the first take carries the check mark.
    const int selected = m_config.edit.selectedPreview.value_or(1);
    for (int n = 1; n <= m_config.previewCount; ++n) {
        BaseListItemConfig row;
        const bool playing = m_playingTake == n;
        const QString identity = previewOrbIdentity(m_config.edit, n);
        row.leading = [identity, playing, n, this] {
            PreviewOrbConfig orbConfig = PreviewOrb::fromIdentity(identity, playing);
            orbConfig.size = 20;
            auto *orb = new PreviewOrb(orbConfig, nullptr, m_time);
            orb->setObjectName(QStringLiteral("previewOrb%1").arg(n));
            return static_cast<QWidget *>(orb);
        };
        row.title = previewTakeLabel(n, m_config.previewCount, m_config.labelFor);
        row.trailing = [this, n, playing, selected] {
            auto *box = new QWidget;
            auto *h = new QHBoxLayout(box);
            h->setContentsMargins(0, 0, 0, 0);
            h->setSpacing(4);
            if (n == selected) {
                auto *check = new VeskIcon(QStringLiteral("assets/icons/icon_check.svg"), VeskIconSize::small,
                                           AppColorsContext::colors(this).brandPrimary());
                check->setObjectName(QStringLiteral("selectedTake"));
                h->addWidget(check);
            }
            VeskButtonConfig play;
            play.icon = playing ? QStringLiteral("assets/icons/icon_pause.svg")
                                : QStringLiteral("assets/icons/icon_play.svg");
            play.variant = ButtonVariant::ghost;
            play.size = ButtonSize::small;
            play.onPressed = [this, n] { handlePlayTap(n); };
            auto *button = new VeskButton(play, nullptr, m_time);
            button->setObjectName(QStringLiteral("playTake%1").arg(n));
            h->addWidget(button);
            return box;
        };
        row.onTap = [this, n] { selectTake(n); };
        auto *item = new BaseListItem(row, this, m_time);
        item->setObjectName(QStringLiteral("take%1").arg(n));
        layout->addWidget(item);
        if (n < m_config.previewCount)
            layout->addSpacing(4);
    }
    layout->addSpacing(12);
    VeskButtonConfig regen;
    regen.icon = QStringLiteral("assets/icons/icon_redo.svg");
    regen.label = m_config.regenerateLabel;
    regen.variant = ButtonVariant::outlined;
    regen.size = ButtonSize::small;
    regen.fullWidth = true;
    regen.onPressed = [this] { regenerate(); };
    auto *button = new VeskButton(regen, this, m_time);
    button->setObjectName(QStringLiteral("regenerateTakes"));
    button->setFixedHeight(32);
    layout->addWidget(button);
}

void TtsPreviewDropdown::setPlaying(std::optional<int> take)
{
    if (m_playingTake == take)
        return;
    m_playingTake = take;
    rebuild();
}

void TtsPreviewDropdown::selectTake(int take)
{
    if (m_config.onSelect)
        m_config.onSelect(m_config.edit, take);
}

void TtsPreviewDropdown::regenerate()
{
    // The generation must rise before the rebuild, because the rows read it into their identities.
    // The callback comes last: the one the popover installs closes this dropdown.
    PreviewOrbGenerations::bump(previewIdentityKey(m_config.edit));
    rebuild();
    if (m_config.onRegenerate)
        m_config.onRegenerate(m_config.edit);
}

// A tap on the playing take stops it; a tap on another take switches to that one. Each tap raises
// the generation, so older steps can tell they were overtaken: if take 1 is loading as generation
// 1 when take 2 is tapped, its answer finds generation 2 and leaves row 2 marked as playing.
QCoro::Task<void> TtsPreviewDropdown::handlePlayTap(int take)
{
    const LifeWatch alive = m_alive.watch();
    if (m_playingTake == take) {
        // The timer and the old generation are retired before the wait, so the scheduled end of
        // this play cannot end the session a second time.
        dropTimer(m_playTimer);
        ++m_playGeneration;
        if (m_config.onEndSession)
            co_await m_config.onEndSession(m_config.edit);
        if (alive)
            setPlaying(std::nullopt);
        co_return;
    }
    const int generation = ++m_playGeneration;
    dropTimer(m_playTimer);
    // The row changes to its pause icon before the answer arrives, so a slow start still shows at
    // once and can be stopped by a second tap.
    setPlaying(take);
    if (!m_config.onPlay) {
        if (alive && m_playGeneration == generation)
            setPlaying(std::nullopt);
        co_return;
    }
    std::optional<PlayedSpan> span;
    try {
        span = co_await m_config.onPlay(m_config.edit, take);
    } catch (const std::exception &) {
        span.reset(); // a failed play counts as nothing played
    }
    // The life check has to come first: the generation is a member and cannot be read once the
    // widget is destroyed.
    if (!alive || m_playGeneration != generation)
        co_return;
    if (!span) {
        setPlaying(std::nullopt);
        co_return;
    }
    // A span from 2.5 to 4.0 seconds gives a 1500 ms timer. A reversed span becomes 0 and clears
    // the mark at once, and a long one is cut to maxPlay.
    const double seconds = std::clamp(span->end - span->start, 0.0, double(maxPlay.count()) / 1000.0);
    const auto duration = std::chrono::milliseconds(qint64(std::llround(seconds * 1000.0)));
    if (duration.count() == 0) {
        setPlaying(std::nullopt);
        co_return;
    }
    m_playTimer = m_time.timers.singleShot(duration, [this, alive, generation]() -> void {
        // The coroutine takes its values as parameters because those are copied into its frame.
        // Captures would live in the lambda object, which may be gone when the wait for the
        // session's end resumes.
        [](TtsPreviewDropdown *self, LifeWatch alive, int generation) -> QCoro::Task<void> {
            if (!alive || self->m_playGeneration != generation)
                co_return;
            if (self->m_config.onEndSession)
                co_await self->m_config.onEndSession(self->m_config.edit);
            // Checked again after the wait, since a tap in the meantime may have started another
            // take whose mark must stay.
            if (alive && self->m_playGeneration == generation)
                self->setPlaying(std::nullopt);
        }(this, alive, generation);
    });
}

// ---- the popover ----

EditActionPopover &EditActionPopover::of(WordSelectableText &paragraph)
{
    if (EditActionPopover *found = existing(paragraph))
        return *found;
    // The new object is a child of the paragraph, which owns it and through which existing() finds
    // it again, so repeated calls share one popover state.
    return *new EditActionPopover(paragraph);
}

EditActionPopover *EditActionPopover::existing(const WordSelectableText &paragraph)
{
    return paragraph.findChild<EditActionPopover *>(QString(), Qt::FindDirectChildrenOnly);
}

EditActionPopover::EditActionPopover(WordSelectableText &paragraph) : QObject(&paragraph), m_paragraph(paragraph) {}

EditActionPopover::~EditActionPopover()
{
    hidePreviewDropdown();
    if (m_popover) {
        // The flag marks this close as the code's own. If dismissing already cleared m_popover
        // through onClosed, the delete below acts on null and does nothing; otherwise the popover
        // is destroyed here.
        m_takingDown = true;
        m_popover->dismiss();
        delete m_popover.data();
    }
}

TtsPreviewDropdown *EditActionPopover::dropdown() const
{
    if (!m_dropdown || !m_dropdown->panel())
        return nullptr;
    return m_dropdown->panel()->findChild<TtsPreviewDropdown *>();
}

bool EditActionPopover::canRestore(const TextEdit &edit) const
{
    if (!edit.groupIds)
        return false;
    // One restorable group is enough, even if the edit's other groups are not.
    for (quint64 id : *edit.groupIds)
        if (m_paragraph.config().restorableGroupIds.contains(GroupId(id)))
            return true;
    return false;
}

// An accept or discard callback gives every edit a bar; restore alone counts only for edits with a
// restorable group.
bool EditActionPopover::editHasActions(const TextEdit &edit) const
{
    const WordSelectableTextConfig &c = m_paragraph.config();
    if (c.onAcceptEdit || c.onDiscardEdit)
        return true;
    return c.onRestoreEdit && canRestore(edit);
}

std::optional<QPointF> EditActionPopover::discardBarAnchor(const TextEdit &target) const
{
    // The span has no width, so its top left corner is the top centre of the edit's text.
    const std::optional<QRectF> span = discardBarSpan(target);
    return span ? std::optional<QPointF>(span->topLeft()) : std::nullopt;
}

// Returns a global rectangle of zero width at the text's horizontal centre, as tall as the text.
// Text at x 100 to 160 and y 200 to 220 gives x 130, y 200 and height 20. There is no result
// without a layout, a rendered span or an enclosing scroll area.
std::optional<QRectF> EditActionPopover::discardBarSpan(const TextEdit &target) const
{
    const ParagraphTextView &view = m_paragraph.textView();
    if (view.layoutCount() == 0)
        return std::nullopt;
    const std::optional<TextRange> span = discardAnchorRenderedSpan(view.map(), m_paragraph.edits(), target);
    if (!span)
        return std::nullopt;
    const std::vector<QRectF> boxes = paragraphRangeBoxes(view.textLayout(), *span);
    if (boxes.empty())
        return std::nullopt;
    // Text that wraps has a box on each line; their union makes the bar stand over the whole edit.
    QRectF around = boxes.front();
    for (const QRectF &box : boxes)
        around = around.united(box);
    const QPointF top = view.mapToGlobal(QPointF(around.center().x(), around.top()));
    const QPointF bottom = view.mapToGlobal(QPointF(around.center().x(), around.bottom()));
    QAbstractScrollArea *area = ParagraphGeometry::enclosingScrollArea(view);
    if (!area)
        return std::nullopt;
    const QWidget *port = area->viewport();
    const QRectF viewport(port->mapToGlobal(QPointF(0, 0)), QSizeF(port->size()));
    if (!std::isfinite(top.x()) || !std::isfinite(top.y()) || !std::isfinite(bottom.y()))
        return std::nullopt;
    // Only text wholly above or below the viewport loses its anchor. With a viewport from 0 to
    // 600, text at 590 to 610 keeps it and text at 601 to 620 does not.
    if (bottom.y() < viewport.top() || top.y() > viewport.bottom())
        return std::nullopt;
    return QRectF(top, QSizeF(0, std::max(0.0, bottom.y() - top.y())));
}

void EditActionPopover::showDiscardMenuForEdit(const TextEdit &edit)
{
    try {
        if (!editHasActions(edit))
            return;
        const TextEdit target = preferInsertedEdit(m_paragraph.edits(), edit);
        const std::optional<QRectF> anchor = discardBarSpan(target);
        // The request is stored even when there is no anchor, so an edit scrolled out of view gets
        // its bar later. The edit as asked for is kept, not the resolved target, because
        // repositioning resolves it again against the edits of that moment.
        m_persistent = true;
        m_persistentEdit = edit;
        if (!anchor)
            takeDownDiscardPopover();
        else
            showDiscardMenu(*anchor, target);
    } catch (const std::exception &e) {
        AppLogger::error(QStringLiteral("Error showing discard menu"), QString::fromUtf8(e.what()));
    }
}

QWidget *EditActionPopover::buildPreviewLeading(const TextEdit &target)
{
    const int count = target.previewCount.value_or(0);
    const int selected = target.selectedPreview.value_or(1);
    VeskButtonConfig config;
    config.label = previewTakeLabel(selected, count, m_paragraph.config().previewLabelFor);
    config.icon = QStringLiteral("assets/icons/icon_chevron_down_small.svg");
    config.variant = ButtonVariant::ghost;
    config.size = ButtonSize::small;
    config.onPressed = [this] { togglePreviewDropdown(); };
    auto *box = new QWidget;
    auto *h = new QHBoxLayout(box);
    h->setContentsMargins(4, 0, 0, 0);
    h->setSpacing(2);
    PreviewOrbConfig orbConfig = PreviewOrb::fromIdentity(previewOrbIdentity(target, selected));
    orbConfig.size = 20;
    auto *orb = new PreviewOrb(orbConfig);
    orb->setObjectName(QStringLiteral("selectedTakeOrb"));
    h->addWidget(orb);
    auto *button = new VeskButton(config);
    button->setObjectName(QStringLiteral("previewButton"));
    h->addWidget(button);
    // The whole box, orb included, becomes the anchor of the take dropdown.
    m_previewButton = box;
    return box;
}

void EditActionPopover::showDiscardMenu(const QRectF &span, const TextEdit &target)
{
    // An open bar is replaced, not updated. Taking it down this way keeps the stored request,
    // which the caller has just set.
    takeDownDiscardPopover();
    hidePreviewDropdown();
    if (m_paragraph.textView().layoutCount() == 0)
        return;
    const WordSelectableTextConfig &c = m_paragraph.config();
    const TranscriptMenuStrings &strings = *c.menuStrings;
    const bool restorable = c.onRestoreEdit && canRestore(target);
    PopoverToolbarConfig bar;
    bar.showDividers = false;
    const auto item = [](QString icon, QString label, QString key, ButtonVariant variant, bool constructive,
                         std::function<void()> onPressed) {
        PopoverToolbarItem out;
        out.icon = std::move(icon);
        out.label = std::move(label);
        out.key = std::move(key);
        out.variant = variant;
        out.constructive = constructive;
        out.onPressed = std::move(onPressed);
        return out;
    };
    // Each action closes the popover before it runs: the reload it starts
    // may take the paragraph away.
    if (restorable)
        bar.items.push_back(item(QStringLiteral("assets/icons/icon_undo.svg"), strings.restoreLabel,
                                 QStringLiteral("restoreEdit"), ButtonVariant::secondary, false, [this, target] {
                                     // The callback is copied before the menu closes, so nothing
                                     // is read from the paragraph's configuration after that.
                                     const auto restore = m_paragraph.config().onRestoreEdit;
                                     hideDiscardMenu();
                                     if (restore)
                                         restore(target);
                                 }));
    if (c.onDiscardEdit)
        bar.items.push_back(item(QStringLiteral("assets/icons/icon_close.svg"), strings.discardLabel,
                                 QStringLiteral("discardEdit"), ButtonVariant::ghost, false, [this, target] {
                                     const auto discard = m_paragraph.config().onDiscardEdit;
                                     hideDiscardMenu();
                                     if (discard)
                                         discard(target);
                                 }));
    if (c.onAcceptEdit)
        bar.items.push_back(item(QStringLiteral("assets/icons/icon_check.svg"), strings.applyLabel,
                                 QStringLiteral("applyEdit"), ButtonVariant::secondary, true, [this, target] {
                                     const auto accept = m_paragraph.config().onAcceptEdit;
                                     hideDiscardMenu();
                                     if (accept)
                                         accept(target);
                                 }));
    // The take picker appears only for an edit that has previews and offers no restore.
    if (!restorable && target.previewCount.value_or(0) >= 1)
        bar.leading = [this, target] { return buildPreviewLeading(target); };
    auto *toolbar = new PopoverToolbar(bar);
    // The dropdown opens later from a button press and needs the resolved edit this bar was built
    // for, not the one requested.
    m_shownTarget = target;
    PickerPopoverConfig config;
    config.offset = QPointF(0, -8);
    config.anchorAlignment = PopoverAnchor::topCenter;
    config.minWidth = 0;
    config.useTapRegionDismiss = true;
    // Over the transcript's visible text only: on its first line the bar goes
    // below the words instead of over the bars above the transcript, and at
    // its sides it stays clear of the panels beside it.
    if (QAbstractScrollArea *area = ParagraphGeometry::enclosingScrollArea(m_paragraph.textView()))
        config.within = area->viewport();
    // A close from outside, such as a tap elsewhere, also forgets the request, so the bar does not
    // return on the next reposition. A close made under m_takingDown keeps it. The guard covers a
    // popover that closes after this object is gone.
    config.onClosed = [this, guard = LiveGuard(this)] {
        if (!guard)
            return;
        m_popover = nullptr;
        if (!m_takingDown) {
            m_persistent = false;
            m_persistentEdit.reset();
        }
    };
    auto *popover = new PickerPopover(&m_paragraph, toolbar,
                                      PopoverTarget::at(span.topLeft().toPoint(), span.size().toSize()),
                                      std::move(config));
    popover->setDeleteWhenClosed(true);
    m_popover = popover;
    popover->show();
}

// Removes the bar but keeps the request, unlike hideDiscardMenu, so it suits an edit that is only
// out of view or a bar about to be rebuilt.
void EditActionPopover::takeDownDiscardPopover()
{
    if (!m_popover)
        return;
    m_takingDown = true;
    QPointer<PickerPopover> popover = m_popover;
    // Cleared before dismissing, so a call that comes back in while the popover closes finds none
    // to close.
    m_popover = nullptr;
    try {
        popover->dismiss();
    } catch (...) {
        // The flag must fall on failure too; left set, it would make a later close by the user
        // keep the request.
        m_takingDown = false;
        throw;
    }
    m_takingDown = false;
}

void EditActionPopover::hideDiscardMenu()
{
    // The dropdown goes first because it is anchored to a button inside the bar.
    hidePreviewDropdown();
    if (m_popover) {
        QPointer<PickerPopover> popover = m_popover;
        m_popover = nullptr;
        popover->dismiss();
    }
    m_persistent = false;
    m_persistentEdit.reset();
}

// Follows the edit as the text moves. An open bar is moved and keeps its buttons, one whose edit
// left the view is taken down, and one whose edit came back is built anew from the stored request.
// Without a request nothing happens.
void EditActionPopover::repositionPersistentDiscardMenu()
{
    if (!m_persistent || !m_persistentEdit)
        return;
    // Resolved again each time, since the paragraph's edits may have changed since the request.
    const TextEdit target = preferInsertedEdit(m_paragraph.edits(), *m_persistentEdit);
    const std::optional<QRectF> anchor = discardBarSpan(target);
    if (!anchor)
        takeDownDiscardPopover();
    else if (m_popover)
        m_popover->updateTargetPosition(anchor->topLeft().toPoint());
    else
        showDiscardMenu(*anchor, target);
}

void EditActionPopover::togglePreviewDropdown()
{
    // A second press on the button closes the list; onClosed clears m_dropdown, so the press after
    // that opens it again.
    if (m_dropdown) {
        hidePreviewDropdown();
        return;
    }
    if (m_shownTarget && m_previewButton)
        showPreviewDropdown(m_previewButton, *m_shownTarget);
}

void EditActionPopover::showPreviewDropdown(QWidget *button, const TextEdit &target)
{
    hidePreviewDropdown();
    const int count = target.previewCount.value_or(0);
    if (count <= 0)
        return;
    const WordSelectableTextConfig &c = m_paragraph.config();
    TtsPreviewDropdownConfig config;
    config.edit = target;
    config.previewCount = count;
    config.labelFor = c.previewLabelFor;
    if (!c.regenerateLabel.isEmpty())
        config.regenerateLabel = c.regenerateLabel;
    // The session's answer to a choice or a regeneration may reload the
    // transcript at once and take this paragraph, this popover and the
    // dropdown with it: the menu closes first (its views go later), and the
    // call runs on copies.
    config.onSelect = [this](const TextEdit &edit, int take) {
        const auto select = m_paragraph.config().onPreviewSelected;
        // The argument may refer to the dropdown's own configuration, which goes away with the
        // dropdown.
        const TextEdit chosen = edit;
        hideDiscardMenu();
        if (select)
            select(chosen, take);
    };
    // Playing and ending a session are passed straight through, because they leave the menu open
    // while the user compares takes.
    config.onPlay = c.onPlayPreviewVariant;
    config.onEndSession = c.onEndPreviewSession;
    config.onRegenerate = [this](const TextEdit &edit) {
        const auto regenerate = m_paragraph.config().onRegeneratePreview;
        const TextEdit renewed = edit;
        hideDiscardMenu();
        if (regenerate)
            regenerate(renewed);
    };
    auto *content = new TtsPreviewDropdown(std::move(config));
    auto *wrapped = UIHelpers::wrapPopoverContent(content, int(TtsPreviewDropdown::width));
    wrapped->setContentsMargins(0, 4, 0, 0);
    PickerPopoverConfig popoverConfig;
    popoverConfig.anchorAlignment = PopoverAnchor::topCenter;
    // As wide as its card: the kit's wider default would draw an empty strip
    // of the popover's own background beside the takes.
    popoverConfig.minWidth = popoverConfig.maxWidth = TtsPreviewDropdown::width;
    popoverConfig.useTapRegionDismiss = true;
    // The list can also close by a tap outside, and the pointer must then be cleared or the next
    // press would only try to hide it.
    popoverConfig.onClosed = [guard = LiveGuard(this)] {
        if (guard)
            guard->m_dropdown = nullptr;
    };
    auto *popover = new PickerPopover(&m_paragraph, wrapped, PopoverTarget::of(button), popoverConfig);
    popover->setDeleteWhenClosed(true);
    m_dropdown = popover;
    popover->show();
}

void EditActionPopover::hidePreviewDropdown()
{
    if (!m_dropdown)
        return;
    QPointer<PickerPopover> dropdown = m_dropdown;
    // As with the bar, the member is cleared first so that a nested call returns early.
    m_dropdown = nullptr;
    dropdown->dismiss();
}

} // namespace corvane::ui

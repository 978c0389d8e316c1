#include "editor_ui/transcript/transcript_viewer.h"

#include "corvane/live_guard.h"
#include "editor_ui/runtime/frame_scheduler.h"
#include "editor_ui/runtime/input_modality.h"
#include "editor_ui/theme/app_text_styles.h"
#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/selection/cross_segment_context_menu.h"
#include "editor_ui/selection/edit_action_popover.h"
#include "editor_ui/selection/in_editor_copy_marker.h"
#include "editor_ui/selection/paragraph_text_view.h"
#include "editor_ui/selection/word_selectable_text.h"
#include "editor_ui/transcript/transcript_caret_commands.h"
#include "editor_ui/transcript/transcript_clipboard.h"
#include "editor_ui/transcript/transcript_deletion_trims.h"
#include "editor_ui/transcript/transcript_diff.h"
#include "editor_ui/transcript/silence_chip.h"
#include "editor_ui/transcript/transcript_paragraph_item.h"
#include "editor_ui/transcript/transcript_utils.h"
#include "editor_ui/transcript/transcript_viewer_actions.h"
#include "editor_ui/transcript/transcript_viewer_scrolling.h"

#include <QApplication>
#include <QClipboard>
#include <QHash>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <cmath>
#include <exception>
#include <utility>

namespace corvane::ui {

EditorTranscriptViewer::EditorTranscriptViewer(TranscriptViewerDelegate &delegate, TranscriptViewerConfig config,
                                               EditorStrings strings, TranscriptMenuStringsPtr menuStrings,
                                               QWidget *parent, KitTime time)
    : QWidget(parent), m_delegate(delegate), m_config(std::move(config)), m_strings(std::move(strings)),
      m_menuStrings(menuStrings ? std::move(menuStrings) : TranscriptMenuStrings::defaults()), m_time(time),
      m_selection(std::make_unique<MultiSegmentSelectionController>(time)),
      m_actions(std::make_unique<TranscriptViewerActions>(*this, delegate, m_alive.watch())),
      m_caret(std::make_unique<TranscriptCaretCommands>(*this, delegate, m_alive.watch())),
      m_trims(std::make_unique<TranscriptDeletionTrims>(*this, delegate, m_alive.watch())),
      m_crossMenu(std::make_unique<CrossSegmentContextMenu>(*m_selection))
{
    InputModality::track(); // a selection made with the pointer is told from one made by keys
    m_selection->contextMenu = m_crossMenu.get();
    m_trims->setSkipNextGroupScroll = [this](bool skip) {
        if (m_hooks.skipNextGroupScroll)
            m_hooks.skipNextGroupScroll(skip);
    };
    VirtualListConfig list;
    list.cacheExtent = cacheExtent;
    list.meanEstimate = true;
    list.buildAfterFrame = true; // rows ahead of the viewport never cost a scroll frame
    list.estimatedRowHeight = 120;
    list.buildRow = [this](int index) { return buildItem(index); };
    m_list = new VirtualList(list, this, time);
    m_list->viewport()->installEventFilter(this);
    // A vertical scroll closes an open word menu or correction; the selection stays.
    connect(m_list->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        for (int i : m_selection->registeredIndices())
            if (WordSelectableText *p = m_selection->segment(i); p && (p->isContextMenuOpen() || p->isCorrecting()))
                p->hideContextMenu(false);
    });
    m_scrolling = std::make_unique<TranscriptViewerScrolling>(*this, delegate, time);
    setTopicPositions(&m_scrolling->topics());
    m_hooks = m_scrolling->fillHooks(std::move(m_hooks));
    m_scrolling->separateMusic = [this](std::optional<int> paragraph, QPoint global) {
        m_actions->separateMusicInParagraph(paragraph, QPointF(global));
    };

    m_errorView = new QWidget(this);
    auto *errorLayout = new QVBoxLayout(m_errorView);
    errorLayout->setSpacing(12);
    errorLayout->addStretch();
    auto *icon = new QLabel(QStringLiteral("\u26A0"), m_errorView);
    QFont iconFont = icon->font();
    iconFont.setPixelSize(48);
    icon->setFont(iconFont);
    icon->setStyleSheet(QStringLiteral("color: ") + AppColorsContext::colors(this).destructive.name());
    icon->setAlignment(Qt::AlignCenter);
    errorLayout->addWidget(icon);
    m_errorText = new QLabel(m_errorView);
    m_errorText->setTextFormat(Qt::PlainText); // the failure's own words, never read as markup
    m_errorText->setAlignment(Qt::AlignCenter);
    m_errorText->setWordWrap(true);
    errorLayout->addWidget(m_errorText);
    m_retry = new QPushButton(QStringLiteral("Retry"), m_errorView);
    connect(m_retry, &QPushButton::clicked, this, [this] { loadSegments(); });
    errorLayout->addWidget(m_retry, 0, Qt::AlignHCenter);
    errorLayout->addStretch();

    m_empty = new QLabel(QStringLiteral("No transcript segments"), this);
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setFont(AppTextStyles::bodyRegularM().font());

    wireSelectionController();
    subscribe();
    updateScreen();
}

EditorTranscriptViewer::~EditorTranscriptViewer()
{
    m_alive.end();
    m_subscriptions.clear();
    m_scrolling.reset();
    m_selection->dispose();
    m_selection->contextMenu = nullptr;
    m_list->viewport()->removeEventFilter(this); // no filtering while the list is torn down
    delete m_list; // its paragraphs leave the controller while it exists
    m_list = nullptr;
}

void EditorTranscriptViewer::wireSelectionController()
{
    MultiSegmentSelectionController &c = *m_selection;
    c.menuStrings = m_menuStrings;
    c.scrollArea = m_list;
    c.editingGatedCheck = [this] { return !m_config.editingAllowed; };
    c.onEditingGated = [this] {
        if (m_config.onEditRefused)
            m_config.onEditRefused();
    };
    c.segmentTextProvider = [this](int index) -> std::optional<QString> {
        if (index < 0 || index >= m_segments.size() || std::as_const(m_segments)[index].isImported)
            return std::nullopt;
        return std::as_const(m_segments)[index].text;
    };
    if (!m_config.editingAllowed)
        c.onCorrect = [this](int, TextRange, QString, bool) { refuseEdit(); };
    else
        c.onCorrect = [this](int segment, TextRange range, QString text, bool regenerate) {
            m_actions->handleCorrect(segment, range, std::move(text), regenerate);
        };
    c.copiedUnitsCheck = [this] { return m_hasCopiedUnits && m_clipboardIsOurLastCopy; };
    c.osClipboardTextCheck = [this] { return m_clipboardHasText; };
    c.onDiscardEdit = m_config.editingAllowed ? [this](const TextEdit &edit) {
        if (m_hooks.discardGroup)
            m_hooks.discardGroup(edit);
    } : std::function<void(const TextEdit &)>{};
    c.onDeleteSelections = [this](SelectionMap selections) {
        return m_actions->handleDeleteSelections(std::move(selections));
    };
    c.onResetSelection = m_config.editingAllowed ? std::function<void()>([this] { m_actions->resetFromSelection(); })
                                                 : std::function<void()>();
    c.selectionValidator = [this](const SelectionMap &selections) {
        return m_actions->selectionViolatesMusicBoundary(selections);
    };
    // The music notice comes from the tooltip owner when one is hooked in,
    // else as the music-boundary toast.
    c.onSelectionBlocked = [this](QPointF global) {
        if (m_hooks.showMusicTooltip)
            m_hooks.showMusicTooltip(global, std::nullopt);
        else
            TranscriptViewerActions::notifyMusicBoundaryBlocked();
    };
    c.onExportSelection = [this] { m_caret->handleExportClipFromSelection(); };
    c.onSelectionChanged = [this] {
        if (!m_alive.watch())
            return; // the viewer's teardown clears the selection too
        m_keptSelections.clear(); // a paragraph built later shows the selection made since
        refreshOsClipboardAvailability();
        m_caret->selectionChanged();
    };
    // Clearing the selection (Escape, undo, a click outside it) also closes
    // every paragraph's own menu and empties its own selection.
    c.onContextMenuHidden = [this] {
        if (!m_alive.watch())
            return;
        std::vector<QPointer<WordSelectableText>> built;
        for (int i : m_selection->registeredIndices())
            built.emplace_back(m_selection->segment(i));
        for (const QPointer<WordSelectableText> &p : built)
            if (p)
                p->hideContextMenu(true);
    };
}

std::optional<int> EditorTranscriptViewer::correctingSegment() const
{
    for (int i : m_selection->registeredIndices())
        if (WordSelectableText *p = m_selection->segment(i); p && p->isCorrecting())
            return i;
    return std::nullopt;
}

void EditorTranscriptViewer::refuseEdit() const
{
    if (m_config.onEditRefused)
        m_config.onEditRefused();
}

void EditorTranscriptViewer::setHooks(TranscriptViewerHooks hooks)
{
    m_hooks = m_scrolling->fillHooks(std::move(hooks));
    wireSelectionController();
    refreshBuiltItems();
}

void EditorTranscriptViewer::subscribe()
{
    m_subscriptions.push_back(
        m_delegate.onDataChanged().listen(this, [this](const std::optional<UndoRedoEventType> &event) {
            loadSegments(event);
        }));
    m_subscriptions.push_back(m_delegate.onSeekEvent().listen(this, [this](const SeekEvent &e) { onSeek(e); }));
    m_subscriptions.push_back(
        m_delegate.onPlaybackTick().listen(this, [this](const PlaybackTick &tick) { onPlaybackTick(tick); }));
    m_subscriptions.push_back(
        m_delegate.onSpeakerLinksChanged().listen(this, [this](const NoValue &) { refreshSpeakerContacts(); }));
    m_subscriptions.push_back(m_delegate.onPreviewsChanged().listen(this, [this](const NoValue &) {
        m_textEdits = TranscriptUtils::buildTextEditsFromSegments(
            m_segments, m_delegate.editTagTooltips().value_or(QMap<UnitId, QString>{}), m_delegate.previewStates());
        refreshBuiltItems();
    }));
    m_subscriptions.push_back(
        m_delegate.onPendingImportReady().listen(this, [this](const NoValue &) { insertPendingImportAtMidpoint(); }));
    if (m_delegate.hasPendingImport())
        FrameScheduler::instance().addPostFrameCallback(
            [this] {
                if (m_delegate.hasPendingImport())
                    insertPendingImportAtMidpoint();
            },
            this);
    m_subscriptions.push_back(m_delegate.onSelectedGroupChanged().listen(
        this, [this](const std::optional<GroupId> &id) { onSelectedGroupChanged(id); }));
    m_subscriptions.push_back(
        m_delegate.onTopicScroll().listen(this, [this](const TopicScrollRequest &r) { onTopicScroll(r); }));
    m_hasCopiedUnits = m_delegate.hasCopiedUnits();
    m_subscriptions.push_back(
        m_delegate.onCopyBufferChanged().listen(this, [this](const NoValue &) { onCopyBufferChanged(); }));
    refreshOsClipboardAvailability();
}

std::optional<int> EditorTranscriptViewer::importSegmentAtPosition(double seconds) const
{
    for (const TranscriptSegment &s : m_segments)
        if (s.isImported && s.startMs / 1000.0 <= seconds && seconds < s.endMs / 1000.0)
            return int(s.index);
    return std::nullopt;
}

void EditorTranscriptViewer::holdScrollForSeek(qint64 stateIndex)
{
    m_heldSeeks.emplace_back(stateIndex, m_time.clock.steadyMs() + heldSeekMs);
}

void EditorTranscriptViewer::onSeek(const SeekEvent &event)
{
    const qint64 now = m_time.clock.steadyMs();
    std::erase_if(m_heldSeeks, [now](const auto &held) { return held.second < now; });
    const auto held = std::find_if(m_heldSeeks.begin(), m_heldSeeks.end(),
                                   [&](const auto &h) { return event.stateIndex == h.first; });
    if (held != m_heldSeeks.end()) {
        m_heldSeeks.erase(held);
        refreshPlayback();
        return;
    }
    if (const std::optional<int> import = importSegmentAtPosition(event.position)) {
        if (m_hooks.scrollToSegment)
            m_hooks.scrollToSegment(*import);
        return;
    }
    std::optional<int> index;
    if (event.stateIndex)
        index = TranscriptUtils::getSegmentIndexForStateIndex(*event.stateIndex, m_segments);
    const bool byStateIndex = index.has_value();
    if (!index)
        index = TranscriptUtils::getSegmentIndexAtPosition(m_segments, event.position);
    if (!index)
        return;
    refreshPlayback();
    if (byStateIndex) {
        if (m_hooks.scrollToActiveSegment)
            m_hooks.scrollToActiveSegment(*index);
    } else if (m_hooks.scrollToTime) {
        m_hooks.scrollToTime(event.position);
    }
}

void EditorTranscriptViewer::revealPlayedWord()
{
    const std::optional<qint64> played = m_delegate.effectiveStateIndex();
    if (!played || *played <= 0 || !m_hooks.scrollToSegmentIndex)
        return; // at the start: the top is where it is
    // The jump that goes on until the paragraph is built and placed: far in,
    // the paragraphs before it are only estimated at the first load.
    if (const std::optional<int> index = TranscriptUtils::getSegmentIndexForStateIndex(*played, m_segments))
        m_hooks.scrollToSegmentIndex(*index, std::nullopt);
}

void EditorTranscriptViewer::onPlaybackTick(const PlaybackTick &tick)
{
    if (!tick.isPlaying || !tick.stateIndex)
        return;
    refreshPlayback();
    if (m_hooks.followingSuppressed && m_hooks.followingSuppressed())
        return; // the user scrolled just now
    const std::optional<int> index = TranscriptUtils::getSegmentIndexForStateIndex(*tick.stateIndex, m_segments);
    if (index && m_hooks.scrollToActiveSegment)
        m_hooks.scrollToActiveSegment(*index);
}

QCoro::Task<void> EditorTranscriptViewer::refreshSpeakerContacts()
{
    const LifeWatch alive = m_alive.watch();
    SpeakerContacts contacts;
    try {
        contacts = co_await m_delegate.loadSpeakerContacts(m_segments);
    } catch (const std::exception &e) {
        if (alive && m_config.onEngineError)
            m_config.onEngineError(QStringLiteral("loadSpeakerContacts"), QString::fromUtf8(e.what()));
        co_return; // the names shown stay
    }
    if (!alive)
        co_return;
    m_contacts = std::move(contacts);
    for (int i = 0; i < m_segments.size(); ++i) {
        TranscriptParagraphItem *built = item(i);
        if (!built)
            continue;
        built->setSpeaker(speakerButtonFor(i));
        built->setBadge(badgeContactFor(i), m_config.speakerBadgeBuilder);
    }
    if (m_topics)
        if (std::optional<QList<TranscriptTopic>> topics = m_topics->rebuildPreviews())
            m_delegate.setTopics(*topics);
}

void EditorTranscriptViewer::insertPendingImportAtMidpoint()
{
    if (m_hooks.insertPendingImportAtMidpoint)
        m_hooks.insertPendingImportAtMidpoint();
}

void EditorTranscriptViewer::onSelectedGroupChanged(std::optional<GroupId> groupId)
{
    refreshBuiltItems(); // the active group's edits show as active
    if (!groupId) {
        m_deferredSelectedGroupId.reset();
        if (m_hooks.hideAllPersistentDiscardMenus)
            m_hooks.hideAllPersistentDiscardMenus();
        return;
    }
    const bool shown = m_hooks.applySelectedGroup && m_hooks.applySelectedGroup(*groupId);
    m_deferredSelectedGroupId = shown ? std::nullopt : groupId;
}

void EditorTranscriptViewer::applySelectedGroupAfterLoad()
{
    const auto hideMenus = [this] {
        if (m_hooks.hideAllPersistentDiscardMenus)
            m_hooks.hideAllPersistentDiscardMenus();
    };
    const auto apply = [this](GroupId id) { return m_hooks.applySelectedGroup && m_hooks.applySelectedGroup(id); };
    if (m_textEdits.isEmpty()) {
        m_deferredSelectedGroupId.reset();
        hideMenus();
        return;
    }
    const std::optional<GroupId> selected = m_delegate.selectedGroupId();
    if (!m_deferredSelectedGroupId) {
        if (!selected || !apply(*selected))
            hideMenus();
    } else if (selected == m_deferredSelectedGroupId) {
        if (apply(*selected))
            m_deferredSelectedGroupId.reset();
    } else {
        m_deferredSelectedGroupId.reset(); // the selection moved on meanwhile
    }
}

void EditorTranscriptViewer::onTopicScroll(const TopicScrollRequest &request)
{
    if (request.segmentIndex < 0 || request.segmentIndex >= m_segments.size())
        return;
    if (m_hooks.endUserScroll)
        m_hooks.endUserScroll();
    if (m_topics)
        m_topics->setTopicJump(request.segmentIndex, request.charOffset);
    if (m_hooks.scrollToSegmentIndex)
        m_hooks.scrollToSegmentIndex(request.segmentIndex, request.charOffset);
}

void EditorTranscriptViewer::onCopyBufferChanged()
{
    const bool has = m_delegate.hasCopiedUnits();
    bool changed = has != m_hasCopiedUnits;
    m_hasCopiedUnits = has;
    if (has && !m_clipboardHasText) {
        m_clipboardHasText = true;
        changed = true;
    }
    if (changed)
        refreshBuiltItems();
}

void EditorTranscriptViewer::refreshOsClipboardAvailability()
{
    const QClipboard *clipboard = QGuiApplication::clipboard();
    const QString text = clipboard ? clipboard->text() : QString();
    const std::optional<QString> copyId = extractCopyId(text);
    const bool ours = copyId && *copyId == m_delegate.lastCopyId();
    const bool hasText = !stripInEditorCopyMarker(text).trimmed().isEmpty();
    if (ours == m_clipboardIsOurLastCopy && hasText == m_clipboardHasText)
        return;
    m_clipboardIsOurLastCopy = ours;
    m_clipboardHasText = hasText;
    refreshBuiltItems();
}

void EditorTranscriptViewer::setClipboard(TranscriptClipboard *clipboard)
{
    if (m_clipboard == clipboard)
        return;
    m_clipboard = clipboard;
    refreshBuiltItems();
}

TranscriptClipboard *EditorTranscriptViewer::clipboard() const { return m_clipboard; }

void EditorTranscriptViewer::setEditorReady(bool ready)
{
    const bool was = m_editorReady;
    m_editorReady = ready;
    if (ready && !was)
        loadSegments();
}

void EditorTranscriptViewer::setConfig(TranscriptViewerConfig config)
{
    const bool viewChangesChanged = config.viewChanges != m_config.viewChanges;
    const bool editingChanged = config.editingAllowed != m_config.editingAllowed;
    const bool textChanged = config.textScale != m_config.textScale || config.lineHeight != m_config.lineHeight;
    m_config = std::move(config);
    if (textChanged)
        m_scrolling->topics().forgetAnchors();
    if (editingChanged || viewChangesChanged)
        wireSelectionController();
    layoutList();
    if (viewChangesChanged) {
        m_selection->hideContextMenu();
        loadSegments();
    }
    if (!viewChangesChanged || textChanged)
        refreshRows();
    if (textChanged)
        m_list->forgetHeights(); // the rows built anew are taller or shorter
}

// The list builds its paragraphs anew over the same words (the editor's
// settings given again, a new width or text size, new marks): the words
// selected in a paragraph lived in the widget that went, and its new one
// shows them again, where Delete and the menus read them, as long as it
// shows the same text. A selection across paragraphs is the controller's
// own, which a new paragraph takes as it is built. A paragraph out of view
// is built after the frame, and takes its words then.
void EditorTranscriptViewer::rebuildRowsKeepingSelection(const std::function<void()> &rebuild)
{
    QMap<int, KeptSelection> kept = std::exchange(m_keptSelections, {}); // still waiting for their paragraph
    if (!m_selection->isCrossSegmentActive()) {
        const SelectionMap selections = m_selection->currentSelections();
        for (auto it = selections.cbegin(); it != selections.cend(); ++it)
            if (const WordSelectableText *p = m_selection->segment(it.key()))
                kept.insert(it.key(), {p->segmentText(), it.value()});
    }
    rebuild();
    for (auto it = kept.begin(); it != kept.end(); ++it) {
        if (m_selection->segment(it.key()))
            keepSelection(it.key(), std::move(*it));
        else
            m_keptSelections.insert(it.key(), std::move(*it));
    }
}

void EditorTranscriptViewer::keepSelection(int index, KeptSelection kept)
{
    if (WordSelectableText *p = m_selection->segment(index);
        p && p->selectedRanges().empty() && p->segmentText() == kept.text)
        p->setExternalSelection(std::move(kept.ranges));
}

void EditorTranscriptViewer::refreshRows()
{
    rebuildRowsKeepingSelection([this] { m_list->refresh(); });
}

namespace {

// The first of the paragraph's words that is a unit of the recording.
std::optional<UnitId> firstUnitOf(const TranscriptSegment &segment)
{
    for (const TranscriptWord &word : segment.words)
        if (word.unitId)
            return word.unitId;
    return std::nullopt;
}

// Where paragraph `index` of `before` is in `after`. A paragraph is known by
// its first unit: the paragraph of `after` that begins with it, the nearest
// one to where it was when a copy begins with it too; -1 when none does (its
// first words went, or it joined another).
int paragraphMovedTo(const QList<TranscriptSegment> &before, const QList<TranscriptSegment> &after, int index)
{
    if (index < 0 || index >= before.size())
        return -1;
    const std::optional<UnitId> unit = firstUnitOf(before[index]);
    if (!unit)
        return -1;
    const int n = int(after.size());
    for (int distance = 0; distance <= std::max(index, n - 1 - index); ++distance)
        for (int at : {index - distance, index + distance})
            if (at >= 0 && at < n && firstUnitOf(after[at]) == unit)
                return at;
    return -1;
}

// For each paragraph of `after`, its index in `before` when paragraphs came
// or went: those at the start and at the end known by their first units;
// -1 for those between. Empty when the count stayed.
std::vector<int> paragraphsBefore(const QList<TranscriptSegment> &before, const QList<TranscriptSegment> &after)
{
    if (before.size() == after.size())
        return {};
    const int b = int(before.size());
    const int a = int(after.size());
    const int both = std::min(a, b);
    int head = 0;
    while (head < both && firstUnitOf(before[head]) == firstUnitOf(after[head]))
        ++head;
    int tail = 0;
    while (tail < both - head && firstUnitOf(before[b - 1 - tail]) == firstUnitOf(after[a - 1 - tail]))
        ++tail;
    std::vector<int> from(std::size_t(a), -1);
    for (int j = 0; j < head; ++j)
        from[std::size_t(j)] = j;
    for (int k = 0; k < tail; ++k)
        from[std::size_t(a - 1 - k)] = b - 1 - k;
    return from;
}

// The word's box in the row, from the row's top-left corner.
std::optional<QRectF> wordBoxIn(const QWidget &row, const ParagraphTextView &text, std::pair<int, int> chars)
{
    const std::optional<QRectF> box = text.wordRenderedRect({chars.first, chars.second});
    if (!box)
        return std::nullopt;
    return box->translated(text.mapTo(&row, QPointF()));
}

// The row at the top of the view after a load, paragraph `index` of `before`
// before it, the view `shift` into its row `built`. A paragraph that kept its
// text is found by its first unit. Otherwise the words of the first line
// wholly in view are what the user reads: the first of them the change kept
// (else the nearest one kept after it, else before it) is looked up in
// `after`, and its line stays where it is on screen in the row that holds it
// now, whether the paragraph joined another, lost its first words or split.
VirtualList::RowAtTop rowAtTopAfter(const QList<TranscriptSegment> &before, const QList<TranscriptSegment> &after,
                                    int index, int shift, const TranscriptParagraphItem *built)
{
    const int moved = paragraphMovedTo(before, after, index);
    if (moved >= 0 && after[moved].text == before[index].text)
        return {moved};
    if (!built || index < 0 || index >= before.size() || after.isEmpty())
        return {moved};
    const ParagraphTextView &text = built->selectableText()->textView();
    const QList<TranscriptWord> &words = before[index].words;
    const QList<std::pair<int, int>> chars = computeTranscriptCharOffsets(words);
    const auto readable = [&](qsizetype w) { return words[w].unitId && !words[w].isPendingDelete; };
    // The first word on the first line wholly in view.
    qsizetype top = 0;
    for (; top < words.size(); ++top)
        if (readable(top))
            if (const std::optional<QRectF> box = wordBoxIn(*built, text, chars[top]); box && box->top() >= shift)
                break;
    // Those words in the order they are wanted: from that one on, then back.
    std::vector<qsizetype> wanted;
    for (qsizetype w = top; w < words.size(); ++w)
        if (readable(w))
            wanted.push_back(w);
    for (qsizetype w = top - 1; w >= 0; --w)
        if (readable(w))
            wanted.push_back(w);
    QHash<UnitId, int> rank;
    for (int r = 0; r < int(wanted.size()); ++r)
        rank.insert(*words[wanted[size_t(r)]].unitId, r);
    // Outward from where the paragraph was, the first paragraph holding any
    // of them and its neighbours (it may have split in two) decide.
    struct Found {
        int rank = INT_MAX;
        int paragraph = -1;
        qsizetype word = -1;
    } best;
    const int n = int(after.size());
    const auto look = [&](int at) {
        const QList<TranscriptWord> &now = after[at].words;
        for (qsizetype w = 0; w < now.size(); ++w)
            if (now[w].unitId)
                if (const auto it = rank.constFind(*now[w].unitId); it != rank.cend() && *it < best.rank)
                    best = {*it, at, w};
    };
    const auto lookNear = [&](int at) {
        look(at);
        if (best.paragraph >= 0)
            for (int near : {at - 1, at + 1})
                if (near >= 0 && near < n)
                    look(near);
    };
    const int from = std::clamp(moved >= 0 ? moved : index, 0, n - 1);
    for (int distance = 0; best.paragraph < 0 && distance < n; ++distance) {
        if (from - distance >= 0)
            lookNear(from - distance);
        if (best.paragraph < 0 && distance > 0 && from + distance < n)
            lookNear(from + distance);
    }
    if (best.paragraph < 0)
        return {moved};
    // The word's line keeps its place against the view's top edge.
    const std::optional<QRectF> was = wordBoxIn(*built, text, chars[wanted[size_t(best.rank)]]);
    if (!was)
        return {moved};
    const double above = shift - was->top();
    const std::pair<int, int> nowChars = computeTranscriptCharOffsets(after[best.paragraph].words)[best.word];
    return {best.paragraph, [nowChars, above](QWidget &row) -> std::optional<int> {
                const auto *item = qobject_cast<TranscriptParagraphItem *>(&row);
                const std::optional<QRectF> box =
                    item ? wordBoxIn(row, item->selectableText()->textView(), nowChars) : std::nullopt;
                if (!box)
                    return std::nullopt;
                return int(std::lround(box->top() + above));
            }};
}

} // namespace

bool EditorTranscriptViewer::sameTranscript(const QList<TranscriptSegment> &a, const QList<TranscriptSegment> &b)
{
    if (a.size() != b.size())
        return false;
    for (int i = 0; i < a.size(); ++i)
        if (a[i].text != b[i].text || a[i].startMs != b[i].startMs || a[i].endMs != b[i].endMs)
            return false;
    return true;
}

QCoro::Task<void> EditorTranscriptViewer::loadSegments(std::optional<UndoRedoEventType> undoRedoEvent)
{
    const LifeWatch alive = m_alive.watch();
    const int generation = ++m_loadGeneration;
    const QList<TranscriptSegment> old = m_segments;
    QList<TranscriptSegment> loaded;
    std::vector<std::pair<GroupId, TranscriptRestoreTarget>> restoreTargets;
    SpeakerContacts contacts;
    std::optional<QString> failure;
    try {
        loaded = co_await m_delegate.getSpeakerSegments();
        if (!alive)
            co_return;
        if (m_config.viewChanges) {
            const QList<TranscriptSegment> original = co_await m_delegate.getOriginalSpeakerSegments();
            if (!alive)
                co_return;
            TranscriptDiffResult diff = TranscriptDiff::build(loaded, original);
            loaded = std::move(diff.segments);
            restoreTargets = std::move(diff.restoreTargets);
        }
        contacts = co_await m_delegate.loadSpeakerContacts(loaded);
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    } catch (...) {
        failure = QStringLiteral("unknown error");
    }
    if (!alive || generation != m_loadGeneration)
        co_return; // a newer load applies
    if (failure) {
        m_loading = false;
        m_loadError = failure;
        updateScreen();
        co_return;
    }
    if (!sameTranscript(old, loaded)) {
        m_keptSelections.clear();
        if (!m_selection->currentSelections().isEmpty())
            m_selection->hideContextMenu();
    }
    // Read only: `loaded` shares its paragraphs with the delegate's copy.
    const QList<TranscriptSegment> &now = std::as_const(loaded);
    // Paragraphs above the view may have come or gone: the one at the top
    // stays where it is on screen under its new index, and the heights
    // measured go with their paragraphs.
    const std::vector<int> from = paragraphsBefore(old, now);
    m_list->renumberRows([&](int index, int shift) { return rowAtTopAfter(old, now, index, shift, item(index)); },
                         from);
    // Heights stay only for paragraphs whose text, speaker and import did not
    // change; the built rows among the others are seen to as they are updated.
    std::vector<int> changedBuilt;
    for (int i = 0; i < std::max(old.size(), now.size()); ++i) {
        const int was = from.empty() ? i : i < int(from.size()) ? from[std::size_t(i)] : -1;
        const bool same = was >= 0 && was < old.size() && i < now.size() && old[was].text == now[i].text
                          && old[was].speakerId == now[i].speakerId && old[was].isImported == now[i].isImported
                          && old[was].importFilename == now[i].importFilename;
        if (same)
            continue;
        if (m_list->rowWidget(i))
            changedBuilt.push_back(i);
        else
            m_list->forgetHeight(i);
    }
    const bool firstLoad = old.isEmpty(); // the first paragraphs shown, also after a failed load
    m_segments = std::move(loaded);
    if (std::optional<QList<TranscriptSegment>> dragged = m_trims->segmentsReloaded(m_segments))
        m_segments = std::move(*dragged); // an edge drag runs: its span over the new paragraphs
    m_contacts = std::move(contacts);
    m_restoreTargets = std::move(restoreTargets);
    m_loading = false;
    m_loadError.reset();
    m_textEdits = TranscriptUtils::buildTextEditsFromSegments(m_segments, m_delegate.editTagTooltips().value_or(QMap<UnitId, QString>{}),
                                                              m_delegate.previewStates());
    updateBuiltRows(old, changedBuilt);
    m_scrolling->segmentsLoaded(old, undoRedoEvent);
    const int count = int(m_segments.size());
    if (m_fullyRendered) {
        setRenderedCount(count);
    } else {
        m_fullyRendered = count <= firstBatch;
        setRenderedCount(std::min(count, firstBatch));
    }
    updateScreen();
    if (!m_selection->currentSelections().isEmpty())
        m_caret->emitSelectionTimeRange(); // the kept selection's words may have moved in time
    if (!m_fullyRendered)
        renderNextBatch();
    refreshOsClipboardAvailability();
    applySelectedGroupAfterLoad();
    if (firstLoad)
        revealPlayedWord();
    // The previous transcript is freed once the frame is out, not on the way to it.
    FrameScheduler::instance().addPostFrameCallback([old] { Q_UNUSED(old) });
}

void EditorTranscriptViewer::setRenderedCount(int count)
{
    m_renderedCount = count;
    m_list->setRowCount(count);
    emit renderedCountChanged(count);
}

void EditorTranscriptViewer::renderNextBatch()
{
    if (m_batchQueued)
        return; // the chain already runs; it reads the newest count
    m_batchQueued = true;
    FrameScheduler::instance().addPostFrameCallback(
        [this] {
            m_batchQueued = false;
            if (m_fullyRendered)
                return;
            const int count = int(m_segments.size());
            const int n = std::min(count, m_renderedCount + batchStep);
            m_fullyRendered = n >= count;
            setRenderedCount(n);
            if (m_fullyRendered) {
                if (m_topics)
                    m_topics->scheduleTopicUpdate();
            } else {
                renderNextBatch();
            }
        },
        this);
}

void EditorTranscriptViewer::updateScreen()
{
    const bool error = m_loadError.has_value();
    if (error)
        m_errorText->setText(m_strings.errorPrefix + QLatin1Char(' ') + *m_loadError);
    m_errorView->setVisible(error);
    m_empty->setVisible(!error && m_segments.isEmpty() && !m_loading);
    QPalette palette = m_empty->palette();
    palette.setColor(QPalette::WindowText, AppColorsContext::colors(this).textPrimary);
    m_empty->setPalette(palette);
    m_list->setVisible(!error && !m_segments.isEmpty());
    layoutList();
}

void EditorTranscriptViewer::layoutList()
{
    const QRect box(leftInset, 0, std::max(0, width() - leftInset), height());
    m_errorView->setGeometry(rect());
    m_empty->setGeometry(rect());
    m_list->setGeometry(box.adjusted(-pillOverhang, 0, 0, 0));
    const double available = std::max(0.0, double(box.width()) - 16);
    const double column = std::clamp(available - m_config.horizontalInset, 0.0, m_config.maxContentWidth);
    const bool topics = m_topics && m_topics->hasTopics();
    const double paragraph = topics ? std::max(0.0, column - 140 - 48) : column;
    const double gutter = topics ? gutterWidth : 0;
    const double used = topics ? gutter + paragraph : column;
    const double side = std::max(0.0, (available - used) / 2);
    const bool wrapsAnew = paragraph != m_paragraphWidth;
    if (wrapsAnew) {
        m_paragraphWidth = paragraph;
        if (m_scrolling)
            m_scrolling->topics().forgetAnchors(); // the paragraphs wrap anew
        if (m_topics)
            m_topics->scheduleTopicUpdate();
    }
    VirtualListConfig config = m_list->config();
    // Rounded so that the rows never come out wider than the column.
    const QMargins padding(int(gutter + side), topics ? 16 : 0, int(std::ceil(side)) + 16, 0);
    if (config.padding != padding) {
        config.padding = padding;
        config.count = m_renderedCount;
        // A new width: everything is measured again.
        rebuildRowsKeepingSelection([this, &config] { m_list->setConfig(config); });
    } else if (wrapsAnew) {
        // The paragraphs take their width when built: build them again at
        // the new one and measure them again.
        refreshRows();
        m_list->forgetHeights();
    }
}

TranscriptParagraphItem *EditorTranscriptViewer::item(int index) const
{
    return qobject_cast<TranscriptParagraphItem *>(m_list->rowWidget(index));
}

QString EditorTranscriptViewer::speakerName(const std::optional<SpeakerContact> &contact) const
{
    if (contact && !contact->displayName.isEmpty())
        return contact->displayName;
    return m_strings.unknownSpeakerLabel.isEmpty() ? QStringLiteral("Unknown") : m_strings.unknownSpeakerLabel;
}

// The contact whose badge follows paragraph `index`'s speaker button: the
// one linked to its speaker, none without a speaker or a link.
std::optional<QString> EditorTranscriptViewer::badgeContactFor(int index) const
{
    const TranscriptSegment &segment = std::as_const(m_segments)[index];
    if (!segment.speakerId || !m_contacts.contains(*segment.speakerId))
        return std::nullopt;
    return m_contacts.value(*segment.speakerId).id;
}

// The header button of paragraph `index`. Its actions find the paragraph
// again when pressed, so a reload since the build hands on the current one.
SpeakerButtonConfig EditorTranscriptViewer::speakerButtonFor(int index)
{
    const TranscriptSegment &segment = std::as_const(m_segments)[index];
    std::optional<SpeakerContact> contact;
    if (segment.speakerId && m_contacts.contains(*segment.speakerId))
        contact = m_contacts.value(*segment.speakerId);
    SpeakerButtonConfig button;
    button.name = speakerName(contact);
    button.color = m_delegate.getSpeakerColor(segment.speakerId, contact);
    button.hasContact = contact.has_value();
    const LiveGuard self(this);
    button.onTap = [self, index] {
        if (!self || index >= self->m_segments.size() || !self->m_config.onSpeakerTap)
            return;
        TranscriptParagraphItem *built = self->item(index);
        self->m_config.onSpeakerTap(std::as_const(self->m_segments)[index], built ? static_cast<QWidget *>(built->speakerButton()) : self.get());
    };
    if (button.hasContact) {
        button.onUnlink = [self, index] {
            if (self && index < self->m_segments.size() && self->m_config.onSpeakerUnlink)
                self->m_config.onSpeakerUnlink(std::as_const(self->m_segments)[index]);
        };
    }
    return button;
}

WordHighlightedTextConfig EditorTranscriptViewer::textConfigFor(const TranscriptSegment &segment)
{
    WordHighlightedTextConfig text;
    WordSelectableTextConfig &passed = text.passed;
    passed.segmentIndex = segment.index;
    passed.segmentText = segment.text;
    passed.words = segment.words;
    for (const TextEdit &edit : m_textEdits)
        if (edit.segmentIndex == segment.index)
            passed.edits.append(edit);
    passed.activeGroupId = m_delegate.selectedGroupId();
    text.activeStateIndex = passed.activeGroupId ? std::nullopt : m_delegate.effectiveStateIndex();
    passed.isPlaying = m_delegate.isPlaying();
    passed.constraints = QSize(std::max(0, int(m_paragraphWidth) - 16), 0);
    passed.textScaler = m_config.textScale;
    text.lineHeight = m_config.lineHeight;
    passed.editLocked = m_config.editingAllowed ? segment.isMusicLocked : true;
    passed.isEditable = !m_config.viewChanges;
    if (m_config.viewChanges)
        passed.onEditRefused = m_config.onEditRefused;
    passed.selectionController = m_selection.get();
    passed.menuStrings = m_menuStrings;
    passed.onInteractionStart = [this, own = segment.index] {
        m_scrolling->annotations().dismissAnnotationReview(true);
        // Another paragraph's open correction closes and its selection goes.
        for (int i : m_selection->registeredIndices())
            if (WordSelectableText *p = m_selection->segment(i); p && i != own && p->isCorrecting())
                p->hideContextMenu(true);
        // Another paragraph's own selection goes when this one is touched; a
        // selection across paragraphs is the controller's to end.
        if (m_selection->isCrossSegmentActive())
            return;
        m_keptSelections.clear();
        for (int i : m_selection->registeredIndices())
            if (i != own)
                if (WordSelectableText *p = m_selection->segment(i))
                    p->clearExternalSelection();
    };
    text.silenceChip = [time = m_time](const SilenceChipRequest &request, QWidget *parent) {
        return makeTranscriptSilenceChip(request, parent, time);
    };
    text.silenceChipUpdate = updateTranscriptSilenceChip;
    text.annotationBuilders = m_scrolling->annotationBuildersFor(segment.words);
    m_scrolling->decorateParagraph(passed, segment.index);
    text.onSegmentWordTap = [this](int segmentIndex, int wordIndex) { m_caret->handleWordTap(segmentIndex, wordIndex); };
    const int own = int(segment.index);
    passed.processingRange = m_actions->processingRangeFor(own);
    if (m_config.editingAllowed && !m_config.viewChanges) {
        passed.onCorrect = [this, own](TextRange range, QString replacement, bool regenerate) {
            m_actions->handleCorrect(own, range, std::move(replacement), regenerate);
        };
        passed.onCorrectAll = [this](QString original, QString replacement, bool regenerate) {
            m_actions->handleCorrectAll(std::move(original), std::move(replacement), regenerate);
        };
        passed.onReset = [this, own](TextRange range) { m_actions->resetSegmentRange(own, range); };
    } else {
        passed.onCorrect = [this](TextRange, QString, bool) { refuseEdit(); };
        passed.onCorrectAll = [this](QString, QString, bool) { refuseEdit(); };
    }
    passed.onDelete = [this, own](TextRange range) { return m_actions->handleDelete(own, range); };
    passed.onChangeSpeaker = [this, own](TextRange range) {
        m_caret->handleChangeSpeaker(own, range, m_selection->segment(own));
    };
    passed.onExportSelection = [this] { m_caret->handleExportClipFromSelection(); };
    if (m_clipboard) {
        // The menu's Cut is this copy followed by its Delete.
        const QPointer<TranscriptClipboard> clipboard = m_clipboard;
        passed.onCopy = [clipboard, own](TextRange range) {
            if (clipboard)
                clipboard->copyUnits(own, range);
        };
        if (m_config.editingAllowed) {
            passed.onPaste = [clipboard, own](TextRange range) {
                if (clipboard)
                    clipboard->pasteAfter(own, range);
            };
            passed.onPasteAsSpeech = [clipboard, own](TextRange range) {
                if (clipboard)
                    clipboard->pasteInpaintAfter(own, range);
            };
        }
    }
    wireEditHandlers(text, segment);
    return text;
}

// Which edits a paragraph offers: outside View changes the edit handlers,
// in View changes refusals and the restore of the diff's groups.
void EditorTranscriptViewer::wireEditHandlers(WordHighlightedTextConfig &text, const TranscriptSegment &segment)
{
    WordSelectableTextConfig &passed = text.passed;
    const bool editing = m_config.editingAllowed;
    const bool changes = m_config.viewChanges;
    const int index = int(segment.index);
    if (!editing) {
        passed.onDelete = [this](TextRange) -> QCoro::Task<bool> {
            refuseEdit();
            co_return false;
        };
        passed.onCorrect = [this](TextRange, QString, bool) { refuseEdit(); };
        passed.onCorrectAll = [this](QString, QString, bool) { refuseEdit(); };
    }
    if (changes) {
        passed.onRestoreEdit = m_hooks.restoreEdit;
        for (const auto &[group, target] : m_restoreTargets)
            passed.restorableGroupIds.insert(group);
        for (const TranscriptSegment &s : m_segments)
            for (const TranscriptWord &word : s.words)
                if ((word.isPendingInsert || word.isPendingDelete) && word.groupId)
                    passed.restorableGroupIds.insert(*word.groupId);
    } else {
        passed.onAcceptEdit = m_hooks.acceptGroup;
        passed.onDiscardEdit = m_hooks.discardGroup;
        passed.onEditTap = m_hooks.editTapped;
    }
    passed.canPasteUnits = m_hasCopiedUnits && m_clipboardIsOurLastCopy;
    passed.clipboardHasText = m_clipboardHasText;
    if (m_strings.previewLabel)
        passed.previewLabelFor = m_strings.previewLabel;
    passed.regenerateLabel = QStringLiteral("Regenerate");
    if (editing && !changes) {
        text.onResizeSilence = [this, index](int shownWord, int durationMs) {
            return resizeSilence(index, shownWord, durationMs);
        };
        passed.onInsertSilence = [this, index](TextRange range) { insertSilence(index, range); };
        passed.onAdjustWord = [this, index](TextRange range) { fixWordTiming(index, range); };
        const auto groupOf = [](const TextEdit &edit) -> std::optional<GroupId> {
            if (!edit.groupIds || edit.groupIds->isEmpty())
                return std::nullopt;
            return GroupId(edit.groupIds->first());
        };
        // Takes count from 1 in the dropdown, from 0 in the session.
        passed.onPreviewSelected = [this, groupOf](const TextEdit &edit, int take) {
            if (const std::optional<GroupId> group = groupOf(edit))
                m_delegate.selectTtsPreview(*group, take - 1);
        };
        passed.onPlayPreviewVariant = [this, groupOf](const TextEdit &edit,
                                                      int take) -> QCoro::Task<std::optional<PlayedSpan>> {
            const std::optional<GroupId> group = groupOf(edit);
            if (!group)
                co_return std::nullopt;
            co_return co_await m_delegate.playTtsPreviewVariant(*group, take - 1);
        };
        passed.onEndPreviewSession = [this, groupOf](const TextEdit &edit) -> QCoro::Task<void> {
            if (const std::optional<GroupId> group = groupOf(edit))
                co_await m_delegate.endTtsPreviewSession(*group);
        };
        passed.onRegeneratePreview = [this, groupOf](const TextEdit &edit) { m_actions->regenerateTtsPreview(groupOf(edit)); };
        passed.deletionTrimFor = [this](const TextEdit &edit) { return m_trims->deletionTrimForEdit(edit); };
        passed.resolveEdgeTarget = [this](QPointF global, GroupId group, qint64 lowest, qint64 highest) {
            return m_trims->resolveEdgeTarget(global, group, lowest, highest);
        };
        passed.onTrimDragStart = [this](const TextEdit &edit) { m_trims->dragStarted(edit); };
        passed.onTrimDragUpdate = [this](const TextEdit &edit, qint64 start, qint64 end) {
            m_trims->dragUpdated(edit, start, end);
        };
        passed.onTrimDragEnd = [this](const TextEdit &edit, qint64 start, qint64 end) {
            m_trims->dragEnded(edit, start, end);
        };
    }
    passed.trimDragSegmentIndex = m_trims->dragSegmentIndex();
    bool music = false;
    for (const TranscriptWord &word : segment.words)
        music = music || (word.hasMusic && !word.isPendingDelete);
    if (music) {
        if (editing)
            passed.onLockedSelectionAttempt = [this, index](QPointF global) {
                if (m_hooks.showMusicTooltip)
                    m_hooks.showMusicTooltip(global, index);
            };
        else
            passed.onLockedSelectionAttempt = [this](QPointF) { refuseEdit(); };
    }
}

namespace {

// The word counted as `shown` among the paragraph's words that are not
// pending deletion, or none.
const TranscriptWord *shownTranscriptWord(const TranscriptSegment &segment, int shown)
{
    int n = 0;
    for (const TranscriptWord &word : segment.words) {
        if (word.isPendingDelete)
            continue;
        if (n++ == shown)
            return &word;
    }
    return nullptr;
}

} // namespace

QCoro::Task<bool> EditorTranscriptViewer::resizeSilence(int segmentIndex, int shownWordIndex, int durationMs)
{
    if (!m_config.editingAllowed || m_config.viewChanges || segmentIndex < 0 || segmentIndex >= m_segments.size())
        co_return false;
    const TranscriptWord *word = shownTranscriptWord(std::as_const(m_segments)[segmentIndex], shownWordIndex);
    if (!word || !word->isSilence || word->stateIndex < 0)
        co_return false;
    co_return co_await m_delegate.resizeSilence(word->stateIndex, durationMs);
}

void EditorTranscriptViewer::insertSilence(int segmentIndex, TextRange range)
{
    m_actions->handleInsertSilence(segmentIndex, range);
}

void EditorTranscriptViewer::fixWordTiming(int segmentIndex, TextRange range)
{
    if (segmentIndex < 0 || segmentIndex >= m_segments.size())
        return;
    const TranscriptSegment &segment = std::as_const(m_segments)[segmentIndex];
    for (int i : TranscriptUtils::textRangeToWordIndices(segment.words, range)) {
        const TranscriptWord &word = segment.words[i];
        if (!word.isPendingDelete && !word.isSilence && word.stateIndex >= 0) {
            m_delegate.openFixWordTimingDialog(word.stateIndex);
            return;
        }
    }
}

void EditorTranscriptViewer::showTrimSegments(QList<TranscriptSegment> segments)
{
    m_segments = std::move(segments);
    m_textEdits = TranscriptUtils::buildTextEditsFromSegments(
        m_segments, m_delegate.editTagTooltips().value_or(QMap<UnitId, QString>{}), m_delegate.previewStates());
    refreshBuiltItems();
}

// Only a changed paragraph is laid out again: the others keep their widget
// and layout, and take their words' new indices and times, the edits, marks
// and handlers of the new state. A paragraph whose words changed under the
// same speaker keeps its widget too and takes the new words as a paragraph
// built anew would show them (its silence chips, all at rest, go to the
// silences in their place); one that another speaker took, or that holds
// something of its old words (a gesture, a menu, the focus, a chip in use),
// is built anew.
void EditorTranscriptViewer::updateBuiltRows(const QList<TranscriptSegment> &old, const std::vector<int> &changed)
{
    const QList<TranscriptSegment> &now = m_segments; // read only: never detached from the session's copy
    std::vector<int> rebuild;
    const auto takeHeader = [&](TranscriptParagraphItem *built, int i) {
        built->setSpeaker(speakerButtonFor(i));
        built->setBadge(badgeContactFor(i), m_config.speakerBadgeBuilder);
        built->setTimestamp(now[i].timestamp());
    };
    // A row whose paragraph changed is measured again as it is laid out;
    // one that takes its new words in place is measured again at once.
    const auto forgetHeight = [&](int i) {
        if (std::binary_search(changed.begin(), changed.end(), i))
            m_list->forgetHeight(i);
    };
    for (int i : m_list->builtRows()) {
        TranscriptParagraphItem *built = item(i);
        const bool same = built && i < old.size() && i < now.size() && !old[i].isImported && !now[i].isImported
                          && old[i].speakerId == now[i].speakerId;
        if (!same) {
            forgetHeight(i);
            rebuild.push_back(i);
            continue;
        }
        if (old[i].text == now[i].text) {
            forgetHeight(i);
            takeHeader(built, i);
            built->highlightedText()->setConfig(textConfigFor(now[i]));
            continue;
        }
        WordHighlightedTextConfig text = textConfigFor(now[i]);
        WordSelectableText *words = built->selectableText();
        const QWidget *focus = QApplication::focusWidget();
        const QList<TranscriptSilenceMarker *> chips = built->findChildren<TranscriptSilenceMarker *>();
        const bool chipInUse = std::any_of(chips.begin(), chips.end(),
                                           [](const TranscriptSilenceMarker *chip) { return !chip->isAtRest(); });
        if (words == m_blankDragParagraph || (focus && built->isAncestorOf(focus)) || chipInUse
            || !words->canTakeNewWords(text.passed)) {
            forgetHeight(i);
            rebuild.push_back(i);
            continue;
        }
        takeHeader(built, i);
        built->highlightedText()->takeNewWords(std::move(text));
        if (std::binary_search(changed.begin(), changed.end(), i))
            m_list->remeasure(i);
    }
    // The rows the old paragraphs measured keep their heights. A paragraph
    // built anew for another speaker over the same words keeps the words
    // selected in it.
    if (rebuild.empty())
        m_list->rebuildRows(rebuild);
    else
        rebuildRowsKeepingSelection([&] { m_list->rebuildRows(rebuild); });
}

void EditorTranscriptViewer::refreshBuiltItems()
{
    for (int i = 0; i < m_segments.size(); ++i)
        if (TranscriptParagraphItem *built = item(i))
            built->highlightedText()->setConfig(textConfigFor(std::as_const(m_segments)[i]));
}

void EditorTranscriptViewer::refreshPlayback()
{
    const std::optional<GroupId> group = m_delegate.selectedGroupId();
    const std::optional<qint64> active = group ? std::nullopt : m_delegate.effectiveStateIndex();
    const bool playing = m_delegate.isPlaying();
    for (int i = 0; i < m_segments.size(); ++i)
        if (TranscriptParagraphItem *built = item(i))
            built->highlightedText()->setPlayback(active, playing);
}

QWidget *EditorTranscriptViewer::buildItem(int index)
{
    if (index < 0 || index >= m_segments.size())
        return nullptr;
    const TranscriptSegment &segment = std::as_const(m_segments)[index];
    if (segment.isImported)
        return buildImportItem(segment);
    auto *item = new TranscriptParagraphItem(speakerButtonFor(index), segment.timestamp(), textConfigFor(segment), nullptr,
                                             m_time);
    item->setBadge(badgeContactFor(index), m_config.speakerBadgeBuilder);
    if (WordSelectableText *p = item->selectableText()) {
        if (m_keptSelections.contains(index))
            keepSelection(index, m_keptSelections.take(index));
        connect(p, &WordSelectableText::keepAliveChanged, this,
                [this, index](bool keep) { m_list->setKeepAlive(index, keep); });
        p->setGestureMenus({[this, p](QPointF global) {
                                m_caret->hideOtherContextMenus(p->segmentIndex());
                                // The menu offers the paste that the clipboard holds now.
                                refreshOsClipboardAvailability();
                                p->showContextMenu(global);
                            },
                            [p](const TextEdit &edit) { return EditActionPopover::of(*p).editHasActions(edit); },
                            [p](const TextEdit &edit) { EditActionPopover::of(*p).showDiscardMenuForEdit(edit); }});
    }
    return item;
}

// The chip of an imported paragraph. Its drag tells the import drop which
// unit moves, and ends the drag state again however the drag finished.
QWidget *EditorTranscriptViewer::buildImportItem(const TranscriptSegment &segment)
{
    QWidget *chip = nullptr;
    if (const ImportChipBuilder &build = m_config.importChipBuilder) {
        const LiveGuard guard(this);
        const std::optional<UnitId> unit = TranscriptImportDrop::importUnitOf(segment);
        chip = build(
            nullptr, segment, std::max(0.0, m_paragraphWidth),
            [guard, unit] {
                if (guard)
                    guard->m_scrolling->importDrop().onImportDragStarted(unit);
            },
            [guard] {
                if (guard)
                    guard->m_scrolling->importDrop().onImportDragEnded();
            });
    }
    return new TranscriptImportItem(chip);
}

void EditorTranscriptViewer::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutList();
}

// A selection drag that begins beside the paragraphs drives the nearest one.
void EditorTranscriptViewer::blankPress(const QPointF &global)
{
    m_blankDragParagraph = m_selection->nearestSegmentStateAtGlobal(global);
    m_blankDragStart = m_blankDragParagraph ? std::optional<QPointF>(global) : std::nullopt;
    m_blankDragStarted = false;
}

void EditorTranscriptViewer::blankMove(const QPointF &global)
{
    if (!m_blankDragParagraph)
        return;
    if (m_blankDragStart) {
        const QPointF d = global - *m_blankDragStart;
        if (std::hypot(d.x(), d.y()) < WordSelectableText::dragThreshold)
            return;
        const QPointF start = *std::exchange(m_blankDragStart, std::nullopt);
        m_blankDragParagraph->startDragAt(start);
        m_blankDragStarted = true;
    }
    m_blankDragParagraph->updateDragAt(global);
}

void EditorTranscriptViewer::blankRelease()
{
    if (m_blankDragStarted && m_blankDragParagraph)
        m_blankDragParagraph->endDrag();
    m_blankDragParagraph.clear();
    m_blankDragStart.reset();
    m_blankDragStarted = false;
}

void EditorTranscriptViewer::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        blankPress(event->globalPosition());
}

void EditorTranscriptViewer::mouseMoveEvent(QMouseEvent *event) { blankMove(event->globalPosition()); }

void EditorTranscriptViewer::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        blankRelease();
}

bool EditorTranscriptViewer::eventFilter(QObject *watched, QEvent *event)
{
    if (m_list && watched == m_list->viewport()) {
        // Only mouse events are QMouseEvents: cast inside their cases.
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            const auto *mouse = static_cast<QMouseEvent *>(event);
            if (mouse->button() == Qt::LeftButton)
                blankPress(mouse->globalPosition());
            return false;
        }
        case QEvent::MouseMove:
            blankMove(static_cast<QMouseEvent *>(event)->globalPosition());
            return false;
        case QEvent::MouseButtonRelease:
            if (static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton)
                blankRelease();
            return false;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace corvane::ui

#include "editor_ui/transcript/transcript_viewer.h"

#include "editor_ui/runtime/frame_scheduler.h"
#include "editor_ui/theme/app_text_styles.h"
#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/transcript/transcript_diff.h"
#include "editor_ui/transcript/silence_chip.h"
#include "editor_ui/transcript/transcript_paragraph_item.h"
#include "editor_ui/transcript/transcript_utils.h"
#include "editor_ui/transcript/transcript_viewer_scrolling.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

namespace corvane::ui {

EditorTranscriptViewer::EditorTranscriptViewer(TranscriptViewerDelegate &delegate, TranscriptViewerConfig config,
                                               EditorStrings strings, TranscriptMenuStringsPtr menuStrings,
                                               QWidget *parent, KitTime time)
    : QWidget(parent), m_delegate(delegate), m_config(std::move(config)), m_strings(std::move(strings)),
      m_menuStrings(menuStrings ? std::move(menuStrings) : TranscriptMenuStrings::defaults()), m_time(time),
      m_selection(std::make_unique<MultiSegmentSelectionController>(time))
{
    VirtualListConfig list;
    list.cacheExtent = cacheExtent;
    list.meanEstimate = true;
    list.estimatedRowHeight = 120;
    list.buildRow = [this](int index) { return buildItem(index); };
    m_list = new VirtualList(list, this, time);
    m_list->viewport()->installEventFilter(this);
    m_scrolling = std::make_unique<TranscriptViewerScrolling>(*this, delegate, time);
    setTopicPositions(&m_scrolling->topics());

    m_errorView = new QWidget(this);
    auto *errorLayout = new QVBoxLayout(m_errorView);
    errorLayout->setSpacing(12);
    errorLayout->addStretch();
    auto *icon = new QLabel(QStringLiteral("\u26A0"), m_errorView);
    QFont iconFont = icon->font();
    iconFont.setPixelSize(48);
    icon->setFont(iconFont);
    icon->setStyleSheet(QStringLiteral("color: #B7353A"));
    icon->setAlignment(Qt::AlignCenter);
    errorLayout->addWidget(icon);
    m_errorText = new QLabel(m_errorView);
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
    *m_alive = false;
    m_subscriptions.clear();
    m_scrolling.reset();
    m_selection->dispose();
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
        if (index < 0 || index >= m_segments.size() || m_segments[index].isImported)
            return std::nullopt;
        return m_segments[index].text;
    };
    if (!m_config.editingAllowed)
        c.onCorrect = [this](int, TextRange, QString, bool) {
            if (m_config.onEditRefused)
                m_config.onEditRefused();
        };
    else
        c.onCorrect = {};
}

void EditorTranscriptViewer::subscribe()
{
    m_subscriptions.push_back(
        m_delegate.onDataChanged().listen(this, [this](const std::optional<UndoRedoEventType> &event) {
            loadSegments(event);
        }));
    m_subscriptions.push_back(m_delegate.onPreviewsChanged().listen(this, [this](const NoValue &) {
        m_textEdits = TranscriptUtils::buildTextEditsFromSegments(m_segments, m_delegate.editTagTooltips().value_or(QMap<UnitId, QString>{}),
                                                                  m_delegate.previewStates());
        m_list->refresh();
    }));
}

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
    m_config = std::move(config);
    if (editingChanged || viewChangesChanged)
        wireSelectionController();
    layoutList();
    if (viewChangesChanged) {
        m_selection->hideContextMenu();
        loadSegments();
    } else {
        m_list->refresh();
    }
}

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
    const std::shared_ptr<bool> alive = m_alive;
    const int generation = ++m_loadGeneration;
    const QList<TranscriptSegment> old = m_segments;
    QList<TranscriptSegment> loaded;
    SpeakerContacts contacts;
    std::optional<QString> failure;
    try {
        loaded = co_await m_delegate.getSpeakerSegments();
        if (!*alive)
            co_return;
        if (m_config.viewChanges) {
            const QList<TranscriptSegment> original = co_await m_delegate.getOriginalSpeakerSegments();
            if (!*alive)
                co_return;
            loaded = TranscriptDiff::build(loaded, original).segments;
        }
        contacts = co_await m_delegate.loadSpeakerContacts(loaded);
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    } catch (...) {
        failure = QStringLiteral("unknown error");
    }
    if (!*alive || generation != m_loadGeneration)
        co_return; // a newer load applies
    if (failure) {
        m_loading = false;
        m_loadError = failure;
        updateScreen();
        co_return;
    }
    if (!m_selection->currentSelections().isEmpty() && !sameTranscript(old, loaded))
        m_selection->hideContextMenu();
    // Heights stay only for paragraphs whose text, speaker and import did not change.
    const int keep = std::min(old.size(), loaded.size());
    for (int i = 0; i < std::max(old.size(), loaded.size()); ++i) {
        const bool same = i < keep && old[i].text == loaded[i].text && old[i].speakerId == loaded[i].speakerId
                          && old[i].isImported == loaded[i].isImported
                          && old[i].importFilename == loaded[i].importFilename;
        if (!same)
            m_list->forgetHeight(i);
    }
    m_segments = std::move(loaded);
    m_contacts = std::move(contacts);
    m_loading = false;
    m_loadError.reset();
    m_textEdits = TranscriptUtils::buildTextEditsFromSegments(m_segments, m_delegate.editTagTooltips().value_or(QMap<UnitId, QString>{}),
                                                              m_delegate.previewStates());
    m_list->refresh(); // no item of the old paragraphs is measured again
    m_scrolling->segmentsLoaded(old, undoRedoEvent);
    const int count = int(m_segments.size());
    if (m_fullyRendered) {
        setRenderedCount(count);
    } else {
        m_fullyRendered = count <= firstBatch;
        setRenderedCount(std::min(count, firstBatch));
    }
    updateScreen();
    if (!m_fullyRendered)
        renderNextBatch();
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
    m_list->setGeometry(box);
    const double available = std::max(0.0, double(box.width()) - 16);
    const double column = std::clamp(available - m_config.horizontalInset, 0.0, m_config.maxContentWidth);
    const bool topics = m_topics && m_topics->hasTopics();
    const double paragraph = topics ? std::max(0.0, column - 140 - 48) : column;
    const double gutter = topics ? gutterWidth : 0;
    const double used = topics ? gutter + paragraph : column;
    const double side = std::max(0.0, (available - used) / 2);
    if (paragraph != m_paragraphWidth) {
        m_paragraphWidth = paragraph;
        if (m_topics)
            m_topics->scheduleTopicUpdate();
    }
    VirtualListConfig config = m_list->config();
    const QMargins padding(int(gutter + side), topics ? 16 : 0, int(side + 16), 0);
    if (config.padding != padding) {
        config.padding = padding;
        config.count = m_renderedCount;
        m_list->setConfig(config); // a new width: everything is measured again
    }
}

TranscriptParagraphItem *EditorTranscriptViewer::item(int index) const
{
    return qobject_cast<TranscriptParagraphItem *>(m_list->rowWidget(index));
}

QWidget *EditorTranscriptViewer::buildItem(int index)
{
    if (index < 0 || index >= m_segments.size())
        return nullptr;
    const TranscriptSegment &segment = m_segments[index];
    std::optional<SpeakerContact> contact;
    if (segment.speakerId && m_contacts.contains(*segment.speakerId))
        contact = m_contacts.value(*segment.speakerId);
    const QString name = contact && !contact->displayName.isEmpty() ? contact->displayName
                         : m_strings.unknownSpeakerLabel.isEmpty()   ? QStringLiteral("Unknown")
                                                                     : m_strings.unknownSpeakerLabel;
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
        // Another paragraph's own selection goes when this one is touched; a
        // selection across paragraphs is the controller's to end.
        if (m_selection->isCrossSegmentActive())
            return;
        for (int i : m_selection->registeredIndices())
            if (i != own)
                if (WordSelectableText *p = m_selection->segment(i))
                    p->clearExternalSelection();
    };
    text.silenceChip = makeTranscriptSilenceChip;
    text.annotationBuilders = m_scrolling->annotationBuildersFor(segment.words);
    m_scrolling->decorateParagraph(passed, index);
    text.onSegmentWordTap = [this](int segmentIndex, int wordIndex) {
        if (segmentIndex < 0 || segmentIndex >= m_segments.size())
            return;
        const QList<TranscriptWord> &words = m_segments[segmentIndex].words;
        if (wordIndex >= 0 && wordIndex < words.size())
            m_delegate.goToStateIndex(words[wordIndex].stateIndex, false);
    };
    auto *item = new TranscriptParagraphItem(name, m_delegate.getSpeakerColor(segment.speakerId, contact),
                                             segment.timestamp(), std::move(text), nullptr, m_time);
    if (WordSelectableText *p = item->selectableText())
        connect(p, &WordSelectableText::keepAliveChanged, this,
                [this, index](bool keep) { m_list->setKeepAlive(index, keep); });
    return item;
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

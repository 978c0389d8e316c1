/*
 * Derives topics from the words of the transcript and keeps their labels beside the text while it
 * scrolls. Mapping finds where each topic starts and ends, and the previews are then filled from
 * the same paragraphs. After a frame, TranscriptTopics looks up each topic's anchor in the
 * content, lays out the visible labels and stores them in the position notifier, whose change
 * signal makes the label column rebuild. Anchors are cached by topic index, so they must be
 * cleared when the topics are mapped again or the layout moves. The browsed time is published
 * last, because it reads the active topic just stored.
 */
#include "editor_ui/transcript/transcript_topics.h"

#include "editor_ui/transcript/transcript_scroll_owner.h"

#include "editor_ui/theme/app_text_styles.h"
#include "editor_ui/tokens/app_colors_ext.h"

#include <QLabel>

#include <algorithm>
#include <cmath>
#include <limits>

namespace corvane::ui {

// A topic starts at a word whose title differs from the last title seen; a word without a title
// continues the running topic. Titles A, none, A, B give two topics, the first covering three
// words, while A, B, A gives three.
QList<TranscriptTopic> mapTranscriptTopics(const QList<TranscriptSegment> &segments)
{
    QList<TranscriptTopic> topics;
    std::optional<QString> lastTitle;
    for (int j = 0; j < segments.size(); ++j) {
        const QList<TranscriptWord> &words = segments[j].words;
        QList<std::pair<int, int>> offsets; // laid out only for a paragraph where a topic starts
        for (int w = 0; w < words.size(); ++w) {
            const TranscriptWord &word = words[w];
            if (word.topic && word.topic != lastTitle) {
                if (offsets.isEmpty())
                    offsets = computeTranscriptCharOffsets(words);
                TranscriptTopic topic;
                topic.title = *word.topic;
                topic.startMs = word.startMs;
                topic.endMs = word.endMs;
                topic.startSegmentIndex = j;
                topic.charOffset = offsets[w].first;
                topics.append(topic);
                lastTitle = word.topic;
            }
            // Each word moves the end of the newest topic forward, the starting word included.
            // Words before the first title belong to no topic.
            if (!topics.isEmpty()) {
                topics.back().endMs = word.endMs;
                topics.back().endSegmentIndex = j;
            }
        }
    }
    return topics;
}

namespace {

QString topicPreviewTimestamp(double seconds)
{
    // Infinite, NaN and negative times become 00:00, as converting such a double to an integer
    // could be undefined. 65 gives 01:05 and 3725.9 gives 01:02:05.
    const qint64 whole = std::isfinite(seconds) && seconds > 0 ? qint64(std::floor(seconds)) : 0;
    const qint64 h = whole / 3600;
    const qint64 m = (whole / 60) % 60;
    const qint64 s = whole % 60;
    auto two = [](qint64 v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    return h > 0 ? two(h) + QLatin1Char(':') + two(m) + QLatin1Char(':') + two(s) : two(m) + QLatin1Char(':') + two(s);
}

} // namespace

void populateTopicPreviews(QList<TranscriptTopic> &topics, const QList<TranscriptSegment> &segments,
                           const std::function<QString(int)> &speakerName,
                           const std::function<quint32(int)> &speakerColor)
{
    for (int t = 0; t < topics.size(); ++t) {
        TranscriptTopic &topic = topics[t];
        // Cleared first, so previews can be filled again for the same topics without doubling
        // their lines.
        topic.previews.clear();
        if (!topic.endSegmentIndex)
            continue;
        // The last topic has no upper bound.
        const qint64 upper = t + 1 < topics.size() ? qint64(topics[t + 1].startMs) : std::numeric_limits<qint64>::max();
        const int lower = topic.startMs;
        // Two topics can share a paragraph, and then each gets a line holding its own words. With
        // words at 1000, 2000 and 3000 ms and the next topic starting at 2000, this one takes only
        // the first word.
        for (int j = topic.startSegmentIndex; j <= *topic.endSegmentIndex && j < segments.size(); ++j) {
            const QList<TranscriptWord> &words = segments[j].words;
            const QList<std::pair<int, int>> offsets = computeTranscriptCharOffsets(words);
            QString text;
            std::optional<int> first;
            for (int w = 0; w < words.size(); ++w) {
                const TranscriptWord &word = words[w];
                if (word.isSilence || word.startMs < lower || word.startMs >= upper)
                    continue;
                // The separator goes before each kept word but the first, so skipped words leave
                // no double spaces, and a first word that starts a paragraph adds no blank lines.
                if (!first)
                    first = w;
                else
                    text += word.paragraphStart ? QStringLiteral("\n\n") : QStringLiteral(" ");
                text += word.text;
            }
            text = text.trimmed();
            if (!first || text.isEmpty())
                continue;
            TopicPreviewSegment line;
            line.speakerName = speakerName ? speakerName(j) : QString();
            line.speakerColor = speakerColor ? speakerColor(j) : 0;
            line.startMs = words[*first].startMs;
            line.timestamp = topicPreviewTimestamp(line.startMs / 1000.0);
            line.text = text;
            line.segmentIndex = j;
            // The offset is that of the first kept word in the whole paragraph, not a position in
            // the preview text.
            line.charOffset = offsets[*first].first;
            topic.previews.append(line);
        }
    }
}

void TopicPositionNotifier::update(QList<int> indices, QList<double> offsets, std::optional<int> activeIndex)
{
    // An unchanged layout must not notify: listeners such as the label column throw away and
    // remake their labels on each change.
    bool same = activeIndex == m_active && indices.size() == m_indices.size();
    for (int i = 0; same && i < indices.size(); ++i)
        same = indices[i] == m_indices[i] && i < offsets.size() && i < m_offsets.size() && offsets[i] == m_offsets[i];
    if (same)
        return;
    m_indices = std::move(indices);
    m_offsets = std::move(offsets);
    m_active = activeIndex;
    notifyListeners();
}

TopicLabels layoutTopicLabels(int topicCount, const QMap<int, double> &anchors, double position,
                              double viewportHeight, double labelHeight)
{
    TopicLabels labels;
    std::optional<int> current;
    // The current topic is the highest-numbered one whose anchor has reached the top of the view,
    // within the slack. With none there yet, the layout starts at topic 0 and no label is active.
    for (auto it = anchors.cbegin(); it != anchors.cend(); ++it)
        if (it.key() < topicCount && it.value() - position <= TranscriptTopics::currentSlack)
            current = std::max(current.value_or(it.key()), it.key());
    QList<double> distances;
    for (int i = current.value_or(0); i < topicCount; ++i) {
        if (!anchors.contains(i))
            continue;
        const double d = anchors.value(i) - position;
        // Topics are numbered in text order, so once one lies more than a label height below the
        // view, the later ones do too.
        if (d > viewportHeight + labelHeight)
            break;
        labels.indices.append(i);
        distances.append(d);
    }
    if (labels.indices.isEmpty())
        return labels;
    labels.offsets = distances;
    if (distances.front() <= TranscriptTopics::currentSlack)
        labels.offsets.front() = TranscriptTopics::pinnedOffset;
    const double gap = labelHeight + 12;
    // Working from the bottom up lets one push carry on to the labels above. With a label height
    // of 28 the gap is 40, and offsets 10, 60, 80 become 10, 40, 80 and then 0, 40, 80. The floor
    // of 0 keeps labels from leaving the top.
    for (int i = int(labels.offsets.size()) - 1; i >= 1; --i)
        if (labels.offsets[i] < labels.offsets[i - 1] + gap)
            labels.offsets[i - 1] = std::max(0.0, labels.offsets[i] - gap);
    // The untouched distance is tested here, since the offset may have been pinned or pushed up by
    // now.
    if (distances.front() <= TranscriptTopics::currentSlack)
        labels.active = labels.indices.front();
    return labels;
}

TranscriptTopics::TranscriptTopics(TranscriptScrollHost &host, TranscriptScrollOwner &owner, QObject *parent)
    : QObject(parent), m_host(host), m_owner(owner), m_positions(this)
{
}

void TranscriptTopics::mapTopicsToSegments()
{
    m_topics = mapTranscriptTopics(m_host.segments());
    populatePreviews();
    // The cached anchors are keyed by index, and an index may now name another topic.
    m_anchors.clear();
    scheduleTopicUpdate();
}

void TranscriptTopics::populatePreviews() { populateTopicPreviews(m_topics, m_host.segments(), speakerName, speakerColor); }

void TranscriptTopics::setTopicJump(int segmentIndex, std::optional<int> charOffset)
{
    m_owner.setTopicJumpIndex(topicForScrollRequest(segmentIndex, charOffset));
}

std::optional<QList<TranscriptTopic>> TranscriptTopics::rebuildPreviews()
{
    populatePreviews();
    return m_topics;
}

void TranscriptTopics::forgetAnchors()
{
    m_anchors.clear();
    scheduleTopicUpdate();
}

// Many requests before the next frame end in one update. If the view is hidden when that frame
// comes, the update is dropped and nothing is scheduled in its place.
void TranscriptTopics::scheduleTopicUpdate()
{
    if (m_updateScheduled)
        return;
    m_updateScheduled = true;
    const LifeWatch alive = m_alive.watch();
    m_host.postFrame([this, alive] {
        if (!alive)
            return;
        // Reset before the work below, because updateVisibleTopic() may ask for another frame when
        // anchors are missing, and that request would be ignored while the flag is set.
        m_updateScheduled = false;
        if (!m_host.isShown())
            return;
        updateVisibleTopic();
        // A second layout is needed only if this pass found anchors the first one did not have.
        if (cacheTopicPositions())
            updateVisibleTopic();
        publishBrowsedTime();
    });
}

std::optional<double> TranscriptTopics::topicAnchorInContent(int index) const
{
    if (index < 0 || index >= m_topics.size())
        return std::nullopt;
    return m_owner.segmentAnchorInContent(m_topics[index].startSegmentIndex, m_topics[index].charOffset);
}

bool TranscriptTopics::cacheTopicPositions()
{
    if (!m_host.position())
        return false;
    bool cached = false;
    for (int i = 0; i < m_topics.size(); ++i) {
        if (m_anchors.contains(i))
            continue;
        if (const std::optional<double> anchor = topicAnchorInContent(i)) {
            m_anchors.insert(i, *anchor);
            cached = true;
        }
    }
    return cached;
}

void TranscriptTopics::updateVisibleTopic()
{
    const std::optional<double> position = m_host.position();
    const std::optional<double> height = m_host.viewportHeight();
    if (!m_host.isShown() || !position || m_host.segments().isEmpty() || m_topics.isEmpty() || !height)
        return;
    // The height comes from the label as it was last built; until there is one, the default stands
    // in.
    const double label = (activeLabelHeight ? activeLabelHeight() : std::nullopt).value_or(defaultLabelHeight);
    bool missing = false;
    for (int i = 0; i < m_topics.size(); ++i) {
        if (m_anchors.contains(i))
            continue;
        if (const std::optional<double> anchor = topicAnchorInContent(i))
            m_anchors.insert(i, *anchor);
        else
            missing = true;
    }
    // The topic a glide heads for is measured afresh: items built meanwhile improve it.
    if (const std::optional<int> jump = m_owner.topicJumpIndex())
        if (const std::optional<double> anchor = topicAnchorInContent(*jump))
            m_anchors.insert(*jump, *anchor);
    // Topics still without an anchor are left out of this layout.
    const TopicLabels labels = layoutTopicLabels(int(m_topics.size()), m_anchors, *position, *height, label);
    // The haptic fires only when another topic becomes active. The stored index stays when no
    // topic is active, so scrolling above the first topic and back does not fire it again.
    if (labels.active && labels.active != m_activeTopicIndex) {
        m_activeTopicIndex = labels.active;
        if (haptic)
            haptic();
    }
    m_positions.update(labels.indices, labels.offsets, labels.active);
    if (missing)
        scheduleTopicUpdate(); // more paragraphs may be built after the next frame
}

void TranscriptTopics::publishBrowsedTime()
{
    if (m_topics.isEmpty() || !onBrowsedTime)
        return;
    // With no scroll owner nothing is reported. While the user scrolls, the time is the start of
    // the active topic, or of the first paragraph before any topic is active. Another owner
    // reports an empty time.
    switch (m_owner.owner()) {
    case TranscriptScrollOwner::Owner::none:
        return;
    case TranscriptScrollOwner::Owner::user: {
        const std::optional<int> active = m_positions.activeIndex();
        if (active && *active >= 0 && *active < m_topics.size())
            onBrowsedTime(m_topics[*active].startMs);
        else if (!m_host.segments().isEmpty())
            onBrowsedTime(m_host.segments().front().startMs);
        return;
    }
    default:
        onBrowsedTime(std::nullopt);
        return;
    }
}

// An exact character offset wins; otherwise the first topic starting in the paragraph is taken.
// With topics at offsets 0 and 40, a request for 40 finds the second, and one for 12 or for no
// offset finds the first. A paragraph where no topic starts gives none.
std::optional<int> TranscriptTopics::topicForScrollRequest(int segmentIndex, std::optional<int> charOffset) const
{
    std::optional<int> first;
    for (int i = 0; i < m_topics.size(); ++i) {
        if (m_topics[i].startSegmentIndex != segmentIndex)
            continue;
        if (m_topics[i].charOffset == charOffset.value_or(0))
            return i;
        if (!first)
            first = i;
    }
    return first;
}

TopicLabelColumn::TopicLabelColumn(TranscriptTopics &topics, QWidget *parent) : QWidget(parent), m_topics(topics)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Passing this widget as context makes Qt drop the connection when the column is destroyed.
    connect(&topics.positions(), &ChangeNotifier::changed, this, [this] { rebuild(); });
}

std::optional<double> TopicLabelColumn::activeLabelHeight() const
{
    if (!m_active)
        return std::nullopt;
    return double(m_active->height());
}

void TopicLabelColumn::rebuild()
{
    qDeleteAll(m_labels);
    m_labels.clear();
    // The old active label was deleted with the rest, so the pointer must not outlive it.
    m_active = nullptr;
    const TopicPositionNotifier &positions = m_topics.positions();
    const QList<TranscriptTopic> &topics = m_topics.topics();
    const QFont font = AppTextStyles::bodySemiBoldS().font();
    const QFontMetrics metrics(font);
    QPalette palette;
    palette.setColor(QPalette::WindowText, AppColorsContext::colors(this).textSecondary);
    for (int n = 0; n < positions.indices().size() && n < positions.offsets().size(); ++n) {
        const int index = positions.indices()[n];
        if (index < 0 || index >= topics.size())
            continue;
        auto *label = new QLabel(this);
        label->setTextFormat(Qt::PlainText); // a title is shown as written, never as markup
        label->setFont(font);
        label->setPalette(palette);
        label->setWordWrap(true);
        label->setContentsMargins(4, 4, 8, 4);
        label->setFixedWidth(width() > 0 ? width() : columnWidth);
        // At most six lines; a longer title ends with an ellipsis.
        const int room = label->width() - 12;
        QString text = topics[index].title;
        const int lines = metrics.boundingRect(QRect(0, 0, room, 100'000), Qt::TextWordWrap, text).height()
                          / std::max(1, metrics.lineSpacing());
        // Eliding works on a single line, so the allowed width is that of all the lines laid end
        // to end: a room of 200 allows 200 times maxLines.
        if (lines > maxLines)
            text = metrics.elidedText(text, Qt::ElideRight, room * maxLines);
        label->setText(text);
        label->adjustSize();
        label->move(0, int(std::lround(positions.offsets()[n])));
        // A child added to a parent that is already visible stays hidden until it is shown.
        label->show();
        m_labels.append(label);
        if (positions.activeIndex() == index)
            m_active = label;
    }
}

} // namespace corvane::ui

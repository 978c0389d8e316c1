#pragma once

// Topics of the transcript: the spans derived from the words' topic titles,
// their previews, the labels shown in the gutter beside the paragraphs (the
// current topic pinned at the top and pushed away by the next one), and the
// time of the topic the user scrolled to.

#include "corvane/notifier.h"
#include "editor_ui/transcript/transcript_models.h"
#include "editor_ui/transcript/transcript_viewer.h"

#include <QList>
#include <QWidget>
#include <QMap>

#include <functional>
#include <optional>
#include "corvane/live_guard.h"

class QLabel;

namespace corvane::ui {

class TranscriptScrollHost;
class TranscriptScrollOwner;

// A title starts a topic when it differs from the last title seen; a topic
// runs to the last word before the next different title, untitled words
// included, across paragraphs. Previews are left empty.
QList<TranscriptTopic> mapTranscriptTopics(const QList<TranscriptSegment> &segments);

// Fills each topic's preview lines: per paragraph of the topic, its words that
// are not silences and lie between the topic's start and the next topic's.
void populateTopicPreviews(QList<TranscriptTopic> &topics, const QList<TranscriptSegment> &segments,
                           const std::function<QString(int segmentIndex)> &speakerName,
                           const std::function<quint32(int segmentIndex)> &speakerColor);

// The topic labels shown: which topics, at which vertical offsets, and the
// current one. Notifies only when something really moved.
class TopicPositionNotifier : public ChangeNotifier {
    Q_OBJECT
public:
    using ChangeNotifier::ChangeNotifier;
    const QList<int> &indices() const { return m_indices; }
    const QList<double> &offsets() const { return m_offsets; }
    std::optional<int> activeIndex() const { return m_active; }
    void update(QList<int> indices, QList<double> offsets, std::optional<int> activeIndex);

private:
    QList<int> m_indices;
    QList<double> m_offsets;
    std::optional<int> m_active;
};

struct TopicLabels {
    QList<int> indices;
    QList<double> offsets;
    std::optional<int> active;
    bool operator==(const TopicLabels &) const = default;
};

// Where the labels go for the cached anchors (content offsets) at list
// offset `position`: the current topic is the last whose anchor is at most
// 18 px below the top; its label is pinned 16 px down and pushed up by the
// next label coming within a label height and 12 px.
TopicLabels layoutTopicLabels(int topicCount, const QMap<int, double> &anchors, double position,
                              double viewportHeight, double labelHeight);

// The topics of one transcript view.
class TranscriptTopics : public QObject, public TranscriptTopicPositions {
    Q_OBJECT
public:
    static constexpr double currentSlack = 18;
    static constexpr double pinnedOffset = 16;
    static constexpr double defaultLabelHeight = 40;

    TranscriptTopics(TranscriptScrollHost &host, TranscriptScrollOwner &owner, QObject *parent = nullptr);

    // The pinned title changed (the platform's selection tick; nothing on Linux).
    std::function<void()> haptic{};
    // The start of the topic the user scrolled to, or none while the view scrolls itself.
    std::function<void(std::optional<qint64> ms)> onBrowsedTime{};
    std::function<QString(int segmentIndex)> speakerName{};
    std::function<quint32(int segmentIndex)> speakerColor{};
    // Height of the current topic's label when laid out.
    std::function<std::optional<double>()> activeLabelHeight{};

    // After every load.
    void mapTopicsToSegments();
    // After the speaker contacts changed.
    void populatePreviews();
    const QList<TranscriptTopic> &topics() const { return m_topics; }
    TopicPositionNotifier &positions() { return m_positions; }
    std::optional<int> activeTopicIndex() const { return m_activeTopicIndex; }

    bool hasTopics() const override { return !m_topics.isEmpty(); }
    void scheduleTopicUpdate() override;
    void setTopicJump(int segmentIndex, std::optional<int> charOffset) override;
    std::optional<QList<TranscriptTopic>> rebuildPreviews() override;
    // The column width, the text scale or the line height changed.
    void forgetAnchors();
    // Scroll listener.
    void updateVisibleTopic();
    void publishBrowsedTime();
    std::optional<double> topicAnchorInContent(int index) const;
    // The topic a scroll request heads for: the one starting in that paragraph
    // at that offset, else the first starting in it.
    std::optional<int> topicForScrollRequest(int segmentIndex, std::optional<int> charOffset) const;

private:
    bool cacheTopicPositions();

    TranscriptScrollHost &m_host;
    TranscriptScrollOwner &m_owner;
    TopicPositionNotifier m_positions;
    QList<TranscriptTopic> m_topics;
    QMap<int, double> m_anchors;
    bool m_updateScheduled = false;
    std::optional<int> m_activeTopicIndex;
    LifeToken m_alive;

public:
    ~TranscriptTopics() override { m_alive.end(); }
};

// The gutter's titles at the offsets the topics publish; it ignores the
// pointer. The current topic's label gives the label height.
class TopicLabelColumn : public QWidget {
    Q_OBJECT
public:
    static constexpr int columnWidth = 140;
    static constexpr int maxLines = 6;

    explicit TopicLabelColumn(TranscriptTopics &topics, QWidget *parent = nullptr);
    // Shown labels, top to bottom as listed.
    QList<QLabel *> labels() const { return m_labels; }
    std::optional<double> activeLabelHeight() const;

private:
    void rebuild();

    TranscriptTopics &m_topics;
    QList<QLabel *> m_labels;
    QLabel *m_active = nullptr;
};

} // namespace corvane::ui

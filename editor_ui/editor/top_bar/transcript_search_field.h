#pragma once

// The search box of the editor's top-right corner: a compact "Search" button
// that widens into a find field with a match counter. Every case-insensitive
// occurrence of the typed text in the transcript's paragraphs is mapped to the
// word that holds it; the current match moves the transcript and the playhead.

#include "editor_ui/transcript/transcript_models.h"
#include "editor_ui/ui_export.h"
#include "editor_ui/views/control_support.h"

#include <QCoroTask>
#include <QList>
#include <QWidget>

#include <functional>
#include <memory>
#include "corvane/live_guard.h"

namespace corvane::ui {

class AnimationController;
class SearchField;

struct TranscriptSearchMatch {
    int segmentIndex = 0; // into the searched paragraphs
    int wordIndex = 0;    // into that paragraph's words
    bool operator==(const TranscriptSearchMatch &) const = default;
};

// Every occurrence of `query` (lower-cased, trimmed; overlapping ones count)
// as the word its first character falls in. An occurrence that starts on a
// separator between words counts for none. Empty after trimming: no matches.
QList<TranscriptSearchMatch> findTranscriptMatches(const QList<TranscriptSegment> &segments, const QString &query);

struct TranscriptSearchFieldConfig {
    // The paragraphs to search, fetched anew for every query.
    std::function<QCoro::Task<QList<TranscriptSegment>>()> loadSegments{};
    std::function<void(qint64 stateIndex)> onNavigateToStateIndex{};
    std::function<QCoro::Task<void>(double seconds)> onSeek{};
    QString hintText{};
    // The query as typed and the current match index, for highlighting.
    std::function<void(const QString &query, int index)> onSearchChanged{};
};

class TranscriptSearchField : public QWidget {
    Q_OBJECT
public:
    static constexpr int fieldHeight = 36;
    static constexpr int unboundedWidth = 381;

    explicit TranscriptSearchField(TranscriptSearchFieldConfig config, QWidget *parent = nullptr,
                                   KitTime time = KitTime::system());
    ~TranscriptSearchField() override;
    void setConfig(TranscriptSearchFieldConfig config);

    bool isOpen() const { return m_isOpen; }
    CORVANE_UI_EXPORT void open();
    CORVANE_UI_EXPORT void close();
    // The search of one text; the field calls it on every text change.
    QCoro::Task<void> search(QString text);
    void next();
    void previous();

    const QList<TranscriptSearchMatch> &matches() const { return m_matches; }
    int currentMatchIndex() const { return m_currentMatchIndex; }
    QString query() const { return m_query; }
    // Searches started so far (each text change starts one).
    int searchesStarted() const { return m_generation; }
    SearchField *field() const { return m_field; }
    QWidget *compactButton() const { return m_compact; }
    int compactWidth() const;
    // The open width: what the parent allows (unboundedWidth until told).
    void setAvailableWidth(int width);

signals:
    // The animated width moved; the parent places the field again.
    void preferredWidthChanged();

public:

    QSize sizeHint() const override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QCoro::Task<void> goToMatch(int index);
    void move(int step);
    void report(const QString &query, int index);
    void syncField();
    void layoutLayers();

    TranscriptSearchFieldConfig m_config;
    KitTime m_time;
    QList<TranscriptSearchMatch> m_matches;
    QList<TranscriptSegment> m_segments;
    int m_currentMatchIndex = 0;
    QString m_query;
    bool m_isOpen = false;
    int m_generation = 0;
    int m_availableWidth = unboundedWidth;
    QWidget *m_compact = nullptr;
    SearchField *m_field = nullptr;
    std::unique_ptr<AnimationController> m_openness;
    LifeToken m_alive;
};

} // namespace corvane::ui

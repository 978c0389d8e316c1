/*
 * Finds typed text in the transcript and steps through the hits, in a field that grows out of a
 * compact button. open() builds a fresh input whose text changes call search(); that loads the
 * paragraphs, replaces m_segments and m_matches together and goes to the first hit, while move()
 * steps the current index round the same list. syncField() copies the counter, texts and callbacks
 * into the input. m_generation is raised by every search and by close(), so a load that answers
 * late is dropped. One animation drives the requested width and the choice of layer shown.
 */
#include "editor_ui/editor/top_bar/transcript_search_field.h"

#include "corvane/app_logger.h"
#include "editor_ui/runtime/animation.h"
#include "editor_ui/theme/app_text_styles.h"
#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/views/clickable_surface.h"
#include "editor_ui/views/text_inputs.h"
#include "editor_ui/views/vesk_icon.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QTimer>

#include <cmath>

namespace corvane::ui {

namespace {

constexpr std::chrono::milliseconds searchOpenDuration{180};

QString transcriptSearchLabel(const QString &hint)
{
    return hint.isEmpty() ? QStringLiteral("Search") : hint;
}

// The closed form: the search glyph and the label on a pill.
class TranscriptSearchCompactButton : public ClickableSurface {
public:
    TranscriptSearchCompactButton(std::function<void()> onTap, QWidget *parent)
        : ClickableSurface(parent), m_onTap(std::move(onTap))
    {
        setObjectName(QStringLiteral("searchCompactButton"));
        syncFocusPolicy();
    }
    void setLabel(const QString &label)
    {
        m_label = label;
        setSurfaceLabel(label);
        update();
    }

protected:
    bool isInteractive() const override { return bool(m_onTap); }
    void onActivated() override
    {
        if (m_onTap)
            m_onTap();
    }
    void paintEvent(QPaintEvent *) override
    {
        const AppColorsExt set = AppColorsContext::colors(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF box(0, 0, width(), height());
        const bool lit = isHovered() || hasKeyboardFocus();
        if (lit) {
            p.setPen(Qt::NoPen);
            p.setBrush(set.hoverSurface);
            p.drawRoundedRect(box, box.height() / 2, box.height() / 2);
        }
        const double e = iconEdge(VeskIconSize::small);
        paintIcon(p, QRectF(12, (height() - e) / 2, e, e), QStringLiteral("assets/icons/icon_search.svg"),
                  lit ? set.iconPrimary : set.iconSecondary);
        p.setFont(AppTextStyles::bodyMediumM().font());
        p.setPen(lit ? set.textPrimary : set.textSecondary);
        p.drawText(QRectF(12 + e + 8, 0, width(), height()), Qt::AlignVCenter | Qt::AlignLeft, m_label);
        if (hasKeyboardFocus())
            paintKeyboardFocusRing(p, box, box.height() / 2);
    }

private:
    std::function<void()> m_onTap;
    QString m_label;
};

} // namespace

QList<TranscriptSearchMatch> findTranscriptMatches(const QList<TranscriptSegment> &segments, const QString &query)
{
    QList<TranscriptSearchMatch> matches;
    const QString needle = query.toLower().trimmed();
    if (needle.isEmpty())
        return matches;
    for (int i = 0; i < segments.size(); ++i) {
        const TranscriptSegment &segment = segments[i];
        const QString hay = segment.text.toLower();
        const QList<std::pair<int, int>> spans = computeTranscriptCharOffsets(segment.words);
        // Stepping by one rather than by the needle's length keeps overlapping hits: "aa" in
        // "aaaa" is found at 0, 1 and 2. Several hits in one word each add a match, so "a" in
        // "banana" gives three entries for the same word.
        for (qsizetype p = hay.indexOf(needle); p >= 0; p = hay.indexOf(needle, p + 1)) {
            for (int k = 0; k < spans.size(); ++k) {
                // Spans are half-open. With words at (0, 5) and (6, 11), a hit at 4 belongs to
                // word 0 even if it runs on into word 1, and a hit at 6 belongs to word 1.
                if (spans[k].first <= p && p < spans[k].second) {
                    matches.push_back({i, k});
                    break;
                }
            }
        }
    }
    return matches;
}

TranscriptSearchField::TranscriptSearchField(TranscriptSearchFieldConfig config, QWidget *parent, KitTime time)
    : QWidget(parent), m_config(std::move(config)), m_time(time)
{
    setObjectName(QStringLiteral("transcriptSearchField"));
    m_openness = std::make_unique<AnimationController>(time.clock, time.timers, searchOpenDuration);
    connect(m_openness.get(), &AnimationController::valueChanged, this, [this] {
        updateGeometry();
        layoutLayers();
        emit preferredWidthChanged();
    });
    auto *compact = new TranscriptSearchCompactButton([this] { open(); }, this);
    compact->setLabel(transcriptSearchLabel(m_config.hintText));
    m_compact = compact;
    setFixedHeight(fieldHeight);
    layoutLayers();
}

TranscriptSearchField::~TranscriptSearchField()
{
    m_alive.end();
    // The input outlives this destructor body and is deleted with the base class's children. Its
    // last focus events must not come to a filter that is already partly destroyed.
    if (m_field)
        m_field->input()->removeEventFilter(this);
}

void TranscriptSearchField::setConfig(TranscriptSearchFieldConfig config)
{
    m_config = std::move(config);
    static_cast<TranscriptSearchCompactButton *>(m_compact)->setLabel(transcriptSearchLabel(m_config.hintText));
    syncField();
}

int TranscriptSearchField::compactWidth() const
{
    const QFontMetricsF fm(AppTextStyles::bodyMediumM().font());
    // The 48 px beside the label has to cover the 12 px inset, the icon and the 8 px gap that the
    // compact button paints, so change them together.
    return int(std::ceil(fm.horizontalAdvance(transcriptSearchLabel(m_config.hintText)))) + 48;
}

QSize TranscriptSearchField::sizeHint() const
{
    // t runs from 0 when closed to 1 when open. With a compact width of 100 and the default 381
    // available, t = 0.5 asks for 100 + 281 * 0.5 = 240.5, rounded to 241.
    const double t = m_openness->curved(Curve::easeOutCubic);
    return QSize(int(std::round(compactWidth() + (m_availableWidth - compactWidth()) * t)), fieldHeight);
}

void TranscriptSearchField::setAvailableWidth(int width)
{
    if (width <= 0 || width == m_availableWidth)
        return;
    m_availableWidth = width;
    updateGeometry();
    layoutLayers();
}

void TranscriptSearchField::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutLayers();
}

void TranscriptSearchField::layoutLayers()
{
    // The open width is what the slot gives once fully open; the layers keep
    // it throughout and the box clips them.
    const int full = std::max(m_availableWidth, compactWidth());
    m_compact->setGeometry(0, 0, compactWidth(), fieldHeight);
    // Opening shows the input at once, while closing keeps it until the animation has fallen to
    // 0.5. During that time it no longer takes the mouse, so a click cannot land in a field on its
    // way out.
    const bool fieldShown = m_isOpen || m_openness->value() > 0.5;
    m_compact->setVisible(!fieldShown);
    if (m_field) {
        m_field->setGeometry(0, 0, full, fieldHeight);
        m_field->setVisible(fieldShown);
        m_field->setAttribute(Qt::WA_TransparentForMouseEvents, !m_isOpen);
    }
}

void TranscriptSearchField::open()
{
    if (m_isOpen)
        return;
    m_isOpen = true;
    // A fresh input each time: it starts empty.
    if (m_field) {
        m_field->input()->removeEventFilter(this);
        m_field->hide();
        m_field->deleteLater();
    }
    SearchFieldConfig c;
    c.autofocus = true;
    m_field = new SearchField(c, this, m_time);
    m_field->setObjectName(QStringLiteral("transcriptSearchInput"));
    m_field->input()->installEventFilter(this);
    syncField();
    m_openness->forward();
    layoutLayers();
    m_field->show();
    m_field->input()->setFocus(Qt::OtherFocusReason);
    // The focus is asked for a second time once the event loop turns. The guarded pointer and the
    // visibility test cover an input that was deleted or hidden by then.
    QPointer<SearchField> field(m_field);
    QTimer::singleShot(0, this, [field] {
        if (field && field->isVisible())
            field->input()->setFocus(Qt::OtherFocusReason);
    });
}

// May be called when already closed: the matches are still cleared and the empty query reported,
// which lets the host drop its highlights; only the animation is skipped. The input stays for the
// closing animation and is replaced by the next open().
void TranscriptSearchField::close()
{
    m_matches.clear();
    m_segments.clear();
    m_currentMatchIndex = 0;
    const bool wasOpen = m_isOpen;
    m_isOpen = false;
    ++m_generation; // a search still loading lands nowhere
    if (wasOpen)
        m_openness->reverse();
    syncField();
    layoutLayers();
    report(QString(), 0);
}

void TranscriptSearchField::syncField()
{
    if (!m_field)
        return;
    SearchFieldConfig c = m_field->config();
    c.hintText = transcriptSearchLabel(m_config.hintText);
    c.pillShape = true;
    c.autofocus = m_isOpen;
    c.matchCount = int(m_matches.size());
    c.currentMatchIndex = m_currentMatchIndex;
    c.iconSize = VeskIconSize::small;
    c.onChanged = [this](const QString &text) { search(text); };
    c.onNext = [this] { next(); };
    c.onPrevious = [this] { previous(); };
    c.onClose = [this] { close(); };
    m_field->setConfig(std::move(c));
}

bool TranscriptSearchField::eventFilter(QObject *watched, QEvent *event)
{
    if (m_field && watched == m_field->input() && event->type() == QEvent::FocusOut && m_isOpen
        && m_query.isEmpty()) {
        // The loss of focus is judged one event-loop turn later, when it is known whether the
        // focus came back to the input, for example through the delayed setFocus() in open(). The
        // event itself is not consumed here.
        QTimer::singleShot(0, this, [this] {
            if (m_isOpen && m_query.isEmpty() && m_field && !m_field->input()->hasFocus())
                close();
        });
    }
    return QWidget::eventFilter(watched, event);
}

void TranscriptSearchField::report(const QString &query, int index)
{
    if (m_config.onSearchChanged) {
        // Calls a copy, so a host that calls setConfig() from inside the callback does not destroy
        // the function being run.
        const auto onSearchChanged = m_config.onSearchChanged;
        onSearchChanged(query, index);
    }
}

QCoro::Task<void> TranscriptSearchField::search(QString text)
{
    // Typing "a" and then "ab" starts, say, generations 1 and 2; if the load for "a" answers last,
    // 1 no longer equals 2 and its result is thrown away. The text is taken by value because the
    // coroutine can outlast the caller's string.
    const int generation = ++m_generation;
    m_query = text;
    if (text.isEmpty()) {
        m_matches.clear();
        m_segments.clear();
        m_currentMatchIndex = 0;
        syncField();
        report(QString(), 0);
        co_return;
    }
    QList<TranscriptSegment> segments;
    const LifeWatch alive = m_alive.watch();
    try {
        if (m_config.loadSegments) {
            auto loading = m_config.loadSegments();
            segments = co_await std::move(loading);
        }
    } catch (...) {
        AppLogger::warning(QStringLiteral("Transcript search could not load the paragraphs"),
                           std::current_exception());
        co_return;
    }
    // Only the newest query decides what shows.
    if (!alive || generation != m_generation)
        co_return;
    if (text.trimmed().isEmpty())
        co_return; // only white space: the last matches stay
    m_segments = std::move(segments);
    m_matches = findTranscriptMatches(m_segments, text);
    m_currentMatchIndex = 0;
    syncField();
    report(text, 0);
    if (!m_matches.isEmpty())
        goToMatch(0);
}

QCoro::Task<void> TranscriptSearchField::goToMatch(int index)
{
    if (index < 0 || index >= m_matches.size())
        co_return;
    const TranscriptSearchMatch match = m_matches[index];
    if (match.segmentIndex < 0 || match.segmentIndex >= m_segments.size())
        co_return;
    const TranscriptSegment &segment = m_segments[match.segmentIndex];
    if (match.wordIndex < 0 || match.wordIndex >= segment.words.size())
        co_return;
    const TranscriptWord &word = segment.words[match.wordIndex];
    const qint64 stateIndex = word.stateIndex;
    // The target lies 10 ms inside the word: a start of 1500 ms gives 1.51 s. Both values are
    // copied before the callbacks, which may start a new search and replace m_segments.
    const double seconds = (word.startMs + 10) / 1000.0;
    if (stateIndex >= 0 && m_config.onNavigateToStateIndex)
        m_config.onNavigateToStateIndex(stateIndex);
    if (!m_config.onSeek)
        co_return;
    try {
        auto seeking = m_config.onSeek(seconds);
        co_await std::move(seeking);
    } catch (...) {
        AppLogger::warning(QStringLiteral("Transcript search could not move the playhead"), std::current_exception());
    }
}

void TranscriptSearchField::move(int step)
{
    if (m_matches.isEmpty())
        return;
    const int n = int(m_matches.size());
    // Wraps both ways. The added n is needed because % keeps the sign in C++: from index 0 of 3, a
    // step of -1 gives -1, and then 2.
    m_currentMatchIndex = ((m_currentMatchIndex + step) % n + n) % n;
    syncField();
    report(m_query, m_currentMatchIndex);
    goToMatch(m_currentMatchIndex);
}

void TranscriptSearchField::next()
{
    move(1);
}

void TranscriptSearchField::previous()
{
    move(-1);
}

} // namespace corvane::ui

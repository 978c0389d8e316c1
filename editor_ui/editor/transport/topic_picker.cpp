/*
 * Shows topics as a scrolling list and opens a card with a topic's lines beside the row that is
 * hovered or focused. Rows keep no hover state: they report input to the list, which holds the
 * hovered and previewed indexes, and they read these back when painting. The card is placed in the
 * overlay host rather than inside the list, so its callbacks go through a guard and the list's
 * destructor has to remove it. Leaving a row or the card starts one shared hide timer, and
 * entering either cancels it, which lets the pointer travel between them. Taps close the card
 * first and then call the configured callback.
 */
#include "editor_ui/editor/transport/topic_picker.h"

#include "corvane/live_guard.h"
#include "editor_ui/runtime/overlay_host.h"
#include "editor_ui/runtime/shadow_painter.h"
#include "editor_ui/theme/app_text_styles.h"
#include "editor_ui/tokens/app_colors_ext.h"
#include "editor_ui/views/kit_text.h"
#include "editor_ui/views/picker_popover.h"
#include "editor_ui/views/vesk_icon.h"
#include "editor_ui/tokens/corner_radii.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace corvane::ui {

namespace {

constexpr int topicRowHeight = 40;
// Together with the row height this gives the 44 px of TopicSearchList::rowPitch, so the three
// values have to change together.
constexpr int topicRowGap = 4;
constexpr double topicDotSide = 6;
// Added around the card on each side by the holder and subtracted again from its position in
// showPreview.
constexpr int topicCardShadowRoom = 12;
constexpr int topicScreenInset = 8;

void paintTopicPanel(QWidget *w, QPainter &p, const QRectF &box)
{
    const BoxDecoration decoration = popoverDecoration(AppColorsContext::colors(w));
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(*decoration.borderColor, decoration.borderWidth));
    p.setBrush(*decoration.fill);
    // Moved in by half a pixel so that a 1 px border lies wholly inside the box and on whole
    // pixels.
    p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), decoration.radius, decoration.radius);
}

// One line of a preview card: speaker and time, then the text.
class TopicPreviewLine : public QWidget {
public:
    // One tappable line, also reachable with Tab. It takes its own copy of the segment and the
    // callback, so the list passed to the card need not outlive the constructor.
    TopicPreviewLine(TopicPreviewSegment line, std::function<void(const TopicPreviewSegment &)> onTap, QWidget *parent)
        : QWidget(parent), m_line(std::move(line)), m_onTap(std::move(onTap))
    {
        setObjectName(QStringLiteral("topicPreviewLine"));
        setFocusPolicy(Qt::TabFocus);
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(8, 6, 8, 6);
        column->setSpacing(2);
        auto *head = new QHBoxLayout;
        head->setSpacing(8);
        // The speaker's colour comes from the data and is captured by value; the other two texts
        // take theirs from the current colour set.
        const QColor speaker = QColor::fromRgba(m_line.speakerColor);
        head->addWidget(new KitText(
            m_line.speakerName, [speaker](const AppColorsExt &) { return AppTextStyles::bodySemiBoldS(speaker); },
            KitText::Mode::elided, Qt::AlignLeft | Qt::AlignVCenter, this));
        head->addWidget(new KitText(
            m_line.timestamp, [](const AppColorsExt &set) { return AppTextStyles::bodyRegularS(set.textSecondary); },
            KitText::Mode::singleLine, Qt::AlignLeft | Qt::AlignVCenter, this));
        head->addStretch(1);
        column->addLayout(head);
        auto *text = new KitText(
            m_line.text,
            [](const AppColorsExt &set) {
                TextStyle s = AppTextStyles::bodyRegularS(set.textPrimary);
                s.height = 1.75;
                return s;
            },
            KitText::Mode::wrapped, Qt::AlignLeft | Qt::AlignTop, this);
        column->addWidget(text);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // At rest nothing is painted, so the card's panel shows through.
        if (!m_hovered && !hasFocus())
            return;
        const AppColorsExt set = AppColorsContext::colors(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(set.hoverSurface);
        p.drawRoundedRect(QRectF(rect()), corner::xl, corner::xl);
    }
    void enterEvent(QEnterEvent *) override
    {
        m_hovered = true;
        update();
    }
    void leaveEvent(QEvent *) override
    {
        m_hovered = false;
        update();
    }
    void focusInEvent(QFocusEvent *) override { update(); }
    void focusOutEvent(QFocusEvent *) override { update(); }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // The widget that was pressed also gets the release, so letting go outside the line
        // cancels the tap.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            tap();
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        if (!pressOnKey(event, [this] { tap(); }))
            QWidget::keyPressEvent(event);
    }

private:
    void tap()
    {
        // The callback leads to previewLineTapped, which removes the card this line belongs to.
        // Working from local copies keeps the function and the segment valid until the call
        // returns, whatever happens to this widget.
        const auto onTap = m_onTap;
        const TopicPreviewSegment line = m_line;
        if (onTap)
            onTap(line);
    }

    TopicPreviewSegment m_line;
    std::function<void(const TopicPreviewSegment &)> m_onTap;
    bool m_hovered = false;
};

// The card as placed in the overlay: the card with room for its shadow, and
// the pointer entering and leaving it reported to the list.
class TopicPreviewHolder : public QWidget {
public:
    // Takes the card over as its child, so removing the holder takes the card with it.
    TopicPreviewHolder(TopicPreviewCard *card, std::function<void()> onEnter, std::function<void()> onLeave)
        : m_onEnter(std::move(onEnter)), m_onLeave(std::move(onLeave))
    {
        setObjectName(QStringLiteral("topicPreviewHolder"));
        setAttribute(Qt::WA_TranslucentBackground);
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(topicCardShadowRoom, topicCardShadowRoom, topicCardShadowRoom, topicCardShadowRoom);
        card->setParent(this);
        layout->addWidget(card);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        const AppColorsExt set = AppColorsContext::colors(this);
        // The same rectangle the layout gives the card: a holder 344 wide leaves 320 for the
        // panel, and the shadow falls into the 12 px around it.
        const QRectF panel = QRectF(rect()).adjusted(topicCardShadowRoom, topicCardShadowRoom, -topicCardShadowRoom,
                                                     -topicCardShadowRoom);
        ShadowPainter::paint(p, panel, popoverDecoration(set).radius, popoverDecoration(set).shadows);
    }
    // Qt sends a parent no leave event when the pointer moves onto its child, so the card, its
    // lines and the shadow margin count as one area.
    void enterEvent(QEnterEvent *) override
    {
        if (m_onEnter)
            m_onEnter();
    }
    void leaveEvent(QEvent *) override
    {
        if (m_onLeave)
            m_onLeave();
    }

private:
    std::function<void()> m_onEnter, m_onLeave;
};

} // namespace

// One row of the list: the current topic's dot, the start time, the title
// and a chevron.
class TopicSearchRow : public QWidget {
public:
    // The list pointer is not owned; the row sits inside the list's own widget tree. Painting
    // depends on the list's indexes, so the list has to call update on the rows when the hovered
    // one changes.
    TopicSearchRow(TopicSearchList *list, int index, QString time, QString title, bool current, QWidget *parent)
        : QWidget(parent), m_list(list), m_index(index), m_time(std::move(time)), m_title(std::move(title)),
          m_current(current)
    {
        setFixedHeight(topicRowHeight);
        setFocusPolicy(Qt::TabFocus);
        setObjectName(QStringLiteral("topicRow"));
    }
    int index() const { return m_index; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const AppColorsExt set = AppColorsContext::colors(this);
        const bool hovered = m_list->hoveredIndex() == m_index;
        const bool open = m_list->previewIndex() == m_index;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (hovered || hasFocus()) {
            p.setPen(Qt::NoPen);
            p.setBrush(set.hoverSurface);
            p.drawRoundedRect(QRectF(rect()), corner::m, corner::m);
        }
        double x = 10;
        const double cy = height() / 2.0;
        if (m_current) {
            p.setPen(Qt::NoPen);
            p.setBrush(set.brand);
            p.drawEllipse(QRectF(x, cy - topicDotSide / 2, topicDotSide, topicDotSide));
        }
        // Advances whether or not the dot was drawn, so the times of all rows start at 10 + 6 + 8
        // = 24.
        x += topicDotSide + 8;
        const QFont timeFont = AppTextStyles::bodyRegularS().font();
        p.setFont(timeFont);
        p.setPen(set.textSecondary);
        const double timeWidth = QFontMetricsF(timeFont).horizontalAdvance(m_time);
        p.drawText(QRectF(x, 0, timeWidth + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, m_time);
        x += timeWidth + 10;
        const double chevron = 16;
        // The title ends 8 px before the chevron: in a row 312 wide that is 312 - 10 - 16 - 8 =
        // 278. If the time already reaches past this point, the width is held at 0 instead of
        // going negative.
        const double titleRight = width() - 10 - chevron - 8;
        const QFont titleFont = AppTextStyles::bodyMediumS().font();
        p.setFont(titleFont);
        p.setPen(set.textPrimary);
        const QString title =
            QFontMetricsF(titleFont).elidedText(m_title, Qt::ElideRight, std::max(0.0, titleRight - x));
        p.drawText(QRectF(x, 0, std::max(0.0, titleRight - x), height()), Qt::AlignLeft | Qt::AlignVCenter, title);
        paintIcon(p, QRectF(width() - 10 - chevron, cy - chevron / 2, chevron, chevron),
                  QStringLiteral("assets/icons/icon_chevron_right.svg"),
                  (hovered || open) ? set.iconPrimary : set.iconSecondary);
    }
    void enterEvent(QEnterEvent *) override { m_list->rowEntered(m_index); }
    void leaveEvent(QEvent *) override { m_list->rowLeft(); }
    // Keyboard focus counts as hovering, so tabbing through the rows opens their previews too.
    void focusInEvent(QFocusEvent *) override
    {
        m_list->rowEntered(m_index);
        update();
    }
    void focusOutEvent(QFocusEvent *) override { update(); }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            m_list->rowTapped(m_index);
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        if (!pressOnKey(event, [this] { m_list->rowTapped(m_index); }))
            QWidget::keyPressEvent(event);
    }

private:
    TopicSearchList *m_list;
    int m_index;
    QString m_time;
    QString m_title;
    bool m_current;
};

// ---- the preview card ----

TopicPreviewCard::TopicPreviewCard(QList<TopicPreviewSegment> lines,
                                   std::function<void(const TopicPreviewSegment &line)> onSelected, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("topicPreviewCard"));
    setFixedWidth(cardWidth);
    auto *outer = new QVBoxLayout(this);
    // Leaves one pixel free on each side for the border that paintEvent draws under the children.
    outer->setContentsMargins(1, 1, 1, 1);
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    m_column = new QWidget;
    m_column->setAutoFillBackground(false);
    auto *column = new QVBoxLayout(m_column);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(4);
    for (const TopicPreviewSegment &line : lines)
        column->addWidget(new TopicPreviewLine(line, onSelected, m_column));
    scroll->setWidget(m_column);
    // The panel shows through: setWidget makes the content fill itself.
    m_column->setAutoFillBackground(false);
    outer->addWidget(scroll);
    // Wrapped text makes the height depend on the width, so the column is also asked for its
    // height at 318, the card's width less the border. The larger answer wins, which also covers a
    // layout that returns -1 because nothing in it depends on width. Lines needing 198 give a card
    // of 200; lines needing 600 stop at 480 and scroll.
    const int content = column->sizeHint().height() + 2;
    const int natural = m_column->layout()->heightForWidth(cardWidth - 2);
    setFixedHeight(std::min(maxHeight, std::max(content, natural + 2)));
}

QList<QWidget *> TopicPreviewCard::lineViews() const
{
    // The column's children include its layout object, which the cast filters out. The widgets
    // come in the order of the lines, as they were created in that order.
    QList<QWidget *> out;
    for (QObject *child : m_column->children())
        if (auto *w = qobject_cast<QWidget *>(child))
            out << w;
    return out;
}

void TopicPreviewCard::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    paintTopicPanel(this, p, QRectF(rect()));
}

// ---- the list ----

TopicSearchList::TopicSearchList(TopicSearchListConfig config, QWidget *parent, KitTime time)
    : QWidget(parent), m_config(std::move(config)), m_time(time)
{
    setFixedWidth(int(m_config.width));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("topicList"));
    // Keeps the scroll area out of the Tab order, so focus goes straight to the rows.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    auto *content = new QWidget;
    content->setAutoFillBackground(false);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(4, 4, 4, 4);
    column->setSpacing(topicRowGap);
    for (int i = 0; i < m_config.topics.size(); ++i) {
        const EditorTopic &topic = m_config.topics[i];
        const QString when = m_config.formatTime ? m_config.formatTime(topic.startMs) : QString();
        auto *row = new TopicSearchRow(this, i, when, topic.title, i == m_config.currentIndex, content);
        // Kept for lookup by topic index only; the content widget owns the rows.
        m_rows[i] = row;
        column->addWidget(row);
    }
    m_scroll->setWidget(content);
    content->setAutoFillBackground(false);
    outer->addWidget(m_scroll);
    // Three rows need 3 * 40 + 2 * 4 + 8 = 136. Eight would need 356, so the list stays at 320 and
    // scrolls.
    const int natural = column->sizeHint().height();
    m_height = std::min(maxListHeight, natural);
    setFixedHeight(m_height);
}

double TopicSearchList::panelRadius() const
{
    // No colour set is passed in here, so a fixed one is used, and only its radius is read.
    return popoverDecoration(AppColorsExt::dark()).radius;
}

std::vector<BoxShadow> TopicSearchList::panelShadows(const AppColorsExt &set) const
{
    return popoverDecoration(set).shadows;
}

TopicSearchList::~TopicSearchList()
{
    // The timer's callback uses this list directly, so the timer goes first. The card is not among
    // the list's children and has to be taken out of the overlay by hand.
    m_hideTimer.reset();
    removePreview();
}

TopicPreviewCard *TopicSearchList::preview() const
{
    return m_previewCard;
}

QWidget *TopicSearchList::row(int index) const
{
    const auto it = m_rows.find(index);
    return it == m_rows.end() ? nullptr : it->second;
}

double TopicSearchList::previewLeft(double listLeft, double listWidth, double screenWidth)
{
    const double card = TopicPreviewCard::cardWidth;
    // On a screen 1000 wide, a list at 100 with width 320 puts the card at 428. A list at 600
    // would put it at 928, past the limit of 992, so it goes left to 600 - 320 - 8 = 272.
    double left = listLeft + listWidth + previewGap;
    if (left + card > screenWidth - topicScreenInset)
        left = listLeft - card - previewGap;
    // On a screen too narrow for the card the upper bound would drop below 8, and std::clamp
    // requires its bounds in order. Raising it to 8 pins the card to the left inset.
    return std::clamp(left, double(topicScreenInset), std::max(double(topicScreenInset), screenWidth - card - topicScreenInset));
}

void TopicSearchList::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    paintTopicPanel(this, p, QRectF(rect()));
}

void TopicSearchList::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Only the first showing scrolls; later ones keep the position the user left.
    if (m_revealed)
        return;
    m_revealed = true;
    // After the first frame, the current topic is scrolled into the middle.
    const LiveGuard guard(this);
    QTimer::singleShot(0, this, [guard] {
        if (guard)
            guard->revealCurrent();
    });
}

void TopicSearchList::revealCurrent()
{
    // An index outside the list, such as -1 for no current topic, leaves the scroll position
    // alone.
    const int i = m_config.currentIndex;
    if (i < 0 || i >= m_config.topics.size())
        return;
    QWidget *target = row(i);
    if (!target)
        return;
    QScrollBar *bar = m_scroll->verticalScrollBar();
    // With a viewport of 320, row 10 starts at 4 + 10 * 44 = 444 and gives 444 + 20 - 160 = 304.
    // Row 2 gives -48, which the clamp turns into 0.
    const int centre = target->y() + target->height() / 2 - m_scroll->viewport()->height() / 2;
    bar->setValue(std::clamp(centre, 0, bar->maximum()));
}

void TopicSearchList::rowEntered(int index)
{
    // Moving between rows sends the old row's leave before the new row's enter, so the hide just
    // scheduled has to be cancelled here or it would close the new card.
    dropTimer(m_hideTimer);
    // Set before the repaint, because the rows compare themselves with this index.
    m_hoveredIndex = index;
    for (const auto &[i, r] : m_rows)
        r->update();
    showPreview(index);
}

void TopicSearchList::rowLeft()
{
    scheduleHide();
}

void TopicSearchList::rowTapped(int index)
{
    // The card is closed even if the index turns out to be invalid.
    dropTimer(m_hideTimer);
    removePreview();
    if (index < 0 || index >= m_config.topics.size())
        return;
    // Copies, because the callback may close the picker and destroy this list along with its
    // config.
    const auto onSelected = m_config.onSelected;
    const EditorTopic topic = m_config.topics[index];
    if (onSelected)
        onSelected(topic);
}

void TopicSearchList::cardEntered()
{
    // Reaching the card within the 150 ms of hideDelay keeps it open.
    dropTimer(m_hideTimer);
}

void TopicSearchList::cardLeft()
{
    scheduleHide();
}

void TopicSearchList::previewLineTapped(const TopicPreviewSegment &line)
{
    // The segment belongs to the caller: TopicPreviewLine::tap passes a local copy, so it outlives
    // the card removed here.
    dropTimer(m_hideTimer);
    removePreview();
    m_hoveredIndex.reset();
    update();
    const auto onPreview = m_config.onPreviewSelected;
    if (onPreview)
        onPreview(line);
}

void TopicSearchList::scheduleHide()
{
    // Replaces a hide that is already pending, so the delay counts from the latest leave.
    dropTimer(m_hideTimer);
    m_hideTimer = m_time.timers.singleShot(hideDelay, [this] {
        // Clears the timer that has just fired, then ends the hover and closes the card together.
        dropTimer(m_hideTimer);
        m_hoveredIndex.reset();
        for (const auto &[i, r] : m_rows)
            r->update();
        removePreview();
    });
}

void TopicSearchList::showPreview(int index)
{
    // Runs before the checks, so moving to a topic without lines closes the previous topic's card
    // instead of leaving it beside the wrong row.
    removePreview();
    if (index < 0 || index >= m_config.topics.size() || m_config.topics[index].previews.isEmpty())
        return;
    QWidget *rowView = row(index);
    OverlayHost *host = OverlayHost::of(this);
    if (!rowView || !host || !isVisible())
        return;
    const QRect overlay = host->overlayRect();
    // From here on positions are in the host's coordinates, since the holder is placed in the
    // host.
    const QPoint listTopLeft = host->mapFromGlobal(mapToGlobal(QPoint(0, 0)));
    const double screenWidth = overlay.width();
    const double left = previewLeft(listTopLeft.x(), width(), screenWidth);

    // The card's callbacks can run while the list is being taken down, so each checks that the
    // list still exists.
    const LiveGuard guard(this);
    auto *card = new TopicPreviewCard(m_config.topics[index].previews, [guard](const TopicPreviewSegment &line) {
        if (guard)
            guard->previewLineTapped(line);
    });
    auto *holder = new TopicPreviewHolder(
        card, [guard] { if (guard) guard->cardEntered(); }, [guard] { if (guard) guard->cardLeft(); });
    // Centred on the row as far as the column between 8 px from the top and
    // 8 px from the bottom allows.
    const QPoint rowTop = host->mapFromGlobal(rowView->mapToGlobal(QPoint(0, 0)));
    // A height of 0 is replaced by 1 to keep the division below defined.
    const double overlayHeight = overlay.height() > 0 ? overlay.height() : 1;
    // Turns the row's centre into a share from -1 at the top to 1 at the bottom, and the card's
    // top then moves through the free room by that share. In an overlay 600 high, a row centred at
    // 300 gives 0; a card 200 high has 384 of room and lands at 8 + 192 = 200, level with the row.
    // A row centred at 60 gives -0.8 and a top of 46, so near the edges the card is only roughly
    // beside its row.
    const double y = std::clamp((rowTop.y() + rowView->height() / 2.0) / overlayHeight * 2 - 1, -1.0, 1.0);
    const double columnTop = topicScreenInset, columnBottom = overlay.height() - topicScreenInset;
    // A card taller than the column has no room to move and starts at the top inset.
    const double room = std::max(0.0, columnBottom - columnTop - card->height());
    const double top = columnTop + room * (y + 1) / 2;
    // Moved out by the shadow room so that the card itself lands on left and top. To the right of
    // the list, the 12 px of room cover the 8 px gap, so the pointer enters the holder without
    // crossing empty space.
    holder->setGeometry(int(left) - topicCardShadowRoom, int(top) - topicCardShadowRoom,
                        TopicPreviewCard::cardWidth + 2 * topicCardShadowRoom, card->height() + 2 * topicCardShadowRoom);
    m_previewEntry = host->insert(holder, OverlayLayer::popover);
    m_previewCard = card;
    m_previewIndex = index;
}

void TopicSearchList::removePreview()
{
    // The entry is held in a QPointer, so it reads as null if the host has already destroyed it.
    // With no card open this only clears the fields.
    if (OverlayEntry *entry = m_previewEntry)
        entry->remove();
    m_previewEntry = nullptr;
    m_previewCard = nullptr;
    // The index does not follow the card's lifetime as the two pointers do, so it is reset by
    // hand. The hovered index stays, which keeps a tapped row highlighted.
    m_previewIndex.reset();
}

} // namespace corvane::ui

/*
 * Shows a card as a modal dialog over a dimmed window, and lays small widgets out in wrapping
 * rows. A presented card sits in a frame that paints the barrier and keeps the card centred, and
 * the frame goes into the window's overlay host. A press on the barrier and a dismissal by the
 * overlay manager both end in closing the overlay entry, whose removal then withdraws it from the
 * manager. WrapRow is independent of this: one routine both measures its rows and places them.
 */
#include "app/views/editor/assistant/assistant_modal.h"

#include "app/views/editor/assistant/assistant_look.h"
#include "editor_ui/runtime/completion.h"
#include "editor_ui/runtime/overlay_host.h"
#include "editor_ui/runtime/overlay_manager.h"
#include "editor_ui/runtime/shadow_painter.h"
#include "editor_ui/runtime/theme_manager.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

#include <algorithm>

namespace corvane {

namespace {

class AssistantModalFrame final : public QWidget {
public:
    AssistantModalFrame(QWidget *card, ModalCardPlacement placement) : m_card(card), m_placement(placement)
    {
        setObjectName(QStringLiteral("AssistantModalFrame"));
        card->setParent(this);
    }
    std::function<void()> onBarrierTap;

protected:
    void resizeEvent(QResizeEvent *) override { placeCard(); }
    void showEvent(QShowEvent *) override { placeCard(); }
    bool event(QEvent *event) override
    {
        // The card's content changed its height (a tag set came or went).
        if (event->type() == QEvent::LayoutRequest)
            placeCard();
        return QWidget::event(event);
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillRect(rect(), assistantLook().barrier);
        if (m_card)
            ui::ShadowPainter::paint(p, QRectF(m_card->geometry()), assistantLook().dialogRadius,
                                     ui::AppColorsContext::colors(this).dialogShadow());
    }
    void mousePressEvent(QMouseEvent *event) override
    {
        // Accepting the press, also when it lands on the card, keeps it from passing on to the
        // widget under the frame.
        event->accept();
        if (m_card && m_card->geometry().contains(event->position().toPoint()))
            return;
        if (onBarrierTap) {
            // The local copy keeps the callback alive if the frame, and the member with it, is
            // destroyed during the call.
            const auto tap = onBarrierTap;
            tap(); // may remove this frame
        }
    }

private:
    // Centres the card within the space the edges leave. With maxWidth 360 and edge 24, a 1000
    // wide frame gives a 360 wide card at x 320, and a 320 wide frame gives 272 at x 24. A fixed
    // height is capped in the same way.
    void placeCard()
    {
        if (!m_card)
            return;
        const int edge = m_placement.edge;
        const int w = std::max(0, std::min(m_placement.maxWidth, width() - 2 * edge));
        int h = m_placement.fixedHeight ? *m_placement.fixedHeight
                                        : (m_card->hasHeightForWidth() ? m_card->heightForWidth(w)
                                                                       : m_card->sizeHint().height());
        h = std::max(0, std::min(h, height() - 2 * edge));
        m_card->setGeometry((width() - w) / 2, (height() - h) / 2, w, h);
    }
    QPointer<QWidget> m_card;
    ModalCardPlacement m_placement;
};

} // namespace

// Takes ownership of the card in either case: without a window or host it is deleted and null
// comes back, so the caller must not touch the card then.
ui::OverlayEntry *AssistantModal::present(QWidget *context, QWidget *card, ModalCardPlacement placement)
{
    ui::OverlayManager::instance().dismissAll();
    QWidget *window = context ? context->window() : nullptr;
    ui::OverlayHost *host = window ? ui::OverlayHost::install(window) : nullptr;
    if (!host) {
        delete card;
        return nullptr;
    }
    auto *frame = new AssistantModalFrame(card, placement);
    ui::OverlayEntry *entry = host->insert(frame, ui::OverlayLayer::dialog, true);
    ui::ThemeManager::adoptWindowChild(frame);
    QPointer<ui::OverlayEntry> entryRef(entry);
    frame->onBarrierTap = [entryRef] {
        if (entryRef)
            entryRef->close();
    };
    frame->show();
    entry->setModal();
    // Closing all popovers and dialogs closes this one too.
    auto handle = std::make_shared<ui::OverlayHandle>(ui::OverlayManager::instance().push([entryRef] {
        if (entryRef)
            entryRef->close();
    }));
    // The lambda's shared pointer keeps the handle alive as long as the connection; popping it
    // stops the manager from holding on to a dialog that has gone.
    QObject::connect(entry, &ui::OverlayEntry::removed, entry, [handle](const QVariant &) { handle->pop(); });
    return entry;
}

QCoro::Task<void> AssistantModal::closed(ui::OverlayEntry *entry)
{
    if (!entry)
        co_return;
    QCoro::Task<QVariant> closing = entry->result();
    co_await std::move(closing);
}

WrapRow::WrapRow(int spacing, int runSpacing, QWidget *parent)
    : QWidget(parent), m_spacing(spacing), m_runSpacing(runSpacing)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void WrapRow::addWidget(QWidget *child)
{
    child->setParent(this);
    child->show();
    updateGeometry();
}

// Returns the total height and moves the children only when asked to. Three 90 by 20 children in
// width 200, spacing 8 and run spacing 6, sit at x 0 and 98, then wrap to y 26, giving 46.
int WrapRow::place(int width, bool apply) const
{
    int x = 0;
    int y = 0;
    int lineHeight = 0;
    for (QWidget *child : findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (child->isHidden())
            continue;
        const QSize hint = child->sizeHint();
        const int w = std::min(hint.width(), std::max(width, 1));
        // The test for x above 0 keeps a child as wide as the row from leaving an empty line
        // before it.
        if (x > 0 && x + w > width) {
            x = 0;
            y += lineHeight + m_runSpacing;
            lineHeight = 0;
        }
        if (apply)
            child->setGeometry(x, y, w, hint.height());
        x += w + m_spacing;
        lineHeight = std::max(lineHeight, hint.height());
    }
    return y + lineHeight;
}

int WrapRow::heightForWidth(int width) const { return place(width, false); }

QSize WrapRow::sizeHint() const
{
    const int w = std::max(width(), 100);
    return {w, heightForWidth(w)};
}

QSize WrapRow::minimumSizeHint() const { return {0, 0}; }

void WrapRow::resizeEvent(QResizeEvent *) { place(width(), true); }

bool WrapRow::event(QEvent *event)
{
    // The children are in no QLayout, so a changed size hint arrives here as a layout request and
    // the rows must be placed again by hand.
    if (event->type() == QEvent::LayoutRequest) {
        place(width(), true);
        updateGeometry();
    }
    return QWidget::event(event);
}

} // namespace corvane

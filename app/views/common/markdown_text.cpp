/*
 * Lays out markdown in an OutsideTextDocument and paints it in a widget whose height follows its
 * width. The document's text width is shared state: size queries change it for a moment and put it
 * back, so that painting and link lookup agree. A click goes from press to release to
 * handleLinkTap(), where a coroutine asks the MarkdownLinkActions for the user and the contact,
 * then opens that contact.
 */
#include "app/views/common/markdown_text.h"

#include "app/state/library/contact_cubit.h"
#include "app/state/navigation_cubit.h"
#include "app/state/sync_session.h"
#include "app/views/common/outside_markdown.h"
#include "corvane/live_guard.h"
#include "editor_ui/runtime/theme_manager.h"
#include "editor_ui/tokens/app_colors_ext.h"

#include <QAbstractTextDocumentLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QRegularExpression>
#include <QTextDocument>

#include <cmath>

namespace corvane {

namespace {

const QString speakerScheme = QStringLiteral("speaker://");

// Gives contactForSpeaker a task to return when the cubit is gone, so that the lambda need not be
// a coroutine itself.
QCoro::Task<std::optional<Contact>> noLinkedContact() { co_return std::nullopt; }

} // namespace

MarkdownLinkActions markdownLinkActions(SyncSessionHolder &session, ContactCubit &contacts,
                                        NavigationCubit &navigation)
{
    // The actions may be kept longer than these objects; a QPointer turns null when its object is
    // destroyed.
    const QPointer<SyncSessionHolder> s(&session);
    const QPointer<ContactCubit> c(&contacts);
    const QPointer<NavigationCubit> n(&navigation);
    MarkdownLinkActions actions;
    actions.userId = [s]() -> std::optional<QString> { return s ? s->getUserId() : std::nullopt; };
    actions.contactForSpeaker = [c](QString speakerId, QString userId) -> QCoro::Task<std::optional<Contact>> {
        if (!c)
            return noLinkedContact();
        return c->getContactForEmbedding(std::move(speakerId), std::move(userId));
    };
    actions.openContact = [c, n](const Contact &contact) {
        if (n)
            n->navigateToContacts();
        // Tested only after navigating, so a cubit destroyed by that step is not used.
        if (c)
            c->selectContact(contact);
    };
    return actions;
}

bool isSpeakerIdFormat(const QString &text)
{
    // Compiled once. "speaker_3" with spaces around it matches; "SPEAKER_" and "SPEAKER_3a" do
    // not.
    static const QRegularExpression format(QStringLiteral("^SPEAKER_\\d+$"),
                                           QRegularExpression::CaseInsensitiveOption);
    return format.match(text.trimmed()).hasMatch();
}

std::optional<QString> speakerIdOfLink(const QString &target)
{
    if (target.startsWith(speakerScheme))
        return target.mid(speakerScheme.size());
    if (isSpeakerIdFormat(target))
        return target;
    return std::nullopt;
}

MarkdownText::MarkdownText(QString text, ui::TextStyle style, MarkdownLinkActions actions, QWidget *parent)
    : QWidget(parent), m_text(std::move(text)), m_style(std::move(style)), m_actions(std::move(actions)),
      m_document(std::make_unique<OutsideTextDocument>())
{
    setObjectName(QStringLiteral("markdown-text"));
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Without a margin, widget and document coordinates are the same, which paintEvent() and
    // linkAt() rely on.
    m_document->setDocumentMargin(0);
    m_document->setIndentWidth(18);
    rebuild();
}

MarkdownText::~MarkdownText() = default;

void MarkdownText::setText(QString text)
{
    if (text == m_text)
        return;
    m_text = std::move(text);
    rebuild();
}

QString MarkdownText::plainText() const { return m_document->toPlainText(); }

void MarkdownText::rebuild()
{
    m_document->setDefaultFont(m_style.font());
    // Images are dropped, links take the link colour.
    m_document->setOutsideMarkdown(m_text, QColor::fromRgba(linkColor));
    // -1 means no wrapping until the widget has a width.
    m_document->setTextWidth(width() > 0 ? width() : -1);
    updateGeometry();
    update();
}

int MarkdownText::heightForWidth(int w) const
{
    m_document->setTextWidth(w);
    const int h = int(std::ceil(m_document->size().height()));
    // Puts the wrap width back, since the next paint would otherwise use the measured one.
    m_document->setTextWidth(width() > 0 ? width() : w);
    return h;
}

QSize MarkdownText::sizeHint() const
{
    const double ideal = m_document->idealWidth();
    // An ideal width of 200.3 gives 201; one of 612.4 is capped at 480 and the height grows with
    // the wrapped lines.
    const int w = int(std::ceil(std::min(ideal, 480.0)));
    return QSize(w, heightForWidth(w));
}

QSize MarkdownText::minimumSizeHint() const { return QSize(0, heightForWidth(std::max(width(), 1))); }

void MarkdownText::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_document->setTextWidth(width());
}

bool MarkdownText::event(QEvent *event)
{
    // The text colour is read on each paint, so a theme change needs a repaint but no new layout.
    if (event->type() == ui::ThemeChangeEvent::type())
        update();
    return QWidget::event(event);
}

void MarkdownText::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const ui::AppColorsExt set = ui::AppColorsContext::colors(this);
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette.setColor(QPalette::Text, m_style.color.value_or(set.textPrimary));
    context.clip = QRectF(rect());
    m_document->documentLayout()->draw(&p, context);
}

std::optional<QString> MarkdownText::linkAt(const QPointF &point) const
{
    const QString href = m_document->documentLayout()->anchorAt(point);
    if (href.isEmpty())
        return std::nullopt;
    return href;
}

void MarkdownText::mouseMoveEvent(QMouseEvent *event)
{
    const std::optional<QString> link = linkAt(event->position());
    setCursor(link && speakerIdOfLink(*link) ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void MarkdownText::mousePressEvent(QMouseEvent *event)
{
    // A press on a link is not passed to QWidget, which would ignore it, so the matching release
    // arrives here.
    m_pressedLink = event->button() == Qt::LeftButton ? linkAt(event->position()) : std::nullopt;
    if (!m_pressedLink)
        QWidget::mousePressEvent(event);
}

void MarkdownText::mouseReleaseEvent(QMouseEvent *event)
{
    const std::optional<QString> pressed = m_pressedLink;
    m_pressedLink.reset();
    // The release must be over the same target as the press; dragging off the link cancels the
    // tap.
    if (!pressed || linkAt(event->position()) != pressed) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    handleLinkTap(QString(), *pressed);
}

void MarkdownText::handleLinkTap(const QString &, const QString &target, const QString &)
{
    const std::optional<QString> speakerId = speakerIdOfLink(target);
    if (!speakerId || !m_actions.userId || !m_actions.contactForSpeaker)
        return;
    // The coroutine gets its own copies of the actions and the id, so setActions() or the widget's
    // destruction during the wait cannot change them.
    [](LiveGuard<MarkdownText> self, MarkdownLinkActions actions, QString speakerId) -> QCoro::Task<void> {
        const std::optional<QString> user = actions.userId();
        if (!user || !self)
            co_return;
        auto finding = actions.contactForSpeaker(std::move(speakerId), *user);
        const std::optional<Contact> contact = co_await std::move(finding);
        // The widget is tested again because it may have gone during the wait; then no contact is
        // opened.
        if (!contact || !self || !actions.openContact)
            co_return;
        actions.openContact(*contact);
    }(LiveGuard(this), m_actions, *speakerId);
}

} // namespace corvane

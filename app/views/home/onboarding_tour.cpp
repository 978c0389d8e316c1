/*
 * Supplies the guided tour's texts, primary button label and spotlight geometry, and keeps the
 * registry of views that steps can point at. Wrapped views enter and leave the registry as they
 * are created and destroyed, and each real change emits a signal that makes the host measure
 * again. The host then asks which ids are visible, reports them to its cubit, and fetches the
 * active step's rectangle. Visibility is worked out afresh on every query, so nothing here goes
 * stale when views scroll, resize or get covered.
 */
#include "app/views/home/onboarding_tour.h"

#include "editor_ui/runtime/route_stack.h"

namespace corvane {

// The table is built on the first call and shared by later ones. Keys must equal the step ids
// exactly, because an unknown id yields two empty strings rather than an error.
std::pair<QString, QString> onboardingCopy(const QString &stepId)
{
    static const QHash<QString, std::pair<QString, QString>> copy{
        {QStringLiteral("home.upload"),
         {QStringLiteral("Upload your audio"),
          QStringLiteral("Drop in a recording and we will transcribe it, find the speakers, and get it ready to "
                         "edit. Most audio and video formats work.")}},
        {QStringLiteral("home.search"),
         {QStringLiteral("Find anything"),
          QStringLiteral("Search across your podcasts, people and folders. Words spoken inside a recording are "
                         "searchable too.")}},
        {QStringLiteral("home.podcasts"),
         {QStringLiteral("Your podcasts"),
          QStringLiteral("Everything you have uploaded lives here. Pick one to see its details.")}},
        {QStringLiteral("home.people"),
         {QStringLiteral("Your people"),
          QStringLiteral("Hosts and guests you have named. Once someone is here, we recognise their voice in future "
                         "recordings.")}},
        {QStringLiteral("home.folders"),
         {QStringLiteral("Stay organised"), QStringLiteral("Drag a podcast onto a folder to file it away.")}},
        {QStringLiteral("home.editPodcast"),
         {QStringLiteral("Open the editor"),
          QStringLiteral("Edit the transcript and the audio changes with it. Cut a sentence, and the words go with "
                         "it.")}},
        {QStringLiteral("podcast.compositions"),
         {QStringLiteral("Open a composition"),
          QStringLiteral("Every version of your episode lives here. Click one to open it in the editor. Original is "
                         "your recording untouched.")}},
        {QStringLiteral("podcast.hostGuest"),
         {QStringLiteral("Say who is hosting"),
          QStringLiteral("Everyone starts out as a guest. Click this pill to switch a role. Roles are per podcast, "
                         "so they can differ each episode.")}},
        {QStringLiteral("editor.transcript"),
         {QStringLiteral("Edit like a document"),
          QStringLiteral("Delete a word here and it disappears from the audio. Right click a word and choose Correct "
                         "to fix one that came out wrong, and clear filler words or long silences in a single "
                         "pass.")}},
        {QStringLiteral("editor.topics"),
         {QStringLiteral("Jump between topics"),
          QStringLiteral("We break the recording into topics as it is transcribed. Step back and forward through "
                         "them, or open the list to jump straight to the part you want.")}},
        {QStringLiteral("editor.composition"),
         {QStringLiteral("Try a different cut"),
          QStringLiteral("Every edit belongs to a composition. Your first edit creates one for you so the original "
                         "is always preserved, and actions like creating a highlight start another. Duplicate any "
                         "composition to try a different cut, ideal for building highlights alongside the full "
                         "episode.")}},
        {QStringLiteral("editor.tab.export"),
         {QStringLiteral("Export when you are happy"),
          QStringLiteral("Bounce out the finished episode as audio, or take the transcript and timeline with "
                         "you.")}},
    };
    return copy.value(stepId);
}

QString onboardingPrimaryLabel(int seenCount, int stepCount)
{
    // With 5 steps, 4 seen gives 5 >= 5 and "Done", while 3 seen gives "Next".
    return seenCount + 1 >= stepCount ? QStringLiteral("Done") : QStringLiteral("Next");
}

// Both rectangles share the overlay's origin. The overlay size must not be negative, since
// std::clamp needs its lower bound to be no greater than its upper one.
QRect onboardingSpotlightHole(const QRect &anchor, QSize overlay)
{
    constexpr int grow = 6;
    const int left = std::clamp(anchor.left() - grow, 0, overlay.width());
    const int top = std::clamp(anchor.top() - grow, 0, overlay.height());
    // Left plus width is the exclusive edge, unlike QRect::right(), which is one less. For an
    // anchor at x 10, 100 wide, in an 800 wide overlay, the edges are 4 and 116.
    const int right = std::clamp(anchor.left() + anchor.width() + grow, 0, overlay.width());
    const int bottom = std::clamp(anchor.top() + anchor.height() + grow, 0, overlay.height());
    // This QRect constructor takes an inclusive bottom right corner, hence the minus one: edges 4
    // and 116 become 4 to 115, a width of 112. An anchor wholly outside the overlay collapses to
    // an empty rectangle.
    return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
}

OnboardingAnchorRegistry::OnboardingAnchorRegistry(ui::RouteStack *navigator, QObject *parent)
    : QObject(parent), m_navigator(navigator)
{
}

void OnboardingAnchorRegistry::registerAnchor(const QString &id, QWidget *anchor)
{
    // Registering the same view again stays silent, which spares the host a needless measurement.
    // A different view under a known id replaces the earlier one.
    if (m_anchors.value(id) == anchor)
        return;
    m_anchors.insert(id, anchor);
    emit changed();
}

void OnboardingAnchorRegistry::unregisterAnchor(const QString &id, QWidget *anchor)
{
    const auto it = m_anchors.constFind(id);
    // The view must match as well as the id: when a replacement has registered before the old view
    // is destroyed, the late call from the old one must not remove its successor.
    if (it == m_anchors.constEnd() || it.value() != anchor)
        return;
    m_anchors.remove(id);
    emit changed();
}

QWidget *OnboardingAnchorRegistry::anchorFor(const QString &id) const { return m_anchors.value(id); }

// The result is in window coordinates, so the host shifts it by the overlay's origin before use.
std::optional<QRect> OnboardingAnchorRegistry::visibleRectOf(const QString &id) const
{
    QWidget *anchor = m_anchors.value(id);
    if (!anchor || anchor->size().isEmpty() || !anchor->isVisible())
        return std::nullopt;
    // A page under the top one hides its anchors.
    if (m_navigator) {
        const ui::Route *top = m_navigator->top();
        // An anchor that lies in none of the routes' pages passes this check.
        for (const ui::Route *route : m_navigator->routes()) {
            QWidget *page = route->page();
            if (page && (page == anchor || page->isAncestorOf(anchor)) && route != top)
                return std::nullopt;
        }
    }
    QWidget *window = anchor->window();
    const QRect full(anchor->mapTo(window, QPoint(0, 0)), anchor->size());
    QRect clipped = full;
    // Every parent clips its children to its own rectangle.
    for (QWidget *w = anchor->parentWidget(); w && w != window; w = w->parentWidget()) {
        if (!w->isVisible())
            return std::nullopt;
        clipped &= QRect(w->mapTo(window, QPoint(0, 0)), w->size());
        if (clipped.isEmpty())
            return std::nullopt;
    }
    clipped &= window->rect();
    if (clipped.isEmpty())
        return std::nullopt;
    // At least half of it shows (exactly half counts).
    const qint64 shown = qint64(clipped.width()) * clipped.height();
    // Areas are multiplied in 64 bits so that large views cannot overflow int. For a 200 by 100
    // view, 50 visible rows pass (20000 against 20000) and 49 do not.
    const qint64 whole = qint64(full.width()) * full.height();
    if (2 * shown < whole)
        return std::nullopt;
    // Only the visible part is returned, so the spotlight and bubble are placed around what the
    // user can see.
    return clipped;
}

QSet<QString> OnboardingAnchorRegistry::visibleIds() const
{
    QSet<QString> ids;
    for (auto it = m_anchors.cbegin(); it != m_anchors.cend(); ++it)
        if (visibleRectOf(it.key()))
            ids.insert(it.key());
    return ids;
}

} // namespace corvane

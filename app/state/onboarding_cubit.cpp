/*
 * Runs the guided tour as a small state machine over a fixed, ordered list of steps. Views report
 * which targets are on screen, and the first unseen step among them becomes active; advancing
 * marks it seen and chooses again. No step is chosen until load() or restart() has made the state
 * ready, nor once the tour is dismissed. Progress goes to the preferences after the state has
 * changed, so a failed write costs only what the next launch remembers.
 */
#include "app/state/onboarding_cubit.h"

#include "app/services/preferences/preference_keys.h"
#include "app/services/preferences/preference_log.h"

#include <algorithm>

namespace corvane {

namespace {

QList<OnboardingStepDef> tourSteps()
{
    using D = OnboardingStepDef::CoachMarkDirection;
    // The lambda builds the path from the bare icon name: "icon_plus" becomes
    // "assets/icons/icon_plus.svg".
    const auto icon = [](const char *name) { return QStringLiteral("assets/icons/") + QLatin1String(name) + QStringLiteral(".svg"); };
    return {
        {QStringLiteral("home.upload"), 10, icon("icon_plus"), D::right},
        {QStringLiteral("home.search"), 30, icon("icon_search"), D::below},
        {QStringLiteral("home.podcasts"), 40, icon("icon_podcast"), D::right},
        {QStringLiteral("home.people"), 50, icon("icon_users_group"), D::right},
        {QStringLiteral("home.folders"), 60, icon("icon_folder"), D::right},
        {QStringLiteral("home.editPodcast"), 70, icon("icon_edit"), D::below},
        {QStringLiteral("podcast.compositions"), 72, icon("icon_media_playlist"), D::below},
        {QStringLiteral("podcast.hostGuest"), 75, icon("icon_microphone"), D::above},
        {QStringLiteral("editor.transcript"), 80, icon("icon_text_edit"), D::right},
        {QStringLiteral("editor.topics"), 90, icon("icon_bookmark"), D::above},
        {QStringLiteral("editor.composition"), 100, icon("icon_copy"), D::below},
        {QStringLiteral("editor.tab.export"), 110, icon("icon_share"), D::below},
    };
}

} // namespace

OnboardingCubit::OnboardingCubit(PreferencesStore &store, QObject *parent)
    : Cubit(OnboardingState{}, parent), m_store(store), m_steps(tourSteps())
{
    // select() takes the first match in this list, so the sort by order is what decides which step
    // comes next.
    std::stable_sort(m_steps.begin(), m_steps.end(),
                     [](const OnboardingStepDef &a, const OnboardingStepDef &b) { return a.order < b.order; });
}

std::optional<OnboardingStepDef> OnboardingCubit::stepFor(const QString &stepId) const
{
    for (const OnboardingStepDef &step : m_steps) {
        if (step.id == stepId)
            return step;
    }
    return std::nullopt;
}

void OnboardingCubit::load()
{
    if (state().status != OnboardingStatus::initial)
        return;
    // Leaving status initial here makes a second load() return at once.
    emitState(state().copyWith(OnboardingStatus::loading));
    QStringList seen;
    bool dismissed = false;
    try {
        seen = m_store.getStringList(prefkeys::onboardingSeenSteps).value_or(QStringList{});
        dismissed = m_store.getBool(prefkeys::onboardingDismissed).value_or(false);
        // The state promises ids without repeats, which a stored list may not keep.
        seen.removeDuplicates();
    } catch (const std::exception &e) {
        logPreferenceWarning(QStringLiteral("Failed to load onboarding progress: ") + QString::fromUtf8(e.what()));
        // One of the two values may have been read before the exception; both fall back to the
        // current state, so no half-read progress is used.
        seen = state().seenStepIds;
        dismissed = state().dismissed;
    }
    if (!isClosed())
        emitState(state().copyWith(OnboardingStatus::ready, seen, dismissed));
}

std::optional<QString> OnboardingCubit::select(const QSet<QString> &visible) const
{
    const OnboardingState &s = state();
    if (s.status != OnboardingStatus::ready || s.dismissed)
        return std::nullopt;
    // A step already showing stays while its target is visible, even if an earlier unseen step has
    // come on screen.
    if (s.activeStepId && visible.contains(*s.activeStepId))
        return s.activeStepId;
    // With home.upload seen and home.people and home.search visible, home.search is chosen: its
    // order 30 comes before 50.
    for (const OnboardingStepDef &step : m_steps) {
        if (!s.seenStepIds.contains(step.id) && visible.contains(step.id))
            return step.id;
    }
    return std::nullopt;
}

void OnboardingCubit::reportVisibleSteps(const QSet<QString> &visibleStepIds)
{
    const std::optional<QString> choice = select(visibleStepIds);
    // An empty choice clears the active step, since the argument wraps it in a second optional.
    // The comparison spares listeners an unchanged state.
    if (choice != state().activeStepId)
        emitState(state().copyWith({}, {}, {}, choice));
}

void OnboardingCubit::advance(const QSet<QString> &visibleStepIds)
{
    if (!state().activeStepId)
        return;
    QStringList seen = state().seenStepIds;
    if (!seen.contains(*state().activeStepId))
        seen << *state().activeStepId;
    // The test runs over the defined steps, not the length of the stored list, so stored ids that
    // match no step cannot end the tour early. With 12 steps, the twelfth seen sets dismissed.
    const bool finished = std::all_of(m_steps.begin(), m_steps.end(),
                                      [&](const OnboardingStepDef &step) { return seen.contains(step.id); });
    // The active step is cleared before the next choice; otherwise select() would keep the step
    // just seen while its target is still visible.
    emitState(state().copyWith({}, seen, finished, std::optional<QString>{}));
    if (!finished)
        reportVisibleSteps(visibleStepIds);
    storeProgress();
}

void OnboardingCubit::skipTour()
{
    if (state().dismissed)
        return;
    emitState(state().copyWith({}, {}, true, std::optional<QString>{}));
    storeProgress();
}

void OnboardingCubit::restart()
{
    // No step is active yet; the next report of visible targets picks one.
    emitState(OnboardingState{OnboardingStatus::ready, {}, false, std::nullopt});
    storeProgress();
}

void OnboardingCubit::storeProgress()
{
    try {
        m_store.setStringList(prefkeys::onboardingSeenSteps, state().seenStepIds);
        m_store.setBool(prefkeys::onboardingDismissed, state().dismissed);
    } catch (const std::exception &e) {
        logPreferenceWarning(QStringLiteral("Failed to persist onboarding progress: ") + QString::fromUtf8(e.what()));
    }
}

} // namespace corvane

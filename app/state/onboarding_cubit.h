#pragma once

#include "app/app_export.h"
#include "app/services/preferences/preferences_store.h"
#include "app/state/cubit.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace corvane {

enum class OnboardingStatus { initial, loading, ready };

struct CORVANE_APP_EXPORT OnboardingState {
    OnboardingStatus status = OnboardingStatus::initial;
    // Ids of the steps already seen, in the order they were seen, no repeats.
    QStringList seenStepIds;
    // The tour was skipped or every step has been seen.
    bool dismissed = false;
    // The step whose coach mark is showing.
    std::optional<QString> activeStepId;

    bool isTourActive() const { return status == OnboardingStatus::ready && !dismissed; }

    // `activeStepId` given as an optional of an optional, so it can be
    // cleared: {} keeps it, std::optional<QString>{} clears it.
    OnboardingState copyWith(std::optional<OnboardingStatus> status = {}, std::optional<QStringList> seenStepIds = {},
                             std::optional<bool> dismissed = {},
                             std::optional<std::optional<QString>> activeStepId = {}) const
    {
        return {status.value_or(this->status), seenStepIds.value_or(this->seenStepIds),
                dismissed.value_or(this->dismissed), activeStepId.value_or(this->activeStepId)};
    }
    bool operator==(const OnboardingState &) const = default;
};

// One step of the guided tour.
struct OnboardingStepDef {
    // The side of its target on which the coach mark sits.
    enum class CoachMarkDirection { above, below, left, right };

    QString id;
    int order = 0;
    QString icon;
    CoachMarkDirection direction = CoachMarkDirection::below;
};

// The guided tour's logic and memory: the steps, which were seen, whether
// the tour was dismissed and which step is showing. Progress is kept in the
// preferences.
class CORVANE_APP_EXPORT OnboardingCubit : public Cubit<OnboardingState> {
    Q_OBJECT
public:
    explicit OnboardingCubit(PreferencesStore &store, QObject *parent = nullptr);

    // The step definitions in tour order.
    const QList<OnboardingStepDef> &steps() const { return m_steps; }
    std::optional<OnboardingStepDef> stepFor(const QString &stepId) const;

    // Restores progress; only from status initial.
    void load();
    // Chooses the active step for the targets now on screen.
    void reportVisibleSteps(const QSet<QString> &visibleStepIds);
    // Marks the active step seen and moves on to the next visible one.
    void advance(const QSet<QString> &visibleStepIds);
    void skipTour();
    // Starts again with nothing seen.
    void restart();

private:
    std::optional<QString> select(const QSet<QString> &visible) const;
    void storeProgress();

    PreferencesStore &m_store;
    QList<OnboardingStepDef> m_steps;
};

} // namespace corvane

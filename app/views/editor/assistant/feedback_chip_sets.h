#pragma once

// Which part of the editor a rating is about, and the tags the feedback
// dialog offers for it.

#include "app/app_export.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace corvane {

enum class FeedbackContext { assistant, mixer, vantel, effects };

// "assistant", "mixer", "vantel" and "effects" name a context; any other key none.
CORVANE_APP_EXPORT std::optional<FeedbackContext> feedbackContextForKey(const QString &key);

struct CORVANE_APP_EXPORT FeedbackChipSet {
    QString title;
    QStringList tags;
    bool operator==(const FeedbackChipSet &) const = default;
};

class CORVANE_APP_EXPORT FeedbackChipSets {
public:
    FeedbackChipSets() = delete;
    // The tag set of a context for the signal "positive" or "negative";
    // none without a context or a chosen signal.
    static std::optional<FeedbackChipSet> resolve(std::optional<FeedbackContext> context,
                                                  const std::optional<QString> &signal);
};

} // namespace corvane

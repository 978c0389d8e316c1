/*
 * Turns a rated area of the editor and a thumb into the title and tags that the feedback dialog
 * offers. A text key is first mapped to a context, and the context together with a "positive" or
 * "negative" signal then picks one of eight fixed sets of four tags. No state is kept between
 * calls, so equal input gives equal sets, and the dialog relies on that when it compares sets to
 * decide whether its chips must be rebuilt.
 */
#include "app/views/editor/assistant/feedback_chip_sets.h"

namespace corvane {

// The match is exact and case-sensitive: "Mixer" or an empty key gives none, and resolve() then
// offers no tags.
std::optional<FeedbackContext> feedbackContextForKey(const QString &key)
{
    if (key == QLatin1String("assistant"))
        return FeedbackContext::assistant;
    if (key == QLatin1String("mixer"))
        return FeedbackContext::mixer;
    if (key == QLatin1String("vantel"))
        return FeedbackContext::vantel;
    if (key == QLatin1String("effects"))
        return FeedbackContext::effects;
    return std::nullopt;
}

std::optional<FeedbackChipSet> FeedbackChipSets::resolve(std::optional<FeedbackContext> context,
                                                         const std::optional<QString> &signal)
{
    if (!context || !signal)
        return std::nullopt;
    const bool positive = *signal == QLatin1String("positive");
    // Text other than the two signals, such as "Positive", stops here, so from now on a false
    // `positive` can only mean "negative".
    if (!positive && *signal != QLatin1String("negative"))
        return std::nullopt;
    const QString savedTime = QStringLiteral("Saved me time");
    const QString easy = QStringLiteral("Easy to use");
    const QString quality = QStringLiteral("Great quality");
    const QString slow = QStringLiteral("Too slow");
    const QString confusing = QStringLiteral("Confusing");
    QStringList tags;
    // The switch has no default: a context added to the enum without a case here would get a title
    // with an empty tag list.
    switch (*context) {
    case FeedbackContext::assistant:
        tags = positive ? QStringList{QStringLiteral("Accurate edits"), savedTime, easy, quality}
                        : QStringList{QStringLiteral("Wrong edits"), QStringLiteral("Missing context"), slow, confusing};
        break;
    case FeedbackContext::mixer:
        // The order written here is also the order in which the dialog reports selected tags.
        tags = positive ? QStringList{QStringLiteral("Balanced levels"), easy, savedTime, quality}
                        : QStringList{QStringLiteral("Levels off"), QStringLiteral("Hard to control"), slow, confusing};
        break;
    case FeedbackContext::vantel:
        tags = positive ? QStringList{QStringLiteral("Clearer voice"), quality, easy, savedTime}
                        : QStringList{QStringLiteral("Sounds unnatural"), QStringLiteral("Not enough effect"), slow,
                                      confusing};
        break;
    case FeedbackContext::effects:
        tags = positive ? QStringList{QStringLiteral("Cleaner sound"), quality, easy, savedTime}
                        : QStringList{QStringLiteral("Didn't help"), QStringLiteral("Too aggressive"), slow, confusing};
        break;
    }
    return FeedbackChipSet{positive ? QStringLiteral("What did you like most?")
                                    : QStringLiteral("What didn't work for you?"),
                           tags};
}

} // namespace corvane

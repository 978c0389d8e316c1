/*
 * Turns the JSON argument map of a tool call into the std::any that an action later unpacks, or
 * into a refusal text. Each parser reads its keys through the small helpers and finishes with
 * accept or refuse; optionalText and the replace_all check throw ActionTypeError instead. Nothing
 * is kept between calls. The type put into the std::any is a contract: std::any_cast does not
 * convert, so an id stored as qint64 would not unpack as quint64.
 */
#include "app/state/recording/actions/tool_argument_parsers.h"

#include <QJsonValue>
#include <QVariant>

#include <limits>

namespace corvane::parsers {

namespace {

// The std::any stays empty on a refusal. The text is decoded as UTF-8 because one message holds a
// non-ASCII dash.
ToolArguments refuse(const char *text) { return {std::any(), QString::fromUtf8(text)}; }
// An empty std::any without a refusal is a valid result: unpackActionArgs turns it into a null
// pointer or an empty optional.
ToolArguments accept(std::any args) { return {std::move(args), std::nullopt}; }

// A key read as optional text: absent and null give none; another type throws.
std::optional<QString> optionalText(const QJsonObject &args, const char *key)
{
    const QJsonValue v = args.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    if (!v.isString())
        throw ActionTypeError(std::string(key) + " must be a string");
    return v.toString();
}

// A JSON number written as an integer that fits in 64 signed bits.
bool isInteger(const QJsonValue &v)
{
    // Qt stores whole numbers and fractions differently, and toVariant exposes which one it holds:
    // 3 gives LongLong, 3.5 gives Double and fails here.
    return v.isDouble() && v.toVariant().typeId() == QMetaType::LongLong;
}

std::optional<double> asDouble(const QJsonValue &v)
{
    // A number in quotes, such as "3", gives none, just like a missing key, so callers handle both
    // with one test.
    return v.isDouble() ? std::optional<double>(v.toDouble()) : std::nullopt;
}

} // namespace

ToolArguments noArgs(const QString &, const QJsonObject &, Deps) { return accept({}); }

// The pointer is stored even when null; the action then unpacks a null pointer.
ToolArguments depsOnly(const QString &, const QJsonObject &, Deps deps) { return accept(deps); }

ToolArguments engineCall(const QString &toolCallId, const QJsonObject &args, Deps)
{
    return accept(EngineToolArgs{toolCallId, args});
}

ToolArguments masterGain(const QString &, const QJsonObject &args, Deps)
{
    const auto gain = asDouble(args.value(QLatin1String("gain_db")));
    if (!gain)
        return refuse("gain_db must be a number (in dB).");
    return accept(*gain);
}

// The id wins over the name, and blank text counts as absent: speaker_id "  " with speaker_name "
// Host " yields speakerName "Host". The name is not even read once an id was found, so a wrongly
// typed name throws only without a usable id.
ToolArguments speakerGain(const QString &, const QJsonObject &args, Deps deps)
{
    const auto gain = asDouble(args.value(QLatin1String("gain_db")));
    if (!gain)
        return refuse("gain_db must be a number (in dB).");
    SpeakerGainArgs out;
    out.gainDb = *gain;
    out.deps = deps;
    const auto id = optionalText(args, "speaker_id");
    if (id && !id->trimmed().isEmpty()) {
        out.speakerId = id->trimmed();
        return accept(out);
    }
    const auto name = optionalText(args, "speaker_name");
    if (name && !name->trimmed().isEmpty()) {
        out.speakerName = name->trimmed();
        return accept(out);
    }
    return refuse("Provide either speaker_id (embedding id) or speaker_name (display name).");
}

ToolArguments vantel(const QString &, const QJsonObject &args, Deps)
{
    VantelArgs out;
    const QJsonValue enabled = args.value(QLatin1String("enabled"));
    // A value of another type is skipped, not refused: {"enabled": "yes", "exciter": 0.4} is
    // accepted with only the exciter set.
    if (enabled.isBool())
        out.enabled = enabled.toBool();
    out.deepFloor = asDouble(args.value(QLatin1String("deep_floor")));
    out.exciter = asDouble(args.value(QLatin1String("exciter")));
    out.clampel = asDouble(args.value(QLatin1String("clampel")));
    if (!out.enabled && !out.deepFloor && !out.exciter && !out.clampel)
        return refuse("Pass at least one of: enabled (bool), deep_floor, exciter, clampel (numeric 0..1).");
    return accept(out);
}

ToolArguments enabled(const QString &, const QJsonObject &args, Deps)
{
    const QJsonValue v = args.value(QLatin1String("enabled"));
    if (!v.isBool())
        return refuse("enabled must be true or false.");
    return accept(v.toBool());
}

ToolArguments dereverb(const QString &, const QJsonObject &args, Deps)
{
    const QJsonValue v = args.value(QLatin1String("level"));
    if (isInteger(v)) {
        const qint64 index = v.toInteger();
        // An integer outside 0 to 4 selects off and is not refused, so 7 gives off. The range test
        // must come before the cast to the enum.
        return accept(index >= 0 && index <= 4 ? DereverbLevel(index) : DereverbLevel::off);
    }
    if (v.isString()) {
        // Only the input is lowered, so the names from dereverbLevelName must be lower case to
        // match. "Strong" matches "strong"; "wide" is an extra spelling of light.
        const QString text = v.toString().toLower();
        if (text == QLatin1String("wide"))
            return accept(DereverbLevel::light);
        for (int i = 0; i <= 4; ++i)
            if (text == dereverbLevelName(DereverbLevel(i)))
                return accept(DereverbLevel(i));
    }
    return refuse("level must be one of: off, light, medium, strong, max (or 0–4).");
}

// The group id may be left out, so this parser has three results: an id, a refusal, or an empty
// std::any meaning no id.
ToolArguments optionalGroupId(const QString &, const QJsonObject &args, Deps)
{
    constexpr const char *refusal = "group_id must be a stringified integer.";
    const QJsonValue v = args.value(QLatin1String("group_id"));
    if (isInteger(v)) {
        // Engine group ids are unsigned 64-bit: a negative id names no group.
        if (v.toInteger() < 0)
            return refuse(refusal);
        return accept(quint64(v.toInteger()));
    }
    if (v.isDouble()) {
        // A number beyond the signed 64-bit range cannot be read exactly (or
        // lies outside the unsigned one); taking it as "no group id" would
        // accept every pending group.
        const double d = v.toDouble();
        if (d >= 9223372036854775808.0 || d <= -9223372036854775808.0)
            return refuse(refusal);
        return accept({});
    }
    // Empty text means no id, but blank text does not: "  " passes this test, is trimmed to
    // nothing, fails the conversion and is refused.
    if (v.isString() && !v.toString().isEmpty()) {
        const QString text = v.toString().trimmed();
        bool ok = false;
        // Text reaches ids that the integer branch cannot: 18446744073709551615 is read here,
        // while a JSON integer ends at 9223372036854775807.
        const quint64 id = text.toULongLong(&ok, 10);
        if (!ok || text.startsWith(QLatin1Char('-')))
            return refuse(refusal);
        return accept(id);
    }
    return accept({});
}

// Unlike the group id, this one is required: an absent key, null, a fraction or empty text falls
// through to the refusal at the end.
ToolArguments commitId(const QString &, const QJsonObject &args, Deps)
{
    // Commit ids are the engine's unsigned 64-bit ids.
    constexpr const char *refusal = "commit_id must be an integer.";
    const QJsonValue v = args.value(QLatin1String("commit_id"));
    if (isInteger(v)) {
        if (v.toInteger() < 0)
            return refuse(refusal);
        return accept(quint64(v.toInteger()));
    }
    if (v.isString()) {
        const QString text = v.toString().trimmed();
        bool ok = false;
        const quint64 id = text.toULongLong(&ok, 10);
        // The conversion itself takes a leading plus, so the sign tests are what refuse "+7".
        if (ok && !text.startsWith(QLatin1Char('-')) && !text.startsWith(QLatin1Char('+')))
            return accept(id);
    }
    return refuse(refusal);
}

ToolArguments requiredName(const QString &, const QJsonObject &args, Deps)
{
    const auto name = optionalText(args, "name");
    if (!name || name->trimmed().isEmpty())
        return refuse("name must be a non-empty string.");
    return accept(name->trimmed());
}

ToolArguments duplicateName(const QString &, const QJsonObject &args, Deps)
{
    // The default stands in only for an absent or null name. Empty text is a given value and
    // passes through unchanged.
    return accept(optionalText(args, "name").value_or(QStringLiteral("Short Highlight")));
}

ToolArguments renameName(const QString &, const QJsonObject &args, Deps)
{
    return accept(optionalText(args, "name").value_or(QStringLiteral("Untitled")));
}

ToolArguments wordRemoval(const QString &toolCallId, const QJsonObject &, Deps deps)
{
    // The call's arguments are ignored; the recording id comes from the deps, and is a null string
    // without them.
    return accept(WordRemovalArgs{toolCallId, deps ? deps->recordingId() : QString()});
}

ToolArguments renameSpeaker(const QString &, const QJsonObject &args, Deps deps)
{
    // Absent, null and empty all become empty text here, so one test below refuses them together.
    const QString oldName = optionalText(args, "old_speaker_name").value_or(QString());
    const QString newName = optionalText(args, "new_speaker").value_or(QString());
    if (oldName.isEmpty() || newName.isEmpty())
        return refuse("old_speaker_name and new_speaker are required");
    return accept(RenameSpeakerArgs{oldName, newName, deps});
}

ToolArguments replace(const QString &toolCallId, const QJsonObject &args, bool regenerateAudio, bool allowReplaceAll)
{
    constexpr const char *refusal = "target_text and replacement_text are required";
    // target_snippet is read only when target_text is absent or null. An empty target_text does
    // not fall back to it and is refused.
    auto target = optionalText(args, "target_text");
    if (!target)
        target = optionalText(args, "target_snippet");
    if (!target || target->isEmpty())
        return refuse(refusal);
    // Only the type is checked, so an empty replacement is accepted, while a missing or non-text
    // one is refused without throwing.
    const QJsonValue replacement = args.value(QLatin1String("replacement_text"));
    if (!replacement.isString())
        return refuse(refusal);
    bool replaceAll = false;
    // When the row does not allow it, the key is never read and the flag stays false. When
    // allowed, leaving it out means true.
    if (allowReplaceAll) {
        const QJsonValue v = args.value(QLatin1String("replace_all"));
        if (v.isUndefined() || v.isNull())
            replaceAll = true;
        else if (v.isBool())
            replaceAll = v.toBool();
        else
            throw ActionTypeError("replace_all must be a boolean");
    }
    return accept(ReplaceArgs{toolCallId, *target, replacement.toString(), replaceAll, regenerateAudio});
}

} // namespace corvane::parsers

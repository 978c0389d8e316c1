/*
 * Measures media by running command-line tools and validates timeline and subtitle text in memory,
 * handing back plain values to compare. The media functions go through toolOutput, so a tool that
 * fails gives an empty optional or an empty string instead of a number. The two readers walk their
 * input in order and stop at the first problem, returning a fresh result that carries only the
 * error. A caller therefore has to look at `error` before using the other fields.
 */
#pragma once

// Checks of exported files with tools that are not ours: ffprobe for the
// length of an audio file, ffmpeg's ebur128 filter for its loudness, and
// the structure of OpenTimelineIO and SubRip files read as text.

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <optional>

namespace corvane::road {

// Runs a tool to its end; its output (stdout then stderr), none when it failed.
inline std::optional<QString> toolOutput(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    // waitForFinished also returns false when the program could not be started, so a missing tool
    // ends here as well. A run that exceeds 120 seconds counts as failed, and the QProcess
    // destructor kills it on return.
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return std::nullopt;
    // Both streams are needed because ffmpeg writes its log, including the ebur128 summary, to
    // stderr.
    return QString::fromUtf8(p.readAllStandardOutput()) + QString::fromUtf8(p.readAllStandardError());
}

// The length of a media file in seconds, as ffprobe reads it.
inline std::optional<double> mediaSeconds(const QString &path)
{
    const auto out = toolOutput(QStringLiteral("ffprobe"),
                                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                 QStringLiteral("format=duration"), QStringLiteral("-of"),
                                 QStringLiteral("default=noprint_wrappers=1:nokey=1"), path});
    // Stays false when there is no output, so the 0 below is never returned as a length. Text that
    // is not entirely one number, such as "N/A", also gives none.
    bool ok = false;
    const double seconds = out ? out->trimmed().toDouble(&ok) : 0;
    return ok ? std::optional(seconds) : std::nullopt;
}

// The codec and sample rate of the first audio stream: "mp3 44100".
inline QString audioStreamOf(const QString &path)
{
    const auto out = toolOutput(QStringLiteral("ffprobe"),
                                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                                 QStringLiteral("a:0"), QStringLiteral("-show_entries"),
                                 QStringLiteral("stream=codec_name,sample_rate"), QStringLiteral("-of"),
                                 QStringLiteral("default=noprint_wrappers=1:nokey=1"), path});
    // ffprobe prints the two values on separate lines; simplified() joins them with one space.
    return out ? out->simplified() : QString();
}

// The integrated loudness (LUFS) of the summary ffmpeg's ebur128 filter prints.
inline std::optional<double> integratedLoudness(const QString &path)
{
    const auto out = toolOutput(QStringLiteral("ffmpeg"),
                                {QStringLiteral("-hide_banner"), QStringLiteral("-nostats"), QStringLiteral("-i"), path,
                                 QStringLiteral("-filter_complex"), QStringLiteral("ebur128"), QStringLiteral("-f"),
                                 QStringLiteral("null"), QStringLiteral("-")});
    if (!out)
        return std::nullopt;
    // The filter also logs running "I:" values while it measures. Searching from the last summary
    // heading skips those and finds the final value.
    const int summary = out->lastIndexOf(QStringLiteral("Integrated loudness:"));
    if (summary < 0)
        return std::nullopt;
    static const QRegularExpression value(QStringLiteral("I:\\s+(-?[0-9.]+) LUFS"));
    const auto match = value.match(*out, summary);
    return match.hasMatch() ? std::optional(match.captured(1).toDouble()) : std::nullopt;
}

// An OpenTimelineIO timeline: its tracks' lengths in seconds and the
// targets of its clips' media. `error` says what is wrong when invalid.
struct OtioTimeline {
    // Empty when the timeline was accepted.
    QString error;
    QMap<QString, double> trackSeconds; // by track kind: "Video", "Audio"
    QStringList mediaTargets;
    // Counts clips over all tracks; gaps add to a track's length but not to this.
    int clips = 0;
};

inline OtioTimeline otioInvalid(QString error)
{
    // Starts from an empty result, so totals gathered before the problem are dropped.
    OtioTimeline out;
    out.error = std::move(error);
    return out;
}

inline OtioTimeline readOtio(const QByteArray &json)
{
    OtioTimeline out;
    QJsonParseError parse;
    const QJsonObject root = QJsonDocument::fromJson(json, &parse).object();
    if (parse.error != QJsonParseError::NoError)
        return otioInvalid(QStringLiteral("not JSON: ") + parse.errorString());
    // The prefix ends at the dot, so any schema version passes. JSON whose root is not an object
    // arrives here as an empty object and is refused.
    if (!root.value(QStringLiteral("OTIO_SCHEMA")).toString().startsWith(QStringLiteral("Timeline.")))
        return otioInvalid(QStringLiteral("the root is not a Timeline"));
    const QJsonObject stack = root.value(QStringLiteral("tracks")).toObject();
    if (!stack.value(QStringLiteral("OTIO_SCHEMA")).toString().startsWith(QStringLiteral("Stack.")))
        return otioInvalid(QStringLiteral("the tracks are not a Stack"));
    // Turns a RationalTime into seconds: value 48 at rate 24 gives 2. A missing rate reads as 0
    // and is refused before the division.
    const auto seconds = [](const QJsonObject &time) -> std::optional<double> {
        const double rate = time.value(QStringLiteral("rate")).toDouble();
        if (!time.value(QStringLiteral("OTIO_SCHEMA")).toString().startsWith(QStringLiteral("RationalTime.")) ||
            rate <= 0)
            return std::nullopt;
        return time.value(QStringLiteral("value")).toDouble() / rate;
    };
    for (const QJsonValue &t : stack.value(QStringLiteral("children")).toArray()) {
        const QJsonObject track = t.toObject();
        if (!track.value(QStringLiteral("OTIO_SCHEMA")).toString().startsWith(QStringLiteral("Track.")))
            return otioInvalid(QStringLiteral("a child of the stack is not a Track"));
        double total = 0;
        for (const QJsonValue &c : track.value(QStringLiteral("children")).toArray()) {
            const QJsonObject item = c.toObject();
            const QString schema = item.value(QStringLiteral("OTIO_SCHEMA")).toString();
            const QJsonObject range = item.value(QStringLiteral("source_range")).toObject();
            const std::optional<double> length = seconds(range.value(QStringLiteral("duration")).toObject());
            // An item without a source_range has no duration object and fails here too, before its
            // kind is looked at.
            if (!length || *length <= 0)
                return otioInvalid(QStringLiteral("an item without a positive length: ") + schema);
            // Clips and gaps both take up time: a clip of 48/24 and a gap of 12/24 make a track of
            // 2.5 seconds.
            total += *length;
            if (schema.startsWith(QStringLiteral("Clip."))) {
                ++out.clips;
                // A clip without a target_url adds an empty string, which keeps one entry per
                // clip, in track order.
                out.mediaTargets << item.value(QStringLiteral("media_reference"))
                                        .toObject()
                                        .value(QStringLiteral("target_url"))
                                        .toString();
            } else if (!schema.startsWith(QStringLiteral("Gap."))) {
                return otioInvalid(QStringLiteral("an item that is neither a Clip nor a Gap: ") + schema);
            }
        }
        // Keyed by kind, so of several tracks of the same kind the last one's length remains.
        out.trackSeconds.insert(track.value(QStringLiteral("kind")).toString(), total);
    }
    return out;
}

// A SubRip file: its cues in order; `error` says what is wrong when invalid.
struct SrtCue {
    // Start and end are in seconds from the beginning of the file.
    double start = 0;
    double end = 0;
    QString text;
};
struct SrtFile {
    QString error;
    QList<SrtCue> cues;
};

inline SrtFile srtInvalid(QString error)
{
    SrtFile out;
    out.error = std::move(error);
    return out;
}

inline SrtFile readSrt(const QString &text)
{
    SrtFile out;
    // Anchored at both ends, so anything after the second time makes the line invalid. Groups 1 to
    // 4 hold the start, 5 to 8 the end.
    static const QRegularExpression times(
        QStringLiteral("^(\\d\\d):(\\d\\d):(\\d\\d),(\\d\\d\\d) --> (\\d\\d):(\\d\\d):(\\d\\d),(\\d\\d\\d)$"));
    // With line ends unified, one or more blank lines separate the cues.
    const QStringList blocks = QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n"))
                                   .trimmed()
                                   .split(QRegularExpression(QStringLiteral("\n\\s*\n")), Qt::SkipEmptyParts);
    for (int i = 0; i < blocks.size(); ++i) {
        const QStringList lines = blocks[i].split(QLatin1Char('\n'));
        // A cue needs its number, its time line and at least one line of text. Numbers must run
        // from 1 without holes.
        if (lines.size() < 3 || lines[0].trimmed() != QString::number(i + 1))
            return srtInvalid(QStringLiteral("cue %1 is not numbered %1 or has no text").arg(i + 1));
        const auto m = times.match(lines[1].trimmed());
        if (!m.hasMatch())
            return srtInvalid(QStringLiteral("cue %1 has no time line").arg(i + 1));
        // Adds up the four groups beginning at `first`: "00:01:02,500" gives 60 + 2 + 0.5 = 62.5.
        const auto at = [&](int first) {
            return m.captured(first).toInt() * 3600.0 + m.captured(first + 1).toInt() * 60.0 +
                   m.captured(first + 2).toInt() + m.captured(first + 3).toInt() / 1000.0;
        };
        // The text without its formatting tags (<font color=...>, <i>).
        static const QRegularExpression tags(QStringLiteral("<[^>]*>"));
        // Text lines are joined before the tags go, so a tag broken over two lines is removed too.
        SrtCue cue{at(1), at(5), lines.mid(2).join(QLatin1Char(' ')).remove(tags).simplified()};
        // A cue may start exactly when the previous one ends; 2.0 after an end of 2.0 passes, 1.9
        // does not.
        if (cue.end <= cue.start || (!out.cues.isEmpty() && cue.start < out.cues.last().end))
            return srtInvalid(QStringLiteral("cue %1 runs backwards or overlaps the one before").arg(i + 1));
        out.cues << cue;
    }
    // Blank input yields no blocks, so the loop never runs and the error is set here.
    if (out.cues.isEmpty())
        return srtInvalid(QStringLiteral("no cues"));
    return out;
}

} // namespace corvane::road

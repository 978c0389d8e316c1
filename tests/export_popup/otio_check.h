/*
 * Walks a parsed timeline from the root through its stack and tracks down to the items, adding
 * what it finds to one shared report. Structural problems are collected as text instead of
 * stopping the walk, so one run can list many; only input that does not parse to a JSON object
 * ends it early. Missing or mistyped members read as empty objects or strings, which the later
 * schema and value checks then report. The report is a member that is not cleared between runs, so
 * each document needs a fresh OtioChecker.
 */
#pragma once

// A structural check of an OpenTimelineIO document, standing in for the OTIO
// library (not installable here): schema names with their versions, rational
// times, time ranges, track kinds and media references. It returns every
// problem found and the source ranges of the video track's clips.

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <vector>

namespace corvane::testing {

// Times are in seconds, already divided by the rate, so clips with different rates can be compared
// directly.
struct OtioClip {
    double startSeconds = 0;
    double durationSeconds = 0;
    QString targetUrl;
};

struct OtioReport {
    QStringList problems;
    std::vector<OtioClip> videoClips;
    // Also receives clips from a track whose kind is neither Video nor Audio; that kind is noted
    // in problems.
    std::vector<OtioClip> audioClips;
    // Counted over all tracks together, whatever their kind.
    int gaps = 0;
};

class OtioChecker {
public:
    OtioReport check(const QByteArray &json)
    {
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
        // A valid document whose top level is an array is rejected here too, since the walk needs
        // an object.
        if (error.error != QJsonParseError::NoError || !doc.isObject()) {
            m_report.problems << QStringLiteral("not a JSON object: ") + error.errorString();
            return m_report;
        }
        const QJsonObject timeline = doc.object();
        schema(timeline, QStringLiteral("Timeline.1"), QStringLiteral("timeline"));
        if (!timeline.value(QStringLiteral("name")).isString())
            m_report.problems << QStringLiteral("timeline: no name");
        // Optional, so its absence is no problem; when present, zero is a valid start.
        if (timeline.contains(QStringLiteral("global_start_time")))
            rationalTime(timeline.value(QStringLiteral("global_start_time")), QStringLiteral("global_start_time"), true);
        const QJsonObject stack = timeline.value(QStringLiteral("tracks")).toObject();
        schema(stack, QStringLiteral("Stack.1"), QStringLiteral("tracks"));
        const QJsonArray tracks = stack.value(QStringLiteral("children")).toArray();
        if (tracks.isEmpty())
            m_report.problems << QStringLiteral("tracks: no track");
        for (const QJsonValue &t : tracks) {
            const QJsonObject track = t.toObject();
            schema(track, QStringLiteral("Track.1"), QStringLiteral("track"));
            const QString kind = track.value(QStringLiteral("kind")).toString();
            if (kind != QStringLiteral("Video") && kind != QStringLiteral("Audio"))
                m_report.problems << QStringLiteral("track: kind '%1'").arg(kind);
            for (const QJsonValue &c : track.value(QStringLiteral("children")).toArray())
                item(c.toObject(), kind);
        }
        return m_report;
    }

private:
    // The match is exact, version included: "Clip.2" fails where "Clip.1" is expected. A missing
    // schema shows up as ''.
    void schema(const QJsonObject &o, const QString &expected, const QString &where)
    {
        const QString s = o.value(QStringLiteral("OTIO_SCHEMA")).toString();
        if (s != expected)
            m_report.problems << QStringLiteral("%1: schema '%2', expected '%3'").arg(where, s, expected);
    }

    // Seconds; problems noted.
    double rationalTime(const QJsonValue &value, const QString &where, bool allowZero)
    {
        const QJsonObject t = value.toObject();
        schema(t, QStringLiteral("RationalTime.1"), where);
        // The default of -1 makes a missing or non-numeric rate or value fail the range checks
        // below.
        const double rate = t.value(QStringLiteral("rate")).toDouble(-1);
        const double v = t.value(QStringLiteral("value")).toDouble(-1);
        if (!(rate > 0))
            m_report.problems << where + QStringLiteral(": rate must be above 0");
        if (v < 0 || (!allowZero && v == 0))
            m_report.problems << where + QStringLiteral(": value %1").arg(v);
        // Value 48 at rate 24 gives 2 seconds. A bad rate gives 0, which avoids dividing by zero.
        return rate > 0 ? v / rate : 0;
    }

    void item(const QJsonObject &o, const QString &kind)
    {
        // The range is checked before the item type is known, so gaps also need a valid
        // source_range with a duration above 0.
        const QString s = o.value(QStringLiteral("OTIO_SCHEMA")).toString();
        const QJsonObject range = o.value(QStringLiteral("source_range")).toObject();
        schema(range, QStringLiteral("TimeRange.1"), s + QStringLiteral(" source_range"));
        OtioClip clip;
        clip.startSeconds = rationalTime(range.value(QStringLiteral("start_time")), s + QStringLiteral(" start"), true);
        clip.durationSeconds = rationalTime(range.value(QStringLiteral("duration")), s + QStringLiteral(" duration"), false);
        if (s == QStringLiteral("Gap.1")) {
            ++m_report.gaps;
            return;
        }
        if (s != QStringLiteral("Clip.1")) {
            m_report.problems << QStringLiteral("item: schema '%1'").arg(s);
            return;
        }
        // Problems in the reference do not drop the clip: it is still stored, keeping the lists in
        // track order with one entry per Clip.1 item.
        const QJsonObject ref = o.value(QStringLiteral("media_reference")).toObject();
        schema(ref, QStringLiteral("ExternalReference.1"), QStringLiteral("media_reference"));
        clip.targetUrl = ref.value(QStringLiteral("target_url")).toString();
        if (clip.targetUrl.isEmpty())
            m_report.problems << QStringLiteral("media_reference: no target_url");
        (kind == QStringLiteral("Video") ? m_report.videoClips : m_report.audioClips).push_back(clip);
    }

    OtioReport m_report;
};

} // namespace corvane::testing

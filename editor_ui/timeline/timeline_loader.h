#pragma once

#include "editor_ui/timeline/timeline_models.h"
#include "editor_ui/timeline/timeline_utils.h"
#include "editor_ui/transcript/speaker_contact.h"
#include "engine_abi/records.h"

#include <QCoroTask>
#include <QHash>
#include <QStringList>

#include <exception>
#include <functional>
#include <optional>

namespace corvane::ui {

class EditorEngineHandle;
struct EditorStrings;

// Speaker id -> contact; an id without a contact is absent. The loader reads
// only the display name.
using TimelineSpeakerContacts = QHash<QString, SpeakerContact>;

// The colour of a speaker, given its id (absent for unassigned speech) and
// its contact (null when it has none).
using TimelineSpeakerColorFn =
    std::function<QColor(const std::optional<QString> &speakerId, const SpeakerContact *contact)>;
// The contacts of the speaker ids that occur on the timeline.
using TimelineContactsLoader = std::function<QCoro::Task<TimelineSpeakerContacts>(QStringList speakerIds)>;

// Every non-null speaker id of every span, imported segments included, once
// each, sorted.
QStringList timelineSpeakerIds(const std::vector<engine::ApiTimelineSegment> &segments);

// The speaker lane: spans of segments that are not imported, labelled from
// the contacts (the first span of a speaker decides), sorted by lane, start
// and end, and merged in one pass where the same speaker resumes within
// 1.0 s (two unassigned spans count as the same speaker).
std::vector<VideoTimelineSpeakerSegment> buildTimelineSpeakerSegments(
    const std::vector<engine::ApiTimelineSegment> &segments, const TimelineSpeakerContacts &contacts,
    const TimelineSpeakerColorFn &colorForSpeaker, const QString &unknownSpeakerLabel);

// The music lane: every music range, imported segments included, sorted and
// merged where a range starts less than 2.0 s after the previous one ends.
std::vector<VideoTimelineMusicSegment> buildTimelineMusicSegments(
    const std::vector<engine::ApiTimelineSegment> &segments);

std::vector<VideoTimelineSeparatedMusicClip> toTimelineSeparatedClips(
    const std::vector<engine::ApiSeparatedMusicClip> &clips);
std::vector<VideoTimelineBackgroundMusicClip> toTimelineBackgroundClips(
    const std::vector<engine::ApiBackgroundClip> &clips);
std::vector<VideoTimelineBackgroundNoiseClip> toTimelineNoiseClips(
    const std::vector<engine::ApiBackgroundNoiseClip> &clips);

// Loads the timeline's lanes through the engine handle: four engine calls
// and one contacts call. A failure of the player timeline, the contacts or
// the separated clips ends the load with that error; a failing background
// music or noise list only leaves that list empty.
template<typename Handle>
QCoro::Task<TimelineLoadResult> loadTimelineData(Handle &handle, TimelineSpeakerColorFn colorForSpeaker,
                                                 TimelineContactsLoader loadContacts, QString unknownSpeakerLabel)
{
    const std::vector<engine::ApiTimelineSegment> segments = co_await handle.getPlayerTimeline();
    const TimelineSpeakerContacts contacts = co_await loadContacts(timelineSpeakerIds(segments));
    TimelineLoadResult result;
    result.speakerSegments = makeTimelineList(
        buildTimelineSpeakerSegments(segments, contacts, colorForSpeaker, unknownSpeakerLabel));
    result.musicSegments = makeTimelineList(buildTimelineMusicSegments(segments));
    result.separatedMusicClips = makeTimelineList(toTimelineSeparatedClips(co_await handle.getMusicClips()));

    std::vector<engine::ApiBackgroundClip> background;
    try {
        background = co_await handle.getBackgroundMusicClips();
    } catch (const std::exception &) {
        background.clear(); // the lane stays empty; the load goes on
    }
    result.backgroundMusicClips = makeTimelineList(toTimelineBackgroundClips(background));

    std::vector<engine::ApiBackgroundNoiseClip> noise;
    try {
        noise = co_await handle.getBackgroundNoiseClips();
    } catch (const std::exception &) {
        noise.clear();
    }
    result.backgroundNoiseClips = makeTimelineList(toTimelineNoiseClips(noise));
    co_return result;
}

// The same over the editor's engine handle; the unknown-speaker label comes
// from the editor's texts.
QCoro::Task<TimelineLoadResult> loadTimelineData(EditorEngineHandle &handle, TimelineSpeakerColorFn colorForSpeaker,
                                                 TimelineContactsLoader loadContacts, const EditorStrings &strings);

// The whole-mix waveform resolver over the engine handle: the engine's
// buckets, field by field, in its order and count. Errors reach the caller.
TimelineWaveformResolver createWaveformResolver(std::shared_ptr<EditorEngineHandle> handle);

} // namespace corvane::ui

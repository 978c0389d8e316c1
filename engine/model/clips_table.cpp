/*
 * Keeps the music, noise and background clips of a project with their gains, and turns them into
 * timeline spans, mix layers, waveforms and JSON. Music and noise clips are stored as ranges of
 * the primary recording and mapped through the model's timeline pieces at each query, so they
 * follow the edits; background clips carry their own audio and timeline position. One mutex guards
 * the lists, the id counter and the cache of opened sources. The model is asked for its pieces
 * before that mutex is taken, and the private lookups expect the caller to hold it already.
 */
#include "engine/model/clips_table.h"

#include "engine/model/editor_model.h"
#include "engine/model/json.h"
#include "engine/model/source.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace corvane::engine::model {

namespace {

// A stretch of the timeline in seconds, with the lowest and highest state index that play it, both
// inclusive.
struct Span {
    double start = 0, end = 0;
    uint64_t first = 0, last = 0;
};

// Where the current state plays [a, b) of the primary source.
std::optional<Span> mapSpan(const std::vector<EditorModel::TimelinePiece> &pieces, const std::string &primary,
                            double a, double b)
{
    // Stays empty when no kept piece of the primary source overlaps the range, which is how
    // callers learn that the audio was cut out.
    std::optional<Span> out;
    for (const auto &p : pieces) {
        if (p.pendingDelete || p.audioFileId != primary)
            continue;
        // Clips the range to this piece. For a piece with source start 10, duration 5 and timeline
        // start 2, the range 12 to 20 gives lo 12 and hi 15, and so timeline 4 to 7.
        const double lo = std::max(a, p.sourceStart), hi = std::min(b, p.sourceStart + p.duration);
        if (hi <= lo)
            continue;
        const double ts = p.timelineStart + (lo - p.sourceStart), te = p.timelineStart + (hi - p.sourceStart);
        if (!out)
            out = Span{ts, te, p.stateIndex, p.stateIndex};
        // Several pieces widen one span instead of giving several, so the result also covers
        // whatever plays between the first and the last match.
        out->start = std::min(out->start, ts);
        out->end = std::max(out->end, te);
        out->first = std::min(out->first, p.stateIndex);
        out->last = std::max(out->last, p.stateIndex);
    }
    return out;
}

void checkGain(double gainDb)
{
    // NaN passes both range comparisons, so it has to be refused by isfinite.
    if (!std::isfinite(gainDb) || gainDb < -96 || gainDb > 24)
        throw ModelError("Gain must lie between -96 and 24 dB");
}

void checkTime(double t, const char *what)
{
    if (!std::isfinite(t) || t < 0)
        throw ModelError(std::string(what) + " must be a finite number of seconds, not negative");
}

} // namespace

// A live value is kept beside the lasting one and leaves it untouched; setting a lasting value
// drops the live one. Both go through the same range check before anything changes.
void ClipTable::Gain::set(double gainDb, bool isLive)
{
    checkGain(gainDb);
    if (isLive) {
        live = float(gainDb);
    } else {
        lasting = float(gainDb);
        live.reset();
    }
}

ModelError ClipTable::notFound(const std::string &clipId) { return ModelError("Clip '" + clipId + "' not found"); }

// Searches music first, then noise, and throws instead of returning null. The pointer goes into a
// vector, so it holds only while the caller keeps m_mutex and adds or removes no clip.
ClipTable::Separated *ClipTable::separated(const std::string &clipId)
{
    for (auto *list : {&m_music, &m_noise})
        for (auto &c : *list)
            if (c.clipId == clipId)
                return &c;
    throw notFound(clipId);
}

// Same contract as separated(): the caller holds m_mutex, an unknown id throws, and the pointer
// ends with the next change of the list.
ClipTable::Background *ClipTable::background(const std::string &clipId)
{
    for (auto &c : m_background)
        if (c.clipId == clipId)
            return &c;
    throw notFound(clipId);
}

// Adds a clip for each music region that plays within the states first to last, unless the table
// has it already. The return value counts the known ones too, while added counts only new clips:
// with three regions in range and one known, it returns 3 and sets added to 2.
uint32_t ClipTable::authorMusic(const EditorModel &model, const DetectorResults &found, uint64_t first, uint64_t last,
                                uint32_t *added)
{
    const auto pieces = model.timelinePieces();
    const std::string primary = model.primaryAudioId();
    std::lock_guard lock(m_mutex);
    uint32_t count = 0;
    uint32_t fresh = 0;
    for (const auto &region : found.music) {
        const auto span = mapSpan(pieces, primary, region.start, region.end);
        if (!span || span->last < first || span->first > last)
            continue;
        ++count;
        // Compares source times with a tolerance of a microsecond, so running this again keeps the
        // existing clip with its id and gain instead of stacking a second one on the same audio.
        const bool known = std::any_of(m_music.begin(), m_music.end(), [&](const Separated &c) {
            return std::fabs(c.sourceStart - region.start) < 1e-6 && std::fabs(c.sourceEnd - region.end) < 1e-6;
        });
        if (!known) {
            m_music.push_back(Separated{"mus_" + std::to_string(m_nextId++), region.start, region.end, {}});
            ++fresh;
        }
    }
    if (added)
        *added = fresh;
    return count;
}

// Replaces the noise clips with a single one that spans the primary audio played by the states
// first to last. Every return of 0 happens before the list is touched, so the old clip survives
// when there is no noise or nothing in range.
uint32_t ClipTable::authorNoise(const EditorModel &model, const DetectorResults &found, uint64_t first, uint64_t last)
{
    if (!found.noise || !found.noise->hasNoise)
        return 0;
    const auto pieces = model.timelinePieces();
    if (pieces.empty())
        return 0;
    // Needs the empty check above, since size() - 1 would wrap around on an empty list. A last
    // beyond the end simply means up to the final piece.
    last = std::min<uint64_t>(last, pieces.size() - 1);
    if (first > last)
        return 0;
    // Starting values that any real piece replaces. If none in the range belongs to the primary
    // source, b stays below a and the check after the loop returns 0.
    double a = 1e300, b = -1;
    for (uint64_t i = first; i <= last; ++i)
        if (pieces[i].audioFileId == model.primaryAudioId()) {
            a = std::min(a, pieces[i].sourceStart);
            b = std::max(b, pieces[i].sourceStart + pieces[i].duration);
        }
    if (b <= a)
        return 0;
    std::lock_guard lock(m_mutex);
    m_noise.clear();
    // The new clip gets a new id and a default gain, so ids and clip gains from an earlier noise
    // clip do not carry over.
    m_noise.push_back(Separated{"bgn_" + std::to_string(m_nextId++), a, b, {}});
    return 1;
}

std::vector<SeparatedClip> ClipTable::musicClips(const EditorModel &model, std::optional<uint64_t> commitId) const
{
    {
        // No clips: no need to lay out the timeline.
        std::lock_guard lock(m_mutex);
        if (m_music.empty())
            return {};
    }
    // The first lock is released by now and the list may change before the next one, so the loop
    // below reads m_music afresh.
    const auto pieces = model.timelinePieces(commitId);
    const std::string primary = model.primaryAudioId();
    std::lock_guard lock(m_mutex);
    std::vector<SeparatedClip> out;
    for (const auto &c : m_music) {
        const auto span = mapSpan(pieces, primary, c.sourceStart, c.sourceEnd);
        SeparatedClip s{c.clipId, 0, 0, c.gain.heard(), 0, 0};
        if (span) {
            s.start = span->start;
            s.end = span->end;
            s.startStateIndex = span->first;
            s.endStateIndex = span->last;
        }
        out.push_back(s); // a clip whose audio was cut out keeps end == start
    }
    return out;
}

// Works like musicClips, but for the active composition only. A clip whose audio no longer plays
// is still listed, with 0 for start and end.
std::vector<NoiseClip> ClipTable::noiseClips(const EditorModel &model) const
{
    {
        std::lock_guard lock(m_mutex);
        if (m_noise.empty())
            return {};
    }
    const auto pieces = model.timelinePieces();
    const std::string primary = model.primaryAudioId();
    std::lock_guard lock(m_mutex);
    std::vector<NoiseClip> out;
    for (const auto &c : m_noise) {
        const auto span = mapSpan(pieces, primary, c.sourceStart, c.sourceEnd);
        out.push_back(NoiseClip{c.clipId, span ? span->start : 0, span ? span->end : 0});
    }
    return out;
}

// The end is derived, not stored: a clip at 30 s that uses source 5 to 25 ends at 50.
std::vector<BackgroundClip> ClipTable::backgroundClips() const
{
    std::lock_guard lock(m_mutex);
    std::vector<BackgroundClip> out;
    for (const auto &c : m_background)
        out.push_back(BackgroundClip{c.clipId, c.label, c.timelineStart, c.timelineStart + (c.sourceOut - c.sourceIn),
                                     c.sourceIn, c.sourceOut, c.gain.heard()});
    return out;
}

std::vector<ClipLayer> ClipTable::backgroundLayers() const
{
    std::lock_guard lock(m_mutex);
    std::vector<ClipLayer> out;
    for (const auto &c : m_background)
        out.push_back(ClipLayer{c.path, c.sourceIn, c.sourceOut, c.timelineStart, c.gain.heard()});
    return out;
}

// Holds no lock of its own because musicClips takes m_mutex. Clips that were cut out (end equals
// start) or have 0 dB gain would change nothing and are left out.
std::vector<std::tuple<double, double, float>> ClipTable::musicGainSpans(const EditorModel &model,
                                                                       std::optional<uint64_t> commitId) const
{
    std::vector<std::tuple<double, double, float>> out;
    for (const auto &c : musicClips(model, commitId))
        if (c.end > c.start && c.gainDb != 0.f)
            out.emplace_back(c.start, c.end, c.gainDb);
    return out;
}

// Unlike music, noise gain applies only in the pauses: each silence piece that overlaps a clip
// gives its own span, so speech between the pauses keeps its level.
std::vector<std::tuple<double, double, float>> ClipTable::noiseGainSpans(const EditorModel &model,
                                                                       std::optional<uint64_t> commitId) const
{
    const auto pieces = model.timelinePieces(commitId);
    const std::string primary = model.primaryAudioId();
    std::lock_guard lock(m_mutex);
    std::vector<std::tuple<double, double, float>> out;
    for (const auto &c : m_noise) {
        // Clip and global gain add up in dB, so -6 and -4 give -10, while +6 and -6 cancel out and
        // the clip is skipped.
        const float gain = c.gain.heard() + m_noiseGlobal.heard();
        if (gain == 0.f)
            continue;
        for (const auto &p : pieces) {
            if (!p.isSilence || p.pendingDelete || p.audioFileId != primary)
                continue;
            const double lo = std::max(c.sourceStart, p.sourceStart), hi = std::min(c.sourceEnd, p.sourceStart + p.duration);
            if (hi > lo)
                out.emplace_back(p.timelineStart + (lo - p.sourceStart), p.timelineStart + (hi - p.sourceStart), gain);
        }
    }
    return out;
}

double ClipTable::clipGainDb(const std::string &clipId) const
{
    std::lock_guard lock(m_mutex);
    // The cast only lets a const method share the lookup that throws; nothing is changed through
    // it.
    return const_cast<ClipTable *>(this)->separated(clipId)->gain.heard();
}

void ClipTable::setClipGainDb(const std::string &clipId, double gainDb, bool live)
{
    std::lock_guard lock(m_mutex);
    separated(clipId)->gain.set(gainDb, live);
}

void ClipTable::setAllMusicGainDb(double gainDb, bool live)
{
    // Checked here as well as in Gain::set, so a bad value is refused even when there are no music
    // clips to set.
    checkGain(gainDb);
    std::lock_guard lock(m_mutex);
    for (auto &c : m_music)
        c.gain.set(gainDb, live);
}

void ClipTable::removeClip(const std::string &clipId)
{
    std::lock_guard lock(m_mutex);
    // Called only for its exception: erase_if would pass over an unknown id in silence.
    separated(clipId);
    for (auto *list : {&m_music, &m_noise})
        std::erase_if(*list, [&](const Separated &c) { return c.clipId == clipId; });
}

double ClipTable::noiseGlobalDb() const
{
    std::lock_guard lock(m_mutex);
    return m_noiseGlobal.heard();
}

void ClipTable::setNoiseGlobalDb(double gainDb, bool live)
{
    std::lock_guard lock(m_mutex);
    m_noiseGlobal.set(gainDb, live);
}

std::string ClipTable::importBackground(const std::string &wavPath, const std::string &audioFileId,
                                        double timelineStart, const std::optional<std::string> &label)
{
    checkTime(timelineStart, "The clip start");
    // Opened before the lock and before any change, so a file that fails to open leaves the table
    // as it was and other callers are not held up by the disk.
    auto source = AudioSource::open(wavPath);
    std::lock_guard lock(m_mutex);
    m_sources[wavPath] = source;
    Background c;
    c.clipId = "bgm_" + std::to_string(m_nextId++);
    c.label = label && !label->empty() ? *label : "Background music";
    c.audioFileId = audioFileId;
    c.path = wavPath;
    c.sourceLength = source->duration();
    c.sourceOut = c.sourceLength;
    c.timelineStart = timelineStart;
    m_background.push_back(c);
    return c.clipId;
}

std::string ClipTable::duplicateBackground(const std::string &clipId)
{
    std::lock_guard lock(m_mutex);
    // Copied by value, since the push_back below may move the vector's storage and leave a pointer
    // into it dangling.
    Background copy = *background(clipId);
    copy.clipId = "bgm_" + std::to_string(m_nextId++);
    copy.timelineStart += copy.sourceOut - copy.sourceIn; // right after the original
    // The copy starts from the lasting gain; a live value stays with the original.
    copy.gain.live.reset();
    m_background.push_back(copy);
    return copy.clipId;
}

double ClipTable::backgroundGainDb(const std::string &clipId) const
{
    std::lock_guard lock(m_mutex);
    return const_cast<ClipTable *>(this)->background(clipId)->gain.heard();
}

void ClipTable::setBackgroundGainDb(const std::string &clipId, double gainDb, bool live)
{
    std::lock_guard lock(m_mutex);
    background(clipId)->gain.set(gainDb, live);
}

// All checks come before the first assignment, so a refused trim leaves the clip unchanged. The in
// and out points are seconds in the clip's audio, not on the timeline.
void ClipTable::setBackgroundTrim(const std::string &clipId, double in, double out, double timelineStart)
{
    checkTime(in, "The source in point");
    checkTime(out, "The source out point");
    checkTime(timelineStart, "The clip start");
    std::lock_guard lock(m_mutex);
    Background *c = background(clipId);
    // The microsecond of slack accepts rounding in the caller's numbers, and the min below takes
    // it back: for 12.5 s of audio, an out point of 12.5000005 is stored as 12.5.
    if (out <= in || out > c->sourceLength + 1e-6)
        throw ModelError("The trim must keep a part of the clip's " + std::to_string(c->sourceLength) + " s of audio");
    c->sourceIn = in;
    c->sourceOut = std::min(out, c->sourceLength);
    c->timelineStart = timelineStart;
}

void ClipTable::repositionBackground(const std::string &clipId, double timelineStart)
{
    checkTime(timelineStart, "The clip start");
    std::lock_guard lock(m_mutex);
    background(clipId)->timelineStart = timelineStart;
}

void ClipTable::removeBackground(const std::string &clipId)
{
    std::lock_guard lock(m_mutex);
    // Throws on an unknown id, as in removeClip.
    background(clipId);
    std::erase_if(m_background, [&](const Background &c) { return c.clipId == clipId; });
}

// Fills the cache on first use, even from const methods, so the caller must hold m_mutex.
std::shared_ptr<AudioSource> ClipTable::sourceOf(const std::string &path) const
{
    auto &s = m_sources[path];
    // Also true for the null entry left behind when an earlier open threw, so the next call tries
    // the file again.
    if (!s)
        s = AudioSource::open(path);
    return s;
}

// Splits source seconds a to b into equal buckets and gives each its low and high peak, scaled by
// the gain and placed from timelineStart on. Callers hold m_mutex because of sourceOf. Zero
// buckets return an empty list without opening the file.
std::vector<ApiWaveformBucket> ClipTable::waveform(const std::string &path, double a, double b, double timelineStart,
                                                   float gainDb, uint32_t buckets) const
{
    if (buckets > 1'000'000)
        throw ModelError("Too many waveform buckets: " + std::to_string(buckets));
    std::vector<ApiWaveformBucket> out;
    if (buckets == 0)
        return out;
    auto source = sourceOf(path);
    const double width = (b - a) / buckets, rate = source->sampleRate();
    // Turns dB into an amplitude factor: -20 dB gives 0.1.
    const float g = std::pow(10.f, gainDb / 20.f);
    for (uint32_t i = 0; i < buckets; ++i) {
        const double s = a + width * i;
        // The start is rounded down and the end up, so no sample falls between two buckets, though
        // neighbours may share one. With 2 s in 4 buckets at 48000 Hz, bucket 1 reads samples
        // 24000 to 48000. An empty range gives flat buckets.
        auto [lo, hi] = width > 0 ? source->peak(int64_t(s * rate), int64_t(std::ceil((s + width) * rate)))
                                  : std::pair<float, float>{0.f, 0.f};
        out.push_back(ApiWaveformBucket{timelineStart + width * i, double(lo * g), double(hi * g)});
    }
    return out;
}

std::vector<ApiWaveformBucket> ClipTable::backgroundWaveform(const std::string &clipId, uint32_t buckets) const
{
    std::lock_guard lock(m_mutex);
    // Takes m_mutex once for both the lookup and the drawing, as waveform needs it held.
    const Background c = *const_cast<ClipTable *>(this)->background(clipId);
    return waveform(c.path, c.sourceIn, c.sourceOut, c.timelineStart, c.gain.heard(), buckets);
}

std::vector<ApiWaveformBucket> ClipTable::separatedWaveform(const EditorModel &model, const std::string &clipId,
                                                            uint32_t buckets) const
{
    return layerWaveform(model, clipId, buckets, false);
}

std::vector<ApiWaveformBucket> ClipTable::noiseWaveform(const EditorModel &model, const std::string &clipId,
                                                        uint32_t buckets) const
{
    return layerWaveform(model, clipId, buckets, true);
}

// Draws a music or noise clip from the primary recording at its current gain. The timeline start
// comes from the clip lists, which lock by themselves, so they must be read before m_mutex is
// taken here.
std::vector<ApiWaveformBucket> ClipTable::layerWaveform(const EditorModel &model, const std::string &clipId,
                                                        uint32_t buckets, bool noise) const
{
    const std::string path = model.primaryAudioPath();
    double timelineStart = 0;
    if (noise) {
        for (const auto &m : noiseClips(model))
            timelineStart = m.clipId == clipId ? m.start : timelineStart;
    } else {
        for (const auto &m : musicClips(model))
            timelineStart = m.clipId == clipId ? m.start : timelineStart;
    }
    std::lock_guard lock(m_mutex);
    // An unknown id passes the loops above with a start of 0 and is refused here.
    const Separated c = *const_cast<ClipTable *>(this)->separated(clipId);
    const float gain = c.gain.heard() + (noise ? m_noiseGlobal.heard() : 0.f);
    return waveform(path, c.sourceStart, c.sourceEnd, timelineStart, gain, buckets);
}

std::string ClipTable::toJson() const
{
    std::lock_guard lock(m_mutex);
    Json doc = Json::object();
    auto separatedList = [](const std::vector<Separated> &list) {
        Json a = Json::array();
        for (const auto &c : list) {
            Json e = Json::object();
            e.set("id", c.clipId);
            e.set("source_start", c.sourceStart);
            e.set("source_end", c.sourceEnd);
            // Only the lasting gain is saved, here and for the background clips and the global
            // noise gain; a live value does not survive a reload.
            e.set("gain_db", double(c.gain.lasting));
            a.push(std::move(e));
        }
        return a;
    };
    doc.set("music", separatedList(m_music));
    doc.set("noise", separatedList(m_noise));
    Json bg = Json::array();
    for (const auto &c : m_background) {
        Json e = Json::object();
        e.set("id", c.clipId);
        e.set("label", c.label);
        e.set("audio_file_id", c.audioFileId);
        e.set("path", c.path);
        e.set("source_in", c.sourceIn);
        e.set("source_out", c.sourceOut);
        e.set("timeline_start", c.timelineStart);
        e.set("gain_db", double(c.gain.lasting));
        bg.push(std::move(e));
    }
    doc.set("background", std::move(bg));
    doc.set("noise_global_db", double(m_noiseGlobal.lasting));
    // Saved so that clips added after a reload do not reuse the ids of stored ones.
    doc.set("next_id", m_nextId);
    return doc.dump();
}

void ClipTable::fromJson(const std::string &json, const std::string &projectDir)
{
    const Json doc = Json::parse(json);
    // The lists are built in locals and moved in under the lock at the end, so an exception while
    // reading them leaves the current table in place.
    std::vector<Separated> music, noise;
    for (auto [list, key] : {std::pair{&music, "music"}, std::pair{&noise, "noise"}})
        for (const Json &e : doc[key].items())
            list->push_back(Separated{e["id"].asString(), e["source_start"].asNumber(), e["source_end"].asNumber(),
                                      Gain{float(e["gain_db"].asNumber()), {}}});
    std::vector<Background> background;
    for (const Json &e : doc["background"].items()) {
        Background c;
        c.clipId = e["id"].asString();
        c.label = e["label"].asString();
        c.audioFileId = e["audio_file_id"].asString();
        c.path = e["path"].asString();
        c.sourceIn = e["source_in"].asNumber();
        c.sourceOut = e["source_out"].asNumber();
        c.timelineStart = e["timeline_start"].asNumber();
        c.gain.lasting = float(e["gain_db"].asNumber());
        std::error_code ec;
        // When the saved path does not exist here, the clip is pointed at the file named after its
        // audio id in the project folder: id "a1" becomes a1.wav. An id with a slash is no plain
        // file name, so the saved path stays.
        if (!projectDir.empty() && !std::filesystem::exists(c.path, ec) && !c.audioFileId.empty() &&
            c.audioFileId.find('/') == std::string::npos)
            c.path = (std::filesystem::path(projectDir) / (c.audioFileId + ".wav")).string();
        try {
            c.sourceLength = AudioSource::open(c.path)->duration();
        } catch (const ModelError &) {
            // The clip is kept rather than dropped. Its out point stands in for the unknown
            // length, so later trims can go no further than that.
            c.sourceLength = c.sourceOut; // its audio is not on this device yet
        }
        background.push_back(c);
    }
    std::lock_guard lock(m_mutex);
    m_music = std::move(music);
    m_noise = std::move(noise);
    m_background = std::move(background);
    m_noiseGlobal = Gain{float(doc["noise_global_db"].asNumber()), {}};
    // Ids count from 1, so a saved 0 is raised to 1.
    m_nextId = std::max<uint64_t>(1, uint64_t(doc["next_id"].asNumber(1)));
}

// Also restarts the ids and lets go of the opened sources, so ids handed out before must not be
// used afterwards: they may come to name other clips.
void ClipTable::reset()
{
    std::lock_guard lock(m_mutex);
    m_music.clear();
    m_noise.clear();
    m_background.clear();
    m_noiseGlobal = {};
    m_nextId = 1;
    m_sources.clear();
}

} // namespace corvane::engine::model

/*
 * Turns a render plan into two kinds of text file: an OpenTimelineIO cut list and SRT subtitles.
 * writeCutList fuses the plan's pieces into spans, converts these to whole frames and nests clips
 * and gaps into tracks, a stack and a timeline with the small JSON builders. writeSubtitles walks
 * the same pieces and groups words into numbered cues. Both check their arguments first, build the
 * whole text in memory and hand it to writeTextFile as the last step, so a refused export leaves
 * an existing file as it was.
 */
#include "engine/model/export_files.h"

#include "engine/model/errors.h"
#include "engine/model/json.h"
#include "engine/model/store.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace corvane::engine::model {

namespace {

// Writes to a uniquely named temporary file beside the target and then renames it, so the target
// path never shows half-written text.
void writeTextFile(const std::string &path, const std::string &text)
{
    const fs::path parent = fs::path(path).parent_path();
    std::error_code ec;
    // An empty parent means a bare file name, which goes into the current directory and is
    // allowed.
    if (path.empty() || (!parent.empty() && !fs::is_directory(parent, ec)))
        throw ModelError("Cannot write " + path + ": its folder does not exist");
    const std::string temp = path + ".part-" + newUuid();
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << text;
        out.flush();
        if (!out) {
            fs::remove(temp, ec);
            throw ModelError("Failed to write " + path);
        }
    }
    fs::rename(temp, path, ec);
    if (ec) {
        fs::remove(temp, ec);
        throw ModelError("Failed to move " + temp + " to " + path + ": " + ec.message());
    }
}

// Works on bytes, so a character of several UTF-8 bytes becomes several escapes: a space gives
// %20, "é" gives %C3%A9. The unsigned type keeps the shift and the isalnum call valid for bytes
// above 127.
std::string percentEncode(const std::string &s, bool keepSlash)
{
    static const char *hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || (keepSlash && c == '/'))
            out += char(c);
        else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

Json rationalTime(int64_t frames, double fps)
{
    Json t = Json::object();
    t.set("OTIO_SCHEMA", "RationalTime.1");
    t.set("rate", fps);
    t.set("value", double(frames));
    return t;
}

// Both values count frames: start 48 and duration 24 at 24 fps cover the second from 2 s to 3 s.
Json timeRange(int64_t start, int64_t duration, double fps)
{
    Json r = Json::object();
    r.set("OTIO_SCHEMA", "TimeRange.1");
    r.set("duration", rationalTime(duration, fps));
    r.set("start_time", rationalTime(start, fps));
    return r;
}

// Holds the fields that clips, gaps, tracks and the stack have in common; the callers add their
// own to the returned object.
Json item(const char *schema, const std::string &name)
{
    Json o = Json::object();
    o.set("OTIO_SCHEMA", schema);
    o.set("metadata", Json::object());
    o.set("name", name);
    o.set("effects", Json::array());
    o.set("markers", Json::array());
    o.set("enabled", true);
    return o;
}

// `start` counts frames within the media file, not on the timeline; a clip's timeline position
// follows from the lengths of the items before it in the track.
Json clip(const std::string &name, const std::string &url, int64_t start, int64_t duration, double fps)
{
    Json c = item("Clip.1", name);
    Json ref = Json::object();
    ref.set("OTIO_SCHEMA", "ExternalReference.1");
    ref.set("metadata", Json::object());
    ref.set("name", name);
    ref.set("available_range", nullptr);
    ref.set("available_image_bounds", nullptr);
    ref.set("target_url", url);
    c.set("media_reference", std::move(ref));
    c.set("source_range", timeRange(start, duration, fps));
    return c;
}

Json gap(int64_t duration, double fps)
{
    Json g = item("Gap.1", "");
    g.set("source_range", timeRange(0, duration, fps));
    return g;
}

Json track(const char *name, const char *kind, Json children)
{
    Json t = item("Track.1", name);
    t.set("source_range", nullptr);
    t.set("children", std::move(children));
    t.set("kind", kind);
    return t;
}

// Rounds to whole milliseconds before splitting, so that a carry reaches the higher fields:
// 59.9996 s becomes 60000 ms and prints as 00:01:00,000. Negative times print as zero.
std::string srtTime(double seconds)
{
    const int64_t ms = std::llround(std::max(0.0, seconds) * 1000.0);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld,%03lld", static_cast<long long>(ms / 3600000),
                  static_cast<long long>(ms / 60000 % 60), static_cast<long long>(ms / 1000 % 60),
                  static_cast<long long>(ms % 1000));
    return buf;
}

// The colour is put into the font tag unescaped, so nothing but # and six hex digits may pass.
bool isColour(const std::string &c)
{
    if (c.size() != 7 || c[0] != '#')
        return false;
    for (size_t i = 1; i < 7; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(c[i])))
            return false;
    return true;
}

} // namespace

std::string fileUrl(const std::string &path)
{
    return "file://" + percentEncode(fs::absolute(path).lexically_normal().string(), true);
}

CutListOutcome writeCutList(const RenderPlan &plan, double fps, const std::string &videoPath,
                            const std::string &audioFileName, const std::string &otioPath)
{
    if (!std::isfinite(fps) || fps <= 0 || fps > 1000)
        throw ModelError("The frame rate must lie above 0 and at most 1000 frames per second");
    if (videoPath.empty())
        throw ModelError("A cut list needs the path of the original video");
    if (plan.duration <= 0)
        throw ModelError("Nothing to export: the composition is empty");
    auto frame = [&](double seconds) { return int64_t(std::llround(seconds * fps)); };

    // Runs of the recording's own audio that play straight on become clips;
    // everything else (generated speech, imported audio, inserted pauses) a gap.
    struct Span {
        bool kept;
        double timelineStart, timelineEnd, sourceStart;
        double sourceEnd;
    };
    std::vector<Span> spans;
    for (const RenderPiece &p : plan.pieces) {
        const bool kept = p.fromPrimary;
        if (!spans.empty()) {
            Span &last = spans.back();
            const bool contiguous = std::fabs(last.timelineEnd - p.timelineStart) < 1e-6;
            // Kept audio must also run on in the source. Pieces at 0-2 s and 2-3 s fuse into one
            // clip, while 0-2 s followed by 5-6 s stays two, because something was cut between
            // them. Gaps need only touch on the timeline.
            if (contiguous && last.kept == kept && (!kept || std::fabs(last.sourceEnd - p.sourceStart) < 1e-6)) {
                last.timelineEnd = p.timelineEnd;
                last.sourceEnd = p.sourceEnd;
                continue;
            }
        }
        spans.push_back({kept, p.timelineStart, p.timelineEnd, p.sourceStart, p.sourceEnd});
    }

    CutListOutcome out;
    out.path = otioPath;
    out.durationSeconds = plan.duration;
    const std::string videoUrl = fileUrl(videoPath);
    const std::string videoName = fs::path(videoPath).filename().string();
    Json video = Json::array();
    for (const Span &s : spans) {
        // Subtracts rounded ends instead of rounding each duration, so that errors do not add up.
        // Three adjoining spans of 0.5 s at 25 fps get 13, 12 and 13 frames, 38 in total like the
        // rounded end at 1.5 s; rounding each would give 39.
        const int64_t length = frame(s.timelineEnd) - frame(s.timelineStart);
        // A span shorter than the frame grid can round to nothing; it is left out and not counted.
        if (length <= 0)
            continue;
        if (s.kept) {
            video.push(clip(videoName, videoUrl, frame(s.sourceStart), length, fps));
            ++out.clipCount;
        } else {
            video.push(gap(length, fps));
            ++out.gapCount;
        }
    }
    Json audio = Json::array();
    // The audio track is one clip over the whole composition, since the cuts are already part of
    // that file. It is referred to by its encoded name alone, without a folder.
    const int64_t total = frame(plan.duration);
    if (total > 0)
        audio.push(clip(audioFileName, percentEncode(audioFileName, false), 0, total, fps));

    Json stack = item("Stack.1", "tracks");
    stack.set("source_range", nullptr);
    Json tracks = Json::array();
    tracks.push(track("Video", "Video", std::move(video)));
    tracks.push(track("Audio", "Audio", std::move(audio)));
    stack.set("children", std::move(tracks));

    Json timeline = Json::object();
    timeline.set("OTIO_SCHEMA", "Timeline.1");
    timeline.set("metadata", Json::object());
    timeline.set("name", fs::path(otioPath).stem().string());
    timeline.set("global_start_time", rationalTime(0, fps));
    timeline.set("tracks", std::move(stack));
    writeTextFile(otioPath, timeline.dump());
    return out;
}

uint32_t writeSubtitles(const RenderPlan &plan, const std::string &outputPath, uint32_t wordsOnScreen,
                        const std::map<std::string, std::string> &speakerColors)
{
    // With zero the inner loop below would take no word and the outer one would never end.
    if (wordsOnScreen == 0)
        throw ModelError("Subtitles need at least one word on screen");
    for (const auto &[speaker, colour] : speakerColors)
        if (!isColour(colour))
            throw ModelError("Speaker colour '" + colour + "' is not of the form #RRGGBB");
    std::string text;
    uint32_t cues = 0;
    size_t i = 0;
    const auto &pieces = plan.pieces;
    auto isWord = [](const RenderPiece &p) { return !p.isSilence && !p.isImported && !p.text.empty(); };
    // Each round starts at a word and takes at least that one, so the loop moves on. With two
    // words on screen, three words by one speaker and one by another give three cues: two words,
    // one word, one word.
    while (i < pieces.size()) {
        if (!isWord(pieces[i])) {
            ++i;
            continue;
        }
        const auto speaker = pieces[i].speakerId;
        std::string line;
        double start = pieces[i].timelineStart, end = start;
        uint32_t words = 0;
        for (; i < pieces.size() && words < wordsOnScreen; ++i) {
            // Pauses and imported audio inside a cue are passed over without ending it, so its
            // time span can include them.
            if (!isWord(pieces[i]))
                continue;
            // Leaves `i` on the other speaker's word, which then opens the next cue.
            if (pieces[i].speakerId != speaker)
                break;
            line += (line.empty() ? "" : " ") + pieces[i].text;
            end = pieces[i].timelineEnd;
            ++words;
        }
        // Words without a speaker, or with one that has no colour in the map, stay plain.
        const auto colour = speaker ? speakerColors.find(*speaker) : speakerColors.end();
        if (colour != speakerColors.end())
            line = "<font color=\"" + colour->second + "\">" + line + "</font>";
        ++cues;
        text += std::to_string(cues) + "\n" + srtTime(start) + " --> " + srtTime(end) + "\n" + line + "\n\n";
    }
    writeTextFile(outputPath, text);
    return cues;
}

} // namespace corvane::engine::model

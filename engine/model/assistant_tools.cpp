/*
 * Runs one named tool call, given as a JSON request, against the editor model and returns the
 * reply as a JSON string. The entry function at the end checks the request, copies the timeline
 * pieces into a context and runs the chosen handler inside the model's compound call. Handlers
 * validate their arguments, then read from that copy, stage a list of deletions and insertions in
 * a single call, or, for loudness and plosives, set unit gains directly. Indexes in arguments,
 * matches and changes are positions in the copy, so they must be worked out before staging.
 * Refusals travel as exceptions and become "error" replies, while cancellation becomes an ordinary
 * result.
 */
#include "engine/model/assistant_tools.h"

#include "engine/model/clips_table.h"
#include "engine/model/detect_music.h"
#include "engine/model/detect_signal.h"
#include "engine/model/editor_model.h"
#include "engine/model/errors.h"
#include "engine/model/json.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>
#include <map>
#include <set>

namespace corvane::engine::model {

namespace {

using Piece = EditorModel::TimelinePiece;
using Change = EditorModel::StagedChange;

constexpr size_t kMaxRequestBytes = 1 << 20;
constexpr size_t kMaxText = 500;
constexpr uint64_t kNoRun = UINT64_MAX; // no run of units is open

// A refusal of the tool's arguments or state; its text is the reply's "error".
struct ToolError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Thrown by checkCancel. It is no ToolError and no std::exception, so a cancelled run passes
// handlers for errors and ends as a result with status "cancelled".
struct Cancelled {};

// Rounds to the nearest millisecond instead of cutting off, so 0.29 s gives 290 even when the
// floating-point product lands just below it.
int64_t ms(double seconds) { return int64_t(std::llround(seconds * 1000.0)); }

// Reduces a word to the form used for comparing: lower case, without spaces and ASCII punctuation
// other than the apostrophe. "Don't," becomes "don't" and "Speaker 1" becomes "speaker1". Bytes
// from 0x80 up are kept, because they are parts of multi-byte UTF-8 characters. The result is
// empty for a word such as "--".
std::string normalized(const std::string &word)
{
    std::string out;
    for (unsigned char c : word)
        if (std::isalnum(c) || c == '\'' || c >= 0x80)
            out += char(std::tolower(c));
    return out;
}

// Splits at whitespace and normalizes each part, dropping parts that end up empty: "Well -- Yes!"
// gives "well" and "yes". Matching and the "at least one word" checks both build on this, so a
// text of punctuation alone counts as having no words.
std::vector<std::string> tokens(const std::string &text)
{
    std::vector<std::string> out;
    std::string cur;
    // The added space closes the last word, which would otherwise stay in cur and be lost.
    for (char c : text + " ") {
        if (std::isspace(static_cast<unsigned char>(c))) {
            if (const auto n = normalized(cur); !n.empty())
                out.push_back(n);
            cur.clear();
        } else {
            cur += c;
        }
    }
    return out;
}

// Checked access to the tool's argument object: every member must be known
// and of its type and range.
class Args {
public:
    // Refuses unknown members at once, so a misspelled optional argument gives an error instead of
    // silently falling back to its default. Only a reference to the JSON is kept, so the argument
    // object must outlive this one.
    Args(const Json &args, std::string tool, std::set<std::string> known) : m_args(args), m_tool(std::move(tool))
    {
        if (!args.isObject())
            throw ToolError("The arguments of " + m_tool + " must be a JSON object");
        for (const auto &[k, v] : args.members())
            if (!known.count(k))
                throw ToolError("Unknown argument '" + k + "' for " + m_tool);
    }
    // An explicit null counts as absent: it takes the fallback, or gives the "Missing argument"
    // error where there is none.
    bool has(const std::string &k) const { return m_args.contains(k) && !m_args[k].isNull(); }
    // Reads a whole number in lo to hi, both included. The fallback is returned as it is, without
    // the range check, so callers must pass one that is valid.
    int64_t integer(const std::string &k, int64_t lo, int64_t hi, std::optional<int64_t> fallback = std::nullopt) const
    {
        if (!has(k)) {
            if (fallback)
                return *fallback;
            throw ToolError("Missing argument '" + k + "' for " + m_tool);
        }
        const Json &v = m_args[k];
        // NaN fails here too, since it never equals its own floor. Infinity passes this test and
        // is stopped by the range check below.
        if (!v.isNumber() || v.asNumber() != std::floor(v.asNumber()))
            throw ToolError("Argument '" + k + "' must be a whole number");
        const double d = v.asNumber();
        // The range must be checked before the cast, because converting a double that does not fit
        // into int64_t is undefined behaviour.
        if (d < double(lo) || d > double(hi))
            throw ToolError("Argument '" + k + "' must lie between " + std::to_string(lo) + " and " + std::to_string(hi));
        return int64_t(d);
    }
    double number(const std::string &k, double lo, double hi, std::optional<double> fallback = std::nullopt) const
    {
        if (!has(k)) {
            if (fallback)
                return *fallback;
            throw ToolError("Missing argument '" + k + "' for " + m_tool);
        }
        const Json &v = m_args[k];
        if (!v.isNumber() || !std::isfinite(v.asNumber()))
            throw ToolError("Argument '" + k + "' must be a number");
        const double d = v.asNumber();
        if (d < lo || d > hi)
            throw ToolError("Argument '" + k + "' must lie between " + trim(lo) + " and " + trim(hi));
        return d;
    }
    std::string text(const std::string &k, size_t maxLen = kMaxText, bool optional = false) const
    {
        if (!has(k)) {
            if (optional)
                return {};
            throw ToolError("Missing argument '" + k + "' for " + m_tool);
        }
        const Json &v = m_args[k];
        if (!v.isString())
            throw ToolError("Argument '" + k + "' must be a string");
        const std::string &s = v.asString();
        // Refusing texts without a word here means that a search built on the argument has at
        // least one token to look for.
        if (tokens(s).empty())
            throw ToolError("Argument '" + k + "' must hold at least one word");
        if (s.size() > maxLen)
            throw ToolError("Argument '" + k + "' is longer than " + std::to_string(maxLen) + " characters");
        return s;
    }
    bool flag(const std::string &k, bool fallback) const
    {
        if (!has(k))
            return fallback;
        if (!m_args[k].isBool())
            throw ToolError("Argument '" + k + "' must be true or false");
        return m_args[k].asBool();
    }
    std::vector<std::string> texts(const std::string &k, size_t maxItems, size_t maxLen) const
    {
        if (!has(k))
            throw ToolError("Missing argument '" + k + "' for " + m_tool);
        const Json &v = m_args[k];
        if (!v.isArray())
            throw ToolError("Argument '" + k + "' must be a list of strings");
        if (v.items().empty() || v.items().size() > maxItems)
            throw ToolError("Argument '" + k + "' must hold 1 to " + std::to_string(maxItems) + " strings");
        std::vector<std::string> out;
        for (const Json &e : v.items()) {
            if (!e.isString() || tokens(e.asString()).empty() || e.asString().size() > maxLen)
                throw ToolError("Every entry of '" + k + "' must be a string of 1 to " + std::to_string(maxLen) +
                                " characters with a word in it");
            out.push_back(e.asString());
        }
        return out;
    }

private:
    // Shortens a limit for error messages: "0.500000" becomes "0.5" and "2.000000" becomes "2".
    // std::to_string writes a decimal point, so the zeros of a number like 10 are not reached.
    static std::string trim(double d)
    {
        std::string s = std::to_string(d);
        s.erase(s.find_last_not_of('0') + 1);
        if (!s.empty() && s.back() == '.')
            s.pop_back();
        return s;
    }
    const Json &m_args;
    std::string m_tool;
};

// What a handler works with. The pieces are a copy taken before the handler runs and are not
// refreshed after a change. The model and the cancel flag are references and must outlive the
// context.
struct Context {
    EditorModel &model;
    std::vector<Piece> pieces;
    std::atomic<bool> &cancel;
    std::string tool;

    void checkCancel() const
    {
        if (cancel.load())
            throw Cancelled{};
    }
    // A word that can be searched and edited: pending insertions and deletions do not count, and
    // neither do units with empty text.
    bool isWord(const Piece &p) const { return !p.isSilence && !p.pendingDelete && !p.pendingInsert && !p.text.empty(); }
    // Positions in pieces, not the pieces themselves, in ascending order. Neighbours in this list
    // may have pauses or pending units between them in the timeline.
    std::vector<size_t> words() const
    {
        std::vector<size_t> out;
        for (size_t i = 0; i < pieces.size(); ++i)
            if (isWord(pieces[i]))
                out.push_back(i);
        return out;
    }
    // An argument that must name an existing unit. The empty case is refused first, since the
    // upper limit would otherwise be -1.
    uint64_t index(const Args &a, const std::string &k, std::optional<int64_t> fallback = std::nullopt) const
    {
        if (pieces.empty())
            throw ToolError("The transcript is empty");
        return uint64_t(a.integer(k, 0, int64_t(pieces.size()) - 1, fallback));
    }
    // A [start_index, end_index] pair, both optional: the whole state by default.
    std::pair<uint64_t, uint64_t> range(const Args &a) const
    {
        if (pieces.empty())
            throw ToolError("The transcript is empty");
        const uint64_t s = index(a, "start_index", 0), e = index(a, "end_index", int64_t(pieces.size()) - 1);
        if (s > e)
            throw ToolError("start_index must not be after end_index");
        return {s, e};
    }
    // Whether no unit from s to e, both included, belongs to a pending edit. Both must be valid
    // positions, as nothing is checked here.
    bool free(uint64_t s, uint64_t e) const
    {
        for (uint64_t i = s; i <= e; ++i)
            if (pieces[i].pendingInsert || pieces[i].pendingDelete)
                return false;
        return true;
    }
    // The display name, the raw id if the model has no name for it, or an empty string for a unit
    // without a speaker.
    std::string speakerName(const std::optional<std::string> &id) const
    {
        if (!id)
            return {};
        const auto names = model.speakerDisplayNames();
        const auto it = names.find(*id);
        return it != names.end() ? it->second : *id;
    }
    // Occurrences of `text` as consecutive words (pauses between them allowed).
    std::vector<std::pair<uint64_t, uint64_t>> find(const std::string &text) const
    {
        const auto want = tokens(text);
        const auto w = words();
        std::vector<std::pair<uint64_t, uint64_t>> out;
        if (want.empty())
            return out;
        std::vector<std::string> norm;
        norm.reserve(w.size());
        for (size_t i : w) {
            const auto t = tokens(pieces[i].text);
            // Keeps norm aligned with w. A piece with no token or several gets an empty string,
            // which matches nothing because wanted tokens are never empty.
            norm.push_back(t.size() == 1 ? t[0] : std::string());
        }
        // Written as a sum because w.size() - want.size() would wrap around when the transcript
        // has fewer words than the phrase.
        for (size_t i = 0; i + want.size() <= w.size(); ++i) {
            bool ok = true;
            for (size_t k = 0; k < want.size() && ok; ++k) {
                ok = norm[i + k] == want[k];
                // Consecutive words only: nothing but pauses between them.
                if (ok && k > 0)
                    for (size_t j = w[i + k - 1] + 1; j < w[i + k] && ok; ++j)
                        ok = pieces[j].isSilence;
            }
            if (ok)
                out.emplace_back(w[i], w[i + want.size() - 1]);
        }
        return out;
    }
    // The common answer of the staging tools. Without a group the description serves as the reason
    // why nothing happened, so callers choose its wording for both cases.
    Json staged(std::optional<uint64_t> group, const std::string &description) const
    {
        Json r = Json::object();
        if (!group) {
            r.set("status", "nothing_to_do");
            r.set("reason", description);
            return r;
        }
        r.set("status", "applied");
        r.set("staged", true);
        Json ids = Json::array();
        ids.push(*group);
        r.set("group_ids", std::move(ids));
        r.set("description", description);
        return r;
    }
    // Hands all changes to the model as one group under the tool's name. The cancel flag is
    // checked just before, so a cancelled call stages nothing here, and an empty list returns no
    // group without calling the model.
    std::optional<uint64_t> stage(const std::vector<Change> &changes) const
    {
        checkCancel();
        if (changes.empty())
            return std::nullopt;
        return model.stageChanges(tool, changes);
    }
};

Change deletion(uint64_t s, uint64_t e)
{
    Change c;
    c.kind = Change::Kind::Delete;
    c.first = s;
    c.last = e;
    return c;
}

// A pause without an audio file, running from 0 to the wanted length. It goes in front of the unit
// at position before; the size of the timeline stands for its end.
Change pauseInsertion(uint64_t before, double seconds, const std::optional<std::string> &speaker)
{
    Change c;
    c.kind = Change::Kind::Insert;
    c.before = before;
    EditorModel::NewUnit u;
    u.isSilence = true;
    u.start = 0;
    u.end = seconds;
    u.speakerId = speaker;
    c.units.push_back(u);
    return c;
}

// A pause of a new length: its own audio cut shorter, else generated silence.
Change pauseResize(const Piece &p, double seconds)
{
    Change c;
    c.kind = Change::Kind::Insert;
    // The new pause goes directly behind the old one. This does not remove the old pause, so
    // callers pair it with a deletion of the same unit.
    c.before = p.stateIndex + 1;
    EditorModel::NewUnit u;
    u.isSilence = true;
    u.speakerId = p.speakerId;
    // The pause's own audio can only be cut, not stretched. A pause of 1.2 s that starts at 10.0 s
    // in its file, resized to 0.3 s, uses 10.0 to 10.3 s; resized to 2 s it no longer refers to
    // the file.
    if (!p.audioFileId.empty() && seconds <= p.duration) {
        u.audioFileId = p.audioFileId;
        u.start = p.sourceStart;
        u.end = p.sourceStart + seconds;
    } else {
        u.end = seconds;
    }
    c.units.push_back(u);
    return c;
}

Json pieceJson(const Context &ctx, const Piece &p)
{
    Json u = Json::object();
    u.set("index", p.stateIndex);
    u.set("unit_id", p.unitId);
    u.set("text", p.text);
    u.set("is_silence", p.isSilence);
    u.set("start_ms", ms(p.timelineStart));
    // A unit pending deletion takes up no time, so its end equals its start.
    u.set("end_ms", ms(p.timelineStart + (p.pendingDelete ? 0 : p.duration)));
    u.set("speaker", p.speakerId ? Json(*p.speakerId) : Json());
    u.set("speaker_name", ctx.speakerName(p.speakerId));
    u.set("pending", p.pendingInsert ? Json("insert") : p.pendingDelete ? Json("delete") : Json());
    return u;
}

// Describes the span from s to e, both included and both valid positions. The times cover pauses
// inside the span, while the text leaves them out and joins the words with single spaces.
Json matchJson(const Context &ctx, uint64_t s, uint64_t e)
{
    Json m = Json::object();
    m.set("start_index", s);
    m.set("end_index", e);
    m.set("start_ms", ms(ctx.pieces[s].timelineStart));
    m.set("end_ms", ms(ctx.pieces[e].timelineStart + ctx.pieces[e].duration));
    std::string text;
    for (uint64_t i = s; i <= e; ++i)
        if (!ctx.pieces[i].isSilence)
            text += (text.empty() ? "" : " ") + ctx.pieces[i].text;
    m.set("text", text);
    m.set("speaker", ctx.pieces[s].speakerId ? Json(*ctx.pieces[s].speakerId) : Json());
    return m;
}

// ---- read tools ----------------------------------------------------------------

Json findText(Context &ctx, const Json &args)
{
    Args a(args, ctx.tool, {"text", "max_results"});
    const std::string text = a.text("text");
    const int64_t max = a.integer("max_results", 1, 500, 50);
    const auto found = ctx.find(text);
    Json r = Json::object(), list = Json::array();
    // The limit cuts only the list. With 120 matches and a max_results of 50, the reply holds 50
    // matches, a count of 120 and truncated set.
    for (size_t i = 0; i < found.size() && int64_t(i) < max; ++i)
        list.push(matchJson(ctx, found[i].first, found[i].second));
    r.set("count", uint64_t(found.size()));
    r.set("matches", std::move(list));
    r.set("truncated", int64_t(found.size()) > max);
    return r;
}

// Finds a speaker among those who occur in the pieces, by id first and by display name second, so
// an id wins over another speaker's equal name. Normalizing lets "Speaker 1" find the id
// "speaker_1". If several names match, the id that sorts first is taken.
std::optional<std::string> resolveSpeaker(const Context &ctx, const std::string &wanted)
{
    const auto names = ctx.model.speakerDisplayNames();
    const std::string key = normalized(wanted);
    std::set<std::string> ids;
    for (const auto &p : ctx.pieces)
        if (p.speakerId)
            ids.insert(*p.speakerId);
    for (const auto &id : ids)
        if (id == wanted || normalized(id) == key)
            return id;
    for (const auto &id : ids) {
        const auto it = names.find(id);
        if (it != names.end() && (it->second == wanted || normalized(it->second) == key))
            return id;
    }
    return std::nullopt;
}

Json findSpeaker(Context &ctx, const Json &args)
{
    Args a(args, ctx.tool, {"speaker"});
    const std::string wanted = a.text("speaker", 200);
    const auto id = resolveSpeaker(ctx, wanted);
    if (!id)
        throw ToolError("Speaker '" + wanted + "' not found");
    Json segments = Json::array();
    uint64_t words = 0;
    double speaking = 0;
    uint64_t open = kNoRun;
    uint64_t last = 0;
    // Ends the current run at its last word, so pauses after that word stay out of the segment.
    // Calling it with no run open does nothing.
    auto close = [&] {
        if (open != kNoRun)
            segments.push(matchJson(ctx, open, last));
        open = kNoRun;
    };
    for (const auto &p : ctx.pieces) {
        if (p.pendingDelete)
            continue;
        // Pauses of this speaker neither open nor extend a run, and pauses of others do not end
        // one. Only a word of someone else, or of no speaker, splits the segments.
        if (p.speakerId == id) {
            if (!p.isSilence) {
                ++words;
                speaking += p.duration;
                // matchJson uses this value as a position in pieces, so it relies on stateIndex
                // being equal to the piece's place in the vector.
                if (open == kNoRun)
                    open = p.stateIndex;
                last = p.stateIndex;
            }
        } else if (!p.isSilence) {
            close();
        }
    }
    close();
    Json r = Json::object();
    r.set("speaker_id", *id);
    r.set("display_name", ctx.speakerName(id));
    r.set("word_count", words);
    r.set("speaking_ms", ms(speaking));
    r.set("segments", std::move(segments));
    return r;
}

Json readTranscript(Context &ctx, const Json &args)
{
    Args a(args, ctx.tool, {"start_index", "end_index", "max_words"});
    Json r = Json::object(), paragraphs = Json::array();
    // An empty transcript is a normal answer here, whereas range would refuse it as an error.
    if (ctx.pieces.empty()) {
        r.set("paragraphs", std::move(paragraphs));
        r.set("truncated", false);
        return r;
    }
    const auto [s, e] = ctx.range(a);
    const int64_t maxWords = a.integer("max_words", 1, 5000, 500);
    int64_t words = 0;
    Json cur;
    std::string text;
    std::optional<std::string> speaker;
    uint64_t first = 0, lastIdx = 0;
    bool any = false;
    // Closes the current paragraph and resets the text. It must run before first and speaker are
    // set for the next one, and once more after the loop for the last paragraph.
    auto flush = [&] {
        if (!any)
            return;
        Json p = Json::object();
        p.set("speaker", speaker ? Json(*speaker) : Json());
        p.set("speaker_name", ctx.speakerName(speaker));
        p.set("start_index", first);
        p.set("end_index", lastIdx);
        p.set("start_ms", ms(ctx.pieces[first].timelineStart));
        p.set("end_ms", ms(ctx.pieces[lastIdx].timelineStart + ctx.pieces[lastIdx].duration));
        p.set("text", text);
        paragraphs.push(std::move(p));
        any = false;
        text.clear();
    };
    std::optional<uint64_t> next;
    for (uint64_t i = s; i <= e; ++i) {
        const Piece &p = ctx.pieces[i];
        if (p.isSilence || p.pendingDelete)
            continue;
        // Tested before a word is added, so next is the first unread word and can be sent as the
        // next start_index. When the range holds exactly maxWords words, next stays empty and the
        // reply is not marked as truncated.
        if (words >= maxWords) {
            next = i;
            break;
        }
        // Paragraphs break where the speaker changes. Pauses are skipped above, so even a long one
        // does not start a new paragraph.
        if (any && p.speakerId != speaker)
            flush();
        if (!any) {
            any = true;
            first = i;
            speaker = p.speakerId;
        }
        text += (text.empty() ? "" : " ") + p.text;
        lastIdx = i;
        ++words;
    }
    flush();
    r.set("paragraphs", std::move(paragraphs));
    r.set("truncated", next.has_value());
    if (next)
        r.set("next_index", *next);
    return r;
}

Json transcriptStats(Context &ctx, const Json &args)
{
    Args a(args, ctx.tool, {});
    std::map<std::string, std::pair<uint64_t, double>> bySpeaker;
    uint64_t words = 0, pauses = 0;
    for (const auto &p : ctx.pieces) {
        if (p.pendingDelete)
            continue;
        if (p.isSilence) {
            ++pauses;
        } else {
            ++words;
            // Words without a speaker are gathered under an empty key, which is turned back into a
            // null id in the reply.
            auto &s = bySpeaker[p.speakerId.value_or("")];
            ++s.first;
            s.second += p.duration;
        }
    }
    Json speakers = Json::array();
    for (const auto &[id, s] : bySpeaker) {
        Json e = Json::object();
        e.set("speaker_id", id.empty() ? Json() : Json(id));
        e.set("display_name", ctx.speakerName(id.empty() ? std::nullopt : std::optional<std::string>(id)));
        e.set("word_count", s.first);
        e.set("speaking_ms", ms(s.second));
        speakers.push(std::move(e));
    }
    Json r = Json::object();
    // Counts all pieces, including those pending deletion, so it can be larger than word_count and
    // pause_count together.
    r.set("unit_count", uint64_t(ctx.pieces.size()));
    r.set("word_count", words);
    r.set("pause_count", pauses);
    r.set("duration_ms", ms(ctx.model.getTotalDuration()));
    r.set("speakers", std::move(speakers));
    r.set("pending_group_count", uint64_t(ctx.model.getPendingGroups().size()));
    r.set("composition_count", uint64_t(ctx.model.getCommits().size()));
    return r;
}

Json inspectRange(Context &ctx, const Json &args)
{
    Args a(args, ctx.tool, {"start_index", "end_index"});
    const uint64_t s = ctx.index(a, "start_index"), e = ctx.index(a, "end_index");
    // Must come before the size check, because e - s is unsigned and would wrap to a huge number
    // if s were the larger.
    if (s > e)
        throw ToolError("start_index must not be after end_index");
    // Both ends are included, so a difference of 1999 is the full 2000 units.
    if (e - s >= 2000)
        throw ToolError("A range holds at most 2000 units");
    Json units = Json::array();
    for (uint64_t i = s; i <= e; ++i)
        units.push(pieceJson(ctx, ctx.pieces[i]));
    Json r = Json::object();
    r.set("units", std::move(units));
    return r;
}

// Splits the range into speech and pauses. Only pauses of at least min_pause_ms split it; shorter
// ones stay inside the speech segment and count towards its duration, and so lower its words per
// minute.
Json measureSegments(Context &ctx, const Json &args)
{
    Args a(args, ctx.tool, {"start_index", "end_index", "min_pause_ms"});
    Json r = Json::object(), segments = Json::array();
    if (ctx.pieces.empty()) {
        r.set("segments", std::move(segments));
        return r;
    }
    const auto [s, e] = ctx.range(a);
    const double minPause = double(a.integer("min_pause_ms", 0, 600000, 500)) / 1000.0;
    uint64_t open = kNoRun;
    uint64_t last = 0, words = 0;
    auto close = [&] {
        if (open == kNoRun)
            return;
        Json seg = matchJson(ctx, open, last);
        const double dur = ctx.pieces[last].timelineStart + ctx.pieces[last].duration - ctx.pieces[open].timelineStart;
        seg.set("kind", "speech");
        seg.set("duration_ms", ms(dur));
        seg.set("word_count", words);
        // Words per second times 60, rounded to one decimal: 7 words in 2.9 s give 1448.3, rounded
        // to 1448, so 144.8. A segment without length reports 0 instead of dividing by zero.
        seg.set("words_per_minute", dur > 0 ? std::round(double(words) / dur * 600.0) / 10.0 : 0.0);
        segments.push(std::move(seg));
        open = kNoRun;
        words = 0;
    };
    double longest = 0;
    for (uint64_t i = s; i <= e; ++i) {
        const Piece &p = ctx.pieces[i];
        if (p.pendingDelete)
            continue;
        if (p.isSilence) {
            // Updated before the threshold test, so the longest pause is reported even when it is
            // too short to form a segment.
            longest = std::max(longest, p.duration);
            if (p.duration >= minPause) {
                close();
                Json pause = Json::object();
                pause.set("kind", "pause");
                pause.set("start_index", p.stateIndex);
                pause.set("end_index", p.stateIndex);
                pause.set("start_ms", ms(p.timelineStart));
                pause.set("end_ms", ms(p.timelineStart + p.duration));
                pause.set("duration_ms", ms(p.duration));
                segments.push(std::move(pause));
            }
            continue;
        }
        if (open == kNoRun)
            open = i;
        last = i;
        ++words;
    }
    close();
    r.set("segments", std::move(segments));
    r.set("longest_pause_ms", ms(longest));
    return r;
}

// Whether [s, e] lies under detected music that has not been separated.
bool underUnseparatedMusic(const Context &ctx, const DetectorResults &found, bool separated, uint64_t s, uint64_t e)
{
    if (separated)
        return false;
    for (uint64_t i = s; i <= e; ++i) {
        const Piece &p = ctx.pieces[i];
        // The music spans are compared with positions in the source file, which only makes sense
        // for units taken from the primary audio. Units from other files are passed over.
        if (p.audioFileId != ctx.model.primaryAudioId())
            continue;
        for (const auto &m : found.music)
            if (p.sourceStart < m.end && p.sourceStart + p.duration > m.start)
                return true;
    }
    return false;
}

// Only looks up which matches can be replaced and changes nothing itself. Matches under
// unseparated music are counted and left out; without replace_all the first usable match is
// returned alone.
Json resolveReplace(Context &ctx, const Json &args)
{
    Args a(args, ctx.tool, {"target_text", "replace_all"});
    const std::string target = a.text("target_text");
    const bool all = a.flag("replace_all", false);
    const auto found = ctx.find(target);
    const auto detected = ctx.model.detectors().results();
    // A single music clip in the model is enough to treat the music as separated, which lifts the
    // block for all matches.
    const bool separated = !ctx.model.clips().musicClips(ctx.model).empty();
    Json matches = Json::array();
    uint64_t skipped = 0, kept = 0;
    for (const auto &[s, e] : found) {
        if (underUnseparatedMusic(ctx, detected, separated, s, e)) {
            ++skipped;
            continue;
        }
        if (!all && kept == 1)
            break;
        Json m = Json::object();
        m.set("start_index", s);
        m.set("end_index", e);
        matches.push(std::move(m));
        ++kept;
    }
    Json r = Json::object();
    r.set("matches", std::move(matches));
    // True only if there were matches and music ruled out each of them, which tells this case
    // apart from a text that was not found.
    r.set("music_blocked", kept == 0 && skipped > 0);
    r.set("music_skipped", skipped);
    return r;
}

// ---- edit tools ----------------------------------------------------------------------

// The answer of a tool that changed unit levels directly (no pending group).
Json committedGains(Json ids, const std::string &noneReason, const std::string &description)
{
    Json r = Json::object();
    if (ids.items().empty()) {
        r.set("status", "nothing_to_do");
        r.set("reason", noneReason);
        return r;
    }
    r.set("status", "applied");
    r.set("staged", false);
    r.set("unit_ids", std::move(ids));
    r.set("description", description);
    return r;
}

Json changeSpeed(Context &ctx, const Json &args)
{
    Args a(args, ctx.tool, {"start_index", "end_index", "factor"});
    const auto [s, e] = ctx.range(a);
    const double factor = a.number("factor", 0.5, 2.0);
    std::vector<Change> changes;
    for (uint64_t i = s; i <= e; ++i) {
        const Piece &p = ctx.pieces[i];
        if (!p.isSilence || p.pendingDelete || p.pendingInsert)
            continue;
        const double next = std::max(0.02, p.duration / factor);
        // Differences below 5 ms are not worth an edit. At factor 1 this skips every pause of 0.02
        // s or more, so the tool may answer that there is nothing to do.
        if (std::fabs(next - p.duration) < 0.005)
            continue;
        changes.push_back(deletion(i, i));
        changes.push_back(pauseResize(p, next));
    }
    // Each changed pause adds a deletion and an insertion, hence the division by two.
    return ctx.staged(ctx.stage(changes), changes.empty()
                                              ? "No pause in the range changes at this speed"
                                              : "Changed the pace of " + std::to_string(changes.size() / 2) + " pause(s)");
}

Json correctLoudness(Context &ctx, const Json &args)
{
    Args a(args, ctx.tool, {"start_index", "end_index", "target_db"});
    const auto [s, e] = ctx.range(a);
    const double target = a.number("target_db", -40, 0, -18);
    // Limits the work of one call, since the audio of each word in the range is read.
    if (e - s >= 5000)
        throw ToolError("A range holds at most 5000 units");
    Json ids = Json::array();
    uint64_t changed = 0;
    for (uint64_t i = s; i <= e; ++i) {
        ctx.checkCancel();
        const Piece &p = ctx.pieces[i];
        if (p.isSilence || p.pendingDelete || p.audioPath.empty() || p.duration <= 0)
            continue;
        int rate = 0;
        const auto mono = signal::readMono(p.audioPath, p.sourceStart, p.sourceStart + p.duration, rate);
        double sq = 0;
        for (float v : mono)
            sq += double(v) * v;
        // The word's root mean square level in decibels. If no samples were read, 0 is passed on
        // instead of dividing by zero.
        const double level = signal::toDb(mono.empty() ? 0 : std::sqrt(sq / double(mono.size())));
        // Practically silent units are skipped, so that background noise is not raised by the full
        // 12 dB.
        if (level < -70)
            continue;
        // With the default target of -18, a word at -31 dB would need 13 dB and gets 12, and one
        // at -18.6 dB needs 0.6 and is left as it is.
        const double gain = std::clamp(target - level, -12.0, 12.0);
        if (std::fabs(gain) < 1.0)
            continue;
        // Takes effect word by word during the loop, unlike the staged edits. The index comes from
        // the copied pieces, so this relies on a gain change not moving any unit.
        ctx.model.setUnitGainDb(i, float(std::round(gain * 10) / 10));
        ids.push(p.unitId);
        ++changed;
    }
    return committedGains(std::move(ids), "Every word is already within 1 dB of the target loudness",
                          "Levelled " + std::to_string(changed) + " word(s) towards " +
                              std::to_string(int(std::lround(target))) + " dBFS");
}

Json deleteBetween(Context &ctx, const Json &args)
{
    Args a(args, ctx.tool, {"start_index", "end_index", "start_text", "end_text", "inclusive"});
    uint64_t s = 0, e = 0;
    // One text argument is enough to choose text mode. Both texts are then required, since text()
    // refuses a missing one, and the indexes are not looked at.
    if (a.has("start_text") || a.has("end_text")) {
        const auto from = ctx.find(a.text("start_text"));
        if (from.empty())
            throw ToolError("The start text was not found");
        const auto to = ctx.find(a.text("end_text"));
        // Takes the first end text that begins after the first start text has ended, so earlier or
        // overlapping occurrences are passed over.
        const auto after = std::find_if(to.begin(), to.end(), [&](const auto &m) { return m.first > from.front().second; });
        if (after == to.end())
            throw ToolError("The end text was not found after the start text");
        const bool inclusive = a.flag("inclusive", true);
        // With the start text at 3 to 4 and the end text at 9 to 10, inclusive gives 3 to 10 and
        // exclusive gives 5 to 8. Pauses next to the two texts lie inside the exclusive range and
        // go as well.
        s = inclusive ? from.front().first : from.front().second + 1;
        if (inclusive) {
            e = after->second;
        } else {
            // Covers end text that follows directly: with the start text ending at 4 and the end
            // text at 5, s would be 5 and e 4. The test for zero keeps the unsigned subtraction
            // from wrapping.
            if (after->first == 0 || after->first - 1 < s)
                return ctx.staged(std::nullopt, "Nothing lies between the two texts");
            e = after->first - 1;
        }
    } else {
        s = ctx.index(a, "start_index");
        e = ctx.index(a, "end_index");
        if (s > e)
            throw ToolError("start_index must not be after end_index");
    }
    if (!ctx.free(s, e))
        return ctx.staged(std::nullopt, "The range overlaps a pending edit; accept or reject it first");
    return ctx.staged(ctx.stage({deletion(s, e)}),
                      "Marked units " + std::to_string(s) + " to " + std::to_string(e) + " for deletion");
}

// Searches each phrase in turn and gathers the deletions of all of them into one group. Earlier
// phrases have first claim: after "you know what", the phrase "you know" still finds the same
// place but cannot stage it again.
Json deletePhrases(Context &ctx, const Json &args)
{
    Args a(args, ctx.tool, {"phrases", "filler_safe"});
    const auto phrases = a.texts("phrases", 500, 200);
    const bool fillerSafe = a.flag("filler_safe", false);
    // Marks units already claimed in this call. The pieces do not show these deletions yet, so
    // free cannot notice the overlap.
    std::vector<bool> taken(ctx.pieces.size(), false);
    std::vector<Change> changes;
    uint64_t found = 0, staged = 0, kept = 0, inEdits = 0, alone = 0;
    Json ledger = Json::array();
    for (const auto &phrase : phrases) {
        ctx.checkCancel();
        uint64_t pf = 0, ps = 0;
        for (const auto &[s, e] : ctx.find(phrase)) {
            ++pf;
            // The words of a match are never pending, because find skips such words. What free can
            // still find is a pending pause between them.
            bool clash = !ctx.free(s, e);
            for (uint64_t i = s; i <= e && !clash; ++i)
                clash = taken[i];
            // Filler-safe: keep a filler that is the only word between two long pauses (it may be an answer).
            bool guard = false;
            if (fillerSafe) {
                // The start and the end of the transcript count as long pauses, so a filler that
                // opens the recording and is followed by 0.7 s of silence or more is kept.
                const bool pauseBefore = s == 0 || (ctx.pieces[s - 1].isSilence && ctx.pieces[s - 1].duration >= 0.7);
                const bool pauseAfter = e + 1 >= ctx.pieces.size() ||
                                        (ctx.pieces[e + 1].isSilence && ctx.pieces[e + 1].duration >= 0.7);
                guard = pauseBefore && pauseAfter;
            }
            if (clash || guard) {
                // A match that both clashes and stands alone is counted as a clash only, so
                // inEdits and alone add up to kept.
                ++kept;
                (clash ? inEdits : alone) += 1;
                continue;
            }
            for (uint64_t i = s; i <= e; ++i)
                taken[i] = true;
            changes.push_back(deletion(s, e));
            ++ps;
        }
        Json entry = Json::object();
        entry.set("phrase", phrase);
        entry.set("found", pf);
        entry.set("staged", ps);
        ledger.push(std::move(entry));
        found += pf;
        staged += ps;
    }
    // The matches are only marked here: they leave the audio when the user applies them.
    std::string what;
    // With nothing staged, each match found was kept, so inEdits and alone are enough to tell
    // which reason applies to all of them.
    if (changes.empty()) {
        const std::string one = phrases.size() == 1 ? "\u201c" + phrases.front() + "\u201d" : std::string();
        if (found == 0)
            what = phrases.size() == 1 ? one + " isn't in the transcript" : "None of these phrases is in the transcript";
        else if (alone == 0)
            what = found == 1 ? "The only match is already part of a pending edit"
                              : "Every match is already part of a pending edit";
        else if (inEdits == 0)
            what = found == 1 ? "The only match stands alone between long pauses, so it stays"
                              : "Every match stands alone between long pauses, so they stay";
        else
            what = "Every match is part of a pending edit or stands alone between long pauses";
    } else {
        what = "Marked " + std::to_string(staged) + (staged == 1 ? " match" : " matches");
        if (phrases.size() == 1)
            what += " of \u201c" + phrases.front() + "\u201d";
        what += staged == 1 ? " for deletion; apply it to cut it from the audio"
                            : " for deletion; apply them to cut them from the audio";
    }
    Json r = ctx.staged(ctx.stage(changes), what);
    Json totals = Json::object();
    totals.set("found", found);
    totals.set("staged", staged);
    totals.set("guard_kept", kept);
    r.set("totals", std::move(totals));
    r.set("phrases", std::move(ledger));
    r.set("occurrences_found", found);
    r.set("protected_count", kept);
    return r;
}

Json deleteSilences(Context &ctx, const Json &args)
{
    Args a(args, ctx.tool, {"start_index", "end_index", "min_ms", "keep_ms"});
    const auto [s, e] = ctx.range(a);
    const double minLen = double(a.integer("min_ms", 100, 600000, 1000)) / 1000.0;
    const double keep = double(a.integer("keep_ms", 0, 5000, 300)) / 1000.0;
    // The pause that is left must be shorter than those selected. Otherwise pauseResize could be
    // asked for as much as the pause already has, or more.
    if (keep >= minLen)
        throw ToolError("keep_ms must be shorter than min_ms");
    std::vector<Change> changes;
    uint64_t n = 0;
    for (uint64_t i = s; i <= e; ++i) {
        const Piece &p = ctx.pieces[i];
        // Pauses in a pending edit are left out, so that no unit is part of two groups.
        if (!p.isSilence || p.pendingDelete || p.pendingInsert || p.duration < minLen)
            continue;
        // With the defaults, a pause of 1.8 s is deleted and its first 0.3 s, if it has its own
        // audio, is inserted behind it. With keep_ms 0 the deletion stands alone.
        changes.push_back(deletion(i, i));
        if (keep > 0)
            changes.push_back(pauseResize(p, keep));
        // Counted separately because a pause adds one or two changes, depending on keep.
        ++n;
    }
    return ctx.staged(ctx.stage(changes), n == 0 ? "No pause is that long"
                                                 : "Shortened " + std::to_string(n) + " long pause(s)");
}

Json deleteSpeaker(Context &ctx, const Json &args)
{
    Args a(args, ctx.tool, {"speaker"});
    const std::string wanted = a.text("speaker", 200);
    const auto id = resolveSpeaker(ctx, wanted);
    if (!id)
        throw ToolError("Speaker '" + wanted + "' not found");
    std::vector<Change> changes;
    uint64_t open = kNoRun;
    uint64_t last = 0, words = 0;
    auto close = [&] {
        if (open != kNoRun)
            changes.push_back(deletion(open, last));
        open = kNoRun;
    };
    for (const auto &p : ctx.pieces) {
        // Pauses that carry this speaker's id go too. A pending unit ends the run even if it
        // belongs to the speaker, so no deletion reaches across another edit.
        const bool mine = p.speakerId == id && !p.pendingDelete && !p.pendingInsert;
        if (!mine) {
            close();
            continue;
        }
        if (!p.isSilence)
            ++words;
        // Runs are joined to keep the number of changes small: if units 0 to 3 and 5 to 6 are the
        // speaker's, the result is two deletions, not six.
        if (open == kNoRun)
            open = p.stateIndex;
        last = p.stateIndex;
    }
    close();
    return ctx.staged(ctx.stage(changes), "Marked " + std::to_string(words) + (words == 1 ? " word" : " words") +
                                              " of " + ctx.speakerName(id) + " for deletion");
}

Json insertPause(Context &ctx, const Json &args)
{
    Args a(args, ctx.tool, {"after_index", "duration_ms"});
    const uint64_t after = ctx.index(a, "after_index");
    const int64_t duration = a.integer("duration_ms", 50, 10000);
    // The position is that of the unit after the chosen one; for the last unit it equals the
    // number of pieces, which means the end. The pause takes the speaker of the unit before it.
    return ctx.staged(ctx.stage({pauseInsertion(after + 1, double(duration) / 1000.0, ctx.pieces[after].speakerId)}),
                      "Inserted a pause of " + std::to_string(duration) + " ms");
}

Json keepOnly(Context &ctx, const Json &args)
{
    Args a(args, ctx.tool, {"start_index", "end_index"});
    const uint64_t s = ctx.index(a, "start_index"), e = ctx.index(a, "end_index");
    if (s > e)
        throw ToolError("start_index must not be after end_index");
    std::vector<Change> changes;
    // Adds deletions for from to to, both included, split around pending units. With ten units, 3
    // to 6 kept and unit 1 pending, the two calls delete 0, 2 and 7 to 9.
    auto drop = [&](uint64_t from, uint64_t to) {
        // Pending units stay as they are; the rest of the span goes.
        uint64_t open = kNoRun;
        for (uint64_t i = from; i <= to; ++i) {
            const bool ok = !ctx.pieces[i].pendingDelete && !ctx.pieces[i].pendingInsert;
            if (ok && open == kNoRun)
                open = i;
            if (!ok && open != kNoRun) {
                changes.push_back(deletion(open, i - 1));
                open = kNoRun;
            }
        }
        if (open != kNoRun)
            changes.push_back(deletion(open, to));
    };
    // Both tests are needed: s - 1 would wrap around at 0, and behind the last unit there is
    // nothing to drop.
    if (s > 0)
        drop(0, s - 1);
    if (e + 1 < ctx.pieces.size())
        drop(e + 1, ctx.pieces.size() - 1);
    return ctx.staged(ctx.stage(changes), changes.empty() ? "The range already is the whole recording"
                                                          : "Kept only units " + std::to_string(s) + " to " +
                                                                std::to_string(e));
}

Json moveBetween(Context &ctx, const Json &args)
{
    Args a(args, ctx.tool, {"start_index", "end_index", "to_index"});
    const uint64_t s = ctx.index(a, "start_index"), e = ctx.index(a, "end_index");
    // One more than the last index is allowed, so that a range can be moved to the end.
    const uint64_t to = uint64_t(a.integer("to_index", 0, int64_t(ctx.pieces.size())));
    if (s > e)
        throw ToolError("start_index must not be after end_index");
    // Directly before s or directly after e the range would stay where it is, so both places are
    // refused like those inside it.
    if (to >= s && to <= e + 1)
        throw ToolError("to_index must lie outside the moved range");
    if (!ctx.free(s, e))
        return ctx.staged(std::nullopt, "The range overlaps a pending edit; accept or reject it first");
    Change insert;
    insert.kind = Change::Kind::Insert;
    // Given as a position in the unchanged timeline, with no correction for the deletion that is
    // staged along with it.
    insert.before = to;
    for (uint64_t i = s; i <= e; ++i) {
        EditorModel::NewUnit u;
        // A move consists of copies at the new place plus a deletion at the old one. Both go into
        // the same group, so they are staged together.
        u.copyOf = ctx.pieces[i].unitId;
        insert.units.push_back(u);
    }
    return ctx.staged(ctx.stage({deletion(s, e), insert}), "Moved units " + std::to_string(s) + " to " +
                                                                std::to_string(e) + " before unit " + std::to_string(to));
}

Json removeAdjacentRepeats(Context &ctx, const Json &args)
{
    Args a(args, ctx.tool, {"max_words"});
    const int64_t maxWords = a.integer("max_words", 1, 5, 3);
    const auto w = ctx.words();
    std::vector<std::string> norm;
    for (size_t i : w)
        norm.push_back(normalized(ctx.pieces[i].text));
    std::vector<Change> changes;
    size_t i = 0;
    uint64_t n = 0;
    while (i < w.size()) {
        bool hit = false;
        for (int64_t len = maxWords; len >= 1 && !hit; --len) {
            const size_t L = size_t(len);
            // Two runs of this length no longer fit, but a shorter length still may.
            if (i + 2 * L > w.size())
                continue;
            bool same = true;
            // Empty forms do not count as equal, so two pieces of bare punctuation are not taken
            // for a repeat.
            for (size_t k = 0; k < L && same; ++k)
                same = !norm[i + k].empty() && norm[i + k] == norm[i + L + k];
            if (!same)
                continue;
            // The first of the two goes, with the pauses up to the repeat.
            const uint64_t s = w[i], e = w[i + L] - 1;
            // Pending units are missing from w but can lie between the two runs. In that case the
            // repeat is left alone.
            if (ctx.free(s, e)) {
                changes.push_back(deletion(s, e));
                ++n;
            }
            // Steps to the second run, also when nothing was staged. It can then be compared with
            // what follows, and the deletions cannot overlap.
            i += L;
            hit = true;
        }
        if (!hit)
            ++i;
    }
    return ctx.staged(ctx.stage(changes), n == 0 ? "No word or phrase is said twice in a row"
                                                 : "Marked " + std::to_string(n) + (n == 1 ? " repeat" : " repeats") +
                                                       " for deletion");
}

Json repairPlosives(Context &ctx, const Json &args)
{
    Args a(args, ctx.tool, {"start_index", "end_index"});
    const auto [s, e] = ctx.range(a);
    if (e - s >= 5000)
        throw ToolError("A range holds at most 5000 units");
    Json ids = Json::array();
    uint64_t n = 0;
    for (uint64_t i = s; i <= e; ++i) {
        ctx.checkCancel();
        const Piece &p = ctx.pieces[i];
        if (p.isSilence || p.pendingDelete || p.audioPath.empty() || p.duration < 0.08)
            continue;
        // A plosive pop: the first 30 ms peak far above the rest of the word.
        int rate = 0;
        const auto mono = signal::readMono(p.audioPath, p.sourceStart, p.sourceStart + p.duration, rate);
        // The rate is filled in by readMono, so this must come after it. At 48000 Hz the head is
        // 1440 samples; the minimum covers a read that returned fewer.
        const size_t head = std::min(mono.size(), size_t(0.03 * rate));
        float headPeak = 0, bodyPeak = 0;
        // The condition chooses which of the two peaks is read and written, so one pass finds
        // both.
        for (size_t k = 0; k < mono.size(); ++k)
            (k < head ? headPeak : bodyPeak) = std::max(k < head ? headPeak : bodyPeak, std::fabs(mono[k]));
        // The head must peak at least twice as high as the rest, about 6 dB. Without a signal
        // after the head there is nothing to compare with, and the word is skipped.
        if (bodyPeak <= 0 || headPeak < 2.0f * bodyPeak)
            continue;
        // The gain applies to the whole unit, not just to its first 30 ms.
        ctx.model.setUnitGainDb(i, -3.f);
        ids.push(p.unitId);
        ++n;
    }
    return committedGains(std::move(ids), "No plosive pop was found",
                          "Softened " + std::to_string(n) + " plosive pop(s)");
}

Json resizePause(Context &ctx, const Json &args)
{
    Args a(args, ctx.tool, {"index", "duration_ms"});
    const uint64_t i = ctx.index(a, "index");
    const int64_t duration = a.integer("duration_ms", 10, 600000);
    const Piece &p = ctx.pieces[i];
    if (!p.isSilence)
        throw ToolError("The unit at index " + std::to_string(i) + " is not a pause");
    if (!ctx.free(i, i))
        return ctx.staged(std::nullopt, "The pause is part of a pending edit; accept or reject it first");
    // Compared in whole milliseconds, the unit of the argument, so that tiny fractions in the
    // stored length do not cause a needless edit.
    if (ms(p.duration) == duration)
        return ctx.staged(std::nullopt, "The pause already lasts " + std::to_string(duration) + " ms");
    return ctx.staged(ctx.stage({deletion(i, i), pauseResize(p, double(duration) / 1000.0)}),
                      "Resized the pause to " + std::to_string(duration) + " ms");
}

Json trimEdgeSilence(Context &ctx, const Json &args)
{
    Args a(args, ctx.tool, {"max_ms"});
    const double keep = double(a.integer("max_ms", 0, 10000, 500)) / 1000.0;
    std::vector<Change> changes;
    // Shortens one edge unit to the wanted length. It looks at that unit alone: if the recording
    // begins or ends with a word or a pending pause, that side stays as it is.
    auto edge = [&](size_t i) {
        const Piece &p = ctx.pieces[i];
        // The 5 ms of tolerance keep a pause that was already trimmed to this length from being
        // trimmed again because of rounding.
        if (!p.isSilence || p.pendingDelete || p.pendingInsert || p.duration <= keep + 0.005)
            return;
        changes.push_back(deletion(i, i));
        if (keep > 0)
            changes.push_back(pauseResize(p, keep));
    };
    if (!ctx.pieces.empty()) {
        edge(0);
        // With a single piece both edges are the same unit, which would otherwise be deleted and
        // replaced twice.
        if (ctx.pieces.size() > 1)
            edge(ctx.pieces.size() - 1);
    }
    return ctx.staged(ctx.stage(changes), changes.empty() ? "The edges hold no silence longer than that"
                                                          : "Trimmed the silence at the edges");
}

using Tool = Json (*)(Context &, const Json &);

// Maps the request's tool_name to its handler. The table is built on first use and not changed
// afterwards; a new tool needs an entry here to be reachable.
const std::map<std::string, Tool> &tools()
{
    static const std::map<std::string, Tool> t = {
        {"find_text", findText},
        {"find_speaker", findSpeaker},
        {"read_transcript", readTranscript},
        {"get_transcript_stats", transcriptStats},
        {"inspect_range", inspectRange},
        {"measure_segments", measureSegments},
        {"resolve_replace", resolveReplace},
        {"change_speed", changeSpeed},
        {"correct_loudness", correctLoudness},
        {"delete_between", deleteBetween},
        {"delete_phrases", deletePhrases},
        {"delete_silences", deleteSilences},
        {"delete_speaker", deleteSpeaker},
        {"insert_pause", insertPause},
        {"keep_only", keepOnly},
        {"move_between", moveBetween},
        {"remove_adjacent_repeats", removeAdjacentRepeats},
        {"repair_plosives", repairPlosives},
        {"resize_pause", resizePause},
        {"trim_edge_silence", trimEdgeSilence},
    };
    return t;
}

std::string errorReply(const std::string &text)
{
    Json r = Json::object();
    r.set("error", text);
    return r.dump();
}

} // namespace

// Answers with an object that holds either "result" or "error". Malformed requests and unknown
// tools are refused before the timeline is copied. Only the three exception types caught below
// become replies; others pass on to the caller.
std::string executeAssistantTool(EditorModel &model, const std::string &requestJson, std::atomic<bool> &stagingCancel)
{
    // Checked before parsing, so an oversized request costs no parsing work.
    if (requestJson.size() > kMaxRequestBytes)
        return errorReply("The tool request is larger than 1 MiB");
    Json request;
    try {
        request = Json::parse(requestJson);
    } catch (const std::exception &e) {
        return errorReply(std::string("The tool request is not valid JSON: ") + e.what());
    }
    if (!request.isObject())
        return errorReply("The tool request must be a JSON object");
    if (!request["tool_call_id"].isString())
        return errorReply("The tool request needs a string \"tool_call_id\"");
    if (!request["tool_name"].isString())
        return errorReply("The tool request needs a string \"tool_name\"");
    const std::string name = request["tool_name"].asString();
    const auto it = tools().find(name);
    // The name comes from the request, so only its first 100 bytes are repeated in the message.
    if (it == tools().end())
        return errorReply("Unknown tool '" + name.substr(0, 100) + "'");
    const Json empty = Json::object();
    // Without arguments a tool runs on its defaults. An explicit null is not replaced here and is
    // refused by Args, because it is not an object.
    const Json &args = request.contains("arguments") ? request["arguments"] : empty;
    Context ctx{model, model.timelinePieces(), stagingCancel, name};
    Json reply = Json::object();
    try {
        // The handler runs entirely inside the compound call, so its exceptions pass through the
        // model before they are caught below.
        Json result = model.compound([&] { return it->second(ctx, args); });
        reply.set("result", std::move(result));
    } catch (const Cancelled &) {
        Json result = Json::object();
        result.set("status", "cancelled");
        result.set("left_staged", false);
        reply.set("result", std::move(result));
    } catch (const ToolError &e) {
        return errorReply(e.what());
    } catch (const ModelError &e) {
        return errorReply(e.what());
    }
    return reply.dump();
}

} // namespace corvane::engine::model

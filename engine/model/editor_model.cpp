#include "engine/model/editor_model.h"

#include "engine/model/breath_scan.h"
#include "engine/model/clips_table.h"
#include "engine/model/detect_music.h"
#include "engine/model/json.h"
#include "engine/model/speech_previews.h"
#include "engine/model/stems_worker.h"
#include "engine/model/source.h"
#include "engine/model/store.h"
#include "engine/model/transport.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>
#include <type_traits>
#include <unordered_map>

namespace fs = std::filesystem;

namespace corvane::engine::model {

using Lock = std::lock_guard<std::recursive_mutex>;

namespace {

std::string idx(uint64_t v) { return std::to_string(v); }

double defaultSteady()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

uint64_t defaultWall()
{
    return uint64_t(std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// Nearest millisecond, halves away from zero (inline: transcript reads call it
// per word). ms + 0.5 is positive when ms is not negative, so truncating it is
// its floor; ms - 0.5 is negative otherwise, so truncating it is its ceiling.
// Truncation is one instruction; floor and ceil are library calls here.
inline int64_t toMs(double seconds)
{
    const double ms = seconds * 1000.0;
    return ms < 0 ? int64_t(ms - 0.5) : int64_t(ms + 0.5);
}

} // namespace

std::string newUuid()
{
    static std::mutex m;
    static std::mt19937_64 rng{std::random_device{}() ^ uint64_t(defaultSteady() * 1e9)};
    uint64_t a, b;
    {
        std::lock_guard lock(m);
        a = rng();
        b = rng();
    }
    a = (a & 0xFFFFFFFFFFFF0FFFull) | 0x0000000000004000ull;
    b = (b & 0x3FFFFFFFFFFFFFFFull) | 0x8000000000000000ull;
    char buf[40];
    std::snprintf(buf, sizeof buf, "%08x-%04x-%04x-%04x-%012llx", unsigned(a >> 32), unsigned((a >> 16) & 0xFFFF),
                  unsigned(a & 0xFFFF), unsigned(b >> 48), static_cast<unsigned long long>(b & 0xFFFFFFFFFFFFull));
    return buf;
}

// Copies a few bytes without a library call (most words are short); longer
// runs go to memcpy.
inline void copyShort(char *to, const char *from, size_t n)
{
    if (n > 16) {
        std::memcpy(to, from, n);
    } else if (n >= 8) {
        uint64_t a, b;
        std::memcpy(&a, from, 8);
        std::memcpy(&b, from + n - 8, 8);
        std::memcpy(to, &a, 8);
        std::memcpy(to + n - 8, &b, 8);
    } else if (n >= 4) {
        uint32_t a, b;
        std::memcpy(&a, from, 4);
        std::memcpy(&b, from + n - 4, 4);
        std::memcpy(to, &a, 4);
        std::memcpy(to + n - 4, &b, 4);
    } else if (n > 0) {
        to[0] = from[0];
        to[n / 2] = from[n / 2];
        to[n - 1] = from[n - 1];
    }
}

// A group's text as its words come: one space between them.
class JoinedText {
public:
    void clear() { m_size = 0; }
    void add(const std::string &word)
    {
        const size_t need = m_size + word.size() + 1;
        if (need > m_bytes.size())
            m_bytes.resize(std::max(need, 2 * m_bytes.size()));
        if (m_size)
            m_bytes[m_size++] = ' ';
        copyShort(m_bytes.data() + m_size, word.data(), word.size());
        m_size += word.size();
    }
    std::string_view view() const { return {m_bytes.data(), m_size}; }

private:
    std::vector<char> m_bytes;
    size_t m_size = 0;
};

#define CORVANE_COUNT_WIRE_FIELD(T, n) +1
constexpr int kWordEntryFields = 0 CORVANE_FIELDS_ApiWordEntry(CORVANE_COUNT_WIRE_FIELD);
#undef CORVANE_COUNT_WIRE_FIELD

struct EditorModel::Impl {
    ModelOptions opt;
    ProjectData data;

    std::map<std::string, std::shared_ptr<AudioSource>> audio;
    // The sources as imported, where `audio` holds a copy rendered through
    // the source effects.
    std::map<std::string, std::shared_ptr<AudioSource>> originalAudio;
    std::vector<Step> undoSteps;
    std::vector<Step> redoSteps;
    int compoundDepth = 0;
    bool compoundHasStep = false;
    bool dirty = false;
    std::map<SavedFileType, std::string> savedDigest;

    std::map<uint64_t, float> liveGain;
    // The source range a word is previewed with before it is recalibrated.
    struct WordPreview
    {
        uint64_t unitId = 0;
        double start = 0;
        double end = 0;
    };
    std::optional<WordPreview> preview;

    Transport transport;

    mutable uint64_t version = 1;
    // Raised with `version` by every change that may change how long a unit
    // plays (every change but those touchEntries() marks).
    uint64_t timesVersion = 1;
    // The lengths of compositions summed at `timesVersion` lengthsAt, by the
    // list of entries each was summed over (a list is never changed once
    // made).
    mutable std::vector<std::pair<EntriesPtr, double>> lengths;
    mutable uint64_t lengthsAt = 0;
    mutable uint64_t cumVersion = 0;
    mutable std::vector<double> cum;
    mutable std::vector<uint8_t> cumImported;

    // One word of the last change read, as it was sent but for its times:
    // what the next one compares the current words with.
    struct SentWord {
        uint64_t unitId = 0;
        uint64_t groupId = 0;
        int64_t silenceDurationMs = 0;
        std::string text;
        OptionalText topic;
        OptionalText importFilename;
        float gainDb = 0;
        uint32_t speaker = 0;
        uint8_t pending = kPendingNone;
        bool paragraphStart = false;
        bool isImported = false;
        bool isSilence = false;
    };
    struct SentRead {
        uint64_t id = 0;
        // A deque: an edit's words go in and out of it moving the words on
        // the nearer side of them only.
        std::deque<SentWord> words;
        // Where each word began, and where the last one ended (milliseconds;
        // word i ended where word i + 1 began).
        std::vector<int64_t> timesMs;
        std::vector<size_t> groupStarts; // the entry each group begins with
        std::vector<std::string> speakers;
    };
    mutable SentRead lastSent;
    // The room a read rounds its start times into, then kept as the read's
    // own (SentRead::timesMs), whose room it takes for the next one.
    mutable std::vector<int64_t> nextTimesMs;
    // What the edits made since the last change read left as that read sent
    // it, as they made it: the first `ahead` entries as they were, times and
    // all, and the last `after` as they were but for their times. Holds while
    // the model's version is the one the last of those edits left and no
    // live gain changed since the read (an undo or a redo says what it
    // changed as an edit does); any other change (a word previewed, an edit
    // that does not say what it changed) leaves the next read to compare
    // the words.
    struct KeptSinceSent {
        bool known = false;
        uint64_t version = 0;
        uint64_t liveGainChanges = 0;
        size_t ahead = 0;
        size_t after = 0;
    };
    mutable KeptSinceSent keptSinceSent;
    // Counts the changes of the live gains, which reads show but which leave
    // `version` (and the start times kept by it) alone.
    uint64_t liveGainChanges = 0;

    // ---- basics ----
    double now() const { return opt.steadyClock ? opt.steadyClock() : defaultSteady(); }
    uint64_t wallNow() const { return opt.wallClock ? opt.wallClock() : defaultWall(); }
    void touch()
    {
        ++version;
        ++timesVersion;
        dirty = true;
    }
    // touch() for a change that only puts other entries in place (an edit
    // committed, an undo, a redo): every unit keeps its length.
    void touchEntries()
    {
        ++version;
        dirty = true;
    }
    const Entries &working() const { return *data.doc.working; }
    size_t count() const { return working().size(); }

    Unit &unitRef(uint64_t id)
    {
        if (id == 0 || id > data.units.size())
            throw ModelError("Unknown unit id " + idx(id));
        return data.units[id - 1];
    }
    const Unit &unitRef(uint64_t id) const { return const_cast<Impl *>(this)->unitRef(id); }

    double durationOf(const Unit &u) const
    {
        if (preview && preview->unitId == u.id)
            return std::max(0.0, preview->end - preview->start);
        return u.duration();
    }
    double startOf(const Unit &u) const
    {
        if (preview && preview->unitId == u.id)
            return preview->start;
        return u.start;
    }
    float gainOf(const Unit &u) const
    {
        const auto it = liveGain.find(u.id);
        return it != liveGain.end() ? it->second : u.gainDb;
    }

    // Start times of `entries` and their total; with `imported`, also whether
    // each entry's unit is imported audio, read while its record is at hand.
    std::vector<double> cumulative(const Entries &entries, std::vector<uint8_t> *imported = nullptr) const
    {
        std::vector<double> c;
        cumulativeInto(entries, c, imported);
        return c;
    }
    // The same into lists kept from an earlier call: an edit changes the
    // length by a few entries, so their memory is used again rather than
    // taken anew (and faulted in) on every edit.
    void cumulativeInto(const Entries &entries, std::vector<double> &c, std::vector<uint8_t> *imported) const
    {
        syncUnitLengths();
        c.resize(entries.size() + 1);
        if (imported)
            imported->resize(entries.size());
        sumStarts(entries.data(), entries.size(), 0.0, c.data(), imported ? imported->data() : nullptr);
    }
    // The start times of the `count` entries from `at` on, the first starting
    // at `t`, into c[0, count) and where the last ends into c[count]; each
    // entry's length is added in turn (none for a pending delete). Whether
    // each is imported audio goes into `imported` when given. Answers the
    // entries' pending marks or'ed together (not kPendingNone when any is
    // pending). The unit lengths must be in step (syncUnitLengths).
    uint8_t sumStarts(const Entry *at, size_t count, double t, double *c, uint8_t *imported) const
    {
        const double *const length = unitLengths.data();
        const uint8_t *const isImported = unitImported.data();
        uint8_t anyPending = 0;
        for (size_t i = 0; i < count; ++i) {
            c[i] = t;
            const size_t k = at[i].unitId - 1;
            if (imported)
                imported[i] = isImported[k];
            anyPending |= at[i].pending;
            if (at[i].pending != kPendingDelete)
                t += length[k];
        }
        c[count] = t;
        return anyPending;
    }
    // cumulative(entries).back() without the list: the same sum in the same order.
    double lengthOf(const Entries &entries) const
    {
        syncUnitLengths();
        const double *const length = unitLengths.data();
        double t = 0;
        for (const Entry &e : entries)
            if (e.pending != kPendingDelete)
                t += length[e.unitId - 1];
        return t;
    }
    // Every unit's length as durationOf() gives it, and whether it is
    // imported audio, by unit id (at id - 1): what the sums over a list of
    // entries read instead of the unit records, a few bytes a unit rather
    // than a line of the cache. Read again from the records once
    // `timesVersion` moves; units made since are added.
    mutable std::vector<double> unitLengths;
    mutable std::vector<uint8_t> unitImported;
    mutable uint64_t unitLengthsAt = 0;
    void syncUnitLengths() const
    {
        if (unitLengthsAt != timesVersion) {
            unitLengths.clear();
            unitImported.clear();
            unitLengthsAt = timesVersion;
        }
        for (size_t k = unitLengths.size(); k < data.units.size(); ++k) {
            unitLengths.push_back(durationOf(data.units[k]));
            unitImported.push_back(data.units[k].isImported);
        }
    }
    // Whether lengthOf(a) is lengthOf(b) term for term: the same units in
    // the same order, the same ones left out as pending deletes.
    static bool sameLength(const Entries &a, const Entries &b)
    {
        if (&a == &b)
            return true;
        if (a.size() != b.size())
            return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (a[i].unitId != b[i].unitId || (a[i].pending == kPendingDelete) != (b[i].pending == kPendingDelete))
                return false;
        return true;
    }
    const std::vector<double> &cumNow() const
    {
        if (cumVersion != version) {
            cumulativeInto(working(), cum, &cumImported);
            cumVersion = version;
        }
        return cum;
    }
    const std::vector<uint8_t> &importedNow() const
    {
        cumNow();
        return cumImported;
    }
    double total() const { return cumNow().back(); }

    void checkIndex(uint64_t i) const
    {
        if (i >= count())
            throw ModelError("State index " + idx(i) + " is out of range (the state has " + idx(count()) + " units)");
    }
    void checkGap(uint64_t i) const
    {
        if (i > count())
            throw ModelError("State index " + idx(i) + " is out of range (positions run from 0 to " + idx(count()) + ")");
    }
    void checkRange(uint64_t s, uint64_t e) const
    {
        if (s > e)
            throw ModelError("Invalid range: first state index " + idx(s) + " is after last state index " + idx(e));
        checkIndex(e);
    }
    void checkNoPending(uint64_t s, uint64_t e) const
    {
        for (uint64_t i = s; i <= e; ++i)
            if (working()[i].pending != kPendingNone)
                throw ModelError("State indices " + idx(s) + " to " + idx(e) +
                                 " overlap a pending edit; accept or reject it first");
    }
    // The breath treatments of the active composition.
    BreathMarks activeBreaths() const
    {
        const auto it = data.doc.active ? data.doc.commits.find(*data.doc.active) : data.doc.commits.end();
        return it != data.doc.commits.end() ? it->second.breaths : BreathMarks{};
    }
    void requireActive(uint64_t commitId) const
    {
        if (!data.doc.commits.count(commitId))
            throw ModelError("Unknown composition id " + idx(commitId));
        if (data.doc.active != commitId)
            throw ModelError("Composition " + idx(commitId) + " is not the active composition");
    }
    GroupRecord &groupRef(uint64_t g)
    {
        for (auto &r : data.doc.groups)
            if (r.id == g)
                return r;
        throw ModelError("Unknown pending group " + idx(g));
    }

    // The index of speaker `id`, added when new; 0 for none (empty).
    uint32_t speakerIndex(std::string_view id)
    {
        if (id.empty())
            return 0;
        for (uint32_t i = 1; i < data.speakers.size(); ++i)
            if (data.speakers[i] == id)
                return i;
        data.speakers.emplace_back(id);
        return uint32_t(data.speakers.size() - 1);
    }
    std::optional<std::string> speakerName(uint32_t i) const
    {
        if (i == 0 || i >= data.speakers.size())
            return std::nullopt;
        return data.speakers[i];
    }

    Entry entryFor(const Unit &u)
    {
        Entry e;
        e.unitId = u.id;
        e.speaker = speakerIndex(u.speakerId ? std::string_view(*u.speakerId) : std::string_view());
        e.paragraphStart = u.paragraphStart;
        return e;
    }
    uint64_t addUnit(Unit u)
    {
        u.id = data.units.size() + 1;
        data.units.push_back(std::move(u));
        return data.units.back().id;
    }
    uint64_t silenceUnit(uint64_t durationMs, const std::optional<std::string> &speaker)
    {
        if (durationMs == 0)
            throw ModelError("A pause needs a duration above 0 ms");
        Unit u;
        u.isSilence = true;
        u.start = 0;
        u.end = double(durationMs) / 1000.0;
        u.speakerId = speaker;
        return addUnit(std::move(u));
    }
    // The unit itself when it is not in `entries`, else a copy with a new id.
    uint64_t placeable(uint64_t unitId, const Entries &entries)
    {
        unitRef(unitId);
        for (const Entry &e : entries)
            if (e.unitId == unitId) {
                Unit copy = unitRef(unitId);
                return addUnit(std::move(copy));
            }
        return unitId;
    }


    double position(double totalLen, bool *ended) const { return transport.position(now(), totalLen, ended); }

    // ---- project files ----
    static void writeAtomically(const std::string &path, const std::string &bytes)
    {
        const std::string temp = path + ".tmp-" + newUuid();
        {
            std::ofstream out(temp, std::ios::binary | std::ios::trunc);
            out.write(bytes.data(), std::streamsize(bytes.size()));
            out.flush();
            if (!out) {
                std::error_code ec;
                fs::remove(temp, ec);
                throw ModelError("Failed to write " + temp);
            }
        }
        std::error_code ec;
        fs::rename(temp, path, ec);
        if (ec) {
            fs::remove(temp, ec);
            throw ModelError("Failed to move " + temp + " to " + path + ": " + ec.message());
        }
    }
    static std::string readBytes(const std::string &path, const char *what)
    {
        std::ifstream in(path, std::ios::binary);
        if (!in)
            throw ModelError(std::string(what) + " not found: " + path);
        std::ostringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    static std::string digest(const std::string &bytes)
    {
        return std::to_string(std::hash<std::string>{}(bytes)) + ":" + std::to_string(bytes.size());
    }

    std::vector<SavedFile> saveFiles(bool onlyChanged)
    {
        std::error_code ec;
        fs::create_directories(data.projectDir, ec);
        if (ec)
            throw ModelError("Cannot create the project folder " + data.projectDir + ": " + ec.message());
        std::vector<SavedFile> files;
        auto put = [&](SavedFileType type, const std::string &bytes) {
            const std::string dg = digest(bytes);
            if (onlyChanged && savedDigest[type] == dg)
                return;
            const std::string uuid = newUuid();
            const std::string path = (fs::path(data.projectDir) / (uuid + ".bin")).string();
            writeAtomically(path, bytes);
            savedDigest[type] = dg;
            files.push_back(SavedFile{uuid, type, path, std::nullopt});
        };
        for (auto &[id, path] : data.sessionAudio) {
            const fs::path dest = fs::path(data.projectDir) / (id + ".wav");
            if (!fs::exists(dest)) {
                const std::string temp = dest.string() + ".tmp-" + newUuid();
                fs::copy_file(path, temp, fs::copy_options::overwrite_existing, ec);
                if (!ec)
                    fs::rename(temp, dest, ec);
                if (ec) {
                    fs::remove(temp, ec);
                    throw ModelError("Failed to save session audio " + id + ": " + ec.message());
                }
                files.push_back(SavedFile{id, SavedFileType::sessionAudio, dest.string(), id});
            }
            path = dest.string();
        }
        put(SavedFileType::veskProject, writeProjectBytes(data));
        put(SavedFileType::workingState, writeWorkingStateBytes(data));
        put(data.compositionSections.empty() ? SavedFileType::namedStates : SavedFileType::compositionStates,
            writeNamedStatesBytes(data));
        // The project file first: its entry names the project.
        std::stable_partition(files.begin(), files.end(),
                              [](const SavedFile &f) { return f.fileType == SavedFileType::veskProject; });
        dirty = false;
        return files;
    }

    void loadFiles(const LoadRequest &req)
    {
        const std::string projectBytes = readBytes(req.projectPath, "Project file");
        readProjectBytes(projectBytes, req.projectPath, data);
        savedDigest[SavedFileType::veskProject] = digest(projectBytes);
        if (req.workingStatePath) {
            const std::string b = readBytes(*req.workingStatePath, "Working state file");
            readWorkingStateBytes(b, *req.workingStatePath, data);
            savedDigest[SavedFileType::workingState] = digest(b);
        }
        if (req.namedStatesPath) {
            const std::string b = readBytes(*req.namedStatesPath, "Named states file");
            readNamedStatesBytes(b, *req.namedStatesPath, data);
            savedDigest[SavedFileType::namedStates] = digest(b);
        }
        data.projectDir = req.projectDir;
        if (req.recordingId)
            data.recordingId = req.recordingId;
        for (uint64_t id = 1; id <= data.units.size(); ++id)
            if (data.units[id - 1].id != id)
                throw ModelError("Project file " + req.projectPath + " could not be deserialized: unit ids out of order");

        // Session audio: a given path named after the id, else the copy in the project folder.
        std::vector<std::string> missing;
        for (auto &[id, path] : data.sessionAudio) {
            path.clear();
            for (const auto &given : req.sessionAudioPaths)
                if (fs::path(given).stem() == id && fs::exists(given))
                    path = given;
            const fs::path local = fs::path(req.projectDir) / (id + ".wav");
            if (path.empty() && fs::exists(local))
                path = local.string();
            if (path.empty())
                missing.push_back(id);
        }
        if (!missing.empty()) {
            std::string ids;
            for (const auto &m : missing)
                ids += (ids.empty() ? "" : ",") + m;
            throw ModelError("Session audio still syncing: " + ids);
        }
        // The peaks follow in the background: the waveform reads wait for them.
        audio[data.primaryAudioId] = AudioSource::open(req.audioPath, PeakBuild::background);
        for (const auto &[id, path] : data.sessionAudio)
            audio[id] = AudioSource::open(path, PeakBuild::background);
        dirty = false;
    }

    // ---- history ----
    void beginStep(HistoryEntryKind kind, const char *label, uint64_t count)
    {
        if (compoundDepth > 0 && compoundHasStep) {
            auto &c = undoSteps.back().info.count;
            c = uint32_t(std::min<uint64_t>(uint64_t(c.value_or(0)) + count, UINT32_MAX));
            return;
        }
        HistoryEntryFfi info;
        info.kind = kind;
        info.label = std::string(label);
        info.count = uint32_t(std::min<uint64_t>(count, UINT32_MAX));
        undoSteps.push_back(Step{data.doc, info});
        redoSteps.clear();
        if (undoSteps.size() > opt.undoLimit)
            undoSteps.erase(undoSteps.begin());
        if (compoundDepth > 0)
            compoundHasStep = true;
    }

    // ---- committing ----
    // The working entries as a composition keeps them: no pending inserts,
    // pending deletes as plain entries. With nothing pending that is the
    // working list itself, shared (a list of entries is never changed once
    // made).
    static EntriesPtr committedView(const EntriesPtr &working)
    {
        const Entries &w = *working;
        if (std::none_of(w.begin(), w.end(), [](const Entry &e) { return e.pending != kPendingNone; }))
            return working;
        auto out = std::make_shared<Entries>();
        out->reserve(w.size());
        for (Entry e : w) {
            if (e.pending == kPendingInsert)
                continue;
            e.pending = kPendingNone;
            e.groupId = 0;
            out->push_back(e);
        }
        return out;
    }
    // `nonePending`: the working entries are known to hold no pending entry,
    // so they are the composition's as they are.
    std::optional<uint64_t> commitInto(uint64_t commitId, bool nonePending = false)
    {
        Composition &c = data.doc.commits.at(commitId);
        auto view = nonePending ? data.doc.working : committedView(data.doc.working);
        if (c.isRaw) {
            const uint64_t id = data.nextCommitId++;
            data.doc.commits[id] = Composition{id, std::nullopt, false, wallNow(), view, c.breaths};
            data.doc.active = id;
            return id;
        }
        c.entries = view;
        return std::nullopt;
    }
    void dropEmptyGroups()
    {
        if (data.doc.groups.empty())
            return;
        std::set<uint64_t> used;
        for (const Entry &e : working())
            if (e.pending != kPendingNone)
                used.insert(e.groupId);
        std::erase_if(data.doc.groups, [&](const GroupRecord &g) { return !used.count(g.id); });
    }
    // The entries an edit replaced: `removed` from `first` on made way for
    // `added` others; every entry ahead of them and after them stays as it
    // was.
    struct EditedSpan {
        size_t first = 0;
        size_t removed = 0;
        size_t added = 0;
    };
    // After an edit that changed the version from `versionBefore` and the
    // entries, `countBefore` of them, as `span` says (unknown when absent).
    void noteEdited(uint64_t versionBefore, size_t countBefore, const std::optional<EditedSpan> &span)
    {
        KeptSinceSent &kept = keptSinceSent;
        if (!span || !kept.known || kept.version != versionBefore) {
            kept.known = false;
            return;
        }
        kept.ahead = std::min(kept.ahead, span->first);
        kept.after = std::min(kept.after, countBefore - span->first - span->removed);
        kept.version = version;
    }
    // After an undo or a redo that put another document in the place of the
    // one whose entries were `before` (the version then `versionBefore`):
    // the entries it changed are those between the run the two lists share
    // at their start and the one they share at their end. An undo leaves the
    // units as they are; what a read says of a word beyond its entry comes
    // from its unit.
    void noteRestored(uint64_t versionBefore, const Entries &before)
    {
        if (!keptSinceSent.known || keptSinceSent.version != versionBefore) {
            keptSinceSent.known = false;
            return;
        }
        const Entries &now = working();
        const size_t shared = std::min(before.size(), now.size());
        size_t head = 0;
        while (head < shared && before[head] == now[head])
            ++head;
        size_t tail = 0;
        while (tail < shared - head && before[before.size() - 1 - tail] == now[now.size() - 1 - tail])
            ++tail;
        noteEdited(versionBefore, before.size(),
                   EditedSpan{head, before.size() - head - tail, now.size() - head - tail});
    }
    // What an edit found out about the entries it made while making them.
    struct MadeEntries {
        bool nonePending; // none of them is a pending insert or delete
        bool timesSummed; // `cum` and `cumImported` hold their start times already
    };
    CommitEditResult commitEdit(uint64_t commitId, HistoryEntryKind kind, const char *label, uint64_t affected,
                                Entries &&next, std::optional<EditedSpan> span = std::nullopt, MadeEntries made = {false, false})
    {
        const uint64_t versionBefore = version;
        const size_t countBefore = count();
        beginStep(kind, label, affected);
        data.doc.working = std::make_shared<const Entries>(std::move(next));
        if (made.nonePending)
            data.doc.groups.clear(); // no group has an entry left
        else
            dropEmptyGroups();
        touchEntries();
        if (made.timesSummed)
            cumVersion = version;
        noteEdited(versionBefore, countBefore, span);
        const auto id = commitInto(commitId, made.nonePending);
        return {total(), id};
    }
    // The working entries but the `removed` from `first` on. One pass over
    // those after the gap finds whether any is pending and, when the current
    // start times are at hand, sums theirs: the times ahead of `first` stay
    // as they are, those from it on are summed on from its start by the
    // same sumStarts() that cumulativeInto() sums with. `made`
    // says what the pass found and did.
    Entries withoutRange(size_t first, size_t removed, MadeEntries &made) const
    {
        const Entries &now = working();
        const size_t n = now.size() - removed;
        Entries w;
        w.reserve(n);
        w.insert(w.end(), now.begin(), now.begin() + std::ptrdiff_t(first));
        w.insert(w.end(), now.begin() + std::ptrdiff_t(first + removed), now.end());
        bool pending = std::any_of(w.begin(), w.begin() + std::ptrdiff_t(first),
                                   [](const Entry &e) { return e.pending != kPendingNone; });
        const Entry *const at = w.data() + first;
        const size_t tail = n - first;
        uint8_t anyPending = 0;
        const bool withTimes = cumVersion == version && cum.size() == now.size() + 1;
        if (withTimes) {
            // The lists hold the new entries' times from here on, until the
            // edit is made (commitEdit).
            cumVersion = 0;
            syncUnitLengths();
            anyPending = sumStarts(at, tail, cum[first], cum.data() + first, cumImported.data() + first);
            cum.resize(n + 1);
            cumImported.resize(n);
        } else {
            for (size_t i = 0; i < tail; ++i)
                anyPending |= at[i].pending;
        }
        made.nonePending = !pending && !anyPending;
        made.timesSummed = withTimes;
        return w;
    }
    uint64_t stageGroup(const char *tool, uint64_t affected, Entries &&next, uint64_t groupId)
    {
        beginStep(HistoryEntryKind::other, tool, affected);
        data.doc.working = std::make_shared<const Entries>(std::move(next));
        data.doc.groups.push_back(GroupRecord{groupId, tool});
        touch();
        return groupId;
    }

    Entries applyGroup(const Entries &w, uint64_t g, bool accept) const
    {
        Entries out;
        out.reserve(w.size());
        for (Entry e : w) {
            if (e.pending != kPendingNone && e.groupId == g) {
                const bool keep = accept ? e.pending == kPendingInsert : e.pending == kPendingDelete;
                if (!keep)
                    continue;
                e.pending = kPendingNone;
                e.groupId = 0;
            }
            out.push_back(e);
        }
        return out;
    }
    // Accepts or rejects one group, then commits into the named composition.
    GroupCommitResult resolveGroupAndCommit(uint64_t groupId, uint64_t commitId, bool accept)
    {
        groupRef(groupId);
        requireActive(commitId);
        resolveGroup(groupId, accept);
        const auto id = commitInto(commitId);
        return {total(), true, id};
    }

    void resolveGroup(uint64_t g, bool accept)
    {
        groupRef(g);
        beginStep(accept ? HistoryEntryKind::other : HistoryEntryKind::discardEdits, accept ? "acceptGroup" : "rejectGroup", 1);
        data.doc.working = std::make_shared<const Entries>(applyGroup(working(), g, accept));
        std::erase_if(data.doc.groups, [&](const GroupRecord &r) { return r.id == g; });
        touch();
    }
    void resolveAll(bool accept)
    {
        Entries w = working();
        for (const auto &g : data.doc.groups)
            w = applyGroup(w, g.id, accept);
        data.doc.working = std::make_shared<const Entries>(std::move(w));
        data.doc.groups.clear();
    }

    // ---- transcript views ----
    // Whether entry b begins a group, from b and the entry before it (every
    // entry of a group has its first one's speaker).
    static bool beginsGroup(const Entry *at, const uint8_t *isImportedAt, size_t b)
    {
        return b == 0 || at[b].paragraphStart || at[b].speaker != at[b - 1].speaker || isImportedAt[b]
            || isImportedAt[b - 1];
    }
    // Where the group that begins at `first` ends (not past `to`): a group
    // runs while its speaker holds and no paragraph starts; imported audio
    // stands in a group of its own.
    static size_t groupEnd(const Entry *at, const uint8_t *isImportedAt, size_t first, size_t to)
    {
        size_t end = first + 1;
        while (end < to && !beginsGroup(at, isImportedAt, end))
            ++end;
        return end;
    }
    // The transcript read as speaker groups, handed group by group and word by
    // word to `sink` (records or their wire form; see RecordSink and WireSink
    // below). `c` and `imported` come from cumulative(entries). `positions`,
    // when given, maps a unit id to its state index (units of another state
    // than the current one); otherwise the index is the place.
    template <typename Sink>
    void emitGroups(const Entries &entries, const std::vector<double> &c, const std::vector<uint8_t> &imported,
                    const std::unordered_map<uint64_t, int64_t> *positions, Sink &sink) const
    {
        emitGroups(entries, c, imported, positions, sink, 0, entries.size());
    }
    // The groups of entries [from, to), `from` the first entry of a group.
    template <typename Sink>
    void emitGroups(const Entries &entries, const std::vector<double> &c, const std::vector<uint8_t> &imported,
                    const std::unordered_map<uint64_t, int64_t> *positions, Sink &sink, size_t from,
                    size_t to) const
    {
        // The loops read through local copies of the vectors' pointers: a
        // byte the sink writes might, as far as the compiler can tell, be one
        // of a vector's own fields, which it would then load again after
        // every store.
        const Entry *const at = entries.data();
        const size_t n = entries.size();
        const double *const cum = c.data();
        const uint8_t *const isImportedAt = imported.data();
        const Unit *const units = data.units.data();

        const bool anyLiveGain = !liveGain.empty();
        sink.begin(n);
        JoinedText text;
        size_t groups = 0;
        for (size_t first = from, end; first < to; first = end, ++groups) {
            const Entry &head = at[first];
            const Unit &headUnit = units[head.unitId - 1];
            end = groupEnd(at, isImportedAt, first, to);
            // An entry ends where the next one starts: cum[i + 1] is cum[i]
            // plus the entry's length (none for a pending delete), so each
            // time is rounded once and the unit records are read for nothing
            // but their words.
            int64_t startMs = toMs(cum[first]);
            sink.beginGroup(speakerName(head.speaker), startMs, toMs(cum[end]), end - first);
            text.clear();
            for (size_t i = first; i < end; ++i) {
                const Entry &e = at[i];
                const Unit &u = units[e.unitId - 1];
                int64_t stateIndex = int64_t(i);
                if (positions) {
                    const auto found = positions->find(u.id);
                    stateIndex = found != positions->end() ? found->second : -1;
                }
                const int64_t endMs = toMs(cum[i + 1]);
                const WordView w{
                    .entry = e,
                    .unit = u,
                    .stateIndex = stateIndex,
                    .startMs = startMs,
                    .endMs = endMs,
                    .silenceDurationMs = u.isSilence ? toMs(durationOf(u)) : 0,
                    .gainDb = anyLiveGain ? gainOf(u) : u.gainDb,
                };
                startMs = endMs;
                sink.word(w);
                if (!u.isSilence && e.pending != kPendingDelete && !u.text.empty()) {
                    text.add(u.text);
                }
            }
            sink.endGroup(text.view(), at + first, end - first, headUnit);
        }
        sink.end(groups);
    }
    // One word of a read, the fields of ApiWordEntry (those not named here
    // are false, empty or absent in every read). The flags and strings are
    // read from the entry and its unit where the sink writes them, not
    // gathered first: a flag kept aside in a byte of its own would be read
    // back with its neighbour as one wider value, a store-to-load stall on
    // every word.
    struct WordView {
        const Entry &entry;
        const Unit &unit;
        int64_t stateIndex;
        int64_t startMs;
        int64_t endMs;
        int64_t silenceDurationMs;
        float gainDb;

        uint64_t unitId() const { return unit.id; }
        const std::string &text() const { return unit.text; }
        bool isPendingInsert() const { return entry.pending == kPendingInsert; }
        bool isPendingDelete() const { return entry.pending == kPendingDelete; }
        bool hasGroupId() const { return entry.pending != kPendingNone; }
        uint64_t groupId() const { return entry.groupId; }
        const std::optional<std::string> &topic() const { return unit.topic; }
        bool paragraphStart() const { return entry.paragraphStart; }
        bool isImported() const { return unit.isImported; }
        const OptionalText &importFilename() const { return unit.importFilename; }
        bool isSilence() const { return unit.isSilence; }
    };

    // Collects the groups as records.
    struct RecordSink {
        std::vector<ApiSpeakerGroup> out;
        void begin(size_t) {}
        void end(size_t) {}
        void beginGroup(std::optional<std::string> speakerId, int64_t startMs, int64_t endMs, size_t words)
        {
            ApiSpeakerGroup &g = out.emplace_back();
            g.speakerId = std::move(speakerId);
            g.startMs = startMs;
            g.endMs = endMs;
            g.words.reserve(words);
        }
        void word(const WordView &v)
        {
            ApiWordEntry w;
            w.stateIndex = v.stateIndex;
            w.unitId = v.unitId();
            w.startMs = v.startMs;
            w.endMs = v.endMs;
            w.isPendingInsert = v.isPendingInsert();
            w.isPendingDelete = v.isPendingDelete();
            if (v.hasGroupId())
                w.groupId = v.groupId();
            w.paragraphStart = v.paragraphStart();
            w.isImported = v.isImported();
            w.isSilence = v.isSilence();
            w.silenceDurationMs = v.silenceDurationMs;
            w.gainDb = v.gainDb;
            const auto &topic = v.topic();
            const auto &importFilename = v.importFilename();
            out.back().words.append(w, v.text(), topic ? std::optional<std::string_view>(*topic) : std::nullopt,
                                    importFilename ? std::optional<std::string_view>(*importFilename)
                                                   : std::nullopt);
        }
        // `head` is the unit of the group's first entry: an imported group
        // carries its clip's file name.
        void endGroup(std::string_view text, const Entry *entries, size_t count, const Unit &head)
        {
            ApiSpeakerGroup &g = out.back();
            g.text.assign(text);
            g.unitIds.resize(count);
            for (size_t k = 0; k < count; ++k)
                g.unitIds[k] = entries[k].unitId;
            g.isImported = head.isImported;
            if (head.isImported)
                g.importFilename = head.importFilename;
        }
    };

    // Writes the groups straight into a reply as a std::vector<ApiSpeakerGroup>
    // is written, each word as it is made. The group's fields are written here
    // in the order of its record; the read tests compare the two forms.
    struct WireSink {
        explicit WireSink(WireWriter &writer) : w(writer) {}
        WireWriter &w;
        void begin(size_t words)
        {
            // An entry takes 65 bytes and its text, which also goes into its
            // group's text, and 8 more in its group's unit list: 96 an entry
            // covers a transcript of words and pauses in one allocation, with
            // 64 for each group of sixteen.
            w.reserve(4 + words * 96 + (words / 16 + 1) * 64);
            // The number of groups comes first; it is known once they are written.
            countAt = w.length();
            w.putRaw<int32_t>(0);
        }
        void end(size_t groups) { w.putRawAt(countAt, int32_t(groups)); }
        int32_t countAt = 0;
        void beginGroup(const std::optional<std::string> &speakerId, int64_t startMs, int64_t endMs, size_t words)
        {
            wireWrite(w, speakerId);
            w.putRaw(startMs);
            w.putRaw(endMs);
            w.putRaw<int32_t>(int32_t(words));
        }
        // A word is written into room claimed for its greatest size: one bounds
        // check a word instead of one a field. The fields follow ApiWordEntry's
        // list; the read tests compare the bytes with the record's own codec.
        // Always inlined into the loop over the words, which keeps the entry,
        // the unit and the times in registers.
        [[gnu::always_inline]] void word(const WordView &v)
        {
            static_assert(kWordEntryFields == 20, "ApiWordEntry changed: write its fields here as its codec does");
            const auto &text = v.text();
            const auto &topic = v.topic();
            const auto &importFilename = v.importFilename();
            const size_t most = kWordFixedBytes + text.size() + (topic ? 4 + topic->size() : 0)
                + (importFilename ? 4 + importFilename->size() : 0);
            if (most > size_t(INT32_MAX))
                throw std::length_error("string too long for the engine");
            uint8_t *p = w.claim(most);
            // A long read is written into memory that no cache holds: the
            // room a few dozen words on is asked for while this one is written.
            w.prefetchAhead(2048);
            put(p, v.stateIndex);
            put(p, v.unitId());
            putString(p, text);
            put(p, v.startMs);
            put(p, v.endMs);
            put(p, uint8_t(v.isPendingInsert()));
            put(p, uint8_t(v.isPendingDelete()));
            put(p, uint8_t(v.hasGroupId()));
            if (v.hasGroupId())
                put(p, v.groupId());
            putOptional(p, topic);
            put(p, uint8_t(v.paragraphStart()));
            put(p, uint8_t(v.isImported()));
            putOptional(p, importFilename);
            put(p, uint8_t(0));   // hasMusic
            put(p, uint8_t(0));   // flag13
            put(p, int32_t(0));   // tags
            put(p, uint8_t(0));   // isProcessing
            put(p, uint8_t(v.isSilence()));
            put(p, v.silenceDurationMs);
            put(p, v.gainDb);
            put(p, uint8_t(0));   // variantGroupId
            w.commit(p);
        }
        template <typename T>
        static void put(uint8_t *&p, T value)
        {
            std::memcpy(p, &value, sizeof value);
            p += sizeof value;
        }
        static void putString(uint8_t *&p, const std::string &s)
        {
            put(p, int32_t(s.size()));
            copyShort(reinterpret_cast<char *>(p), s.data(), s.size());
            p += s.size();
        }
        template <typename Text> // std::optional<std::string> or OptionalText
        static void putOptional(uint8_t *&p, const Text &s)
        {
            put(p, uint8_t(s ? 1 : 0));
            if (s)
                putString(p, *s);
        }
        // The bytes of a word without its strings: numbers, flags, presence
        // bytes, string lengths and the group id.
        static constexpr size_t kWordFixedBytes = 72;
        void endGroup(std::string_view text, const Entry *entries, size_t count, const Unit &head)
        {
            if (text.size() > size_t(INT32_MAX))
                throw std::length_error("string too long for the engine");
            w.putRaw<int32_t>(int32_t(text.size()));
            w.putBytes(text.data(), text.size());
            uint8_t *p = w.claim(4 + count * sizeof(uint64_t));
            put(p, int32_t(count));
            for (size_t k = 0; k < count; ++k)
                put(p, entries[k].unitId);
            w.commit(p);
            wireWrite(w, head.isImported);
            if (head.isImported)
                wireWrite(w, head.importFilename);
            else
                wireWrite(w, std::optional<std::string>()); // no file name
            wireWrite(w, false);                          // isMusicLocked
            wireWrite(w, std::vector<ApiMusicBoundary>{}); // musicBoundaries
            wireWrite(w, false);                          // flag11
            wireWrite(w, std::vector<ApiMusicBoundary>{}); // originalMusicBoundaries
        }
    };

    std::vector<ApiSpeakerGroup> groups(const Entries &entries, const std::vector<double> &c,
                                        const std::vector<uint8_t> &imported,
                                        const std::unordered_map<uint64_t, int64_t> *positions = nullptr) const
    {
        RecordSink sink;
        emitGroups(entries, c, imported, positions, sink);
        return std::move(sink.out);
    }

    // ---- rendering ----
    // What plays for `entries` (pending deletes left out), with `mix`.
    RenderPlan planOf(const Entries &entries, const MixSettings &mix) const
    {
        RenderPlan plan;
        plan.masterGainDb = mix.masterGainDb;
        plan.spatialEnabled = mix.spatialEnabled;
        plan.pieces.reserve(entries.size());
        double t = 0;
        for (size_t i = 0; i < entries.size(); ++i) {
            const Entry &e = entries[i];
            if (e.pending == kPendingDelete)
                continue;
            const Unit &u = data.units[e.unitId - 1];
            const double len = durationOf(u);
            if (len <= 0)
                continue;
            RenderPiece p;
            if (!u.audioFileId.empty())
                if (const auto it = audio.find(u.audioFileId); it != audio.end())
                    p.source = it->second;
            p.sourceStart = startOf(u);
            p.sourceEnd = p.sourceStart + len;
            p.timelineStart = t;
            p.timelineEnd = t + len;
            t += len;
            p.speakerId = speakerName(e.speaker);
            p.unitGainDb = gainOf(u);
            p.gainDb = p.unitGainDb + mix.gainOf(p.speakerId);
            p.position = mix.positionOf(p.speakerId);
            p.text = u.text;
            p.isSilence = u.isSilence;
            p.isImported = u.isImported;
            p.fromPrimary = !u.audioFileId.empty() && u.audioFileId == data.primaryAudioId;
            p.unitId = u.id;
            p.stateIndex = i;
            plan.pieces.push_back(std::move(p));
        }
        plan.duration = t;
        return plan;
    }
    // The entries of a composition as it plays: the current state for the
    // active one (what the transport plays), the committed units otherwise.
    const Entries &entriesOf(std::optional<uint64_t> commitId) const
    {
        if (!commitId || commitId == data.doc.active)
            return working();
        const auto it = data.doc.commits.find(*commitId);
        if (it == data.doc.commits.end())
            throw ModelError("Unknown composition id " + idx(*commitId));
        return *it->second.entries;
    }
    std::vector<std::string> speakerIds() const
    {
        return std::vector<std::string>(data.speakers.begin() + 1, data.speakers.end());
    }

    // ---- waveform ----
    std::pair<float, float> sourcePeak(const Unit &u, double from, double to) const
    {
        if (u.audioFileId.empty())
            return {0.f, 0.f};
        const auto it = audio.find(u.audioFileId);
        if (it == audio.end())
            return {0.f, 0.f};
        const double rate = it->second->sampleRate();
        return it->second->peak(int64_t(std::floor(from * rate)), int64_t(std::ceil(to * rate)));
    }
};

// --------------------------------------------------------------------------

EditorModel::EditorModel(ModelOptions options)
    : d(std::make_unique<Impl>()), m_mix(std::make_unique<MixBoard>()), m_effects(std::make_unique<EffectsRack>())
{
    // Transcript reads build and drop several megabytes per call; keep freed
    // memory in the process instead of handing it back and faulting it in again.
    static std::once_flag allocator;
    std::call_once(allocator, [] {
        mallopt(M_MMAP_THRESHOLD, 32 << 20);
        mallopt(M_TRIM_THRESHOLD, 128 << 20);
    });
    d->opt = std::move(options);
    d->data.doc.working = std::make_shared<const Entries>();
    makeCollaborators();
}

EditorModel::~EditorModel()
{
    // Their threads read the model: stop them while it is whole.
    m_stems->stop();
    m_detectors->reset();
}

// ---- session, loading and saving ------------------------------------------

std::vector<SavedFile> EditorModel::importRecording(const ImportRequest &request)
{
    // The peaks follow in the background: the waveform reads wait for them.
    auto source = AudioSource::open(request.audioPath, PeakBuild::background);
    const TranscriptFile transcript = readTranscriptFile(request.transcriptPath);

    auto next = std::make_unique<Impl>();
    {
        Lock lock(m_mutex);
        next->opt = d->opt;
    }
    ProjectData &p = next->data;
    p.recordingId = request.recordingId;
    p.projectDir = request.projectDir;
    p.primaryAudioId = request.audioFileId && !request.audioFileId->empty() ? *request.audioFileId : newUuid();
    p.units = unitsFromTranscript(transcript, p.primaryAudioId, source->duration(), 1);
    for (const auto &s : transcript.speakers)
        if (s.name && !s.name->empty() && *s.name != s.id)
            p.displayNames[s.id] = *s.name;
    auto entries = std::make_shared<Entries>();
    entries->reserve(p.units.size());
    for (const Unit &u : p.units)
        entries->push_back(next->entryFor(u));
    p.doc.commits[0] = Composition{0, std::nullopt, true, next->wallNow(), entries, {}};
    p.doc.working = entries;
    p.doc.active = 0;
    p.nextCommitId = 1;
    next->audio[p.primaryAudioId] = source;
    next->dirty = true;

    std::vector<SavedFile> files = next->saveFiles(false);
    Lock lock(m_mutex);
    d = std::move(next);
    m_mix->reset();
    m_effects->reset();
    m_breaths->reset();
    return files;
}

void EditorModel::loadProject(const LoadRequest &request)
{
    auto next = std::make_unique<Impl>();
    {
        Lock lock(m_mutex);
        next->opt = d->opt;
    }
    next->loadFiles(request);
    const auto &sections = next->data.compositionSections;
    const auto mix = sections.find("mix");
    const auto effects = sections.find("effects");
    const auto breaths = sections.find("breaths");
    std::map<uint64_t, BreathMarks> breathMarks;
    {
        // Checked on spare boards first, so a bad section leaves the model as it was.
        MixBoard m;
        EffectsRack e;
        if (mix != sections.end())
            m.restore(mix->second);
        if (effects != sections.end())
            e.restore(effects->second);
        if (breaths != sections.end()) {
            BreathStore b;
            const std::string where = request.namedStatesPath.value_or(request.projectPath);
            try {
                breathMarks = b.restore(breaths->second);
            } catch (const ModelError &e) {
                throw ModelError("Composition states file " + where + " could not be deserialized: " + e.what());
            }
            const uint64_t units = next->data.units.size();
            for (const auto &[id, marks] : breathMarks)
                for (const auto &[breath, mark] : marks.byBreath) {
                    bool known = mark.pauseUnitId <= units;
                    for (const uint64_t u : mark.pieceUnitIds)
                        known = known && u >= 1 && u <= units;
                    if (!known)
                        throw ModelError("Composition states file " + where +
                                         " could not be deserialized: breath section names an unknown unit");
                }
        }
    }
    // Treatments of a composition the project no longer has are dropped.
    for (auto &[id, marks] : breathMarks)
        if (const auto c = next->data.doc.commits.find(id); c != next->data.doc.commits.end())
            c->second.breaths = std::move(marks);
    Lock lock(m_mutex);
    m_mix->reset();
    m_effects->reset();
    m_breaths->reset();
    if (mix != sections.end())
        m_mix->restore(mix->second);
    if (effects != sections.end())
        m_effects->restore(effects->second);
    if (breaths != sections.end())
        m_breaths->restore(breaths->second);
    d = std::move(next);
}

std::vector<SavedFile> EditorModel::saveProject()
{
    Lock lock(m_mutex);
    if (d->data.projectDir.empty())
        throw ModelError("No project is open");
    auto &sections = d->data.compositionSections;
    const std::pair<const char *, std::string> parts[] = {{"mix", m_mix->save()},
                                                          {"effects", m_effects->save()},
                                                          {"breaths", m_breaths->save(d->data.doc.commits)}};
    for (const auto &[name, bytes] : parts)
        if (bytes.empty())
            sections.erase(name);
        else
            sections[name] = bytes;
    return d->saveFiles(true);
}

bool EditorModel::hasUnsavedProjectChanges() const
{
    Lock lock(m_mutex);
    return d->dirty;
}

uint32_t EditorModel::updateSpeakerDisplayNames(const std::string &namesJson)
{
    Json doc;
    try {
        doc = Json::parse(namesJson);
    } catch (const std::exception &e) {
        throw ModelError(std::string("Speaker names could not be read: ") + e.what());
    }
    if (!doc.isObject())
        throw ModelError("Speaker names must be a JSON object");
    std::map<std::string, std::string> names;
    for (const auto &[k, v] : doc.members())
        if (v.isString() && !v.asString().empty() && v.asString() != k)
            names[k] = v.asString();
    Lock lock(m_mutex);
    uint32_t changed = 0;
    for (const auto &[k, v] : names) {
        const auto it = d->data.displayNames.find(k);
        if (it == d->data.displayNames.end() || it->second != v)
            ++changed;
    }
    for (const auto &kv : d->data.displayNames)
        if (!names.count(kv.first))
            ++changed;
    if (changed) {
        d->data.displayNames = std::move(names);
        d->dirty = true;
    }
    return changed;
}

std::map<std::string, std::string> EditorModel::speakerDisplayNames() const
{
    Lock lock(m_mutex);
    return d->data.displayNames;
}

std::optional<std::string> EditorModel::recordingId() const
{
    Lock lock(m_mutex);
    return d->data.recordingId;
}

std::string EditorModel::projectDir() const
{
    Lock lock(m_mutex);
    return d->data.projectDir;
}

Unit EditorModel::unit(uint64_t unitId) const
{
    Lock lock(m_mutex);
    return d->unitRef(unitId);
}

// ---- transcript edits ---------------------------------------------------------

std::optional<uint64_t> EditorModel::deleteRange(uint64_t s, uint64_t e)
{
    Lock lock(m_mutex);
    d->checkRange(s, e);
    d->checkNoPending(s, e);
    const uint64_t g = d->data.nextGroupId++;
    Entries w = d->working();
    for (uint64_t i = s; i <= e; ++i) {
        w[i].pending = kPendingDelete;
        w[i].groupId = g;
    }
    return d->stageGroup("deleteRange", e - s + 1, std::move(w), g);
}

std::optional<uint64_t> EditorModel::textOnlyReplace(uint64_t s, uint64_t e, const std::string &text)
{
    Lock lock(m_mutex);
    d->checkRange(s, e);
    d->checkNoPending(s, e);
    std::vector<std::string> words;
    std::istringstream ss(text);
    for (std::string w; ss >> w;)
        words.push_back(w);
    // Every unit of the range keeps its audio; the new words are spread over them in order.
    const uint64_t g = d->data.nextGroupId++;
    Entries w = d->working();
    Entries inserted;
    const size_t m = size_t(e - s + 1);
    for (size_t k = 0; k < m; ++k) {
        Entry &old = w[s + k];
        old.pending = kPendingDelete;
        old.groupId = g;
        Unit copy = d->unitRef(old.unitId);
        const size_t a = k * words.size() / m, b = (k + 1) * words.size() / m;
        copy.text.clear();
        for (size_t j = a; j < b; ++j)
            copy.text += (copy.text.empty() ? "" : " ") + words[j];
        copy.isSilence = copy.isSilence && copy.text.empty();
        Entry ne = old;
        ne.unitId = d->addUnit(std::move(copy));
        ne.pending = kPendingInsert;
        inserted.push_back(ne);
    }
    w.insert(w.begin() + std::ptrdiff_t(e + 1), inserted.begin(), inserted.end());
    return d->stageGroup("textOnlyReplace", 2 * m, std::move(w), g);
}

std::optional<uint64_t> EditorModel::insertSilence(uint64_t after, uint64_t durationMs)
{
    Lock lock(m_mutex);
    d->checkIndex(after);
    const Entry &anchor = d->working()[after];
    const uint64_t unitId = d->silenceUnit(durationMs, d->speakerName(anchor.speaker));
    const uint64_t g = d->data.nextGroupId++;
    Entries w = d->working();
    Entry e = d->entryFor(d->unitRef(unitId));
    e.speaker = anchor.speaker;
    e.pending = kPendingInsert;
    e.groupId = g;
    w.insert(w.begin() + std::ptrdiff_t(after + 1), e);
    return d->stageGroup("insertSilence", 1, std::move(w), g);
}

namespace {
// A pause of a new length: the start of the old pause's audio when shorter,
// else generated silence.
Unit resizedPause(const Unit &old, uint64_t durationMs)
{
    Unit u = old;
    const double len = double(durationMs) / 1000.0;
    if (!old.audioFileId.empty() && len <= old.duration()) {
        u.end = u.start + len;
    } else {
        u.audioFileId.clear();
        u.start = 0;
        u.end = len;
    }
    return u;
}
} // namespace

std::optional<uint64_t> EditorModel::resizeSilence(uint64_t i, uint64_t durationMs)
{
    Lock lock(m_mutex);
    d->checkIndex(i);
    d->checkNoPending(i, i);
    const Unit &old = d->unitRef(d->working()[i].unitId);
    if (!old.isSilence)
        throw ModelError("The unit at state index " + idx(i) + " is not a pause");
    if (durationMs == 0)
        throw ModelError("A pause needs a duration above 0 ms");
    if (toMs(old.duration()) == int64_t(durationMs))
        return std::nullopt;
    const uint64_t unitId = d->addUnit(resizedPause(old, durationMs));
    const uint64_t g = d->data.nextGroupId++;
    Entries w = d->working();
    w[i].pending = kPendingDelete;
    w[i].groupId = g;
    Entry ne = w[i];
    ne.unitId = unitId;
    ne.pending = kPendingInsert;
    w.insert(w.begin() + std::ptrdiff_t(i + 1), ne);
    return d->stageGroup("resizeSilence", 2, std::move(w), g);
}

CommitEditResult EditorModel::deleteRangeAndCommit(uint64_t s, uint64_t e, uint64_t commitId)
{
    Lock lock(m_mutex);
    d->checkRange(s, e);
    d->requireActive(commitId);
    Impl::MadeEntries made{false, false};
    Entries w = d->withoutRange(s, e - s + 1, made);
    return d->commitEdit(commitId, HistoryEntryKind::delete_, "deleteRange", e - s + 1, std::move(w),
                         Impl::EditedSpan{s, e - s + 1, 0}, made);
}

CommitEditResult EditorModel::replaceWithUnitsAndCommit(uint64_t s, uint64_t e, const std::vector<uint64_t> &unitIds,
                                                        uint64_t commitId)
{
    Lock lock(m_mutex);
    d->checkRange(s, e);
    d->requireActive(commitId);
    for (uint64_t id : unitIds)
        d->unitRef(id);
    Entries w = d->working();
    w.erase(w.begin() + std::ptrdiff_t(s), w.begin() + std::ptrdiff_t(e + 1));
    Entries put;
    for (uint64_t id : unitIds)
        put.push_back(d->entryFor(d->unitRef(d->placeable(id, w))));
    w.insert(w.begin() + std::ptrdiff_t(s), put.begin(), put.end());
    return d->commitEdit(commitId, HistoryEntryKind::replace, "replaceWithUnits", e - s + 1 + unitIds.size(), std::move(w),
                         Impl::EditedSpan{s, e - s + 1, unitIds.size()});
}

CommitEditResult EditorModel::copyUnitsToPositionAndCommit(const std::vector<uint64_t> &unitIds, uint64_t after,
                                                           uint64_t commitId)
{
    Lock lock(m_mutex);
    d->checkIndex(after);
    d->requireActive(commitId);
    for (uint64_t id : unitIds)
        d->unitRef(id);
    Entries w = d->working();
    Entries put;
    for (uint64_t id : unitIds) {
        Unit copy = d->unitRef(id);
        put.push_back(d->entryFor(d->unitRef(d->addUnit(std::move(copy)))));
    }
    w.insert(w.begin() + std::ptrdiff_t(after + 1), put.begin(), put.end());
    return d->commitEdit(commitId, HistoryEntryKind::paste, "copyUnitsToPosition", unitIds.size(), std::move(w),
                         Impl::EditedSpan{after + 1, 0, unitIds.size()});
}

CommitEditResult EditorModel::restoreUnitsAndCommit(const std::vector<uint64_t> &unitIds, uint64_t stateIndex,
                                                    uint64_t commitId)
{
    Lock lock(m_mutex);
    d->checkGap(stateIndex);
    d->requireActive(commitId);
    for (uint64_t id : unitIds)
        d->unitRef(id);
    Entries w = d->working();
    Entries put;
    for (uint64_t id : unitIds)
        put.push_back(d->entryFor(d->unitRef(d->placeable(id, w))));
    w.insert(w.begin() + std::ptrdiff_t(stateIndex), put.begin(), put.end());
    return d->commitEdit(commitId, HistoryEntryKind::other, "restoreUnits", unitIds.size(), std::move(w),
                         Impl::EditedSpan{stateIndex, 0, unitIds.size()});
}

CommitEditResult EditorModel::resetRangeAndCommit(uint64_t s, uint64_t e, const std::vector<uint64_t> &unitIds,
                                                  uint64_t commitId)
{
    Lock lock(m_mutex);
    d->checkRange(s, e);
    d->requireActive(commitId);
    if (unitIds.empty())
        throw ModelError("Resetting a range needs the original units it stands for");
    for (uint64_t id : unitIds)
        d->unitRef(id);
    Entries w = d->working();
    w.erase(w.begin() + std::ptrdiff_t(s), w.begin() + std::ptrdiff_t(e + 1));
    Entries put;
    for (uint64_t id : unitIds)
        put.push_back(d->entryFor(d->unitRef(d->placeable(id, w))));
    w.insert(w.begin() + std::ptrdiff_t(s), put.begin(), put.end());
    return d->commitEdit(commitId, HistoryEntryKind::other, "resetRange", e - s + 1 + unitIds.size(), std::move(w),
                         Impl::EditedSpan{s, e - s + 1, unitIds.size()});
}

CommitEditResult EditorModel::insertSilenceAndCommit(uint64_t after, uint64_t durationMs, uint64_t commitId)
{
    Lock lock(m_mutex);
    d->checkIndex(after);
    d->requireActive(commitId);
    const Entry anchor = d->working()[after];
    const uint64_t unitId = d->silenceUnit(durationMs, d->speakerName(anchor.speaker));
    Entries w = d->working();
    Entry e = d->entryFor(d->unitRef(unitId));
    e.speaker = anchor.speaker;
    w.insert(w.begin() + std::ptrdiff_t(after + 1), e);
    return d->commitEdit(commitId, HistoryEntryKind::insertSilence, "insertSilence", 1, std::move(w),
                         Impl::EditedSpan{after + 1, 0, 1});
}

CommitEditResult EditorModel::resizeSilenceAndCommit(uint64_t i, uint64_t durationMs, uint64_t commitId)
{
    Lock lock(m_mutex);
    d->checkIndex(i);
    d->requireActive(commitId);
    const Unit &old = d->unitRef(d->working()[i].unitId);
    if (!old.isSilence)
        throw ModelError("The unit at state index " + idx(i) + " is not a pause");
    if (durationMs == 0)
        throw ModelError("A pause needs a duration above 0 ms");
    const uint64_t unitId = d->addUnit(resizedPause(old, durationMs));
    Entries w = d->working();
    w[i].unitId = unitId;
    return d->commitEdit(commitId, HistoryEntryKind::resizeSilence, "resizeSilence", 1, std::move(w),
                         Impl::EditedSpan{i, 1, 1});
}

CommitEditResult EditorModel::setParagraphStartAndCommit(uint64_t i, bool isParagraphStart, uint64_t commitId)
{
    Lock lock(m_mutex);
    d->checkIndex(i);
    d->requireActive(commitId);
    Entries w = d->working();
    w[i].paragraphStart = isParagraphStart;
    return d->commitEdit(commitId, HistoryEntryKind::other, "setParagraphStart", 1, std::move(w),
                         Impl::EditedSpan{i, 1, 1});
}

CommitEditResult EditorModel::assignSpeakerAndCommit(uint64_t s, uint64_t e, const std::string &speakerId,
                                                     uint64_t commitId)
{
    Lock lock(m_mutex);
    d->checkRange(s, e);
    d->requireActive(commitId);
    if (speakerId.empty())
        throw ModelError("A speaker id must not be empty");
    const uint32_t sp = d->speakerIndex(speakerId);
    Entries w = d->working();
    for (uint64_t i = s; i <= e; ++i)
        w[i].speaker = sp;
    return d->commitEdit(commitId, HistoryEntryKind::other, "assignSpeaker", e - s + 1, std::move(w),
                         Impl::EditedSpan{s, e - s + 1, e - s + 1});
}

uint64_t EditorModel::importAudioAsUnitFromPath(const std::string &wavPath, const std::optional<std::string> &label)
{
    auto source = AudioSource::open(wavPath);
    Lock lock(m_mutex);
    const std::string id = newUuid();
    d->audio[id] = source;
    d->data.sessionAudio[id] = wavPath;
    Unit u;
    u.audioFileId = id;
    u.start = 0;
    u.end = source->duration();
    const std::string name = label && !label->empty() ? *label : fs::path(wavPath).filename().string();
    u.text = name;
    u.isImported = true;
    u.importFilename = name;
    const uint64_t unitId = d->addUnit(std::move(u));
    d->data.stagedImports.insert(unitId);
    d->touch();
    return unitId;
}

CommitEditResult EditorModel::insertUnitAndCommit(uint64_t unitId, uint64_t stateIndex, uint64_t commitId)
{
    Lock lock(m_mutex);
    const Unit &u = d->unitRef(unitId);
    d->checkGap(stateIndex);
    d->requireActive(commitId);
    if (!u.isImported)
        throw ModelError("Unit " + idx(unitId) + " is not imported audio");
    Entries w = d->working();
    for (const Entry &e : w)
        if (e.unitId == unitId)
            throw ModelError("Unit " + idx(unitId) + " is already placed");
    Entry e = d->entryFor(u);
    e.paragraphStart = true;
    w.insert(w.begin() + std::ptrdiff_t(stateIndex), e);
    return d->commitEdit(commitId, HistoryEntryKind::other, "insertUnit", 1, std::move(w),
                         Impl::EditedSpan{stateIndex, 0, 1});
}

CommitEditResult EditorModel::moveUnitAndCommit(uint64_t unitId, uint64_t target, uint64_t commitId)
{
    Lock lock(m_mutex);
    d->unitRef(unitId);
    d->checkGap(target);
    d->requireActive(commitId);
    Entries w = d->working();
    const auto it = std::find_if(w.begin(), w.end(), [&](const Entry &e) { return e.unitId == unitId; });
    if (it == w.end())
        throw ModelError("Unit " + idx(unitId) + " is not in the current state");
    if (!d->unitRef(unitId).isImported)
        throw ModelError("Unit " + idx(unitId) + " is not imported audio");
    const size_t from = size_t(it - w.begin());
    const Entry moved = *it;
    w.erase(it);
    const size_t to = target > from ? size_t(target) - 1 : size_t(target);
    w.insert(w.begin() + std::ptrdiff_t(to), moved);
    return d->commitEdit(commitId, HistoryEntryKind::other, "moveUnit", 1, std::move(w));
}

CommitEditResult EditorModel::removeUnitAndCommit(uint64_t unitId, uint64_t commitId)
{
    Lock lock(m_mutex);
    d->unitRef(unitId);
    d->requireActive(commitId);
    Entries w = d->working();
    const auto it = std::find_if(w.begin(), w.end(), [&](const Entry &e) { return e.unitId == unitId; });
    if (it == w.end())
        throw ModelError("Unit " + idx(unitId) + " is not in the current state");
    if (!d->unitRef(unitId).isImported)
        throw ModelError("Unit " + idx(unitId) + " is not imported audio");
    const size_t at = size_t(it - w.begin());
    w.erase(it);
    return d->commitEdit(commitId, HistoryEntryKind::other, "removeUnit", 1, std::move(w), Impl::EditedSpan{at, 1, 0});
}

std::vector<uint64_t> EditorModel::getStateUnitIds(uint64_t s, uint64_t e) const
{
    Lock lock(m_mutex);
    d->checkRange(s, e);
    std::vector<uint64_t> out;
    for (uint64_t i = s; i <= e; ++i)
        out.push_back(d->working()[i].unitId);
    return out;
}

std::vector<uint64_t> EditorModel::currentUnits() const
{
    Lock lock(m_mutex);
    std::vector<uint64_t> out;
    out.reserve(d->count());
    for (const Entry &e : d->working())
        out.push_back(e.unitId);
    return out;
}

std::vector<ApiUnitState> EditorModel::getCurrentState() const
{
    Lock lock(m_mutex);
    std::vector<ApiUnitState> out;
    out.reserve(d->count());
    for (const Entry &e : d->working()) {
        ApiUnitState s;
        s.unitId = e.unitId;
        if (e.pending != kPendingNone)
            s.edit = ApiEdit{e.pending == kPendingInsert ? ApiEditStatus::insert : ApiEditStatus::delete_, e.groupId,
                             d->data.units[e.unitId - 1].text};
        out.push_back(std::move(s));
    }
    return out;
}

std::vector<ApiSpeakerGroup> EditorModel::getSpeakerGroups() const
{
    Lock lock(m_mutex);
    return d->groups(d->working(), d->cumNow(), d->importedNow());
}

void EditorModel::writeSpeakerGroups(WireWriter &w) const
{
    Lock lock(m_mutex);
    Impl::WireSink sink{w};
    d->emitGroups(d->working(), d->cumNow(), d->importedNow(), nullptr, sink);
}

ApiSpeakerGroupsChange EditorModel::getSpeakerGroupsChange(uint64_t sinceReadId) const
{
    Lock lock(m_mutex);
    const Entries &entries = d->working();
    const size_t n = entries.size();
    const std::vector<double> &c = d->cumNow();
    const std::vector<uint8_t> &imported = d->importedNow();
    const auto &units = d->data.units;
    Impl::SentRead &sent = d->lastSent;
    Impl::KeptSinceSent &kept = d->keptSinceSent;

    // Entry i as a read sends it now but for its times, compared with what a
    // read sent.
    const auto sameElsewhere = [&](size_t i, const Impl::SentWord &w) {
        const Entry &e = entries[i];
        const Unit &u = units[e.unitId - 1];
        return w.unitId == u.id && w.groupId == (e.pending != kPendingNone ? e.groupId : 0) && w.speaker == e.speaker
               && w.pending == e.pending && w.paragraphStart == e.paragraphStart && w.isImported == u.isImported
               && w.isSilence == u.isSilence && w.gainDb == d->gainOf(u)
               && w.silenceDurationMs == (u.isSilence ? toMs(d->durationOf(u)) : 0) && w.text == u.text
               && w.topic == u.topic && w.importFilename == u.importFilename;
    };
    // The same with its times, for an entry in the place it had.
    const auto same = [&](size_t i) {
        return sent.timesMs[i] == toMs(c[i]) && sent.timesMs[i + 1] == toMs(c[i + 1]) && sameElsewhere(i, sent.words[i]);
    };
    const auto fill = [&](size_t i, Impl::SentWord &w) {
        const Entry &e = entries[i];
        const Unit &u = units[e.unitId - 1];
        w.unitId = u.id;
        w.groupId = e.pending != kPendingNone ? e.groupId : 0;
        w.silenceDurationMs = u.isSilence ? toMs(d->durationOf(u)) : 0;
        w.text = u.text;
        w.topic = u.topic;
        w.importFilename = u.importFilename;
        w.gainDb = d->gainOf(u);
        w.speaker = e.speaker;
        w.pending = e.pending;
        w.paragraphStart = e.paragraphStart;
        w.isImported = u.isImported;
        w.isSilence = u.isSilence;
    };

    const bool known = sinceReadId != 0 && sinceReadId == sent.id && sent.speakers == d->data.speakers;
    const size_t m = sent.words.size();
    size_t ahead = 0; // words ahead of the change, in place
    size_t after = 0; // words after it, as they were but for their times
    if (known) {
        // The words the edits since that read kept, as they said, are not
        // compared again: the comparison goes on from where they end, and
        // comes to the same place.
        const bool told = kept.known && kept.version == d->version && kept.liveGainChanges == d->liveGainChanges;
        if (told)
            ahead = std::min({kept.ahead, n, m});
        while (ahead < n && ahead < m && same(ahead))
            ++ahead;
        if (told)
            after = std::min({kept.after, n - ahead, m - ahead});
        while (after < n - ahead && after < m - ahead && sameElsewhere(n - 1 - after, sent.words[m - 1 - after]))
            ++after;
    }

    // Where each group begins. Whether entry b begins one depends on b and
    // the entry before it only (its speaker, paragraph start and imported
    // audio, all of which the comparison above covers): a known read's
    // groups that begin ahead of the change or after it, their entry and the
    // one before it unchanged, begin where they did (moved by the words
    // the change added or removed); only the entries in between are looked at.
    std::vector<size_t> groupStarts;
    groupStarts.reserve(sent.groupStarts.size() + 8);
    if (known) {
        const std::vector<size_t> &then = sent.groupStarts;
        groupStarts.assign(then.begin(), std::lower_bound(then.begin(), then.end(), ahead));
        for (size_t b = ahead; b <= n - after && b < n; ++b)
            if (Impl::beginsGroup(entries.data(), imported.data(), b))
                groupStarts.push_back(b);
        for (auto it = std::lower_bound(then.begin(), then.end(), m - after + 1); it != then.end(); ++it)
            groupStarts.push_back(*it + n - m);
    } else {
        for (size_t first = 0; first < n; first = Impl::groupEnd(entries.data(), imported.data(), first, n))
            groupStarts.push_back(first);
    }
    const size_t groups = groupStarts.size();
    // Every start time as this read gives it, each rounded once: those
    // ahead of the change are the earlier read's.
    std::vector<int64_t> &nowMs = d->nextTimesMs;
    nowMs.resize(n + 1);
    const size_t keptTimes = known ? ahead : 0;
    std::copy_n(sent.timesMs.begin(), keptTimes, nowMs.begin());
    for (size_t i = keptTimes; i <= n; ++i)
        nowMs[i] = toMs(c[i]);
    // Unique across sessions, so that a read of one is never taken for a
    // read of another.
    static std::atomic<uint64_t> lastReadId{0};

    ApiSpeakerGroupsChange out;
    out.readId = ++lastReadId;
    out.groupCount = int32_t(groups);
    // Groups [sendFrom, sendTo) go as they are; those after sendTo as moved.
    size_t sendFrom = 0, sendTo = groups;
    if (known) {
        const auto groupOf = [&](size_t entry) {
            return size_t(std::upper_bound(groupStarts.begin(), groupStarts.end(), entry) - groupStarts.begin()) - 1;
        };
        if (ahead == n && n == m) {
            sendFrom = sendTo = groups;
        } else if (n > 0) {
            // The groups that hold the words on either side of the change,
            // and one more each way.
            const size_t first = ahead > 0 ? groupOf(ahead - 1) : 0;
            const size_t last = after > 0 ? groupOf(n - after) : groups - 1;
            sendFrom = first > 0 ? first - 1 : 0;
            sendTo = std::min(groups, last + 2);
            // A later group goes as moved when it was the same many groups
            // from the end then, began as many words from the end, and all
            // its words moved by one time; the first one that did not, and
            // every group ahead of it, go as they are.
            const size_t oldGroups = sent.groupStarts.size();
            size_t k = groups;
            while (k > sendTo) {
                const size_t g = k - 1;
                if (groups - g > oldGroups)
                    break;
                const size_t start = groupStarts[g];
                const size_t end = g + 1 < groups ? groupStarts[g + 1] : n;
                if (start < n - after || sent.groupStarts[oldGroups - (groups - g)] + n != start + m)
                    break;
                // Each word's start and end: the times from the group's
                // first start to its last end, every one looked at without a
                // branch for each (a group is short, and its times nearly
                // always moved alike).
                const int64_t *then = sent.timesMs.data() + (start + m - n);
                const int64_t *now = nowMs.data() + start;
                const int64_t shift = now[0] - then[0];
                int64_t moved = 0; // nonzero when some time moved otherwise
                for (size_t i = 1; i <= end - start; ++i)
                    moved |= now[i] - then[i] - shift;
                if (moved != 0)
                    break;
                --k;
            }
            sendTo = k;
        }
    }
    if (sendFrom < sendTo) {
        Impl::RecordSink sink;
        const size_t to = sendTo < groups ? groupStarts[sendTo] : n;
        d->emitGroups(entries, c, imported, nullptr, sink, groupStarts[sendFrom], to);
        out.groups = std::move(sink.out);
    }
    out.firstGroup = int32_t(sendFrom);
    if (sendTo < groups)
        out.laterIndexShift = int64_t(n) - int64_t(m);
    out.laterFirstUnitIds.reserve(groups - sendTo);
    out.laterStartsMs.reserve(groups - sendTo);
    for (size_t g = sendTo; g < groups; ++g) {
        out.laterFirstUnitIds.push_back(entries[groupStarts[g]].unitId);
        out.laterStartsMs.push_back(nowMs[groupStarts[g]]);
    }

    // What this read sent, for the next one: the words that changed put in
    // place of the old ones; every time from the change on as it is now.
    if (known) {
        auto &words = sent.words;
        const size_t removed = m - after - ahead, added = n - after - ahead;
        if (removed > added)
            words.erase(words.begin() + std::ptrdiff_t(ahead + added), words.begin() + std::ptrdiff_t(ahead + removed));
        else if (added > removed)
            words.insert(words.begin() + std::ptrdiff_t(ahead + removed), added - removed, Impl::SentWord{});
        for (size_t i = ahead; i < ahead + added; ++i)
            fill(i, words[i]);
    } else {
        sent.words.resize(n);
        for (size_t i = 0; i < n; ++i)
            fill(i, sent.words[i]);
        sent.speakers = d->data.speakers;
    }
    sent.timesMs.swap(nowMs);
    sent.groupStarts = std::move(groupStarts);
    sent.id = out.readId;
    kept = {true, d->version, d->liveGainChanges, n, n};
    return out;
}

template <typename Sink>
void EditorModel::emitOriginalGroups(Sink &sink) const
{
    Lock lock(m_mutex);
    const auto it = d->data.doc.commits.find(0);
    const Entries none;
    const Entries &raw = it != d->data.doc.commits.end() ? *it->second.entries : none;
    std::unordered_map<uint64_t, int64_t> positions;
    positions.reserve(d->count());
    for (size_t i = 0; i < d->count(); ++i)
        positions.emplace(d->working()[i].unitId, int64_t(i));
    std::vector<uint8_t> imported;
    const auto c = d->cumulative(raw, &imported);
    d->emitGroups(raw, c, imported, &positions, sink);
}

std::vector<ApiSpeakerGroup> EditorModel::getOriginalSpeakerGroups() const
{
    Impl::RecordSink sink;
    emitOriginalGroups(sink);
    return std::move(sink.out);
}

void EditorModel::writeOriginalSpeakerGroups(WireWriter &w) const
{
    Impl::WireSink sink{w};
    emitOriginalGroups(sink);
}

// ---- pending groups, compositions and history ---------------------------------

std::vector<GroupInfo> EditorModel::getPendingGroups() const
{
    Lock lock(m_mutex);
    // The answer lists the groups only: without any, the entries are not
    // counted (every refresh asks, and mostly there are none).
    if (d->data.doc.groups.empty())
        return {};
    std::map<uint64_t, std::pair<uint64_t, uint64_t>> counts;
    for (const Entry &e : d->working())
        if (e.pending == kPendingInsert)
            ++counts[e.groupId].first;
        else if (e.pending == kPendingDelete)
            ++counts[e.groupId].second;
    std::vector<GroupInfo> out;
    for (const auto &g : d->data.doc.groups)
        out.push_back(GroupInfo{g.id, g.toolName, counts[g.id].first, counts[g.id].second});
    return out;
}

bool EditorModel::hasPendingEdits() const
{
    Lock lock(m_mutex);
    return !d->data.doc.groups.empty();
}

void EditorModel::acceptGroup(uint64_t groupId)
{
    Lock lock(m_mutex);
    d->resolveGroup(groupId, true);
}

GroupCommitResult EditorModel::acceptGroupAndCommit(uint64_t groupId, uint64_t commitId)
{
    Lock lock(m_mutex);
    return d->resolveGroupAndCommit(groupId, commitId, true);
}

void EditorModel::rejectGroup(uint64_t groupId)
{
    Lock lock(m_mutex);
    d->resolveGroup(groupId, false);
}

GroupCommitResult EditorModel::rejectGroupAndCommit(uint64_t groupId, uint64_t commitId)
{
    Lock lock(m_mutex);
    return d->resolveGroupAndCommit(groupId, commitId, false);
}

CommitEditResult EditorModel::acceptAllAndCommit(uint64_t commitId)
{
    Lock lock(m_mutex);
    d->requireActive(commitId);
    d->beginStep(HistoryEntryKind::assistantApplyAll, "acceptAll", d->data.doc.groups.size());
    d->resolveAll(true);
    d->touch();
    const auto id = d->commitInto(commitId);
    return {d->total(), id};
}

CommitEditResult EditorModel::rejectAllAndCommit(uint64_t commitId)
{
    Lock lock(m_mutex);
    d->requireActive(commitId);
    d->beginStep(HistoryEntryKind::discardEdits, "rejectAll", d->data.doc.groups.size());
    d->resolveAll(false);
    d->touch();
    const auto id = d->commitInto(commitId);
    return {d->total(), id};
}

std::vector<CommitInfo> EditorModel::getCommits() const
{
    Lock lock(m_mutex);
    std::vector<CommitInfo> out;
    // The lengths summed by the last call, while no unit's length changed:
    // a list of entries it summed has the same length still.
    std::vector<std::pair<EntriesPtr, double>> summed;
    if (d->lengthsAt == d->timesVersion)
        summed.swap(d->lengths);
    std::vector<std::pair<EntriesPtr, double>> kept;
    for (const auto &[id, c] : d->data.doc.commits) {
        // The working state's length is kept (a composition that plays as it
        // does takes it: the same sum, term by term); the others are summed
        // without a list of times. Either is kept for the next call, which
        // may find the working state moved on while the list stays (a
        // composition that played as the working state before an edit).
        double duration = 0;
        if (Impl::sameLength(*c.entries, d->working())) {
            duration = d->total();
        } else {
            const auto found = std::find_if(summed.begin(), summed.end(),
                                            [&](const auto &s) { return s.first == c.entries; });
            duration = found != summed.end() ? found->second : d->lengthOf(*c.entries);
        }
        kept.emplace_back(c.entries, duration);
        out.push_back(CommitInfo{id, c.name, duration, c.isRaw, c.createdAt});
    }
    d->lengths = std::move(kept);
    d->lengthsAt = d->timesVersion;
    return out;
}

std::optional<uint64_t> EditorModel::getActiveCommitId() const
{
    Lock lock(m_mutex);
    return d->data.doc.active;
}

uint64_t EditorModel::commit(const std::optional<std::string> &name)
{
    Lock lock(m_mutex);
    d->beginStep(HistoryEntryKind::createComposition, "commit", 0);
    const uint64_t id = d->data.nextCommitId++;
    d->data.doc.commits[id] = Composition{id, name, false, d->wallNow(), Impl::committedView(d->data.doc.working),
                                         d->activeBreaths()};
    d->data.doc.active = id;
    d->touch();
    return id;
}

void EditorModel::updateCommit(uint64_t commitId)
{
    Lock lock(m_mutex);
    const auto it = d->data.doc.commits.find(commitId);
    if (it == d->data.doc.commits.end())
        throw ModelError("Unknown composition id " + idx(commitId));
    if (it->second.isRaw)
        throw ModelError("The original composition cannot be overwritten");
    d->beginStep(HistoryEntryKind::other, "updateCommit", 0);
    d->data.doc.commits[commitId].entries = Impl::committedView(d->data.doc.working);
    d->touch();
}

uint64_t EditorModel::duplicateCommit(uint64_t commitId, const std::string &name)
{
    Lock lock(m_mutex);
    const auto it = d->data.doc.commits.find(commitId);
    if (it == d->data.doc.commits.end())
        throw ModelError("Unknown composition id " + idx(commitId));
    d->beginStep(HistoryEntryKind::duplicateComposition, "duplicateCommit", 0);
    const uint64_t id = d->data.nextCommitId++;
    Composition copy = d->data.doc.commits[commitId];
    copy.id = id;
    copy.name = name;
    copy.isRaw = false;
    copy.createdAt = d->wallNow();
    d->data.doc.commits[id] = copy;
    d->touch();
    return id;
}

DuplicateResult EditorModel::duplicateAndRestore(uint64_t commitId, uint64_t restoreCommitId, const std::string &name)
{
    Lock lock(m_mutex);
    d->requireActive(commitId);
    if (!d->data.doc.commits.count(restoreCommitId))
        throw ModelError("Unknown composition id " + idx(restoreCommitId));
    if (!d->data.doc.groups.empty())
        throw ModelError("Accept or reject the pending edits before duplicating this composition");
    d->beginStep(HistoryEntryKind::duplicateComposition, "duplicateAndRestore", 0);
    const uint64_t id = d->data.nextCommitId++;
    d->data.doc.commits[id] = Composition{id, name, false, d->wallNow(), Impl::committedView(d->data.doc.working),
                                         d->activeBreaths()};
    d->data.doc.active = id;
    d->touch();
    return {id, d->total()};
}

DuplicateResult EditorModel::duplicateCommitInPlace(uint64_t commitId, const std::string &name)
{
    Lock lock(m_mutex);
    d->requireActive(commitId);
    d->beginStep(HistoryEntryKind::duplicateComposition, "duplicateCommitInPlace", 0);
    const uint64_t id = d->data.nextCommitId++;
    d->data.doc.commits[id] = Composition{id, name, false, d->wallNow(), Impl::committedView(d->data.doc.working),
                                         d->activeBreaths()};
    d->data.doc.active = id;
    d->touch();
    return {id, d->total()};
}

void EditorModel::renameCommit(uint64_t commitId, const std::string &name)
{
    Lock lock(m_mutex);
    const auto it = d->data.doc.commits.find(commitId);
    if (it == d->data.doc.commits.end())
        throw ModelError("Unknown composition id " + idx(commitId));
    it->second.name = name;
    // Names are kept in every snapshot so undo does not bring an old name back.
    for (auto *steps : {&d->undoSteps, &d->redoSteps})
        for (Step &s : *steps) {
            const auto c = s.doc.commits.find(commitId);
            if (c != s.doc.commits.end())
                c->second.name = name;
        }
    d->touch();
}

FallbackResult EditorModel::deleteAndFallback(uint64_t commitId, uint64_t fallbackCommitId)
{
    Lock lock(m_mutex);
    auto &commits = d->data.doc.commits;
    const auto it = commits.find(commitId);
    if (it == commits.end())
        throw ModelError("Unknown composition id " + idx(commitId));
    if (it->second.isRaw)
        throw ModelError("The original composition cannot be deleted");
    d->beginStep(HistoryEntryKind::other, "deleteComposition", 0);
    commits.erase(it);
    if (d->data.doc.active == commitId) {
        uint64_t next = commits.count(fallbackCommitId) ? fallbackCommitId : commits.rbegin()->first;
        d->data.doc.active = next;
        d->data.doc.groups.clear();
        d->data.doc.working = commits[next].entries;
    }
    d->touch();
    return {d->data.doc.active, d->total()};
}

void EditorModel::restoreCommit(uint64_t commitId, uint64_t /*previousCommitId*/)
{
    Lock lock(m_mutex);
    const auto it = d->data.doc.commits.find(commitId);
    if (it == d->data.doc.commits.end())
        throw ModelError("Unknown composition id " + idx(commitId));
    d->beginStep(HistoryEntryKind::restoreCommit, "restoreCommit", 0);
    d->data.doc.groups.clear();
    d->data.doc.working = it->second.entries;
    d->data.doc.active = commitId;
    d->touch();
}

HistoryJournalFfi EditorModel::getHistoryJournal() const
{
    Lock lock(m_mutex);
    HistoryJournalFfi j;
    for (auto it = d->undoSteps.rbegin(); it != d->undoSteps.rend(); ++it)
        j.undo.push_back(it->info);
    for (auto it = d->redoSteps.rbegin(); it != d->redoSteps.rend(); ++it)
        j.redo.push_back(it->info);
    return j;
}

std::optional<uint64_t> EditorModel::undo()
{
    Lock lock(m_mutex);
    if (d->undoSteps.empty())
        throw ModelError("Nothing to undo");
    Step step = std::move(d->undoSteps.back());
    d->undoSteps.pop_back();
    const uint64_t versionBefore = d->version;
    const EntriesPtr before = d->data.doc.working;
    d->redoSteps.push_back(Step{d->data.doc, step.info});
    d->data.doc = std::move(step.doc);
    d->touchEntries();
    d->noteRestored(versionBefore, *before);
    return d->data.doc.active;
}

std::optional<uint64_t> EditorModel::redo()
{
    Lock lock(m_mutex);
    if (d->redoSteps.empty())
        throw ModelError("Nothing to redo");
    Step step = std::move(d->redoSteps.back());
    d->redoSteps.pop_back();
    const uint64_t versionBefore = d->version;
    const EntriesPtr before = d->data.doc.working;
    d->undoSteps.push_back(Step{d->data.doc, step.info});
    d->data.doc = std::move(step.doc);
    d->touchEntries();
    d->noteRestored(versionBefore, *before);
    return d->data.doc.active;
}

void EditorModel::beginCompound()
{
    Lock lock(m_mutex);
    if (d->compoundDepth++ == 0)
        d->compoundHasStep = false;
}

void EditorModel::endCompound()
{
    Lock lock(m_mutex);
    if (d->compoundDepth > 0 && --d->compoundDepth == 0)
        d->compoundHasStep = false;
}

// ---- playback ---------------------------------------------------------------------


void EditorModel::playAudio()
{
    Lock lock(m_mutex);
    d->transport.play(d->now(), d->total());
}

void EditorModel::pauseAudio()
{
    Lock lock(m_mutex);
    d->transport.pause(d->now(), d->total());
}

void EditorModel::stopAudio()
{
    Lock lock(m_mutex);
    d->transport.stop(d->now(), d->total());
}

void EditorModel::seekAudio(double position)
{
    Lock lock(m_mutex);
    if (!std::isfinite(position))
        throw ModelError("Seek position must be a finite number of seconds");
    d->transport.seek(d->now(), position, d->total());
}

void EditorModel::setPlaybackSpeed(double speed)
{
    Lock lock(m_mutex);
    if (!std::isfinite(speed) || speed <= 0 || speed > 16)
        throw ModelError("Playback speed must lie above 0 and at most 16");
    d->transport.setSpeed(d->now(), d->total(), speed);
}

PlaybackFlags EditorModel::getPlaybackState() const
{
    const auto s = playbackSnapshot();
    return {s.isPlaying, s.isPaused};
}

double EditorModel::getPlaybackPosition() const { return playbackSnapshot().positionSeconds; }

PlaybackSnapshot EditorModel::playbackSnapshot() const
{
    Lock lock(m_mutex);
    bool ended = false;
    const double total = d->total();
    PlaybackSnapshot s;
    s.positionSeconds = d->position(total, &ended);
    s.isPlaying = d->transport.isPlaying() && !ended;
    s.isPaused = d->transport.isPaused();
    s.value4 = total;
    s.currentUnitIndex = getUnitIndexAtPosition(s.positionSeconds);
    if (ended) {
        // The transport stops by itself at the end of the edit.
        d->transport.endAt(d->now(), total);
    }
    return s;
}

double EditorModel::getTotalDuration() const
{
    Lock lock(m_mutex);
    return d->total();
}

std::optional<uint64_t> EditorModel::getUnitIndexAtPosition(double p) const
{
    Lock lock(m_mutex);
    const auto &c = d->cumNow();
    if (!(p >= 0) || p >= c.back())
        return std::nullopt;
    const auto it = std::upper_bound(c.begin(), c.end(), p);
    const size_t i = size_t(it - c.begin()) - 1;
    if (i >= d->count())
        return std::nullopt;
    return i;
}

double EditorModel::getUnitCumulativeStartTime(uint64_t stateIndex) const
{
    Lock lock(m_mutex);
    d->checkGap(stateIndex);
    return d->cumNow()[stateIndex];
}

std::vector<ApiTimelineSegment> EditorModel::getPlayerTimeline() const
{
    Lock lock(m_mutex);
    const auto groups = d->groups(d->working(), d->cumNow(), d->importedNow());
    std::vector<ApiTimelineSegment> out;
    for (size_t i = 0; i < groups.size(); ++i) {
        const auto &g = groups[i];
        ApiTimelineSegment seg;
        seg.segmentId = "segment-" + std::to_string(i);
        seg.start = double(g.startMs) / 1000.0;
        seg.end = double(g.endMs) / 1000.0;
        if (seg.end <= seg.start)
            continue;
        seg.isImported = g.isImported;
        seg.importFilename = g.importFilename;
        if (!g.isImported)
            seg.speakerSpans.push_back(ApiSpeakerSpan{g.speakerId, seg.start, seg.end});
        out.push_back(std::move(seg));
    }
    return out;
}

void EditorModel::waitForPeaks() const
{
    for (;;) {
        std::vector<std::shared_ptr<AudioSource>> building;
        {
            Lock lock(m_mutex);
            for (const auto &[id, source] : d->audio)
                if (!source->peaksSettled())
                    building.push_back(source);
        }
        if (building.empty())
            return;
        for (const auto &source : building)
            source->waitForPeaks();
    }
}

std::unique_lock<std::recursive_mutex> EditorModel::lockWithPeaks() const
{
    for (;;) {
        waitForPeaks();
        std::unique_lock lock(m_mutex);
        bool settled = true;
        for (const auto &[id, source] : d->audio)
            settled = settled && source->peaksSettled();
        if (!settled)
            continue; // a source opened meanwhile
        for (const auto &[id, source] : d->audio)
            if (const std::string why = source->peaksFailure(); !why.empty())
                throw ModelError("The waveform of " + source->path() + " could not be read: " + why);
        return lock;
    }
}

std::vector<ApiWaveformBucket> EditorModel::getWaveformForTimelineRange(double t0, double t1, uint32_t bucketCount) const
{
    const auto lock = lockWithPeaks();
    if (!std::isfinite(t0) || !std::isfinite(t1) || t1 < t0)
        throw ModelError("Invalid waveform range");
    if (bucketCount > 1'000'000)
        throw ModelError("Too many waveform buckets: " + std::to_string(bucketCount));
    const auto &c = d->cumNow();
    const Entries &w = d->working();
    std::vector<ApiWaveformBucket> out;
    out.reserve(bucketCount);
    if (bucketCount == 0)
        return out;
    const double width = (t1 - t0) / bucketCount;
    for (uint32_t b = 0; b < bucketCount; ++b) {
        const double bs = t0 + width * b, be = bs + width;
        float lo = 0, hi = 0;
        bool any = false;
        size_t i = size_t(std::upper_bound(c.begin(), c.end(), bs) - c.begin());
        i = i > 0 ? i - 1 : 0;
        for (; i < w.size() && c[i] < be; ++i) {
            if (w[i].pending == kPendingDelete)
                continue;
            const Unit &u = d->data.units[w[i].unitId - 1];
            const double len = d->durationOf(u);
            const double from = std::max(bs, c[i]), to = std::min(be, c[i] + len);
            if (to <= from)
                continue;
            const double src = d->startOf(u);
            auto [l, h] = d->sourcePeak(u, src + (from - c[i]), src + (to - c[i]));
            const float g = std::pow(10.f, d->gainOf(u) / 20.f);
            l *= g;
            h *= g;
            lo = any ? std::min(lo, l) : l;
            hi = any ? std::max(hi, h) : h;
            any = true;
        }
        out.push_back(ApiWaveformBucket{bs, double(lo), double(hi)});
    }
    return out;
}

VeskUnitInfo EditorModel::getUnitInfo(uint64_t unitId) const
{
    Lock lock(m_mutex);
    const Unit &u = d->unitRef(unitId);
    VeskUnitInfo info;
    info.text1 = u.text;
    info.start = u.start;
    info.end = u.end;
    info.speakerId = u.speakerId;
    info.audioFileId = u.audioFileId;
    info.value6 = u.duration();
    info.isSilence = u.isSilence;
    return info;
}

namespace {
bool adjoins(const Unit &a, const Unit &b) // a plays straight into b in the same source
{
    return !a.audioFileId.empty() && a.audioFileId == b.audioFileId && std::fabs(a.end - b.start) < 1e-6;
}
} // namespace

RecalibrationBounds EditorModel::getRecalibrationBounds(uint64_t i) const
{
    Lock lock(m_mutex);
    d->checkIndex(i);
    const Entries &w = d->working();
    const Unit &u = d->unitRef(w[i].unitId);
    if (u.audioFileId.empty())
        throw ModelError("The unit at state index " + idx(i) + " has no source audio to retime");
    RecalibrationBounds b;
    b.minStartSec = 0.0;
    if (i > 0 && adjoins(d->unitRef(w[i - 1].unitId), u))
        b.minStartSec = d->unitRef(w[i - 1].unitId).start;
    const auto src = d->audio.find(u.audioFileId);
    b.maxEndSec = src != d->audio.end() ? std::optional<double>(src->second->duration()) : std::nullopt;
    if (i + 1 < w.size() && adjoins(u, d->unitRef(w[i + 1].unitId)))
        b.maxEndSec = d->unitRef(w[i + 1].unitId).end;
    return b;
}

std::vector<ApiWaveformBucket> EditorModel::getSourceWaveformForUnit(uint64_t i, double s, double e,
                                                                     uint32_t bucketCount) const
{
    const auto lock = lockWithPeaks();
    d->checkIndex(i);
    if (!std::isfinite(s) || !std::isfinite(e) || e < s)
        throw ModelError("Invalid waveform range");
    if (bucketCount > 1'000'000)
        throw ModelError("Too many waveform buckets: " + std::to_string(bucketCount));
    const Unit &u = d->unitRef(d->working()[i].unitId);
    std::vector<ApiWaveformBucket> out;
    const double width = bucketCount ? (e - s) / bucketCount : 0;
    for (uint32_t b = 0; b < bucketCount; ++b) {
        const double bs = s + width * b;
        const auto [lo, hi] = d->sourcePeak(u, bs, bs + width);
        out.push_back(ApiWaveformBucket{bs, lo, hi});
    }
    return out;
}

double EditorModel::setTargetWordPreviewRange(uint64_t i, double s, double e)
{
    Lock lock(m_mutex);
    d->checkIndex(i);
    if (!std::isfinite(s) || !std::isfinite(e) || e <= s || s < 0)
        throw ModelError("A preview range needs an end after its start");
    d->preview = Impl::WordPreview{d->working()[i].unitId, s, e};
    ++d->version;
    ++d->timesVersion;
    return d->cumNow()[i];
}

void EditorModel::clearTargetWordPreview()
{
    Lock lock(m_mutex);
    d->preview.reset();
    ++d->version;
    ++d->timesVersion;
}

RecalibrationOutcome EditorModel::recalibrateTargetWord(uint64_t i, double ns, double ne)
{
    Lock lock(m_mutex);
    const RecalibrationBounds b = getRecalibrationBounds(i);
    if (!std::isfinite(ns) || !std::isfinite(ne) || ne <= ns)
        throw ModelError("New word boundaries need an end after their start");
    constexpr double eps = 1e-9;
    if ((b.minStartSec && ns < *b.minStartSec - eps) || (b.maxEndSec && ne > *b.maxEndSec + eps))
        throw ModelError("New word boundaries lie outside the allowed range");
    const Entries &w = d->working();
    Unit &u = d->unitRef(w[i].unitId);
    auto side = [&](Unit *n, bool before) {
        if (!n)
            return SideOutcome::noOp;
        const double old = before ? n->end : n->start;
        const double now = before ? ns : ne;
        if (std::fabs(old - now) < eps)
            return SideOutcome::noOp;
        (before ? n->end : n->start) = now;
        const bool zero = n->duration() <= eps;
        if (n->isSilence)
            return zero ? SideOutcome::silenceZeroed : SideOutcome::silenceResized;
        return zero ? SideOutcome::wordZeroed : SideOutcome::wordResized;
    };
    Unit *prev = i > 0 && adjoins(d->unitRef(w[i - 1].unitId), u) ? &d->unitRef(w[i - 1].unitId) : nullptr;
    Unit *next = i + 1 < w.size() && adjoins(u, d->unitRef(w[i + 1].unitId)) ? &d->unitRef(w[i + 1].unitId) : nullptr;
    RecalibrationOutcome out;
    out.before = side(prev, true);
    out.after = side(next, false);
    u.start = ns;
    u.end = ne;
    out.value3 = i;
    d->touch();
    return out;
}

void EditorModel::setUnitGainDbLive(uint64_t i, float gainDb)
{
    Lock lock(m_mutex);
    d->checkIndex(i);
    d->liveGain[d->working()[i].unitId] = gainDb;
    ++d->liveGainChanges;
}

void EditorModel::setUnitGainDb(uint64_t i, float gainDb)
{
    Lock lock(m_mutex);
    d->checkIndex(i);
    if (!std::isfinite(gainDb))
        throw ModelError("Gain must be a finite number of decibels");
    const uint64_t id = d->working()[i].unitId;
    d->unitRef(id).gainDb = gainDb;
    d->liveGain.erase(id);
    d->touch();
}

void EditorModel::clearUnitGainPreview(uint64_t i)
{
    Lock lock(m_mutex);
    d->checkIndex(i);
    d->liveGain.erase(d->working()[i].unitId);
    ++d->liveGainChanges;
}

ChannelConfigInfo EditorModel::getUnitChannelConfig(uint64_t i) const
{
    Lock lock(m_mutex);
    d->checkIndex(i);
    const Unit &u = d->unitRef(d->working()[i].unitId);
    ChannelConfigInfo c;
    c.unitId = u.id;
    c.flag2 = true; // the unit has a speech channel
    c.speechGain = u.speechGain;
    c.musicGain = u.musicGain;
    return c;
}

std::string EditorModel::setUnitChannelGain(uint64_t s, uint64_t e, const std::string &channel, int32_t gainDb)
{
    std::string name = channel;
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    const bool speech = name == "speech" || name == "voice" || name == "dialogue";
    const bool music = name == "music";
    if (!speech && !music)
        throw ModelError("Unknown channel '" + channel + "' (expected speech or music)");
    if (gainDb < -96 || gainDb > 24)
        throw ModelError("Channel gain must lie between -96 and 24 dB");
    Lock lock(m_mutex);
    d->checkRange(s, e);
    for (uint64_t i = s; i <= e; ++i) {
        Unit &u = d->unitRef(d->working()[i].unitId);
        (speech ? u.speechGain : u.musicGain) = gainDb;
    }
    d->touch();
    return "Set " + std::string(speech ? "speech" : "music") + " gain to " + std::to_string(gainDb) + " dB on " +
           std::to_string(e - s + 1) + " units";
}

// ---- session transcode --------------------------------------------------------------

void EditorModel::transcodeToEditorWorkingWav(const std::string &inputPath, const std::string &outputPath)
{
    m_transcode.done.store(0);
    m_transcode.total.store(0);
    m_transcode.cancelled.store(false);
    convertToWorkingWav(inputPath, outputPath, m_transcode);
}

ProgressPair EditorModel::getImportProgress() const { return {m_transcode.done.load(), m_transcode.total.load()}; }

// ---- mix, export and effects ------------------------------------------------------------

uint64_t EditorModel::activeComposition() const
{
    Lock lock(m_mutex);
    return d->data.doc.active.value_or(0);
}

void EditorModel::changeSettings(const std::function<void(uint64_t)> &change)
{
    Lock lock(m_mutex);
    change(d->data.doc.active.value_or(0));
    d->dirty = true;
}

void EditorModel::changeSettingsIfChanged(const std::function<bool(uint64_t)> &change)
{
    Lock lock(m_mutex);
    if (change(d->data.doc.active.value_or(0)))
        d->dirty = true;
}

void EditorModel::setMasterGainDb(float gainDb)
{
    changeSettings([&](uint64_t c) { m_mix->setMasterGainDb(c, gainDb); });
}

float EditorModel::getMasterGainDb() const { return m_mix->committed(activeComposition()).masterGainDb; }

void EditorModel::setSpeakerGain(const std::string &speaker, double gainDb)
{
    changeSettings([&](uint64_t c) { m_mix->setSpeakerGain(c, speaker, gainDb); });
}

void EditorModel::setSpeakerGainLive(const std::string &speaker, double gainDb) { m_mix->setSpeakerGainLive(speaker, gainDb); }

double EditorModel::getSpeakerGain(const std::string &speaker) const
{
    return m_mix->committed(activeComposition()).gainOf(speaker);
}

void EditorModel::setSpeakerSpatial(const std::string &speaker, double position)
{
    changeSettings([&](uint64_t c) { m_mix->setSpeakerPosition(c, speaker, position); });
}

void EditorModel::setSpeakerSpatialLive(const std::string &speaker, double position)
{
    m_mix->setSpeakerPositionLive(speaker, position);
}

double EditorModel::getSpeakerSpatial(const std::string &speaker) const
{
    return m_mix->committed(activeComposition()).positionOf(speaker);
}

void EditorModel::setSpatialEnabled(bool enabled)
{
    changeSettings([&](uint64_t c) { m_mix->setSpatialEnabled(c, enabled); });
}

bool EditorModel::isSpatialEnabled() const { return m_mix->committed(activeComposition()).spatialEnabled; }

bool EditorModel::canEnableSpatial() const
{
    return m_mix->musicSeparated() || !m_clips->musicClips(*this).empty();
}

void EditorModel::setMusicSeparated(bool separated)
{
    changeSettings([&](uint64_t) { m_mix->setMusicSeparated(separated); });
}

std::vector<std::pair<std::string, float>> EditorModel::getSpeakerAmplitudes() const
{
    Lock lock(m_mutex);
    std::vector<std::pair<std::string, float>> out;
    for (const std::string &s : d->speakerIds())
        out.emplace_back(s, 0.f);
    const double total = d->total();
    const double pos = d->position(total, nullptr);
    if (!d->transport.isRunning() || pos >= total)
        return out;
    const auto at = getUnitIndexAtPosition(pos);
    if (!at)
        return out;
    const Entry &e = d->working()[*at];
    const Unit &u = d->data.units[e.unitId - 1];
    const auto speaker = d->speakerName(e.speaker);
    if (!speaker || u.isSilence)
        return out;
    // The peak of 50 ms of the unit's audio around the playhead, with its gains.
    const double src = d->startOf(u) + (pos - d->cumNow()[*at]);
    const auto [lo, hi] = d->sourcePeak(u, std::max(d->startOf(u), src - 0.025), src + 0.025);
    const MixSettings mix = m_mix->effective(d->data.doc.active.value_or(0));
    const double gain = std::pow(10.0, (mix.masterGainDb + mix.gainOf(speaker) + d->gainOf(u)) / 20.0);
    for (auto &[id, level] : out)
        if (id == *speaker)
            level = float(std::min(1.0, std::max(std::fabs(lo), std::fabs(hi)) * gain));
    return out;
}

AutoLevelReport EditorModel::analyzeSpeakerLevels() const
{
    RenderPlan plan;
    MixSettings mix;
    std::vector<std::string> speakers;
    {
        Lock lock(m_mutex);
        mix = m_mix->committed(d->data.doc.active.value_or(0));
        plan = d->planOf(d->working(), MixSettings{});
        speakers = d->speakerIds();
    }
    return model::analyzeSpeakerLevels(plan, mix, speakers);
}

AutoMixResult EditorModel::applyLoudnessCorrection(uint64_t s, uint64_t e)
{
    RenderPlan plan;
    {
        Lock lock(m_mutex);
        d->checkRange(s, e);
        plan = d->planOf(d->working(), MixSettings{});
        std::erase_if(plan.pieces, [&](const RenderPiece &p) {
            return p.stateIndex < s || p.stateIndex > e || d->working()[p.stateIndex].pending != kPendingNone;
        });
    }
    const auto corrections = wordCorrections(plan); // reads audio: without the lock
    Lock lock(m_mutex);
    // The words must still stand where they were measured.
    for (const auto &c : corrections) {
        const RenderPiece &p = plan.pieces[c.piece];
        if (p.stateIndex >= d->count() || d->working()[p.stateIndex].unitId != p.unitId ||
            d->working()[p.stateIndex].pending != kPendingNone)
            throw ModelError("The transcript changed while word volumes were measured; try again");
    }
    AutoMixResult result;
    if (corrections.empty())
        return result;
    // One group per word: the word deleted and a copy with its new gain inserted after it.
    Entries w = d->working();
    for (auto it = corrections.rbegin(); it != corrections.rend(); ++it) {
        const RenderPiece &p = plan.pieces[it->piece];
        Unit copy = d->unitRef(p.unitId);
        copy.gainDb = float(double(copy.gainDb) + it->correctionDb);
        const uint64_t g = d->data.nextGroupId + uint64_t(std::distance(it, corrections.rend()) - 1);
        Entry &old = w[p.stateIndex];
        old.pending = kPendingDelete;
        old.groupId = g;
        Entry ne = old;
        ne.unitId = d->addUnit(std::move(copy));
        ne.pending = kPendingInsert;
        w.insert(w.begin() + std::ptrdiff_t(p.stateIndex + 1), ne);
        result.edits.insert(result.edits.begin(), LoudnessEdit{ne.unitId, float(it->correctionDb), p.text});
    }
    d->beginStep(HistoryEntryKind::other, "applyLoudnessCorrection", corrections.size() * 2);
    d->data.doc.working = std::make_shared<const Entries>(std::move(w));
    for (size_t i = 0; i < corrections.size(); ++i) {
        const uint64_t g = d->data.nextGroupId++;
        d->data.doc.groups.push_back(GroupRecord{g, "applyLoudnessCorrection"});
        result.groupIds.push_back(g);
    }
    d->touch();
    return result;
}

RenderPlan EditorModel::renderPlan(std::optional<uint64_t> commitId) const
{
    Lock lock(m_mutex);
    const uint64_t c = commitId.value_or(d->data.doc.active.value_or(0));
    return d->planOf(d->entriesOf(commitId), m_mix->committed(c));
}

RenderPlan EditorModel::exportPlan(std::optional<uint64_t> commitId) const
{
    RenderPlan plan = renderPlan(commitId);
    // What breaths and clips add to the composition's timeline as it plays
    // (mapped through its own units, whether it is active or not).
    plan.gainSpans = m_breaths->gainSpans(*this, commitId);
    for (const auto &span : m_clips->musicGainSpans(*this, commitId))
        plan.gainSpans.push_back(span);
    for (const auto &span : m_clips->noiseGainSpans(*this, commitId))
        plan.gainSpans.push_back(span);
    for (const ClipLayer &l : m_clips->backgroundLayers())
        plan.layers.push_back(RenderLayer{l.path, l.sourceStart, l.sourceEnd, l.timelineStart, l.gainDb});
    return plan;
}

ExportOutcome EditorModel::exportNormalized(std::optional<uint64_t> commitId,
                                            std::optional<std::pair<uint64_t, uint64_t>> clipRangeMs,
                                            const ExportRequest &request, std::atomic<bool> &cancelled)
{
    RenderPlan plan = exportPlan(commitId); // the snapshot: editing may go on
    if (clipRangeMs) {
        if (clipRangeMs->second <= clipRangeMs->first)
            throw ModelError("The export range must end after it starts");
        plan = clipPlan(plan, double(clipRangeMs->first) / 1000.0, double(clipRangeMs->second) / 1000.0);
    }
    m_export.cancelled = &cancelled;
    return model::exportNormalized(plan, request, m_export);
}

double EditorModel::exportProgress() const { return m_export.progress.load(); }

void EditorModel::resetExportProgress() { m_export.progress.store(0); }

CutListOutcome EditorModel::exportCutList(std::optional<uint64_t> commitId, double fps, const std::string &videoPath,
                                          const std::string &audioFileName, const std::string &otioPath) const
{
    return writeCutList(renderPlan(commitId), fps, videoPath, audioFileName, otioPath);
}

uint32_t EditorModel::exportSubtitles(std::optional<uint64_t> commitId, const std::string &format,
                                      const std::string &outputPath, uint32_t wordsOnScreen,
                                      const std::map<std::string, std::string> &speakerColors) const
{
    if (format != "srt")
        throw ModelError("Unsupported subtitle format '" + format + "' (expected srt)");
    return writeSubtitles(renderPlan(commitId), outputPath, wordsOnScreen, speakerColors);
}

EffectsState EditorModel::getEffectsState() const { return m_effects->state(activeComposition()); }

std::vector<VstHost> EditorModel::initVstHosts(const std::vector<std::string> &bundlePaths)
{
    return m_effects->initHosts(bundlePaths);
}

std::vector<VstParameter> EditorModel::listVstParams(uint64_t hostIndex) const
{
    return m_effects->parameters(activeComposition(), hostIndex);
}

void EditorModel::setVstBypass(uint64_t hostIndex, bool bypass)
{
    changeSettingsIfChanged([&](uint64_t c) { return m_effects->setBypass(c, hostIndex, bypass); });
}

void EditorModel::setVstParam(uint64_t hostIndex, uint64_t paramIndex, float value)
{
    changeSettingsIfChanged([&](uint64_t c) { return m_effects->setParameter(c, hostIndex, paramIndex, value); });
}

void EditorModel::setEnhancementModelPath(const std::string &path) { m_effects->setEnhancementModelPath(path); }

void EditorModel::setDereverbLevel(uint8_t level, std::atomic<bool> &cancelled)
{
    if (level > 4)
        throw ModelError("Unknown dereverb level " + std::to_string(level) + " (expected 0 to 4)");
    renderSourceEffects(level, std::nullopt, cancelled, m_effects->dereverbProgress, "Dereverb");
}

void EditorModel::setPlosiveRepairEnabled(bool enabled, std::atomic<bool> &cancelled)
{
    renderSourceEffects(std::nullopt, enabled, cancelled, m_effects->plosiveProgress, "Plosive repair");
}

void EditorModel::renderActiveSourceEffects(std::atomic<bool> &cancelled)
{
    const EffectsSettings s = m_effects->settings(activeComposition());
    if (std::pair(s.dereverbLevel, s.plosiveRepair) == m_effects->rendered())
        return;
    renderSourceEffects(s.dereverbLevel, s.plosiveRepair, cancelled, m_effects->dereverbProgress, "Dereverb");
}

double EditorModel::dereverbProgress() const { return m_effects->dereverbProgress.load(); }
double EditorModel::plosiveRepairProgress() const { return m_effects->plosiveProgress.load(); }

void EditorModel::renderSourceEffects(std::optional<uint8_t> level, std::optional<bool> plosive,
                                      std::atomic<bool> &cancelled, std::atomic<double> &progress, const char *what)
{
    progress.store(0);
    EffectsSettings settings;
    std::map<std::string, std::shared_ptr<AudioSource>> originals;
    const Impl *owner;
    {
        Lock lock(m_mutex);
        owner = d.get();
        settings = m_effects->settings(d->data.doc.active.value_or(0));
        for (const auto &[id, source] : d->audio) {
            const auto it = d->originalAudio.find(id);
            originals[id] = it != d->originalAudio.end() ? it->second : source;
        }
    }
    if (level)
        settings.dereverbLevel = *level;
    if (plosive)
        settings.plosiveRepair = *plosive;

    // Render every source from its original, without any lock.
    std::map<std::string, std::shared_ptr<AudioSource>> rendered;
    if (settings.dereverbLevel > 0 || settings.plosiveRepair) {
        std::error_code ec;
        const fs::path dir = fs::temp_directory_path(ec);
        size_t i = 0;
        for (const auto &[id, source] : originals) {
            const std::string path = (dir / ("corvane-effects-" + newUuid() + ".wav")).string();
            try {
                model::renderSourceEffects(*source, settings, path, RenderControl{&progress, &cancelled},
                                           double(i) / double(originals.size()), double(i + 1) / double(originals.size()));
            } catch (const ModelError &e) {
                if (cancelled.load())
                    throw ModelError(std::string(what) + " render cancelled");
                throw ModelError(std::string(what) + " render failed: " + e.what());
            }
            rendered[id] = AudioSource::openOwned(path);
            ++i;
        }
    }
    if (cancelled.load())
        throw ModelError(std::string(what) + " render cancelled");

    Lock lock(m_mutex);
    if (d.get() != owner)
        throw ModelError(std::string(what) + " render dropped: another recording was opened meanwhile");
    for (const auto &[id, original] : originals) {
        if (!d->audio.count(id))
            continue;
        const auto r = rendered.find(id);
        if (r != rendered.end()) {
            d->originalAudio[id] = original;
            d->audio[id] = r->second;
        } else {
            d->audio[id] = original;
            d->originalAudio.erase(id);
        }
    }
    // Rendering the level a composition already has (its restore after an
    // opening or a switch) changes what is heard, not the project.
    const uint64_t active = d->data.doc.active.value_or(0);
    const EffectsSettings stored = m_effects->settings(active);
    if (stored.dereverbLevel != settings.dereverbLevel || stored.plosiveRepair != settings.plosiveRepair) {
        m_effects->setSourceEffects(active, settings.dereverbLevel, settings.plosiveRepair);
        d->touch();
    } else {
        ++d->version;
        ++d->timesVersion;
    }
    m_effects->setRendered(settings.dereverbLevel, settings.plosiveRepair);
    progress.store(1.0);
}

// ---- breaths, detectors, clips, stems, generated speech, assistant tools ------------

void EditorModel::makeCollaborators()
{
    m_breaths = std::make_unique<BreathStore>();
    m_detectors = std::make_unique<Detectors>();
    m_clips = std::make_unique<ClipTable>();
    m_stems = std::make_unique<StemWorker>([this] { return getTotalDuration(); });
    m_speech = std::make_unique<SpeechPreviews>();
}

std::vector<EditorModel::TimelinePiece> EditorModel::timelinePieces() const { return timelinePieces(std::nullopt); }

std::vector<EditorModel::TimelinePiece> EditorModel::timelinePieces(std::optional<uint64_t> commitId) const
{
    Lock lock(m_mutex);
    const Entries &w = d->entriesOf(commitId);
    std::vector<double> other;
    if (&w != &d->working())
        other = d->cumulative(w);
    const auto &c = &w == &d->working() ? d->cumNow() : other;
    std::vector<TimelinePiece> out;
    out.reserve(w.size());
    for (size_t i = 0; i < w.size(); ++i) {
        const Unit &u = d->data.units[w[i].unitId - 1];
        TimelinePiece p;
        p.stateIndex = i;
        p.unitId = u.id;
        p.text = u.text;
        p.isSilence = u.isSilence;
        p.pendingInsert = w[i].pending == kPendingInsert;
        p.pendingDelete = w[i].pending == kPendingDelete;
        p.speakerId = d->speakerName(w[i].speaker);
        p.timelineStart = c[i];
        p.duration = d->durationOf(u);
        p.audioFileId = u.audioFileId;
        const auto src = d->audio.find(u.audioFileId);
        if (src != d->audio.end())
            p.audioPath = src->second->path();
        p.sourceStart = d->startOf(u);
        out.push_back(std::move(p));
    }
    return out;
}

std::string EditorModel::primaryAudioId() const
{
    Lock lock(m_mutex);
    return d->data.primaryAudioId;
}

std::string EditorModel::primaryAudioPath() const
{
    Lock lock(m_mutex);
    const auto it = d->audio.find(d->data.primaryAudioId);
    if (it == d->audio.end())
        throw ModelError("No recording is open");
    return it->second->path();
}

std::pair<std::string, double> EditorModel::addSessionAudio(const std::string &wavPath)
{
    auto source = AudioSource::open(wavPath);
    Lock lock(m_mutex);
    const std::string id = newUuid();
    d->audio[id] = source;
    d->data.sessionAudio[id] = wavPath;
    d->touch();
    return {id, source->duration()};
}

std::optional<uint64_t> EditorModel::stageChanges(const std::string &tool, const std::vector<StagedChange> &changes)
{
    Lock lock(m_mutex);
    if (changes.empty())
        return std::nullopt;
    const size_t n = d->count();
    std::vector<bool> removed(n, false);
    std::vector<Entries> before(n + 1);
    std::vector<Unit> fresh;
    uint64_t affected = 0;
    for (const auto &ch : changes) {
        if (ch.kind == StagedChange::Kind::Delete) {
            d->checkRange(ch.first, ch.last);
            d->checkNoPending(ch.first, ch.last);
            for (uint64_t i = ch.first; i <= ch.last; ++i) {
                if (removed[i])
                    throw ModelError("State index " + idx(i) + " is deleted twice in one change");
                removed[i] = true;
                ++affected;
            }
        } else {
            d->checkGap(ch.before);
            for (const auto &nu : ch.units) {
                if (nu.copyOf) {
                    d->unitRef(*nu.copyOf);
                } else if (!nu.audioFileId.empty() && !d->audio.count(nu.audioFileId)) {
                    throw ModelError("Unknown audio file id " + nu.audioFileId);
                } else if (!(nu.end > nu.start) || !std::isfinite(nu.start) || !std::isfinite(nu.end)) {
                    throw ModelError("A new unit needs an end after its start");
                }
            }
            affected += ch.units.size();
        }
    }
    const uint64_t g = d->data.nextGroupId++;
    Entries w = d->working();
    for (size_t i = 0; i < n; ++i)
        if (removed[i]) {
            w[i].pending = kPendingDelete;
            w[i].groupId = g;
        }
    for (const auto &ch : changes) {
        if (ch.kind != StagedChange::Kind::Insert)
            continue;
        for (const auto &nu : ch.units) {
            Unit u;
            if (nu.copyOf) {
                u = d->unitRef(*nu.copyOf);
            } else {
                u.audioFileId = nu.audioFileId;
                u.start = nu.start;
                u.end = nu.end;
                u.text = nu.text;
                u.isSilence = nu.isSilence;
                u.speakerId = nu.speakerId;
            }
            const uint64_t id = d->addUnit(std::move(u));
            Entry e = d->entryFor(d->unitRef(id));
            if (nu.copyOf) {
                // A copy keeps the speaker of its place of origin.
                for (const Entry &o : d->working())
                    if (o.unitId == *nu.copyOf)
                        e.speaker = o.speaker;
            }
            e.paragraphStart = false;
            e.pending = kPendingInsert;
            e.groupId = g;
            before[ch.before].push_back(e);
        }
    }
    Entries out;
    out.reserve(n + affected);
    for (size_t i = 0; i <= n; ++i) {
        out.insert(out.end(), before[i].begin(), before[i].end());
        if (i < n)
            out.push_back(w[i]);
    }
    return d->stageGroup(tool.c_str(), affected, std::move(out), g);
}

std::vector<uint64_t> EditorModel::groupInsertedUnits(uint64_t groupId) const
{
    Lock lock(m_mutex);
    std::vector<uint64_t> out;
    for (const Entry &e : d->working())
        if (e.pending == kPendingInsert && e.groupId == groupId)
            out.push_back(e.unitId);
    return out;
}

void EditorModel::setUnitAudio(uint64_t unitId, const std::string &audioFileId, double start, double end)
{
    Lock lock(m_mutex);
    Unit &u = d->unitRef(unitId);
    if (!audioFileId.empty() && !d->audio.count(audioFileId))
        throw ModelError("Unknown audio file id " + audioFileId);
    if (!(end > start))
        throw ModelError("A unit needs an end after its start");
    u.audioFileId = audioFileId;
    u.start = start;
    u.end = end;
    d->touch();
}

CommitEditResult EditorModel::commitSideChange(uint64_t commitId, const char *label)
{
    Lock lock(m_mutex);
    d->requireActive(commitId);
    d->beginStep(HistoryEntryKind::other, label, 1);
    d->touch();
    const auto id = d->commitInto(commitId);
    return {d->total(), id};
}

void EditorModel::markChanged()
{
    Lock lock(m_mutex);
    d->dirty = true;
}

BreathMarks EditorModel::breathMarks(std::optional<uint64_t> commitId) const
{
    Lock lock(m_mutex);
    if (!commitId)
        return d->activeBreaths();
    const auto it = d->data.doc.commits.find(*commitId);
    if (it == d->data.doc.commits.end())
        throw ModelError("Unknown composition id " + idx(*commitId));
    return it->second.breaths;
}

EditorModel::BreathEdit::BreathEdit(Impl &impl, Entries entries, BreathMarks m)
    : marks(std::move(m)), m_impl(impl), m_entries(std::move(entries))
{
}

std::vector<uint64_t> EditorModel::BreathEdit::cut(uint64_t stateIndex, double from, double to)
{
    if (stateIndex >= m_entries.size())
        throw ModelError("State index " + idx(stateIndex) + " is out of range");
    const Entry at = m_entries[stateIndex];
    if (at.pending != kPendingNone)
        throw ModelError("This breath is in an edit waiting for review; accept or reject it first");
    const Unit u = m_impl.unitRef(at.unitId);
    if (!u.isSilence || u.audioFileId.empty())
        throw ModelError("Only a pause of recorded audio can be shortened");
    from = std::max(from, u.start);
    to = std::min(to, u.end);
    if (!(to > from))
        throw ModelError("Nothing of this pause is left to cut");
    Entries pieces;
    std::vector<uint64_t> ids;
    for (const auto &[a, b] : {std::pair{u.start, from}, std::pair{to, u.end}}) {
        if (b - a <= 1e-9)
            continue;
        Unit piece = u;
        piece.start = a;
        piece.end = b;
        Entry e = at;
        e.unitId = m_impl.addUnit(std::move(piece));
        e.paragraphStart = at.paragraphStart && pieces.empty();
        ids.push_back(e.unitId);
        pieces.push_back(e);
    }
    m_entries.erase(m_entries.begin() + std::ptrdiff_t(stateIndex));
    m_entries.insert(m_entries.begin() + std::ptrdiff_t(stateIndex), pieces.begin(), pieces.end());
    return ids;
}

bool EditorModel::BreathEdit::restore(const std::vector<uint64_t> &pieces, uint64_t original)
{
    if (pieces.empty() || original == 0 || original > m_impl.data.units.size())
        return false;
    for (size_t i = 0; i + pieces.size() <= m_entries.size(); ++i) {
        bool match = true;
        for (size_t k = 0; k < pieces.size() && match; ++k)
            match = m_entries[i + k].unitId == pieces[k] && m_entries[i + k].pending == kPendingNone;
        if (!match)
            continue;
        Entry e = m_entries[i];
        e.unitId = original;
        m_entries.erase(m_entries.begin() + std::ptrdiff_t(i), m_entries.begin() + std::ptrdiff_t(i + pieces.size()));
        m_entries.insert(m_entries.begin() + std::ptrdiff_t(i), e);
        return true;
    }
    return false;
}

CommitEditResult EditorModel::commitBreathEdit(uint64_t commitId, const char *label,
                                               const std::function<void(BreathEdit &)> &edit)
{
    Lock lock(m_mutex);
    d->requireActive(commitId);
    BreathEdit e(*d, d->working(), d->data.doc.commits.at(commitId).breaths);
    edit(e);
    d->beginStep(HistoryEntryKind::other, label, 1);
    d->data.doc.working = std::make_shared<const Entries>(std::move(e.m_entries));
    d->touch();
    const auto id = d->commitInto(commitId);
    d->data.doc.commits.at(id.value_or(commitId)).breaths = std::move(e.marks);
    return {d->total(), id};
}

} // namespace corvane::engine::model

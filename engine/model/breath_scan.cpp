#include "engine/model/breath_scan.h"

#include "engine/model/detect_signal.h"
#include "engine/model/editor_model.h"
#include "engine/model/errors.h"
#include "engine/model/json.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace corvane::engine::model {

namespace {

constexpr double kHopSeconds = 0.01;
constexpr double kMinBreathSeconds = 0.1;
constexpr double kMaxBreathSeconds = 1.2;
constexpr double kFloorDb = -60.0;  // quieter than this is silence
constexpr double kSpeechDb = -16.0; // louder than this is speech, not breath
constexpr double kMinZcr = 0.015;   // breath is noise, not a voiced tone
constexpr double kMinPauseSeconds = 0.12;

const std::map<std::string, float> kLevelGain = {{"off", 0.f}, {"light", -6.f}, {"medium", -12.f}, {"strong", -24.f}};

std::string breathIdFor(const std::string &sourceKey, double start)
{
    std::string key = sourceKey.substr(0, 8);
    return "br_" + key + "_" + std::to_string(int64_t(std::llround(start * 1000.0)));
}

std::string readAll(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool safeName(const std::string &id)
{
    return !id.empty() && id != "." && id != ".." && id.find('/') == std::string::npos &&
           id.find('\\') == std::string::npos && id.find('\0') == std::string::npos;
}

std::optional<std::vector<DetectedBreath>> readCache(const std::string &path)
{
    std::error_code ec;
    if (!fs::is_regular_file(path, ec))
        return std::nullopt;
    try {
        const Json doc = Json::parse(readAll(path));
        std::vector<DetectedBreath> out;
        for (const Json &b : doc["breaths"].items())
            out.push_back(DetectedBreath{b["start"].asNumber(), b["end"].asNumber(), float(b["peak_db"].asNumber()),
                                         float(b["confidence"].asNumber()), b["before_word"].asBool()});
        return out;
    } catch (const std::exception &) {
        return std::nullopt; // a damaged cache is scanned again
    }
}

void writeCache(const std::string &path, const std::vector<DetectedBreath> &breaths)
{
    Json doc = Json::object();
    doc.set("version", 1);
    Json list = Json::array();
    for (const auto &b : breaths) {
        Json e = Json::object();
        e.set("start", b.start);
        e.set("end", b.end);
        e.set("peak_db", double(b.peakDb));
        e.set("confidence", double(b.confidence));
        e.set("before_word", b.beforeWord);
        list.push(std::move(e));
    }
    doc.set("breaths", std::move(list));
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    const std::string temp = path + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << doc.dump();
        if (!out)
            return; // the cache only saves time; a failed write is scanned again
    }
    fs::rename(temp, path, ec);
}

} // namespace

std::vector<DetectedBreath> detectBreathsInPause(const std::vector<float> &mono, int rate)
{
    std::vector<DetectedBreath> out;
    if (rate <= 0 || mono.empty())
        return out;
    const size_t hop = std::max<size_t>(1, size_t(kHopSeconds * rate));
    const auto fr = signal::frames(mono, hop);
    const double floorAmp = std::pow(10.0, kFloorDb / 20.0), speechAmp = std::pow(10.0, kSpeechDb / 20.0);
    auto candidate = [&](const signal::Frame &f) { return f.rms > floorAmp && f.peak < speechAmp * 2 && f.rms < speechAmp; };
    size_t i = 0;
    while (i < fr.size()) {
        if (!candidate(fr[i])) {
            ++i;
            continue;
        }
        size_t j = i, gap = 0;
        double sumZcr = 0, peak = 0, sumRms = 0;
        size_t n = 0;
        while (j < fr.size() && gap <= 2) {
            if (candidate(fr[j])) {
                gap = 0;
                sumZcr += fr[j].zcr;
                sumRms += fr[j].rms;
                peak = std::max(peak, double(fr[j].peak));
                ++n;
            } else {
                ++gap;
            }
            ++j;
        }
        const size_t end = j - gap;
        const double start = double(i * hop) / rate, stop = std::min(double(end * hop), double(mono.size())) / rate;
        const double len = stop - start, zcr = n ? sumZcr / double(n) : 0;
        if (len >= kMinBreathSeconds && len <= kMaxBreathSeconds && zcr >= kMinZcr) {
            DetectedBreath b;
            b.start = start;
            b.end = stop;
            b.peakDb = float(signal::toDb(peak));
            const double level = signal::toDb(sumRms / double(std::max<size_t>(n, 1)));
            // Strong for a clear burst of typical length and level, weaker at the edges.
            const double lenScore = len >= 0.15 && len <= 0.8 ? 1.0 : 0.5;
            const double levelScore = level > -55 && level < -22 ? 1.0 : 0.5;
            b.confidence = float(std::clamp(lenScore * levelScore * std::min(1.0, zcr / 0.03), 0.0, 1.0));
            out.push_back(b);
        }
        i = j;
    }
    return out;
}

std::string BreathStore::cachePath(const std::string &projectDir, const std::string &sourceId)
{
    return (fs::path(projectDir) / "breaths" / (sourceId + ".breaths.json")).string();
}

void BreathStore::resetCache(const std::string &projectDir, const std::vector<std::string> &sourceIds)
{
    if (projectDir.empty())
        throw ModelError("A project folder is needed to reset breath data");
    for (const auto &id : sourceIds) {
        // Scans keep no cache under a name that is not a plain file name
        // (an audio key with a path in it): nothing to delete, and no path
        // outside the folder is ever formed.
        if (!safeName(id))
            continue;
        std::error_code ec;
        fs::remove(cachePath(projectDir, id), ec);
        if (ec)
            throw ModelError("Could not delete the breath data of " + id + ": " + ec.message());
    }
}

std::vector<BreathOccurrence> BreathStore::scan(EditorModel &model, const std::string &modelPath,
                                               const BreathScanControl &control)
{
    std::error_code ec;
    if (modelPath.empty() || !fs::is_regular_file(modelPath, ec))
        throw ModelError("Breath model not found: " + modelPath);
    const auto pieces = model.timelinePieces();
    const std::string projectDir = model.projectDir();
    auto cancelled = [&] { return control.cancelled && control.cancelled(); };
    auto setProgress = [&](double v) {
        if (control.progress)
            control.progress->store(v);
    };
    setProgress(0.0);

    // Per source: the cache when there is one, else a fresh scan of its pauses.
    std::map<std::string, std::vector<DetectedBreath>> bySource;
    std::map<std::string, bool> fromCache;
    std::vector<size_t> todo;
    for (size_t i = 0; i < pieces.size(); ++i) {
        const auto &p = pieces[i];
        if (!p.isSilence || p.pendingDelete || p.audioFileId.empty() || p.duration < kMinPauseSeconds)
            continue;
        if (!fromCache.count(p.audioFileId)) {
            std::optional<std::vector<DetectedBreath>> cached;
            if (!projectDir.empty() && safeName(p.audioFileId))
                cached = readCache(cachePath(projectDir, p.audioFileId));
            fromCache[p.audioFileId] = cached.has_value();
            if (cached)
                bySource[p.audioFileId] = std::move(*cached);
        }
        if (!fromCache[p.audioFileId])
            todo.push_back(i);
    }
    for (size_t k = 0; k < todo.size(); ++k) {
        if (cancelled())
            throw ModelError("Breath scan cancelled");
        const auto &p = pieces[todo[k]];
        int rate = 0;
        const auto mono = signal::readMono(p.audioPath, p.sourceStart, p.sourceStart + p.duration, rate);
        const bool beforeWord = todo[k] + 1 < pieces.size() && !pieces[todo[k] + 1].isSilence;
        for (DetectedBreath b : detectBreathsInPause(mono, rate)) {
            b.start += p.sourceStart;
            b.end += p.sourceStart;
            // Right before a word when it ends within 150 ms of the word's start.
            b.beforeWord = beforeWord && p.sourceStart + p.duration - b.end < 0.15;
            bySource[p.audioFileId].push_back(b);
        }
        setProgress(double(k + 1) / double(todo.size() + 1));
    }
    if (cancelled())
        throw ModelError("Breath scan cancelled");
    for (auto &[source, list] : bySource) {
        std::sort(list.begin(), list.end(), [](const auto &a, const auto &b) { return a.start < b.start; });
        list.erase(std::unique(list.begin(), list.end(),
                               [](const auto &a, const auto &b) { return std::fabs(a.start - b.start) < 1e-6; }),
                   list.end());
        if (!fromCache[source] && !projectDir.empty() && safeName(source))
            writeCache(cachePath(projectDir, source), list);
    }
    {
        std::lock_guard lock(m_mutex);
        m_found.clear();
        for (const auto &[source, list] : bySource)
            for (const auto &b : list)
                m_found.push_back(Found{source, b, breathIdFor(source, b.start)});
        m_scanned = true;
    }
    model.markChanged();
    setProgress(0.99);
    return list(model);
}

std::vector<BreathOccurrence> BreathStore::list(const EditorModel &model, std::optional<uint64_t> commitId) const
{
    return listLocked(model, commitId);
}

std::vector<BreathOccurrence> BreathStore::listLocked(const EditorModel &model, std::optional<uint64_t> commitId) const
{
    {
        // Nothing found: no need to lay out the timeline.
        std::lock_guard lock(m_mutex);
        if (m_found.empty())
            return {};
    }
    const auto pieces = model.timelinePieces(commitId);
    const BreathMarks marks = model.breathMarks(commitId);
    std::lock_guard lock(m_mutex);
    std::vector<BreathOccurrence> out;
    const float levelGain = kLevelGain.count(marks.level) ? kLevelGain.at(marks.level) : 0.f;
    for (const Found &f : m_found) {
        // The pause of the state that plays this stretch of the source.
        for (size_t i = 0; i < pieces.size(); ++i) {
            const auto &p = pieces[i];
            if (p.pendingDelete || p.audioFileId != f.sourceKey || f.breath.start < p.sourceStart - 1e-6 ||
                f.breath.start >= p.sourceStart + p.duration)
                continue;
            BreathOccurrence o;
            // The breath belongs to the word it leads into, else the word before it.
            size_t owner = i;
            for (size_t k = i + 1; k < pieces.size(); ++k)
                if (!pieces[k].isSilence && !pieces[k].pendingDelete) {
                    owner = k;
                    break;
                }
            if (owner == i)
                for (size_t k = i; k-- > 0;)
                    if (!pieces[k].isSilence && !pieces[k].pendingDelete) {
                        owner = k;
                        break;
                    }
            o.stateIndex = pieces[owner].stateIndex;
            o.unitId = pieces[owner].unitId;
            o.pauseUnitId = p.unitId;
            o.pauseStateIndex = p.stateIndex;
            o.start = f.breath.start;
            // What plays of the breath: up to its end, or where its pause was cut.
            o.end = std::min(f.breath.end, p.sourceStart + p.duration);
            o.playedSeconds = std::max(0.0, o.end - o.start);
            o.timelineStart = p.timelineStart + (f.breath.start - p.sourceStart);
            const auto t = marks.byBreath.find(f.id);
            const BreathMark tr = t != marks.byBreath.end() ? t->second : BreathMark{};
            o.durationMs = uint64_t(std::llround(o.playedSeconds * 1000.0));
            o.confidence = f.breath.confidence;
            o.sourceKey = f.sourceKey;
            o.code = f.breath.beforeWord ? 2 : 1;
            o.codes = {o.code};
            o.breathId = f.id;
            o.classification = f.breath.confidence >= 0.75f ? "likely" : "needs_review";
            o.treatment = tr.name;
            const bool kept = tr.name == "keep";
            o.gainDb = f.breath.peakDb + tr.gainOffsetDb + (kept ? 0.f : levelGain);
            o.detectedLevelMilliDb = uint64_t(std::llround(std::max(0.0, -double(f.breath.peakDb)) * 1000.0));
            o.canKeep = tr.name != "keep";
            o.canLower = o.gainDb > -60.f;
            if (!o.canLower)
                o.lowerUnavailableReason = "This breath is already silent.";
            o.canShorten = o.durationMs > 80;
            if (!o.canShorten)
                o.shortenUnavailableReason = "This breath cannot be shortened further.";
            o.canRemove = true;
            out.push_back(std::move(o));
            break;
        }
    }
    std::sort(out.begin(), out.end(), [](const auto &a, const auto &b) { return a.timelineStart < b.timelineStart; });
    return out;
}

std::vector<std::tuple<double, double, float>> BreathStore::gainSpans(const EditorModel &model,
                                                                     std::optional<uint64_t> commitId) const
{
    std::vector<std::tuple<double, double, float>> out;
    for (const auto &b : list(model, commitId)) {
        const float recorded = -float(b.detectedLevelMilliDb) / 1000.f;
        const float change = b.gainDb - recorded;
        // Over all that plays of the breath, to the sample.
        if (change < -0.01f)
            out.emplace_back(b.timelineStart, b.timelineStart + b.playedSeconds, change);
    }
    return out;
}

bool BreathStore::scanned() const
{
    std::lock_guard lock(m_mutex);
    return m_scanned;
}

namespace {

// Gives a shortened breath its cut back.
void giveBackLength(EditorModel::BreathEdit &edit, BreathMark &mark)
{
    if (!mark.pieceUnitIds.empty())
        edit.restore(mark.pieceUnitIds, mark.pauseUnitId);
    mark.pieceUnitIds.clear();
    mark.pauseUnitId = 0;
}

} // namespace

CommitEditResult BreathStore::treat(EditorModel &model, uint64_t stateIndex, uint64_t unitId,
                                    const std::string &treatment, const std::optional<std::string> &breathId,
                                    uint64_t commitId)
{
    static const std::set<std::string> kTreatments = {"keep", "reduce_volume", "reduce_length", "reset"};
    if (!kTreatments.count(treatment))
        throw ModelError("Unknown breath treatment '" + treatment + "'");
    const auto breaths = listLocked(model, std::nullopt);
    const BreathOccurrence *target = nullptr;
    for (const auto &b : breaths)
        if (breathId ? b.breathId == *breathId : (b.stateIndex == stateIndex && b.unitId == unitId)) {
            target = &b;
            break;
        }
    if (!target)
        throw ModelError(breathId ? "Breath '" + *breathId + "' not found"
                                  : "No breath at state index " + std::to_string(stateIndex));
    if (treatment == "reduce_volume" && !target->canLower)
        throw ModelError(target->lowerUnavailableReason.value_or("This breath cannot be lowered."));
    if (treatment == "reduce_length" && !target->canShorten)
        throw ModelError(target->shortenUnavailableReason.value_or("This breath cannot be shortened further."));
    const BreathOccurrence b = *target;
    return model.commitBreathEdit(commitId, "treatBreath", [&](EditorModel::BreathEdit &edit) {
        BreathMark &t = edit.marks.byBreath[b.breathId];
        if (treatment == "keep") {
            giveBackLength(edit, t);
            t = BreathMark{"keep", 0.f, 0, {}};
        } else if (treatment == "reduce_volume") {
            t.name = "reduce";
            t.gainOffsetDb -= 6.f;
        } else if (treatment == "reduce_length") {
            // The last part of what plays of the breath is cut out of its pause.
            const double cut = std::min(0.1, b.playedSeconds - 0.08);
            const uint64_t cutUnit = b.pauseUnitId.value_or(0);
            const auto pieces = edit.cut(b.pauseStateIndex, b.end - cut, b.end);
            const auto at = std::find(t.pieceUnitIds.begin(), t.pieceUnitIds.end(), cutUnit);
            if (at != t.pieceUnitIds.end()) {
                const auto pos = t.pieceUnitIds.erase(at);
                t.pieceUnitIds.insert(pos, pieces.begin(), pieces.end());
            } else {
                t.pauseUnitId = cutUnit;
                t.pieceUnitIds = pieces;
            }
            t.name = t.gainOffsetDb < 0 ? "reduce" : "shorten";
        } else {
            giveBackLength(edit, t);
            t = BreathMark{"original", 0.f, 0, {}};
        }
    });
}

CommitEditResult BreathStore::setReduction(EditorModel &model, const std::string &level, uint64_t commitId)
{
    if (!kLevelGain.count(level))
        throw ModelError("Unknown breath reduction level '" + level + "' (expected off, light, medium or strong)");
    return model.commitBreathEdit(commitId, "setBreathReduction", [&](EditorModel::BreathEdit &edit) {
        edit.marks.level = level;
        // The general level replaces single treatments, except the breaths kept on purpose.
        for (auto it = edit.marks.byBreath.begin(); it != edit.marks.byBreath.end();) {
            if (it->second.name == "keep") {
                ++it;
                continue;
            }
            giveBackLength(edit, it->second);
            it = edit.marks.byBreath.erase(it);
        }
    });
}

std::string BreathStore::reduction(const EditorModel &model) const
{
    const BreathMarks marks = model.breathMarks();
    for (const auto &[id, t] : marks.byBreath)
        if (t.name != "keep" && t.name != "original" && t.name != "untreated")
            return "mixed";
    return marks.level;
}

void BreathStore::reset()
{
    std::lock_guard lock(m_mutex);
    m_scanned = false;
    m_found.clear();
}

std::string BreathStore::save(const std::map<uint64_t, Composition> &compositions) const
{
    Json list = Json::array();
    bool any = false;
    for (const auto &[id, c] : compositions) {
        if (c.breaths.empty())
            continue;
        any = true;
        Json e = Json::object();
        e.set("composition", id);
        e.set("level", c.breaths.level);
        Json treatments = Json::array();
        for (const auto &[breath, mark] : c.breaths.byBreath) {
            Json t = Json::object();
            t.set("breath", breath);
            t.set("treatment", mark.name);
            t.set("gain_offset_db", double(mark.gainOffsetDb));
            if (!mark.pieceUnitIds.empty()) {
                t.set("pause_unit", mark.pauseUnitId);
                Json pieces = Json::array();
                for (const uint64_t u : mark.pieceUnitIds)
                    pieces.push(u);
                t.set("pieces", std::move(pieces));
            }
            treatments.push(std::move(t));
        }
        e.set("treatments", std::move(treatments));
        list.push(std::move(e));
    }
    std::lock_guard lock(m_mutex);
    if (!any && !m_scanned && m_found.empty())
        return {};
    Json doc = Json::object();
    doc.set("version", 1);
    doc.set("scanned", m_scanned);
    Json found = Json::array();
    for (const Found &f : m_found) {
        Json e = Json::object();
        e.set("source", f.sourceKey);
        e.set("id", f.id);
        e.set("start", f.breath.start);
        e.set("end", f.breath.end);
        e.set("peak_db", double(f.breath.peakDb));
        e.set("confidence", double(f.breath.confidence));
        e.set("before_word", f.breath.beforeWord);
        found.push(std::move(e));
    }
    doc.set("found", std::move(found));
    doc.set("compositions", std::move(list));
    return doc.dump();
}

std::map<uint64_t, BreathMarks> BreathStore::restore(const std::string &section)
{
    Json doc;
    try {
        doc = Json::parse(section);
    } catch (const std::exception &e) {
        throw ModelError(std::string("breath section: ") + e.what());
    }
    if (!doc.isObject() || doc["version"].asNumber() != 1)
        throw ModelError("breath section: unknown version");
    auto text = [](const Json &j, const char *what) {
        if (!j.isString())
            throw ModelError(std::string("breath section: ") + what + " is not a text");
        return j.asString();
    };
    auto count = [](const Json &j, const char *what) {
        const double v = j.asNumber(-1);
        if (!(v >= 0) || v != std::floor(v) || v > 9.007199254740992e15)
            throw ModelError(std::string("breath section: ") + what + " is not a count");
        return uint64_t(v);
    };
    std::vector<Found> found;
    for (const Json &e : doc["found"].items()) {
        Found f;
        f.sourceKey = text(e["source"], "a source");
        f.id = text(e["id"], "a breath id");
        f.breath = DetectedBreath{e["start"].asNumber(), e["end"].asNumber(), float(e["peak_db"].asNumber()),
                                  float(e["confidence"].asNumber()), e["before_word"].asBool()};
        found.push_back(std::move(f));
    }
    std::map<uint64_t, BreathMarks> marks;
    for (const Json &e : doc["compositions"].items()) {
        BreathMarks m;
        m.level = text(e["level"], "a level");
        if (!kLevelGain.count(m.level))
            throw ModelError("breath section: unknown level '" + m.level + "'");
        for (const Json &t : e["treatments"].items()) {
            BreathMark mark;
            mark.name = text(t["treatment"], "a treatment");
            mark.gainOffsetDb = float(t["gain_offset_db"].asNumber());
            if (t.contains("pause_unit")) {
                mark.pauseUnitId = count(t["pause_unit"], "a unit id");
                for (const Json &u : t["pieces"].items())
                    mark.pieceUnitIds.push_back(count(u, "a unit id"));
            }
            m.byBreath[text(t["breath"], "a breath id")] = std::move(mark);
        }
        marks[count(e["composition"], "a composition id")] = std::move(m);
    }
    std::lock_guard lock(m_mutex);
    m_found = std::move(found);
    m_scanned = doc["scanned"].asBool();
    return marks;
}

} // namespace corvane::engine::model

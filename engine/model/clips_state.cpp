/*
 * Saves the detector results and the clip table as one JSON document in the project folder and
 * reads such a document back. Writing gathers both parts into text, compares it with the text last
 * written for that model, and stores it under a fresh uuid. Restoring feeds the detectors and the
 * table, then remembers the file's text as last written. That memory is shared by all models under
 * its own mutex and keyed by the model's address, so it has to be dropped when a model takes
 * another recording.
 */
#include "engine/model/clips_state.h"

#include "engine/model/clips_table.h"
#include "engine/model/detect_music.h"
#include "engine/model/editor_model.h"
#include "engine/model/errors.h"
#include "engine/model/json.h"
#include "engine/model/store.h"

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

namespace fs = std::filesystem;

namespace corvane::engine::model {

namespace {

Json resultsJson(const DetectorResults &r)
{
    Json doc = Json::object();
    Json music = Json::array();
    for (const auto &m : r.music) {
        Json e = Json::object();
        e.set("start", m.start);
        e.set("end", m.end);
        music.push(std::move(e));
    }
    doc.set("music", std::move(music));
    if (r.noise) {
        Json n = Json::object();
        n.set("has_noise", r.noise->hasNoise);
        n.set("floor_db", double(r.noise->floorDb));
        n.set("speech_db", double(r.noise->speechDb));
        n.set("snr_db", double(r.noise->snrDb));
        n.set("method", r.noise->method);
        n.set("summary", r.noise->summary);
        n.set("verdict", r.noise->verdict);
        doc.set("noise", std::move(n));
    }
    return doc;
}

// Leaves the noise verdict unset when the document has no noise object, which is how resultsJson
// writes a missing verdict.
DetectorResults resultsFrom(const Json &doc)
{
    DetectorResults r;
    for (const Json &e : doc["music"].items())
        r.music.push_back(MusicRegion{e["start"].asNumber(), e["end"].asNumber()});
    const Json &n = doc["noise"];
    if (n.isObject()) {
        NoiseVerdict v;
        v.hasNoise = n["has_noise"].asBool();
        v.floorDb = float(n["floor_db"].asNumber());
        v.speechDb = float(n["speech_db"].asNumber());
        v.snrDb = float(n["snr_db"].asNumber());
        v.method = n["method"].asString();
        v.summary = n["summary"].asString();
        v.verdict = n["verdict"].asString();
        r.noise = v;
    }
    return r;
}

std::mutex g_writtenMutex;
std::map<const EditorModel *, std::string> g_written; // last text written per model

} // namespace

std::optional<SavedFile> writeDetectorState(EditorModel &model, bool onlyIfChanged)
{
    const std::string dir = model.projectDir();
    if (dir.empty())
        return std::nullopt;
    Json doc = Json::object();
    doc.set("version", 1);
    if (const auto id = model.recordingId())
        doc.set("recording_id", *id);
    doc.set("detectors", resultsJson(model.detectors().results()));
    doc.set("clips", Json::parse(model.clips().toJson()));
    const std::string text = doc.dump();
    {
        // A model without an entry gets an empty string here, which no JSON text equals, so its
        // first write goes through. The lock ends before the disk work.
        std::lock_guard lock(g_writtenMutex);
        if (onlyIfChanged && g_written[&model] == text)
            return std::nullopt;
    }
    const std::string uuid = newUuid();
    const std::string path = (fs::path(dir) / (uuid + ".bin")).string();
    const std::string temp = path + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << text;
        // Buffered bytes may fail only when flushed, so the stream is checked after this.
        out.flush();
        if (!out)
            throw ModelError("Failed to write " + temp);
    }
    std::error_code ec;
    // Runs after the stream is closed and within one folder, so the final name appears only on a
    // fully written file.
    fs::rename(temp, path, ec);
    if (ec)
        throw ModelError("Failed to move " + temp + " to " + path + ": " + ec.message());
    std::lock_guard lock(g_writtenMutex);
    // Recorded only after the rename, so a failed write is tried again by the next onlyIfChanged
    // call.
    g_written[&model] = text;
    return SavedFile{uuid, SavedFileType::detectorState, path, std::nullopt};
}

void restoreDetectorState(EditorModel &model, const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw ModelError("Detector state file not found: " + path);
    std::ostringstream ss;
    ss << in.rdbuf();
    Json doc;
    try {
        doc = Json::parse(ss.str());
    } catch (const std::exception &e) {
        throw ModelError("Detector state file " + path + " could not be deserialized: " + e.what());
    }
    model.detectors().restore(resultsFrom(doc["detectors"]));
    model.clips().fromJson(doc["clips"].isObject() ? doc["clips"].dump() : "{}", model.projectDir());
    std::lock_guard lock(g_writtenMutex);
    // An onlyIfChanged write right after loading is skipped when the document comes out the same
    // as this text.
    g_written[&model] = ss.str();
}

void forgetDetectorState(const EditorModel &model)
{
    std::lock_guard lock(g_writtenMutex);
    g_written.erase(&model);
}

} // namespace corvane::engine::model

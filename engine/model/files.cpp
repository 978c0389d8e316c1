/*
 * Reads and writes the transcript and units JSON documents, and turns a transcript into the units
 * that lay out a recording. Reading goes from the file's bytes through Json::parse to field
 * checks, and failures surface as ModelError, with the path added by the function that knows it. A
 * parsed transcript leaves here sorted by start time, and unitsFromTranscript relies on that order
 * because it walks the words with a single forward-moving cursor. The two writers build a Json
 * tree and return its text; they touch no file.
 */
#include "engine/model/files.h"

#include "engine/model/errors.h"
#include "engine/model/json.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

namespace corvane::engine::model {

namespace {

// Binary mode keeps the bytes as stored, without newline translation. An empty file comes back as
// an empty string, which the parser then rejects.
std::string readAll(const std::string &path, const char *what)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw ModelError(std::string(what) + " not found: " + path);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// An absent value becomes JSON null, which optString reads back as absent.
Json optJson(const std::optional<std::string> &v) { return v ? Json(*v) : Json(); }
Json optJson(const OptionalText &v) { return v ? Json(*v) : Json(); }

// Besides a missing or non-numeric field this refuses infinity, which the parser can yield for a
// literal such as 1e999. The index counts from 0 and serves only the message.
double number(const Json &v, const char *field, size_t index)
{
    if (!v.isNumber() || !std::isfinite(v.asNumber()))
        throw ModelError(std::string("word ") + std::to_string(index) + ": \"" + field + "\" must be a number");
    return v.asNumber();
}

} // namespace

TranscriptFile parseTranscript(const std::string &json)
{
    Json doc;
    try {
        doc = Json::parse(json);
    } catch (const std::exception &e) {
        throw ModelError(e.what());
    }
    if (!doc.isObject() || !doc["words"].isArray())
        throw ModelError("expected an object with a \"words\" list");
    // A document without a numeric version is accepted; a number other than 1 is refused.
    if (doc["version"].isNumber() && doc["version"].asNumber() != 1)
        throw ModelError("unsupported version " + std::to_string(int64_t(doc["version"].asNumber())));
    TranscriptFile file;
    // items() of a missing or mistyped member is empty, so the speaker list is optional, unlike
    // the words.
    for (const Json &s : doc["speakers"].items()) {
        if (!s["id"].isString() || s["id"].asString().empty())
            throw ModelError("every speaker needs a non-empty \"id\"");
        file.speakers.push_back({s["id"].asString(), s.optString("name")});
    }
    size_t i = 0;
    for (const Json &w : doc["words"].items()) {
        TranscriptWord word;
        if (!w.isObject() || !w["text"].isString())
            throw ModelError("word " + std::to_string(i) + ": \"text\" must be a string");
        word.text = w["text"].asString();
        word.start = number(w["start"], "start", i);
        word.end = number(w["end"], "end", i);
        // Equal times pass, so a word may have zero length.
        if (word.start < 0 || word.end < word.start)
            throw ModelError("word " + std::to_string(i) + ": times must satisfy 0 <= start <= end");
        word.speaker = w.optString("speaker");
        word.paragraphStart = w["paragraphStart"].asBool();
        word.topic = w.optString("topic");
        file.words.push_back(std::move(word));
        ++i;
    }
    // Stable, so words with the same start keep their order in the file. Sorting after the loop
    // lets the indices in the errors above match the file as written.
    std::stable_sort(file.words.begin(), file.words.end(),
                     [](const TranscriptWord &a, const TranscriptWord &b) { return a.start < b.start; });
    return file;
}

TranscriptFile readTranscriptFile(const std::string &path)
{
    // Read outside the try block, so a "not found" error, which already names the path, is not
    // wrapped a second time.
    const std::string text = readAll(path, "Transcript file");
    try {
        return parseTranscript(text);
    } catch (const ModelError &e) {
        throw ModelError("Transcript file " + path + " could not be read: " + e.what());
    }
}

std::string transcriptToJson(const TranscriptFile &file)
{
    Json doc = Json::object();
    doc.set("format", "corvane-transcript");
    doc.set("version", 1);
    Json speakers = Json::array();
    for (const auto &s : file.speakers) {
        Json o = Json::object();
        o.set("id", s.id);
        o.set("name", optJson(s.name));
        speakers.push(std::move(o));
    }
    doc.set("speakers", std::move(speakers));
    Json words = Json::array();
    for (const auto &w : file.words) {
        Json o = Json::object();
        o.set("text", w.text);
        o.set("start", w.start);
        o.set("end", w.end);
        o.set("speaker", optJson(w.speaker));
        // These two members are left out when unset, whereas an absent speaker is written as null.
        if (w.paragraphStart)
            o.set("paragraphStart", true);
        if (w.topic)
            o.set("topic", *w.topic);
        words.push(std::move(o));
    }
    doc.set("words", std::move(words));
    return doc.dump();
}

UnitsFile readUnitsFile(const std::string &path)
{
    const std::string text = readAll(path, "Units file");
    try {
        const Json doc = Json::parse(text);
        if (!doc.isObject() || !doc["units"].isArray() || !doc["audioFileId"].isString())
            throw ModelError("expected an object with \"audioFileId\" and a \"units\" list");
        if (doc["version"].isNumber() && doc["version"].asNumber() != 1)
            throw ModelError("unsupported version");
        UnitsFile file;
        file.audioFileId = doc["audioFileId"].asString();
        file.durationSeconds = doc["duration"].asNumber();
        size_t i = 0;
        for (const Json &u : doc["units"].items()) {
            Unit unit;
            unit.id = uint64_t(u["id"].asNumber());
            // The file names its audio once; each unit gets its own copy of that id.
            unit.audioFileId = file.audioFileId;
            unit.start = number(u["start"], "start", i);
            unit.end = number(u["end"], "end", i);
            unit.text = u["text"].asString();
            unit.speakerId = u.optString("speaker");
            unit.isSilence = u["silence"].asBool();
            unit.paragraphStart = u["paragraphStart"].asBool();
            unit.topic = u.optString("topic");
            unit.gainDb = float(u["gainDb"].asNumber());
            unit.isImported = u["imported"].asBool();
            file.units.push_back(std::move(unit));
            ++i;
        }
        return file;
    } catch (const std::exception &e) {
        throw ModelError("Units file " + path + " could not be read: " + e.what());
    }
}

std::string unitsToJson(const UnitsFile &file)
{
    Json doc = Json::object();
    doc.set("format", "corvane-units");
    doc.set("version", 1);
    doc.set("audioFileId", file.audioFileId);
    doc.set("duration", file.durationSeconds);
    Json units = Json::array();
    for (const Unit &u : file.units) {
        Json o = Json::object();
        o.set("id", u.id);
        o.set("start", u.start);
        o.set("end", u.end);
        o.set("text", u.text);
        o.set("speaker", optJson(u.speakerId));
        o.set("silence", u.isSilence);
        o.set("paragraphStart", u.paragraphStart);
        o.set("topic", optJson(u.topic));
        // Widening float to double is exact, so the value narrows back to the same float when
        // read.
        o.set("gainDb", double(u.gainDb));
        o.set("imported", u.isImported);
        units.push(std::move(o));
    }
    doc.set("units", std::move(units));
    return doc.dump();
}

// Walks the words in start order, emitting the gap before each word and then the word itself, with
// `cursor` at the end of what is covered so far. Input words must be sorted by start.
std::vector<Unit> unitsFromTranscript(const TranscriptFile &transcript, const std::string &audioFileId,
                                      double sourceDuration, uint64_t firstId)
{
    constexpr double kMinPause = 0.001;
    std::vector<Unit> units;
    // Upper bound: a pause before each word, the word, and one closing pause.
    units.reserve(transcript.words.size() * 2 + 1);
    uint64_t next = firstId;
    double cursor = 0;
    std::optional<std::string> topic;
    std::optional<std::string> speaker;
    // Captures by reference, so a pause takes the speaker, topic and next id current at the moment
    // of the call. Gaps under a millisecond produce no unit and use up no id.
    auto pause = [&](double from, double to) {
        if (to - from < kMinPause)
            return;
        Unit u;
        u.id = next++;
        u.audioFileId = audioFileId;
        u.start = from;
        u.end = to;
        u.isSilence = true;
        u.speakerId = speaker;
        u.topic = topic;
        units.push_back(std::move(u));
    };
    for (const TranscriptWord &w : transcript.words) {
        // Clamping keeps units from overlapping or running past the source. With words at 0.5-1.0
        // and 0.8-1.5 the second becomes 1.0-1.5; a word lying wholly inside the previous one
        // shrinks to zero length but keeps its unit.
        const double start = std::min(std::max(w.start, cursor), sourceDuration);
        const double end = std::min(std::max(w.end, start), sourceDuration);
        // Set before the pause is emitted, so the pause leading into a topic's first word already
        // carries the new topic. Later words inherit it until another one starts.
        if (w.topic)
            topic = w.topic;
        // A pause belongs to the speaker before it; the very first one to the first word's.
        if (units.empty())
            speaker = w.speaker;
        pause(cursor, start);
        Unit u;
        u.id = next++;
        u.audioFileId = audioFileId;
        u.start = start;
        u.end = end;
        u.text = w.text;
        u.speakerId = w.speaker;
        u.paragraphStart = w.paragraphStart;
        u.topic = topic;
        speaker = w.speaker;
        units.push_back(std::move(u));
        cursor = end;
    }
    // Without words the cursor is still 0, and one pause spans the whole source with no speaker or
    // topic.
    pause(cursor, sourceDuration);
    // The first paragraph starts with the recording, leading pause included.
    if (units.size() > 1 && units.front().isSilence)
        units[1].paragraphStart = false;
    // Empty only when there are no words and the source is too short for a pause.
    if (!units.empty())
        units.front().paragraphStart = true;
    return units;
}

} // namespace corvane::engine::model

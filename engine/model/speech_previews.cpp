/*
 * Gets replacement speech from a service and holds the alternative takes of each edit until the
 * user has chosen. A replacement checks the text and range first, then fetches the takes one after
 * another, and only then stages a delete and an insert in the editing model as one pending group.
 * The group id is the key under which later calls find the takes. Those calls copy the record out
 * under the lock, work on the model without it, and lock again to store the outcome.
 */
#include "engine/model/speech_previews.h"

#include "engine/model/audio.h"
#include "engine/model/editor_model.h"
#include "engine/model/errors.h"
#include "engine/model/speech_client.h"
#include "engine/model/store.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace corvane::engine::model {

namespace {

// Compared with std::string::size(), so it counts bytes: a character encoded in several bytes uses
// up several of the 5000.
constexpr size_t kMaxTextBytes = 5000;

std::string trimmed(const std::string &s)
{
    // For " ab \n" the first kept index is 1 and the last is 2, so the length is 2 - 1 + 1 = 2.
    const size_t a = s.find_first_not_of(" \t\r\n");
    // Text that is all whitespace has to leave here, since substr with npos as its start would
    // throw std::out_of_range.
    if (a == std::string::npos)
        return {};
    return s.substr(a, s.find_last_not_of(" \t\r\n") - a + 1);
}

// One take: asks the service (renewing the token once on 401) and turns the
// answer into working-format session audio.
std::pair<std::string, double> synthesizeOne(EditorModel &model, const SpeechConfig &config, const std::string &text,
                                             const std::optional<std::string> &speaker,
                                             const std::function<bool()> &cancelled)
{
    // A token fetched now is preferred; the one stored in the config is the fallback when there is
    // no callback or it yields nothing.
    std::optional<std::string> token = config.freshToken ? config.freshToken() : std::nullopt;
    if (!token || token->empty())
        token = config.token;
    if (!token || token->empty())
        throw ModelError("No access token for the speech service");
    if (config.apiBaseUrl.empty())
        throw ModelError("The speech service is not configured");
    SpeechRequest request{config.apiBaseUrl, *token, text, speaker, kWorkingSampleRate};
    SpeechAnswer answer = postSynthesize(request, cancelled);
    // Without a callback, or when it yields no token, the first 401 stands and is reported below.
    // The request is otherwise sent again unchanged.
    if (answer.status == 401 && config.freshToken) {
        const auto fresh = config.freshToken();
        if (fresh && !fresh->empty()) {
            request.token = *fresh;
            answer = postSynthesize(request, cancelled);
        }
    }
    if (answer.status == 401)
        throw ModelError("The speech service refused the access token (HTTP 401)");
    if (answer.status != 200)
        throw ModelError("The speech service failed (HTTP " + std::to_string(answer.status) +
                         "): " + answer.body.substr(0, 200));
    // 44 bytes is the size of the plain RIFF/WAVE header for PCM, so anything shorter cannot hold
    // sound. This keeps an error page sent with status 200 away from the converter.
    if (answer.body.size() < 44 || answer.body.compare(0, 4, "RIFF") != 0)
        throw ModelError("The speech service answered no WAV audio");
    // The last look at the flag before files are written, for a cancel that arrives just as the
    // answer does.
    if (cancelled && cancelled())
        throw ModelError("TTS_CANCELLED: speech generation was cancelled");

    std::string dir = model.projectDir();
    std::error_code ec;
    // A model without a project directory gets its files in the system's temporary directory.
    if (dir.empty())
        dir = fs::temp_directory_path(ec).string();
    const std::string id = newUuid();
    const std::string raw = (fs::path(dir) / ("tts-" + id + ".download.wav")).string();
    const std::string working = (fs::path(dir) / ("incoming-" + id + ".wav")).string();
    {
        // The inner scope closes the stream, and so flushes it, before the converter opens the
        // same file by name.
        std::ofstream out(raw, std::ios::binary | std::ios::trunc);
        out.write(answer.body.data(), std::streamsize(answer.body.size()));
        if (!out)
            throw ModelError("Could not write the generated speech to " + raw);
    }
    try {
        ConversionControl control;
        convertToWorkingWav(raw, working, control);
    } catch (...) {
        // The download is only an intermediate file and goes on both paths. The error_code
        // overload does not throw on a failed removal, so the conversion error is the one that
        // reaches the caller.
        fs::remove(raw, ec);
        throw;
    }
    fs::remove(raw, ec);
    // The converted file is not removed here, because the model is given its path and answers with
    // the audio id and length.
    return model.addSessionAudio(working);
}

} // namespace

// Either returns exactly kTakes takes or throws, so callers may use takes[0] without a check. One
// failed take ends the whole set.
std::vector<SpeechPreviews::Take> SpeechPreviews::synthesizeTakes(EditorModel &model, const SpeechConfig &config,
                                                                  const std::string &text,
                                                                  const std::optional<std::string> &speaker,
                                                                  const std::function<bool()> &cancelled)
{
    std::vector<Take> takes;
    for (uint32_t i = 0; i < kTakes; ++i) {
        if (cancelled && cancelled())
            throw ModelError("TTS_CANCELLED: speech generation was cancelled");
        auto [id, length] = synthesizeOne(model, config, text, speaker, cancelled);
        takes.push_back(Take{id, length});
    }
    return takes;
}

std::optional<uint64_t> SpeechPreviews::replaceSentences(EditorModel &model, const SpeechConfig &config,
                                                         uint64_t first, uint64_t last, const std::string &text,
                                                         const std::function<bool()> &cancelled)
{
    const std::string words = trimmed(text);
    if (words.empty())
        throw ModelError("The new text is empty");
    if (words.size() > kMaxTextBytes)
        throw ModelError("The new text is longer than " + std::to_string(kMaxTextBytes) + " bytes");
    const auto pieces = model.timelinePieces();
    // This check also bounds the loops below and keeps last + 1 no greater than the number of
    // units.
    if (first > last || last >= pieces.size())
        throw ModelError("State indices " + std::to_string(first) + " to " + std::to_string(last) +
                         " are out of range (the state has " + std::to_string(pieces.size()) + " units)");
    for (uint64_t i = first; i <= last; ++i)
        if (pieces[i].pendingInsert || pieces[i].pendingDelete)
            throw ModelError("State indices " + std::to_string(first) + " to " + std::to_string(last) +
                             " overlap a pending edit; accept or reject it first");
    // The new speech takes the first speaker id found in the range. If no unit has one, the
    // request goes out without a speaker.
    std::optional<std::string> speaker;
    for (uint64_t i = first; i <= last && !speaker; ++i)
        speaker = pieces[i].speakerId;

    const auto takes = synthesizeTakes(model, config, words, speaker, cancelled);
    // A cancel during the last take is caught here, before anything is staged.
    if (cancelled && cancelled())
        throw ModelError("TTS_CANCELLED: speech generation was cancelled");

    EditorModel::StagedChange remove;
    remove.kind = EditorModel::StagedChange::Kind::Delete;
    remove.first = first;
    remove.last = last;
    EditorModel::StagedChange insert;
    insert.kind = EditorModel::StagedChange::Kind::Insert;
    // Replacing units 2 to 4 deletes 2 to 4 and inserts before 5, directly behind the deleted
    // range. Both go into one stageChanges call, so they share one group id.
    insert.before = last + 1;
    EditorModel::NewUnit unit;
    unit.audioFileId = takes[0].audioFileId;
    unit.start = 0;
    unit.end = takes[0].length;
    unit.text = words;
    unit.speakerId = speaker;
    insert.units.push_back(unit);
    const auto groupId = model.stageChanges("replaceSentences", {remove, insert});
    // When nothing was staged there is no group id to file the takes under, so none are recorded.
    if (!groupId)
        return std::nullopt;
    const auto inserted = model.groupInsertedUnits(*groupId);
    std::lock_guard lock(m_mutex);
    // Unit ids start at 1 in the project format, so 0 stands for no inserted unit. The first take
    // is the selected one because its audio was staged.
    m_groups[*groupId] = Group{inserted.empty() ? 0 : inserted.front(), words, speaker, takes, 0};
    return groupId;
}

// Returns a copy, so callers can go on using the record after the lock is released. An unknown id
// throws instead of creating an entry.
SpeechPreviews::Group SpeechPreviews::group(uint64_t groupId) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_groups.find(groupId);
    if (it == m_groups.end())
        throw ModelError("No generated speech for pending group " + std::to_string(groupId));
    return it->second;
}

PreviewState SpeechPreviews::select(EditorModel &model, uint64_t groupId, uint32_t index)
{
    const Group g = group(groupId);
    if (index >= g.takes.size())
        throw ModelError("Take " + std::to_string(index) + " does not exist (the group has " +
                         std::to_string(g.takes.size()) + ")");
    // Choosing the take that is already selected leaves the model untouched. Otherwise the unit
    // gets the whole take, from 0 to its length.
    if (index != g.selected)
        model.setUnitAudio(g.unitId, g.takes[index].audioFileId, 0, g.takes[index].length);
    std::lock_guard lock(m_mutex);
    auto &stored = m_groups[groupId];
    stored.selected = index;
    return PreviewState{groupId, uint32_t(stored.takes.size()), index};
}

PreviewState SpeechPreviews::regenerate(EditorModel &model, const SpeechConfig &config, uint64_t groupId,
                                        const std::function<bool()> &cancelled)
{
    const Group g = group(groupId);
    // If this throws, by failure or cancel, the earlier takes, the selection and the unit's audio
    // are all still as they were.
    const auto takes = synthesizeTakes(model, config, g.text, g.speaker, cancelled);
    model.setUnitAudio(g.unitId, takes[0].audioFileId, 0, takes[0].length);
    std::lock_guard lock(m_mutex);
    auto &stored = m_groups[groupId];
    stored.takes = takes;
    stored.selected = 0;
    return PreviewState{groupId, uint32_t(takes.size()), 0};
}

std::pair<double, double> SpeechPreviews::play(EditorModel &model, uint64_t groupId, uint32_t index)
{
    // Playing a take also selects it. The pieces are read afterwards because takes differ in
    // length, and the span returned must match the audio now in place.
    select(model, groupId, index);
    for (const auto &p : model.timelinePieces())
        if (p.unitId == group(groupId).unitId) {
            model.seekAudio(p.timelineStart);
            model.playAudio();
            return {p.timelineStart, p.timelineStart + p.duration};
        }
    throw ModelError("The generated speech of group " + std::to_string(groupId) + " is not in the current state");
}

PreviewState SpeechPreviews::end(EditorModel &, uint64_t groupId)
{
    const Group g = group(groupId);
    std::lock_guard lock(m_mutex);
    auto &stored = m_groups[groupId];
    // Keeps only the chosen take, which moves to index 0: with take 2 of 3 selected, the group
    // then has a count of 1 and a selection of 0. The entry itself stays, so regenerate can still
    // fill it again.
    stored.takes = {g.takes[g.selected]};
    stored.selected = 0;
    return PreviewState{groupId, 1, 0};
}

std::vector<PreviewState> SpeechPreviews::all(const EditorModel &model) const
{
    // Entries outlive their pending groups in the map, so the model's current list decides which
    // are reported. It is fetched before the lock is taken.
    std::vector<uint64_t> pending;
    for (const auto &g : model.getPendingGroups())
        pending.push_back(g.groupId);
    std::lock_guard lock(m_mutex);
    std::vector<PreviewState> out;
    for (const auto &[id, g] : m_groups)
        if (std::find(pending.begin(), pending.end(), id) != pending.end())
            out.push_back(PreviewState{id, uint32_t(g.takes.size()), g.selected});
    return out;
}

void SpeechPreviews::reset()
{
    std::lock_guard lock(m_mutex);
    m_groups.clear();
}

} // namespace corvane::engine::model

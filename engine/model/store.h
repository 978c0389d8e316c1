#pragma once

// The in-memory project of one session and the byte form of its saved files:
// the project file, the working state and the named states. Each file starts
// with a four-byte signature and a format version.

#include "engine/model/files.h"
#include "engine/model/records.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace corvane::engine::model {

enum : uint8_t { kPendingNone = 0, kPendingInsert = 1, kPendingDelete = 2 };

// One unit's place in a state. Speaker and paragraph start belong to the
// place, so compositions can differ in them.
struct Entry {
    uint64_t unitId = 0;
    uint64_t groupId = 0; // pending group when `pending` is set
    uint32_t speaker = 0; // index into ProjectData::speakers; 0 = none
    bool paragraphStart = false;
    uint8_t pending = kPendingNone;
    bool operator==(const Entry &) const = default;
};
// Asks the system for every whole page of [`at`, `at` + `bytes`) in one
// call, where it can (false where it cannot): for new memory that the
// caller is about to fill. The contents stay as they are.
bool prefaultPages(void *at, std::size_t bytes) noexcept;

// An entry list of a long recording runs to hundreds of kilobytes, and an
// edit makes a new one while the history keeps the one before: new memory,
// whose pages the copy then touches for the first time one by one. In a
// virtual machine each such first touch is a fault of several microseconds,
// together most of an edit's time at 30,000 words; the pages of a large list
// are asked for in one call instead.
template<typename T>
struct PrefaultedAllocator {
    using value_type = T;
    static constexpr std::size_t prefaultFrom = 64 * 1024; // bytes

    PrefaultedAllocator() = default;
    template<typename U>
    PrefaultedAllocator(const PrefaultedAllocator<U> &) noexcept
    {
    }
    T *allocate(std::size_t n)
    {
        T *at = std::allocator<T>{}.allocate(n);
        if (n * sizeof(T) >= prefaultFrom)
            prefaultPages(at, n * sizeof(T));
        return at;
    }
    void deallocate(T *at, std::size_t n) noexcept { std::allocator<T>{}.deallocate(at, n); }
    template<typename U>
    bool operator==(const PrefaultedAllocator<U> &) const noexcept
    {
        return true;
    }
};

using Entries = std::vector<Entry, PrefaultedAllocator<Entry>>;
using EntriesPtr = std::shared_ptr<const Entries>;

struct GroupRecord {
    uint64_t id = 0;
    std::string toolName;
};

// The treatment of one breath in a composition.
struct BreathMark {
    std::string name = "untreated"; // "keep", "reduce", "shorten" or "original"
    float gainOffsetDb = 0;         // below its recorded level
    // A shortened breath: its pause unit as recorded and the units that play
    // what is left of that pause, in order (empty while not shortened).
    uint64_t pauseUnitId = 0;
    std::vector<uint64_t> pieceUnitIds;
    bool operator==(const BreathMark &) const = default;
};

// The breath treatments of one composition.
struct BreathMarks {
    std::string level = "off"; // the general reduction level
    std::map<std::string, BreathMark> byBreath;
    bool empty() const { return level == "off" && byBreath.empty(); }
    bool operator==(const BreathMarks &) const = default;
};

struct Composition {
    uint64_t id = 0;
    std::optional<std::string> name;
    bool isRaw = false;
    uint64_t createdAt = 0;
    EntriesPtr entries;
    BreathMarks breaths;
};

// Everything an undo step restores.
struct Document {
    EntriesPtr working;
    std::vector<GroupRecord> groups;
    std::map<uint64_t, Composition> commits;
    std::optional<uint64_t> active;
};

struct Step {
    Document doc;
    HistoryEntryFfi info;
};

struct ProjectData {
    std::optional<std::string> recordingId;
    std::string projectDir;
    std::string primaryAudioId;
    std::vector<Unit> units; // unit id n is units[n - 1]
    std::vector<std::string> speakers{std::string()};
    std::map<std::string, std::string> displayNames;
    std::map<std::string, std::string> sessionAudio; // audio file id -> local path
    std::set<uint64_t> stagedImports; // imported clips; placed ones are also in the state
    // Per-composition settings of the model's collaborators (mix, effects),
    // each saved form under its collaborator's name; kept with the names.
    std::map<std::string, std::string> compositionSections;
    Document doc;
    uint64_t nextGroupId = 1;
    uint64_t nextCommitId = 1;
};

inline constexpr uint32_t kProjectFormatVersion = 1;

std::string newUuid();

std::string writeProjectBytes(const ProjectData &p);
std::string writeWorkingStateBytes(const ProjectData &p);
// The compositions' names, and with collaborator sections present the
// composition-states form that also holds those (SavedFileType::compositionStates).
std::string writeNamedStatesBytes(const ProjectData &p);

// Throw ModelError whose text says the file "could not be deserialized" or
// names a "version mismatch".
void readProjectBytes(const std::string &bytes, const std::string &path, ProjectData &p);
void readWorkingStateBytes(const std::string &bytes, const std::string &path, ProjectData &p);
void readNamedStatesBytes(const std::string &bytes, const std::string &path, ProjectData &p);

} // namespace corvane::engine::model

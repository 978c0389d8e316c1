#pragma once

// The in-memory project of one session and the byte form of its saved files:
// the project file, the working state and the named states. Each file starts
// with a four-byte signature and a format version.

#include "engine/model/files.h"
#include "engine/model/records.h"

#include <cstdint>
#include <map>
#include <memory>
#include <new>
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

// The memory of large entry lists. A few blocks let go of are kept, with
// their pages, for the next list of the same rounded size: an edit makes a
// new list of nearly the size of the one an undo or the history's limit just
// dropped. New blocks have their pages asked for in one call (prefaultPages).
namespace entry_blocks {
inline constexpr std::size_t largeFrom = 64 * 1024; // bytes; smaller lists use the heap as usual
inline constexpr std::size_t step = 64 * 1024;      // large blocks come in multiples of this
inline constexpr std::size_t keptAtMost = 4;        // blocks kept for reuse
inline constexpr std::size_t keptBytesAtMost = 16 * 1024 * 1024;
// `bytes` rounded up to a whole number of steps.
constexpr std::size_t rounded(std::size_t bytes) { return (bytes + step - 1) / step * step; }
// A block of `bytes` (a rounded size): one kept, else a new one.
void *take(std::size_t bytes);
// Keeps the block of `bytes` (a rounded size), or frees it when enough are
// kept; the oldest kept gives way to it.
void give(void *at, std::size_t bytes) noexcept;
} // namespace entry_blocks

// An entry list of a long recording runs to hundreds of kilobytes, and an
// edit makes a new one while the history keeps the one before: new memory,
// whose pages the copy would touch for the first time one by one. In a
// virtual machine each such first touch is a fault of several microseconds,
// together most of an edit's time at 30,000 words. Large lists take their
// memory from entry_blocks instead.
template<typename T>
struct EntryBlockAllocator {
    using value_type = T;
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);

    EntryBlockAllocator() = default;
    template<typename U>
    EntryBlockAllocator(const EntryBlockAllocator<U> &) noexcept
    {
    }
    T *allocate(std::size_t n)
    {
        if (n > std::allocator_traits<std::allocator<T>>::max_size(std::allocator<T>{}))
            throw std::bad_array_new_length();
        if (n * sizeof(T) < entry_blocks::largeFrom)
            return std::allocator<T>{}.allocate(n);
        return static_cast<T *>(entry_blocks::take(entry_blocks::rounded(n * sizeof(T))));
    }
    void deallocate(T *at, std::size_t n) noexcept
    {
        if (n * sizeof(T) < entry_blocks::largeFrom)
            std::allocator<T>{}.deallocate(at, n);
        else
            entry_blocks::give(at, entry_blocks::rounded(n * sizeof(T)));
    }
    template<typename U>
    bool operator==(const EntryBlockAllocator<U> &) const noexcept
    {
        return true;
    }
};

using Entries = std::vector<Entry, EntryBlockAllocator<Entry>>;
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

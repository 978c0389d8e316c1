/*
 * Turns project data into binary strings and back, and keeps a bounded stock of released memory
 * blocks for reuse. Each string opens with a four-byte signature and the format version, followed
 * by fields without names or tags, so a writer and its reader must agree on the exact order and
 * widths. The project bytes have to be read first: the working state is checked against their
 * units, speakers and compositions, and names are attached to compositions already loaded. Readers
 * throw ModelError on data that does not fit.
 */
#include "engine/model/store.h"

#include "engine/model/errors.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>

#include <sys/mman.h>
#include <unistd.h>

namespace corvane::engine::model {

bool prefaultPages(void *at, std::size_t bytes) noexcept
{
#ifdef MADV_POPULATE_WRITE
    static const std::uintptr_t page = std::uintptr_t(sysconf(_SC_PAGESIZE));
    // The start is rounded up and the end down, so only pages lying wholly inside the block are
    // touched. With 4096-byte pages, a block of 10000 bytes at 5000 gives 8192 to 12288, one page.
    // The mask works because page sizes are powers of two.
    const std::uintptr_t first = (std::uintptr_t(at) + page - 1) & ~(page - 1);
    const std::uintptr_t last = (std::uintptr_t(at) + bytes) & ~(page - 1);
    // Pages already there are left as they are; where the call fails, each
    // page faults on its first touch as before.
    return last > first && madvise(reinterpret_cast<void *>(first), last - first, MADV_POPULATE_WRITE) == 0;
#else
    (void)at;
    (void)bytes;
    return false;
#endif
}

namespace entry_blocks {
namespace {

struct Kept {
    void *at = nullptr;
    std::size_t bytes = 0;
};

// `bytes` is the sum of the sizes in `kept`, so the two must change together under the mutex.
struct Pool {
    std::mutex mutex;
    std::deque<Kept> kept; // oldest first
    std::size_t bytes = 0;
};

Pool &pool()
{
    static Pool *p = new Pool; // outlives every list, whatever the order of static destruction
    return *p;
}

} // namespace

// Hands out a block of exactly the asked size, from the stock if one matches, otherwise from
// operator new. A reused block still holds its old contents, so the caller must construct its
// objects in it.
void *take(std::size_t bytes)
{
    {
        Pool &p = pool();
        const std::lock_guard lock(p.mutex);
        // The newest first: its pages are the likeliest to be in the caches.
        for (auto it = p.kept.rbegin(); it != p.kept.rend(); ++it)
            if (it->bytes == bytes) {
                void *at = it->at;
                p.bytes -= bytes;
                // A reverse iterator's base() points one element further on, so it takes std::next
                // first to erase the element just matched.
                p.kept.erase(std::next(it).base());
                return at;
            }
    }
    void *at = ::operator new(bytes);
    // Done outside the lock, so other threads can use the pool meanwhile. The result is ignored
    // because the block is usable either way.
    prefaultPages(at, bytes);
    return at;
}

// Takes over a block that take() returned, with the same size. Blocks to be released are collected
// in an array and deleted after the lock is dropped, which keeps operator delete out of the locked
// section.
void give(void *at, std::size_t bytes) noexcept
{
    // Room for the worst case: every kept block is evicted and the incoming one cannot be stored
    // either. A fixed array needs no allocation, which matters in a noexcept function.
    std::array<void *, keptAtMost + 1> freed{};
    std::size_t count = 0;
    {
        Pool &p = pool();
        const std::lock_guard lock(p.mutex);
        // A block larger than the whole byte limit could never fit, so it is released without
        // evicting the others.
        if (bytes > keptBytesAtMost) {
            freed[count++] = at;
        } else {
            // Evicts the oldest until both the count and the byte total leave room. It ends at the
            // latest with an empty pool, where the incoming block fits by the test above.
            while (!p.kept.empty() && (p.kept.size() >= keptAtMost || p.bytes + bytes > keptBytesAtMost)) {
                freed[count++] = p.kept.front().at;
                p.bytes -= p.kept.front().bytes;
                p.kept.pop_front();
            }
            // The deque may need memory and throw. The block is then released like the rest, and
            // the byte total is untouched because it is raised only after the push.
            try {
                p.kept.push_back(Kept{at, bytes});
                p.bytes += bytes;
            } catch (...) {
                freed[count++] = at;
            }
        }
    }
    for (std::size_t i = 0; i < count; ++i)
        ::operator delete(freed[i]);
}

} // namespace entry_blocks

namespace {

constexpr char kProjectMagic[4] = {'C', 'V', 'P', 'J'};
constexpr char kWorkingMagic[4] = {'C', 'V', 'W', 'S'};
constexpr char kNamedMagic[4] = {'C', 'V', 'N', 'S'};
constexpr char kCompositionStatesMagic[4] = {'C', 'V', 'C', 'S'};

class Writer {
public:
    explicit Writer(const char (&magic)[4])
    {
        // The length is given because the signature has no terminating zero.
        b.append(magic, 4);
        u32(kProjectFormatVersion);
    }
    // Copies the value's bytes as they lie in memory, so numbers are stored in the byte order of
    // the machine.
    template <typename T> void raw(T v) { b.append(reinterpret_cast<const char *>(&v), sizeof v); }
    void u8(uint8_t v) { raw(v); }
    void u32(uint32_t v) { raw(v); }
    void u64(uint64_t v) { raw(v); }
    void i32(int32_t v) { raw(v); }
    void f32(float v) { raw(v); }
    void f64(double v) { raw(v); }
    void str(const std::string &s)
    {
        // The length goes first, so a string may contain zero bytes; the composition sections rely
        // on this.
        u64(s.size());
        b += s;
    }
    template <typename Text> // std::optional<std::string> or OptionalText
    void optStr(const Text &s)
    {
        u8(s ? 1 : 0);
        if (s)
            str(*s);
    }
    void entries(const Entries &es)
    {
        // Each entry takes 8 + 8 + 4 + 1 + 1 = 22 bytes, the figure Reader::entries passes to
        // count(). A new field has to change both.
        u64(es.size());
        for (const Entry &e : es) {
            u64(e.unitId);
            u64(e.groupId);
            u32(e.speaker);
            u8(e.paragraphStart ? 1 : 0);
            u8(e.pending);
        }
    }
    std::string b;
};

// Holds a reference to the bytes, which must outlive the reader. The position never passes the
// end, because each read checks the remaining size first; this keeps the subtraction b.size() - p
// from wrapping.
class Reader {
public:
    Reader(const std::string &bytes, const std::string &path, const char (&magic)[4], const char *what)
        : b(bytes), file(path), kind(what)
    {
        // Eight bytes cover the signature and the version, so the version can be read right after
        // this test.
        if (b.size() < 8 || std::memcmp(b.data(), magic, 4) != 0)
            fail("unknown file signature");
        p = 4;
        const uint32_t version = u32();
        // Only an exact match is accepted, older formats included. A change of layout therefore
        // calls for a new version number.
        if (version != kProjectFormatVersion)
            throw ModelError(std::string(kind) + " " + file + ": version mismatch (format " + std::to_string(version) +
                             ", this engine reads " + std::to_string(kProjectFormatVersion) + ")");
    }
    [[noreturn]] void fail(const std::string &why) const
    {
        throw ModelError(std::string(kind) + " " + file + " could not be deserialized: " + why);
    }
    template <typename T> T raw()
    {
        if (b.size() - p < sizeof(T))
            fail("unexpected end of data");
        T v;
        std::memcpy(&v, b.data() + p, sizeof v);
        p += sizeof v;
        return v;
    }
    uint8_t u8() { return raw<uint8_t>(); }
    uint32_t u32() { return raw<uint32_t>(); }
    uint64_t u64() { return raw<uint64_t>(); }
    int32_t i32() { return raw<int32_t>(); }
    float f32() { return raw<float>(); }
    double f64() { return raw<double>(); }
    bool flag()
    {
        // Any byte other than 0 or 1 is refused, so a shift in the field order tends to show up
        // early.
        const uint8_t v = u8();
        if (v > 1)
            fail("bad flag value");
        return v == 1;
    }
    // A count of items each at least `minSize` bytes long.
    uint64_t count(size_t minSize)
    {
        const uint64_t n = u64();
        // Dividing what is left avoids the overflow that n * minSize could cause. With 100 bytes
        // left and items of 22, at most 4 pass. This bounds the loops and the reserve() in
        // entries() by the real size of the data.
        if (n > (b.size() - p) / std::max<size_t>(minSize, 1))
            fail("list length " + std::to_string(n) + " exceeds the data");
        return n;
    }
    std::string str()
    {
        const uint64_t n = count(1);
        std::string s = b.substr(p, size_t(n));
        p += size_t(n);
        return s;
    }
    std::optional<std::string> optStr()
    {
        if (!flag())
            return std::nullopt;
        return str();
    }
    EntriesPtr entries(const ProjectData &pd)
    {
        auto out = std::make_shared<Entries>();
        const uint64_t n = count(22);
        out->reserve(size_t(n));
        for (uint64_t i = 0; i < n; ++i) {
            Entry e;
            e.unitId = u64();
            e.groupId = u64();
            e.speaker = u32();
            e.paragraphStart = flag();
            e.pending = u8();
            // Ids run from 1 to the number of units without gaps, as readProjectBytes enforces, so
            // this range test proves that the unit exists. Units and speakers must therefore be
            // loaded before any entries.
            if (e.unitId == 0 || e.unitId > pd.units.size())
                fail("state refers to unknown unit " + std::to_string(e.unitId));
            if (e.speaker >= pd.speakers.size())
                fail("state refers to unknown speaker");
            if (e.pending > kPendingDelete)
                fail("bad pending mark");
            out->push_back(e);
        }
        return out;
    }
    void end() const
    {
        // Leftover bytes mean that the writer and the reader disagree about the layout.
        if (p != b.size())
            fail("unexpected trailing data");
    }

private:
    const std::string &b;
    std::string file;
    const char *kind;
    size_t p = 0;
};

} // namespace

std::string writeProjectBytes(const ProjectData &pd)
{
    Writer w(kProjectMagic);
    w.optStr(pd.recordingId);
    w.str(pd.primaryAudioId);
    w.u64(pd.sessionAudio.size());
    // Only the keys are saved; the reader gives each one an empty string as its value.
    for (const auto &kv : pd.sessionAudio)
        w.str(kv.first);
    w.u64(pd.speakers.size());
    for (const auto &s : pd.speakers)
        w.str(s);
    w.u64(pd.displayNames.size());
    for (const auto &[k, v] : pd.displayNames) {
        w.str(k);
        w.str(v);
    }
    w.u64(pd.units.size());
    for (const Unit &u : pd.units) {
        w.u64(u.id);
        w.str(u.audioFileId);
        w.f64(u.start);
        w.f64(u.end);
        w.str(u.text);
        w.optStr(u.speakerId);
        w.u8(u.isSilence);
        w.u8(u.paragraphStart);
        w.optStr(u.topic);
        w.f32(u.gainDb);
        w.u8(u.isImported);
        w.optStr(u.importFilename);
        w.i32(u.speechGain);
        w.i32(u.musicGain);
    }
    w.u64(pd.doc.commits.size());
    for (const auto &[id, c] : pd.doc.commits) {
        w.u64(id);
        w.u8(c.isRaw);
        w.u64(c.createdAt);
        w.entries(*c.entries);
    }
    w.u8(pd.doc.active ? 1 : 0);
    // The id is written even when there is no active composition, as 0 behind a flag of 0, so the
    // fields after it keep their place.
    w.u64(pd.doc.active.value_or(0));
    w.u64(pd.nextCommitId);
    // b is a member and not a local variable, so without std::move the return would copy the whole
    // string.
    return std::move(w.b);
}

void readProjectBytes(const std::string &bytes, const std::string &path, ProjectData &pd)
{
    Reader r(bytes, path, kProjectMagic, "Project file");
    pd.recordingId = r.optStr();
    pd.primaryAudioId = r.str();
    pd.sessionAudio.clear();
    for (uint64_t i = 0, n = r.count(8); i < n; ++i)
        pd.sessionAudio[r.str()] = std::string();
    pd.speakers.clear();
    for (uint64_t i = 0, n = r.count(8); i < n; ++i)
        pd.speakers.push_back(r.str());
    // Entries name speakers by index, and index 0 is reserved for the empty name, so a table
    // without it is refused.
    if (pd.speakers.empty() || !pd.speakers.front().empty())
        r.fail("bad speaker table");
    pd.displayNames.clear();
    for (uint64_t i = 0, n = r.count(16); i < n; ++i) {
        std::string k = r.str();
        pd.displayNames[k] = r.str();
    }
    pd.units.clear();
    for (uint64_t i = 0, n = r.count(60); i < n; ++i) {
        Unit u;
        u.id = r.u64();
        // A unit's id is its position plus one, which lets other records be checked against the
        // size of the list.
        if (u.id != i + 1)
            r.fail("units out of order");
        u.audioFileId = r.str();
        u.start = r.f64();
        u.end = r.f64();
        u.text = r.str();
        u.speakerId = r.optStr();
        u.isSilence = r.flag();
        u.paragraphStart = r.flag();
        u.topic = r.optStr();
        u.gainDb = r.f32();
        u.isImported = r.flag();
        u.importFilename = r.optStr();
        u.speechGain = r.i32();
        u.musicGain = r.i32();
        pd.units.push_back(std::move(u));
    }
    pd.doc.commits.clear();
    // The smallest composition has 25 bytes: id 8, flag 1, creation time 8 and an empty entry
    // list's count 8.
    for (uint64_t i = 0, n = r.count(25); i < n; ++i) {
        Composition c;
        c.id = r.u64();
        c.isRaw = r.flag();
        c.createdAt = r.u64();
        c.entries = r.entries(pd);
        pd.doc.commits[c.id] = std::move(c);
    }
    const bool hasActive = r.flag();
    const uint64_t active = r.u64();
    pd.doc.active = hasActive ? std::optional<uint64_t>(active) : std::nullopt;
    // This check also ensures that the operator[] lookup below finds an existing composition and
    // does not add an empty one.
    if (pd.doc.active && !pd.doc.commits.count(*pd.doc.active))
        r.fail("active composition is missing");
    pd.nextCommitId = r.u64();
    r.end();
    pd.doc.groups.clear();
    // The working state starts as the active composition's entries, shared and not copied, or as
    // an empty list. Pending groups are cleared because they come from the working state bytes.
    pd.doc.working = pd.doc.active ? pd.doc.commits[*pd.doc.active].entries : std::make_shared<const Entries>();
}

std::string writeWorkingStateBytes(const ProjectData &pd)
{
    Writer w(kWorkingMagic);
    w.u8(pd.doc.active ? 1 : 0);
    w.u64(pd.doc.active.value_or(0));
    w.entries(*pd.doc.working);
    w.u64(pd.doc.groups.size());
    for (const auto &g : pd.doc.groups) {
        w.u64(g.id);
        w.str(g.toolName);
    }
    w.u64(pd.stagedImports.size());
    for (uint64_t id : pd.stagedImports)
        w.u64(id);
    w.u64(pd.nextGroupId);
    return std::move(w.b);
}

// Requires pd to hold the project already. Everything is parsed into locals and moved into pd
// after the end check, so a throw leaves pd as it was.
void readWorkingStateBytes(const std::string &bytes, const std::string &path, ProjectData &pd)
{
    Reader r(bytes, path, kWorkingMagic, "Working state file");
    const bool hasActive = r.flag();
    const uint64_t active = r.u64();
    std::optional<uint64_t> act = hasActive ? std::optional<uint64_t>(active) : std::nullopt;
    if (act && !pd.doc.commits.count(*act))
        r.fail("active composition is missing");
    EntriesPtr working = r.entries(pd);
    std::vector<GroupRecord> groups;
    for (uint64_t i = 0, n = r.count(16); i < n; ++i) {
        GroupRecord g;
        g.id = r.u64();
        g.toolName = r.str();
        groups.push_back(std::move(g));
    }
    std::set<uint64_t> staged;
    for (uint64_t i = 0, n = r.count(8); i < n; ++i) {
        const uint64_t id = r.u64();
        if (id == 0 || id > pd.units.size())
            r.fail("staged import refers to unknown unit");
        staged.insert(id);
    }
    const uint64_t nextGroup = r.u64();
    // New groups get ids from this counter, so a stored id at or above it could later be given out
    // twice.
    for (const auto &g : groups)
        if (g.id >= nextGroup)
            r.fail("pending group ids out of order");
    r.end();
    pd.nextGroupId = nextGroup;
    pd.doc.active = act;
    pd.doc.working = std::move(working);
    pd.doc.groups = std::move(groups);
    pd.stagedImports = std::move(staged);
}

// The signature depends on the content: data without composition sections gets the plain named
// states form, which has no section list at all.
std::string writeNamedStatesBytes(const ProjectData &pd)
{
    const bool sections = !pd.compositionSections.empty();
    Writer w(sections ? kCompositionStatesMagic : kNamedMagic);
    w.u64(pd.doc.commits.size());
    for (const auto &[id, c] : pd.doc.commits) {
        w.u64(id);
        w.optStr(c.name);
    }
    if (sections) {
        w.u64(pd.compositionSections.size());
        for (const auto &[name, bytes] : pd.compositionSections) {
            w.str(name);
            w.str(bytes);
        }
    }
    return std::move(w.b);
}

void readNamedStatesBytes(const std::string &bytes, const std::string &path, ProjectData &pd)
{
    // The signature selects the layout. Anything else, too short input included, goes to the
    // Reader as a named states file and is refused there if it does not match.
    const bool sections = bytes.size() >= 4 && std::memcmp(bytes.data(), kCompositionStatesMagic, 4) == 0;
    Reader r(bytes, path, sections ? kCompositionStatesMagic : kNamedMagic,
             sections ? "Composition states file" : "Named states file");
    std::map<uint64_t, std::optional<std::string>> names;
    // An item has at least 9 bytes, 8 for the id and 1 for the flag of a missing name.
    for (uint64_t i = 0, n = r.count(9); i < n; ++i) {
        const uint64_t id = r.u64();
        names[id] = r.optStr();
    }
    std::map<std::string, std::string> parts;
    if (sections)
        for (uint64_t i = 0, n = r.count(16); i < n; ++i) {
            std::string name = r.str();
            parts[name] = r.str();
        }
    r.end();
    for (auto &[id, name] : names) {
        const auto it = pd.doc.commits.find(id);
        // A name for a composition the project does not have is skipped, and a composition that is
        // not listed keeps the name it has.
        if (it != pd.doc.commits.end())
            it->second.name = name;
    }
    // Replaces the old sections as a whole, so reading the plain form empties them.
    pd.compositionSections = std::move(parts);
}

} // namespace corvane::engine::model

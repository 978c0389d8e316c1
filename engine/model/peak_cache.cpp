/*
 * Keeps computed waveform peaks on disk so that an unchanged audio file need not be scanned again.
 * Each audio path maps to one entry file, named by a hash and holding the path, the file's stamp,
 * the layout and the raw peaks. load() returns peaks only if all of these match, and otherwise
 * reports a miss. store() writes through a temporary file and then prunes the folder, using the
 * modification times that load() refreshes.
 */
#include "engine/model/peak_cache.h"

#include "engine/model/store.h"

#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace corvane::engine::model::peak_cache {

namespace {

constexpr char kSignature[4] = {'C', 'V', 'P', 'K'};
// An entry with another number is a miss, so any change to the byte layout needs a new one.
constexpr uint32_t kVersion = 1;
constexpr const char *kSuffix = ".peaks";

// Peaks are read and written as raw memory, which works only if a pair is two floats without
// padding.
static_assert(sizeof(std::pair<float, float>) == 2 * sizeof(float));

// The fixed part of an entry after its signature, version and path.
struct PeakCacheHeader {
    // The struct is written as it lies in memory, so the order and width of its fields are part of
    // the file format.
    uint64_t size;
    int64_t modifiedNs;
    uint64_t inode;
    uint64_t device;
    int32_t sampleRate;
    int32_t channels;
    int64_t frames;
    int64_t blockFrames;
    uint64_t count;
};

// Different spellings of one path should share an entry. If the path cannot be resolved, it is
// used as given.
std::string absolutePath(const std::string &path)
{
    std::error_code ec;
    const fs::path p = fs::weakly_canonical(fs::absolute(path, ec), ec);
    return ec ? path : p.string();
}

// Two paths may hash to the same name. That is harmless because load() compares the stored path,
// and the later store() replaces the entry.
fs::path entryPath(const std::string &dir, const std::string &absolute)
{
    uint64_t h = 1469598103934665603ull; // FNV-1a
    for (const unsigned char c : absolute) {
        h ^= c;
        h *= 1099511628211ull;
    }
    char name[32];
    std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(h));
    return fs::path(dir) / (std::string(name) + kSuffix);
}

// Rounds up so that a partial last block counts: 1000 frames in blocks of 256 give 4. An
// impossible layout gives 0.
uint64_t expectedCount(const Layout &l)
{
    return l.blockFrames > 0 && l.frames >= 0 ? uint64_t((l.frames + l.blockFrames - 1) / l.blockFrames) : 0;
}

// Deletes the entries unused for longest until the folder fits kMaxBytes.
void pruneFolder(const std::string &dir)
{
    struct Entry {
        fs::path path;
        fs::file_time_type used;
        uint64_t bytes;
    };
    std::vector<Entry> entries;
    uint64_t total = 0;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(dir, ec)) {
        std::error_code ignored;
        // Temporary files of a store() in progress have a different extension and are left alone.
        if (e.path().extension() != kSuffix || !e.is_regular_file(ignored))
            continue;
        const uint64_t bytes = e.file_size(ignored);
        entries.push_back({e.path(), e.last_write_time(ignored), bytes});
        total += bytes;
    }
    if (total <= kMaxBytes)
        return;
    std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) { return a.used < b.used; });
    for (const Entry &e : entries) {
        if (total <= kMaxBytes)
            break;
        std::error_code ignored;
        // Only a successful removal lowers the total, so an entry that cannot be deleted makes the
        // loop go on to the next.
        if (fs::remove(e.path, ignored))
            total -= e.bytes;
    }
}

} // namespace

// Size, modification time, inode and device together identify one state of a file. Anything but a
// regular file has no stamp and is therefore not cached.
std::optional<FileStamp> stamp(const std::string &path)
{
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    FileStamp s;
    s.size = uint64_t(st.st_size);
    s.modifiedNs = int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + int64_t(st.st_mtim.tv_nsec);
    s.inode = uint64_t(st.st_ino);
    s.device = uint64_t(st.st_dev);
    return s;
}

// An empty result turns caching off in both load() and store(). That happens on machines that are
// not little-endian, since entries hold native bytes, and when neither variable holds an absolute
// path.
std::string folder()
{
    if constexpr (std::endian::native != std::endian::little)
        return {};
    if (const char *xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg == '/')
        return (fs::path(xdg) / "corvane" / "waveform-peaks").string();
    if (const char *home = std::getenv("HOME"); home && *home == '/')
        return (fs::path(home) / ".cache" / "corvane" / "waveform-peaks").string();
    return {};
}

std::optional<Blocks> load(const std::string &audioPath, const Layout &layout)
{
    const std::string dir = folder();
    const auto now = stamp(audioPath);
    if (dir.empty() || !now)
        return std::nullopt;
    const std::string absolute = absolutePath(audioPath);
    const fs::path entry = entryPath(dir, absolute);
    std::ifstream in(entry, std::ios::binary);
    if (!in)
        return std::nullopt;
    char signature[4];
    uint32_t version = 0;
    uint64_t pathLength = 0;
    // The length is compared before the string is allocated, so a damaged entry cannot ask for a
    // huge buffer.
    if (!in.read(signature, 4) || std::memcmp(signature, kSignature, 4) != 0
        || !in.read(reinterpret_cast<char *>(&version), sizeof version) || version != kVersion
        || !in.read(reinterpret_cast<char *>(&pathLength), sizeof pathLength) || pathLength != absolute.size())
        return std::nullopt;
    std::string storedPath(pathLength, '\0');
    PeakCacheHeader h{};
    if (!in.read(storedPath.data(), std::streamsize(pathLength)) || storedPath != absolute
        || !in.read(reinterpret_cast<char *>(&h), sizeof h))
        return std::nullopt;
    const FileStamp stored{h.size, h.modifiedNs, h.inode, h.device};
    // Checking the count against the layout also bounds the allocation of the blocks below.
    if (stored != *now || h.sampleRate != layout.sampleRate || h.channels != layout.channels
        || h.frames != layout.frames || h.blockFrames != layout.blockFrames || h.count != expectedCount(layout))
        return std::nullopt;
    Blocks blocks(size_t(h.count));
    // Both a short entry and one with bytes left over are misses.
    if (!in.read(reinterpret_cast<char *>(blocks.data()), std::streamsize(h.count * sizeof(Blocks::value_type)))
        || in.peek() != std::ifstream::traits_type::eof())
        return std::nullopt;
    // A NaN, an infinity or a minimum above its maximum means damaged data, and the whole entry is
    // refused.
    for (const auto &[lo, hi] : blocks)
        if (!std::isfinite(lo) || !std::isfinite(hi) || lo > hi)
            return std::nullopt;
    // Mark the entry as used, for pruning.
    std::error_code ignored;
    // Failure here is ignored, as the peaks are still good and the entry merely looks older to
    // pruneFolder().
    fs::last_write_time(entry, fs::file_time_type::clock::now(), ignored);
    return blocks;
}

void store(const std::string &audioPath, const FileStamp &scanned, const Layout &layout, const Blocks &blocks)
{
    const std::string dir = folder();
    const auto now = stamp(audioPath);
    // `scanned` is the stamp the peaks belong to. If the audio file has changed since, storing
    // them would tie old peaks to new audio.
    if (dir.empty() || !now || *now != scanned || blocks.size() != expectedCount(layout))
        return;
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec)
        return;
    const std::string absolute = absolutePath(audioPath);
    const fs::path entry = entryPath(dir, absolute);
    // The temporary file lies in the same folder so that the rename can replace the entry in one
    // step. A reader sees the old entry or the complete new one, and the unique suffix keeps
    // parallel writers apart.
    const fs::path temp = entry.string() + ".tmp-" + newUuid();
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        const uint64_t pathLength = absolute.size();
        const PeakCacheHeader h{scanned.size,        scanned.modifiedNs, scanned.inode,     scanned.device,
                                layout.sampleRate,   layout.channels,    layout.frames,     layout.blockFrames,
                                uint64_t(blocks.size())};
        out.write(kSignature, 4);
        out.write(reinterpret_cast<const char *>(&kVersion), sizeof kVersion);
        out.write(reinterpret_cast<const char *>(&pathLength), sizeof pathLength);
        out.write(absolute.data(), std::streamsize(absolute.size()));
        out.write(reinterpret_cast<const char *>(&h), sizeof h);
        out.write(reinterpret_cast<const char *>(blocks.data()),
                  std::streamsize(blocks.size() * sizeof(Blocks::value_type)));
        // Closing flushes the buffer, so a late write error such as a full disk shows up in the
        // check that follows.
        out.close();
        if (!out) {
            fs::remove(temp, ec);
            return;
        }
    }
    fs::rename(temp, entry, ec);
    if (ec) {
        fs::remove(temp, ec);
        return;
    }
    pruneFolder(dir);
}

} // namespace corvane::engine::model::peak_cache

#pragma once

// The finest level of an audio file's peak pyramid kept in the user's cache
// folder, so a long recording opened again draws its waveform without being
// read through. An entry belongs to one file as it stood when it was scanned
// (its path, size, modification time and inode); any change to the file, or
// an entry that does not read back whole, counts as no entry and the file is
// scanned again. The cache is a convenience: failing to read or write it
// never fails an open.
//
// Folder: $XDG_CACHE_HOME/corvane/waveform-peaks, else ~/.cache/...; with
// neither set nothing is kept.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corvane::engine::model::peak_cache {

using Blocks = std::vector<std::pair<float, float>>;

// What the blocks describe besides the file itself.
struct Layout {
    int sampleRate = 0;
    int channels = 0;
    int64_t frames = 0;
    int64_t blockFrames = 0;
};

// Files shorter than this are scanned on every open: their scan is quicker
// than keeping an entry for them.
inline constexpr int64_t kMinFrames = int64_t(48000) * 120;

// What identifies a file's content without reading it.
struct FileStamp {
    uint64_t size = 0;
    int64_t modifiedNs = 0;
    uint64_t inode = 0;
    uint64_t device = 0;
    bool operator==(const FileStamp &) const = default;
};
std::optional<FileStamp> stamp(const std::string &path);

// The folder entries live in, or empty when there is none.
std::string folder();

// The blocks kept for `audioPath` when the entry matches the file as it is
// now and `layout` exactly.
std::optional<Blocks> load(const std::string &audioPath, const Layout &layout);

// Keeps `blocks` for `audioPath`, scanned while the file stood as `scanned`;
// nothing is kept when the file has changed since. Written under a temporary
// name and renamed; the least recently used entries go while the folder holds
// more than kMaxBytes.
void store(const std::string &audioPath, const FileStamp &scanned, const Layout &layout, const Blocks &blocks);

inline constexpr uint64_t kMaxBytes = uint64_t(512) << 20;

} // namespace corvane::engine::model::peak_cache

#pragma once

#include <QString>

#include <functional>

namespace corvane {

// What a save syncs to disk: a file's content, a folder (after a rename or a
// new entry in it) or the note that stands for a file synced in the
// background.
enum class DiskSync { content, folder, note };

// Runs on a worker thread just before each sync to disk, with what is synced
// and its path (for content, the file's final path); throwing fails that sync.
using DiskSyncProbe = std::function<void(DiskSync what, const QString &path)>;

} // namespace corvane

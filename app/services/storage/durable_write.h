#pragma once

#include "app/app_export.h"

#include <QString>

namespace corvane::durable {

// The steps of a durable write: the new content goes to a temporary file,
// which is synced to disk before it is renamed over the target, and the
// folder is synced after the rename, so a crash leaves the old file or the
// whole new one. Each step throws std::system_error with the operating
// system's error, its text naming the step and the path ("Could not sync
// <path>: <reason>").

// Creates (or truncates) `temporary` for writing; answers its descriptor.
int createTemporary(const QString &temporary);
// Writes all of `size` bytes, going on after interruptions.
void writeAll(int fd, const char *data, qsizetype size, const QString &path);
// Writes all of `size` bytes at `offset`, leaving the file position alone.
void writeAllAt(int fd, const char *data, qsizetype size, qint64 offset, const QString &path);
// Starts writing [offset, offset + length) of the file to disk without
// waiting for it, so that a long write reaches the disk while it goes on and
// the sync at its end has little left to wait for. A hint only: failures are
// ignored (the sync reports them).
void startWriteback(int fd, qint64 offset, qint64 length);
// Syncs the file's content to disk.
void syncFile(int fd, const QString &path);
// Closes the file, reporting a failed close (the last chance to hear of a
// failed write).
void closeFile(int fd, const QString &path);
// Syncs and closes; the descriptor is closed even when the sync fails.
void syncAndClose(int fd, const QString &path);
// Renames `temporary` over `target`.
void renameOver(const QString &temporary, const QString &target);
// Syncs a folder, so a rename or removal in it is on disk.
void syncFolder(const QString &folder);
// Renames `temporary` over `target` and syncs the target's folder.
void replace(const QString &temporary, const QString &target);

} // namespace corvane::durable

#pragma once

// What the disk alone takes to make a file durable: the floor of the
// client's download (its atomic writer syncs the file before it shows it) and
// of an upload to the cloud double (it syncs each part before its answer).

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QString>

#include <optional>

#include <fcntl.h>
#include <unistd.h>

namespace corvane::bench {

// Copies `source` to a new file `target`, syncs it and removes it; the
// seconds that took, or nothing when either file could not be opened.
inline std::optional<double> writeAndSync(const QString &source, const QString &target)
{
    QFile in(source);
    QFile out(target);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return std::nullopt;
    constexpr qint64 kChunk = 4 * 1024 * 1024;
    QByteArray chunk(kChunk, Qt::Uninitialized);
    QElapsedTimer t;
    t.start();
    // Each piece sent to the disk as it is written, as the double does with
    // what arrives, so that the disk works while the rest is read.
    qint64 written = 0;
    for (qint64 n; (n = in.read(chunk.data(), chunk.size())) > 0; written += n) {
        out.write(chunk.constData(), n);
        if (out.flush())
            ::sync_file_range(out.handle(), written, n, SYNC_FILE_RANGE_WRITE);
    }
    if (out.flush())
        ::fsync(out.handle());
    const double seconds = t.nsecsElapsed() / 1e9;
    out.close();
    QFile::remove(target);
    return seconds;
}

} // namespace corvane::bench

#pragma once

// Recordings made on the spot with espeak-ng and sox, for the processing
// and speech tests.

#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

namespace corvane::testing {

// Runs a tool with its arguments; false (with a test failure) when it fails.
inline bool runTool(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        ADD_FAILURE() << program.toStdString() << " failed: " << p.readAllStandardError().toStdString();
        return false;
    }
    return true;
}

// `text` spoken by espeak-ng `voice`, with `before` and `after` seconds of
// silence around it, as a mono WAV at `path`.
inline bool speak(const QString &path, const QString &text, const QString &voice, double before, double after)
{
    const QString raw = path + QStringLiteral(".speech.wav");
    const bool ok = runTool(QStringLiteral("espeak-ng"),
                            {QStringLiteral("-v"), voice, QStringLiteral("-s"), QStringLiteral("150"),
                             QStringLiteral("-w"), raw, text}) &&
                    runTool(QStringLiteral("sox"), {raw, path, QStringLiteral("pad"), QString::number(before),
                                                    QString::number(after)});
    QFile::remove(raw);
    return ok;
}

} // namespace corvane::testing

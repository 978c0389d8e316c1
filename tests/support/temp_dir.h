#pragma once

#include <QDir>
#include <QTemporaryDir>

namespace corvane::testing {

// A fresh temporary folder that is removed when the test ends.
inline QTemporaryDir makeTempDir()
{
    const QByteArray base = qgetenv("CORVANE_TEST_TMP");
    if (!base.isEmpty()) {
        QDir().mkpath(QString::fromLocal8Bit(base));
        return QTemporaryDir(QString::fromLocal8Bit(base) + "/t-XXXXXX");
    }
    return QTemporaryDir();
}

} // namespace corvane::testing

#pragma once

#include <QCoreApplication>
#include <QDir>

namespace corvane::test {

// The suites name the folders they write to (pictures, the road's files) and
// the programs they start relative to the build folder, so that what a suite
// compiles to does not depend on where the checkout lies and a compiler cache
// filled in one checkout serves another. Every suite's program lies in the
// build folder's bin/; the suites start by making the build folder theirs.
inline void enterBuildFolder()
{
    QDir::setCurrent(QCoreApplication::applicationDirPath() + QStringLiteral("/.."));
}

} // namespace corvane::test

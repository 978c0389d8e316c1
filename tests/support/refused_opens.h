#pragma once

// Files that the code under test must never open. While a RefusedOpens lives,
// every attempt of this process to open one of its paths is noted and fails
// with EACCES, so code that would read the file (even an endless one such as
// /dev/zero) gets nothing and the test can tell. The attempts are seen by
// this test program's own open() and fopen() and their variants, defined in
// refused_opens.cpp, which a suite lists among its sources; they pass every
// other call on to the C library.

#include <QStringList>

namespace corvane::testing {

class RefusedOpens {
public:
    // Exact paths, and every path under one that ends in '/'.
    explicit RefusedOpens(QStringList paths);
    ~RefusedOpens();
    RefusedOpens(const RefusedOpens &) = delete;
    RefusedOpens &operator=(const RefusedOpens &) = delete;

    // The refused paths, each once, in the order first tried; clears the list.
    QStringList takeAttempts();
};

} // namespace corvane::testing

// The target that makes the suites' precompiled header (suite_headers.h)
// needs a source of its own; it defines nothing.

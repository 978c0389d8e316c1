/*
 * Runs redactQuotedSpans over a table of strings: text between two single quotes becomes a fixed
 * marker, the quotes stay, and a quote without a partner leaves its tail as written.
 */
#include "corvane/quoted_span_redaction.h"

#include <gtest/gtest.h>

#include <utility>

using namespace corvane;

namespace {

TEST(RedactQuotedSpans, HidesQuotedContent)
{
    const std::pair<const char *, const char *> cases[] = {
        {"", ""},
        {"no quotes here", "no quotes here"},
        {"''", "'<redacted>'"},
        {"cannot open '/Users/a/x.wav' or '/tmp/y.wav'", "cannot open '<redacted>' or '<redacted>'"},
        {"read 'a' then 'unterminated tail", "read '<redacted>' then 'unterminated tail"},
        // An apostrophe opens a span that closes at the next quote.
        {"don't open 'secret.wav' now", "don'<redacted>'secret.wav' now"},
    };
    for (const auto &[in, out] : cases)
        EXPECT_EQ(redactQuotedSpans(in), out) << in;
}

} // namespace

/*
 * Checks the helpers that turn bytes into URL-ready text, compare secrets and make random tokens.
 * Encoding is held against known results, while tokens, having no fixed value, are decoded again
 * and measured.
 */
#include "corvane/url_safe.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(UrlSafe, Base64UrlUsesTheUrlAlphabetWithoutPadding)
{
    struct Case {
        QByteArray input;
        QByteArray expected;
    };
    // One, two and three input bytes cover each padding case: "f" would normally end in "==". The
    // last input splits into the six-bit values 62, 63, 62, 63, the two places where the URL
    // alphabet differs.
    const Case cases[] = {
        {QByteArray(), QByteArray()},
        {QByteArray("f"), QByteArray("Zg")},
        {QByteArray("fo"), QByteArray("Zm8")},
        {QByteArray("foo"), QByteArray("Zm9v")},
        {QByteArray("\xfb\xff\xbf", 3), QByteArray("-_-_")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(base64Url(c.input), c.expected) << c.input.toHex().constData();
}

TEST(UrlSafe, SecretsEqualComparesContentAndLength)
{
    EXPECT_TRUE(secretsEqual(QByteArray(), QByteArray()));
    EXPECT_TRUE(secretsEqual("abc", "abc"));
    EXPECT_FALSE(secretsEqual("abc", "abd"));
    // A shared prefix is not enough, whichever side is longer.
    EXPECT_FALSE(secretsEqual("abc", "abcd"));
    EXPECT_FALSE(secretsEqual("abcd", "abc"));
}

TEST(UrlSafe, RandomTokenEncodesTheAskedNumberOfBytes)
{
    // None of these sizes is a multiple of three, so padding would show up if it were not left
    // out.
    for (int bytes : {1, 5, 16, 32}) {
        const QByteArray token = randomToken(bytes);
        // The abort flag makes a foreign character fail the decoding instead of being skipped.
        const auto decoded = QByteArray::fromBase64Encoding(token, QByteArray::Base64UrlEncoding |
                                                                       QByteArray::AbortOnBase64DecodingErrors);
        ASSERT_TRUE(decoded) << bytes;
        EXPECT_EQ(decoded.decoded.size(), bytes);
        EXPECT_FALSE(token.contains('=') || token.contains('+') || token.contains('/')) << token.constData();
    }
    EXPECT_NE(randomToken(), randomToken());
    EXPECT_TRUE(randomToken(0).isEmpty());
}

} // namespace
} // namespace corvane

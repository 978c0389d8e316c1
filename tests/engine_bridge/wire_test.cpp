// The byte encoding shared by the binding and the engine.

#include "engine/reply_writer.h"
#include "engine_abi/records.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

using namespace corvane::engine;
using Bytes = std::vector<uint8_t>;

namespace {

Bytes stringBytes(const std::string &s)
{
    Bytes b{uint8_t(s.size()), 0, 0, 0};
    for (char c : s)
        b.push_back(uint8_t(c));
    return b;
}

Bytes f64Bytes(double v)
{
    Bytes b(8);
    std::memcpy(b.data(), &v, 8);
    return b;
}

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

template<typename T>
T decode(const Bytes &b)
{
    return decodeFromBytes<T>(b.data(), b.size());
}

} // namespace

TEST(EngineWire, GoldenBytes)
{
    EXPECT_EQ(encodeToBytes(std::string()), (Bytes{0, 0, 0, 0}));
    EXPECT_EQ(encodeToBytes(std::string("abc")), (Bytes{3, 0, 0, 0, 0x61, 0x62, 0x63}));
    EXPECT_EQ(encodeToBytes(std::optional<uint64_t>()), (Bytes{0}));
    EXPECT_EQ(encodeToBytes(std::optional<uint64_t>(5)), (Bytes{1, 5, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(encodeToBytes(UINT64_MAX), Bytes(8, 0xFF));
    EXPECT_EQ(encodeToBytes(true), (Bytes{1}));
    EXPECT_EQ(encodeToBytes(int32_t(-2)), (Bytes{0xFE, 0xFF, 0xFF, 0xFF}));

    const StringMap map{{"a", "x"}, {"b", "yz"}};
    EXPECT_EQ(encodeToBytes(map),
        concat({{2, 0, 0, 0}, stringBytes("a"), stringBytes("x"), stringBytes("b"), stringBytes("yz")}));

    const std::vector<StemWindow> windows{{1.5, 2.5}, {10.0, 12.25}};
    const Bytes windowBytes = encodeToBytes(windows);
    EXPECT_EQ(windowBytes.size(), 36u);
    EXPECT_EQ(windowBytes,
        concat({{2, 0, 0, 0}, f64Bytes(1.5), f64Bytes(2.5), f64Bytes(10.0), f64Bytes(12.25)}));

    const std::vector<AudioOutputLevelEntry> levels{{"Speakers", 80.0f}};
    Bytes level(4);
    const float eighty = 80.0f;
    std::memcpy(level.data(), &eighty, 4);
    EXPECT_EQ(encodeToBytes(levels), concat({{1, 0, 0, 0}, stringBytes("Speakers"), level}));

    // Packed integer lists travel as raw blocks.
    EXPECT_EQ(encodeToBytes(std::vector<uint16_t>{1, 0x0203}), (Bytes{2, 0, 0, 0, 1, 0, 3, 2}));
}

TEST(EngineWire, ReadsBackEdgeValues)
{
    EXPECT_EQ(decode<uint64_t>(Bytes(8, 0xFF)), UINT64_MAX);
    EXPECT_EQ(decode<uint64_t>(Bytes{0, 0, 0, 0, 0, 0, 0, 0x80}), uint64_t(1) << 63);
    EXPECT_EQ(decode<int64_t>(Bytes(8, 0xFF)), -1);
    EXPECT_TRUE(decode<bool>(Bytes{2}));
    EXPECT_FALSE(decode<bool>(Bytes{0}));
    EXPECT_EQ(decode<std::string>(stringBytes("abc")), "abc");
    EXPECT_EQ(decode<std::optional<uint64_t>>(Bytes{1, 5, 0, 0, 0, 0, 0, 0, 0}), std::optional<uint64_t>(5));
    // A general list with a negative count reads as empty.
    EXPECT_TRUE(decode<std::vector<StemWindow>>(Bytes{0xFF, 0xFF, 0xFF, 0xFF}).empty());
    // A later duplicate key replaces the earlier value.
    const auto map = decode<StringMap>(
        concat({{2, 0, 0, 0}, stringBytes("k"), stringBytes("1"), stringBytes("k"), stringBytes("2")}));
    ASSERT_EQ(map.size(), 1u);
    EXPECT_EQ(*map.find("k"), "2");
    // Multi-byte UTF-8 passes the strict check.
    EXPECT_EQ(decode<std::string>(Bytes{4, 0, 0, 0, 0xF0, 0x9F, 0x8E, 0xA7}), "\xF0\x9F\x8E\xA7");
}

TEST(EngineWire, MalformedInputFailsWithTheRightKind)
{
    struct Case {
        const char *name;
        Bytes bytes;
        std::function<void(const Bytes &)> read;
        WireError::Kind kind;
    };
    auto asString = [](const Bytes &b) { decode<std::string>(b); };
    const std::vector<Case> cases = {
        {"truncated string", {5, 0, 0, 0, 'a', 'b'}, asString, WireError::Kind::Range},
        {"negative string count", {0xFF, 0xFF, 0xFF, 0xFF}, asString, WireError::Kind::Range},
        {"truncated count", {1, 0}, asString, WireError::Kind::Range},
        {"lone continuation byte", {1, 0, 0, 0, 0x80}, asString, WireError::Kind::Format},
        {"overlong slash", {2, 0, 0, 0, 0xC0, 0xAF}, asString, WireError::Kind::Format},
        {"surrogate", {3, 0, 0, 0, 0xED, 0xA0, 0x80}, asString, WireError::Kind::Format},
        {"cut sequence", {2, 0, 0, 0, 0xE2, 0x82}, asString, WireError::Kind::Format},
        {"negative packed list", {0xFE, 0xFF, 0xFF, 0xFF}, [](const Bytes &b) { decode<std::vector<uint64_t>>(b); },
            WireError::Kind::Range},
        {"packed list past the end", {2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0},
            [](const Bytes &b) { decode<std::vector<uint64_t>>(b); }, WireError::Kind::Range},
        {"enum index out of range", {8, 0, 0, 0}, [](const Bytes &b) { decode<SavedFileType>(b); },
            WireError::Kind::Range},
        {"negative enum index", {0xFF, 0xFF, 0xFF, 0xFF}, [](const Bytes &b) { decode<SideOutcome>(b); },
            WireError::Kind::Range},
        {"huge general list", {0xFF, 0xFF, 0xFF, 0x7F, 1}, [](const Bytes &b) { decode<std::vector<StemWindow>>(b); },
            WireError::Kind::Range},
    };
    for (const auto &c : cases) {
        try {
            c.read(c.bytes);
            ADD_FAILURE() << c.name << ": decoded";
        } catch (const WireError &e) {
            EXPECT_EQ(e.kind(), c.kind) << c.name << ": " << e.what();
        }
    }
}

// Short strings with more of the payload after them are checked by a quicker
// path than the rest; it must judge exactly the string's own bytes, whatever
// its length and whatever follows it.
TEST(EngineWire, StringCheckJudgesOnlyTheStringsOwnBytes)
{
    const Bytes highAfter(20, 0xFF); // e.g. the bytes of a following number
    const Bytes asciiAfter(20, 'z');
    for (size_t length = 0; length <= 20; ++length) {
        const std::string text(length, 'a');
        for (const Bytes *after : {&highAfter, &asciiAfter, static_cast<const Bytes *>(nullptr)}) {
            Bytes b = stringBytes(text);
            if (after)
                b.insert(b.end(), after->begin(), after->end());
            WireReader r(b.data(), b.size());
            EXPECT_EQ(wireStringBytes(r), text) << "length " << length;
            EXPECT_EQ(r.position(), 4 + length);
        }
        // A byte that is not UTF-8 anywhere in the string fails it, with
        // plain text or nothing after it.
        for (size_t at = 0; at < length; ++at) {
            for (const uint8_t bad : {uint8_t(0x80), uint8_t(0xFF), uint8_t(0xC0)}) {
                for (const Bytes *after : {&asciiAfter, static_cast<const Bytes *>(nullptr)}) {
                    Bytes b = stringBytes(text);
                    b[4 + at] = bad;
                    if (after)
                        b.insert(b.end(), after->begin(), after->end());
                    WireReader r(b.data(), b.size());
                    try {
                        wireStringBytes(r);
                        ADD_FAILURE() << "length " << length << ", byte " << int(bad) << " at " << at << ": decoded";
                    } catch (const WireError &e) {
                        EXPECT_EQ(e.kind(), WireError::Kind::Format);
                    }
                }
            }
        }
    }
    // Well-formed multi-byte text in a short string still passes, and a cut
    // sequence still fails, with room after them.
    const Bytes tail(20, 'z');
    Bytes accented = concat({{5, 0, 0, 0, 'c', 'a', 'f', 0xC3, 0xA9}, tail});
    EXPECT_EQ(decode<std::string>(accented), "caf\xC3\xA9");
    Bytes cut = concat({{4, 0, 0, 0, 'c', 'a', 'f', 0xC3}, tail});
    EXPECT_THROW(decode<std::string>(cut), WireError);
}

TEST(EngineWire, BufferGrowsToTwiceOrWhatIsNeeded)
{
    struct Growth {
        std::vector<std::pair<int32_t, int32_t>> steps;
    } growth;
    auto grow = [](void *context, uint8_t *data, int32_t oldCapacity, int32_t newCapacity) -> uint8_t * {
        static_cast<Growth *>(context)->steps.emplace_back(oldCapacity, newCapacity);
        return static_cast<uint8_t *>(std::realloc(data, size_t(newCapacity)));
    };
    WireWriter w(static_cast<uint8_t *>(std::malloc(8)), 8, grow, &growth);
    wireWrite(w, uint64_t(1));  // fits exactly
    wireWrite(w, uint8_t(2));   // 9 bytes: doubles to 16
    wireWrite(w, std::string(100, 'x')); // needs 113: grows to exactly that
    EXPECT_EQ(growth.steps, (std::vector<std::pair<int32_t, int32_t>>{{8, 16}, {16, 113}}));
    EXPECT_EQ(w.length(), 113);
    EXPECT_LE(w.length(), w.capacity());
    std::free(w.data());
}

TEST(EngineWire, ClaimedRoomCountsOnlyWhatIsCommitted)
{
    VectorWriter w;
    wireWrite(w, uint8_t(7));
    uint8_t *p = w.claim(100); // grows: the first byte moves with the buffer
    ASSERT_GE(w.capacity(), 101);
    p[0] = 8;
    p[1] = 9;
    w.commit(p + 2);
    EXPECT_EQ(w.bytes(), (std::vector<uint8_t>{7, 8, 9}));
    // An end before what is written already is refused.
    uint8_t *q = w.claim(4);
    EXPECT_THROW(w.commit(q - 1), std::logic_error);
    EXPECT_EQ(w.length(), 3);
}

// A count written before its items is filled in once they are written.
TEST(EngineWire, ValueWrittenAgainInPlace)
{
    VectorWriter w;
    wireWrite(w, uint8_t(1));
    wireWrite(w, int32_t(0)); // the count, not yet known
    wireWrite(w, uint8_t(2));
    w.putRawAt<int32_t>(1, 0x04030201);
    EXPECT_EQ(w.bytes(), (std::vector<uint8_t>{1, 1, 2, 3, 4, 2}));
    // Only bytes already written can be written again.
    for (const int32_t offset : {-1, 3, 6})
        EXPECT_THROW(w.putRawAt<int32_t>(offset, 0), std::logic_error) << offset;
    EXPECT_EQ(w.bytes(), (std::vector<uint8_t>{1, 1, 2, 3, 4, 2}));
}

// The engine's reply buffer grows without clearing the new room: what was
// written before a growth stays, and the reply is exactly the written bytes.
TEST(EngineWire, ReplyBufferKeepsItsBytesAcrossGrowths)
{
    ReplyWriter w;
    Bytes expected;
    for (int i = 0; i < 300; ++i) {
        const std::string s(size_t(i % 37), char('a' + i % 26));
        wireWrite(w, s);
        const Bytes b = stringBytes(s);
        expected.insert(expected.end(), b.begin(), b.end());
    }
    uint8_t *p = w.claim(1 << 20); // one large claim, as a transcript read makes
    p[0] = 0xEE;
    w.commit(p + 1);
    expected.push_back(0xEE);
    const ReplyBytes reply = std::move(w).takeBytes();
    EXPECT_EQ(Bytes(reply.data(), reply.data() + reply.size()), expected);
}

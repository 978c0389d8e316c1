/*
 * Every fillSample overload takes its numbers from one SampleCounter and shapes them to its type,
 * while containers, optionals, tuples and records hand each part on to the overload for that part.
 * The counter therefore runs through a value in field order, and a swapped or skipped field shows
 * up as a wrong number. sample() is the way in, and the same starting count gives the same value
 * again, so an expected value can be rebuilt instead of carried along.
 */
#pragma once

// Distinct, deterministic sample values of every type that crosses to the
// engine, made from the same field lists as the records themselves.

#include "engine_abi/operations.h"

#include <string>

namespace corvane::engine::testing {

struct SampleCounter {
    uint64_t next = 1;
    uint64_t take() { return next++; }
};

// Declares the fillers of all records before the first is defined, since one record's filler may
// call that of a record later in the list.
#define CORVANE_SAMPLE_DECLARE(Name) inline void fillSample(Name &v, SampleCounter &s);
CORVANE_WIRE_RECORDS(CORVANE_SAMPLE_DECLARE)
#undef CORVANE_SAMPLE_DECLARE

inline void fillSample(bool &v, SampleCounter &s) { v = s.take() % 2 == 1; }
// Stays within 1 to 200 and so repeats after 200 draws; the wider integers below get offsets that
// need more than the next smaller width, e.g. 307 for uint16_t and 70013 for uint32_t from a count
// of 1.
inline void fillSample(uint8_t &v, SampleCounter &s) { v = uint8_t(s.take() % 200 + 1); }
inline void fillSample(uint16_t &v, SampleCounter &s) { v = uint16_t(s.take() * 7 + 300); }
inline void fillSample(int32_t &v, SampleCounter &s) { v = -int32_t(s.take() * 11 + 2); }
inline void fillSample(uint32_t &v, SampleCounter &s) { v = uint32_t(s.take() * 13 + 70000); }
inline void fillSample(int64_t &v, SampleCounter &s) { v = -int64_t(s.take() * 17 + 5000000000LL); }
// The top bit is set, so a reader that treats the value as signed gets a negative number.
inline void fillSample(uint64_t &v, SampleCounter &s) { v = 0xF000000000000000ULL + s.take() * 19; }
inline void fillSample(float &v, SampleCounter &s) { v = float(s.take()) + 0.25f; }
inline void fillSample(double &v, SampleCounter &s) { v = double(s.take()) + 0.125; }
inline void fillSample(std::string &v, SampleCounter &s) { v = "s" + std::to_string(s.take()) + "\xC3\xA9"; }
inline void fillSample(Unit &, SampleCounter &) {}
// A braced list is evaluated left to right, so from a count of 1 the parts end in 1 and 2.
inline void fillSample(HandleResult &v, SampleCounter &s) { v = {0x7000000000000000ULL + s.take(), int32_t(s.take())}; }
inline void fillSample(StringMap &v, SampleCounter &s)
{
    v = StringMap();
    v.insert("k" + std::to_string(s.take()), "v" + std::to_string(s.take()));
    v.insert("k" + std::to_string(s.take()), "v" + std::to_string(s.take()));
}
inline void fillSample(OptionalText &v, SampleCounter &s)
{
    std::string text;
    fillSample(text, s);
    v = std::move(text);
}
inline void fillSample(TextList &v, SampleCounter &s)
{
    std::string a, b;
    fillSample(a, s);
    fillSample(b, s);
    v = TextList{a, b};
}
template<WireEnum E>
void fillSample(E &v, SampleCounter &s)
{
    // The remainder keeps the index below the enum's count, which must not be zero: with three
    // values, a count of 4 gives index 1.
    v = E(int32_t(s.take() % uint64_t(wireEnumCount(E{}))));
}
template<typename T>
void fillSample(std::optional<T> &v, SampleCounter &s)
{
    T value{};
    fillSample(value, s);
    v = std::move(value);
}
template<typename T>
void fillSample(std::vector<T> &v, SampleCounter &s)
{
    // Two items, so that a reader must also find where the first one ends.
    v.assign(2, T{});
    for (auto &item : v)
        fillSample(item, s);
}
template<typename... T>
void fillSample(std::tuple<T...> &v, SampleCounter &s)
{
    std::apply([&](auto &...e) { (fillSample(e, s), ...); }, v);
}

// Two words with every optional part present; the texts are distinct and
// some are not ASCII.
inline void fillSample(ApiWordList &v, SampleCounter &s)
{
    v.clear();
    for (int k = 0; k < 2; ++k) {
        ApiWordEntry w;
        std::string text, topic, file, tagA, tagB;
        fillSample(w.stateIndex, s);
        fillSample(w.unitId, s);
        fillSample(text, s);
        fillSample(w.startMs, s);
        fillSample(w.endMs, s);
        fillSample(w.isPendingInsert, s);
        fillSample(w.isPendingDelete, s);
        fillSample(w.groupId, s);
        fillSample(topic, s);
        fillSample(w.paragraphStart, s);
        fillSample(w.isImported, s);
        fillSample(file, s);
        fillSample(w.hasMusic, s);
        fillSample(w.flag13, s);
        fillSample(tagA, s);
        fillSample(tagB, s);
        fillSample(w.isProcessing, s);
        fillSample(w.isSilence, s);
        fillSample(w.silenceDurationMs, s);
        fillSample(w.gainDb, s);
        fillSample(w.variantGroupId, s);
        // The views point into tagA and tagB, which must live until append returns.
        const std::string_view tags[] = {tagA, tagB};
        v.append(w, text, topic, file, tags);
    }
}

// Works only where the value is called v and the counter s; T goes unused, as the field's own type
// picks the overload.
#define CORVANE_SAMPLE_FIELD(T, n) fillSample(v.n, s);
#define CORVANE_SAMPLE_DEFINE(Name)                                                                               \
    inline void fillSample(Name &v, SampleCounter &s) { CORVANE_FIELDS_##Name(CORVANE_SAMPLE_FIELD) }
CORVANE_WIRE_RECORDS(CORVANE_SAMPLE_DEFINE)
#undef CORVANE_SAMPLE_DEFINE
#undef CORVANE_SAMPLE_FIELD

template<typename T>
T sample(SampleCounter &s)
{
    T value{};
    fillSample(value, s);
    return value;
}

template<typename T>
T sample(uint64_t counter = 1)
{
    SampleCounter s{counter};
    return sample<T>(s);
}

} // namespace corvane::engine::testing

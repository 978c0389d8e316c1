#pragma once

// The buffer the engine writes a reply into.

#include "engine_abi/wire.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace corvane::engine {

// The bytes of one reply, in a block of the C heap that can be handed to the
// application as it is (a synchronous result is freed with free()).
class ReplyBytes {
public:
    ReplyBytes() = default;
    // Takes over `data` (from malloc or realloc) holding `size` bytes.
    ReplyBytes(uint8_t *data, size_t size) : m_data(data), m_size(size) {}
    static ReplyBytes copyOf(const uint8_t *data, size_t size)
    {
        auto *block = static_cast<uint8_t *>(std::malloc(size ? size : 1));
        if (!block)
            throw std::bad_alloc();
        if (size)
            std::memcpy(block, data, size);
        return ReplyBytes(block, size);
    }

    const uint8_t *data() const { return m_data.get(); }
    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    // The block, now the caller's to free.
    uint8_t *release()
    {
        m_size = 0;
        return m_data.release();
    }

private:
    struct Free {
        void operator()(uint8_t *p) const { std::free(p); }
    };
    std::unique_ptr<uint8_t, Free> m_data;
    size_t m_size = 0;
};

// Writes a reply. The buffer grows with realloc and its new room is not
// cleared first: a large read claims the room for its whole answer up front
// and then writes every byte of it once.
class ReplyWriter : public WireWriter {
public:
    ReplyWriter() : WireWriter(nullptr, 0, &ReplyWriter::grow, nullptr) {}
    ~ReplyWriter() { std::free(data()); }
    ReplyWriter(const ReplyWriter &) = delete;
    ReplyWriter &operator=(const ReplyWriter &) = delete;

    // The written bytes without a copy; the writer is spent afterwards.
    ReplyBytes takeBytes() &&
    {
        ReplyBytes bytes(data(), size_t(length()));
        static_cast<WireWriter &>(*this) = WireWriter(nullptr, 0, &ReplyWriter::grow, nullptr);
        return bytes;
    }

private:
    static uint8_t *grow(void *, uint8_t *data, int32_t, int32_t newCapacity)
    {
        auto *grown = static_cast<uint8_t *>(std::realloc(data, size_t(newCapacity)));
        if (!grown)
            std::free(data); // the writer throws and forgets the block
        return grown;
    }
};

} // namespace corvane::engine

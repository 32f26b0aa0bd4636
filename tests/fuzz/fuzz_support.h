// What the fuzz targets share: a contract check that stops the run, and a reader that turns the
// input bytes into choices.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

// A broken contract is a finding like a crash: say which, and stop where libFuzzer (or the
// replay) records the input.
#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: contract broken: %s\n", __FILE__, __LINE__, #condition);  \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

namespace qelt::fuzz {

/** Reads choices from the input; past its end every read gives 0, so any input is a script. */
class Input {
public:
    Input(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}

    bool Empty() const { return pos_ >= size_; }
    std::size_t Left() const { return size_ - pos_; }

    std::uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    std::uint16_t Word()
    {
        const std::uint16_t low = Byte();
        return std::uint16_t(low | (Byte() << 8));
    }
    std::uint32_t Dword()
    {
        const std::uint32_t low = Word();
        return low | (std::uint32_t(Word()) << 16);
    }
    /** Up to count bytes (fewer at the end of the input). */
    std::string Bytes(std::size_t count)
    {
        if (count > Left())
            count = Left();
        std::string bytes(reinterpret_cast<const char *>(data_ + pos_), count);
        pos_ += count;
        return bytes;
    }
    /** Everything not read yet. */
    std::string Rest() { return Bytes(Left()); }

private:
    const std::uint8_t *data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

} // namespace qelt::fuzz

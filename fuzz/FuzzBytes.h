#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

// The fuzz inputs are laid out field after field from the first byte, so that
// a seed written by make_seeds and a mutation of it mean the same thing. A
// read past the end gives zeros: every input, however short, decodes.
class ByteReader {
public:
    ByteReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::uint8_t u8() { return position_ < size_ ? data_[position_++] : 0; }
    std::uint16_t u16()
    {
        const std::uint16_t low = u8();
        return std::uint16_t(low | (std::uint16_t(u8()) << 8));
    }
    std::int8_t i8() { return std::int8_t(u8()); }
    std::int16_t i16() { return std::int16_t(u16()); }
    std::uint32_t u32()
    {
        const std::uint32_t low = u16();
        return low | (std::uint32_t(u16()) << 16);
    }
    // Raw bit patterns, so that NaN payloads, infinities and denormals all occur.
    float f32()
    {
        const std::uint32_t bits = u32();
        float value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    double f64()
    {
        const std::uint64_t low = u32();
        const std::uint64_t bits = low | (std::uint64_t(u32()) << 32);
        double value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }

    std::size_t remaining() const { return size_ - position_; }
    const std::uint8_t* rest() const { return data_ + position_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t position_ = 0;
};

// The mirror image of ByteReader, for the seed generator.
class ByteWriter {
public:
    void u8(std::uint8_t value) { bytes.push_back(value); }
    void u16(std::uint16_t value)
    {
        u8(std::uint8_t(value & 0xff));
        u8(std::uint8_t(value >> 8));
    }
    void i8(std::int8_t value) { u8(std::uint8_t(value)); }
    void i16(std::int16_t value) { u16(std::uint16_t(value)); }
    void u32(std::uint32_t value)
    {
        u16(std::uint16_t(value & 0xffff));
        u16(std::uint16_t(value >> 16));
    }
    void f32(float value)
    {
        std::uint32_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        u32(bits);
    }
    void f64(double value)
    {
        std::uint64_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        u32(std::uint32_t(bits & 0xffffffffu));
        u32(std::uint32_t(bits >> 32));
    }

    std::vector<std::uint8_t> bytes;
};

// A broken property is a finding like a crash: abort() makes libFuzzer keep
// the input and print the stack.
#define FUZZ_CHECK(condition, ...)                                                   \
    do {                                                                             \
        if (!(condition)) {                                                          \
            std::fprintf(stderr, "%s:%d: property failed: %s\n  ", __FILE__, __LINE__, \
                         #condition);                                                \
            std::fprintf(stderr, __VA_ARGS__);                                       \
            std::fprintf(stderr, "\n");                                              \
            std::abort();                                                            \
        }                                                                            \
    } while (0)

#pragma once
// A byte buffer that grows only, so that reusing it allocates only when a longer text comes.
#include <cstdint>
#include <cstring>
#include <memory>

class ByteBuffer {
public:
    // The array, holding at least n bytes; the old contents are not kept when it grows.
    unsigned char* Reserve(std::int32_t n) {
        if (capacity < n) {
            bytes.reset();
            bytes = std::make_unique_for_overwrite<unsigned char[]>(static_cast<size_t>(n));
            capacity = n;
        }
        return bytes.get();
    }

    // The array, its first n bytes set to 0.
    unsigned char* ReserveZeroed(std::int32_t n) {
        unsigned char* array = Reserve(n);
        if (n > 0)
            std::memset(array, 0, static_cast<size_t>(n));
        return array;
    }

private:
    std::unique_ptr<unsigned char[]> bytes;
    std::int32_t capacity = 0;
};

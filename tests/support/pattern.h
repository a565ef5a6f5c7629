// Deterministic content that hardly compresses: the same size and seed give the same bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

inline std::string Pattern(size_t size, uint32_t seed = 1) {
    std::string s(size, '\0');
    for (auto& c : s) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 16);
    }
    return s;
}

// Writing expected wire bytes by hand in tests: joining pieces and text.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace testing_support
{
using ByteString = std::vector<uint8_t>;

inline ByteString cat(std::initializer_list<ByteString> parts)
{
    ByteString out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline ByteString text(const std::string& s)
{
    return ByteString(s.begin(), s.end());
}
} // namespace testing_support

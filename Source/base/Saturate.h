// Floating-point values from the network or a file converted to integers:
// out of range saturates and NaN gives 0, where a plain cast is undefined.
#pragma once

#include <cmath>
#include <limits>
#include <type_traits>

template <typename Int, typename Float>
Int saturatingCast(Float v) noexcept
{
    static_assert(std::is_integral_v<Int> && std::is_floating_point_v<Float>);
    constexpr Int lo = std::numeric_limits<Int>::min();
    constexpr Int hi = std::numeric_limits<Int>::max();
    if (std::isnan(v))
        return 0;
    if (v <= static_cast<Float>(lo))
        return lo;
    if (v >= static_cast<Float>(hi))
        return hi;
    return static_cast<Int>(v); // truncates toward zero
}

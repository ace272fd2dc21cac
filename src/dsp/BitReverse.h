#pragma once

#include <cstddef>
#include <utility>

namespace zephyramp::dsp
{
/** Puts n values (n a power of two) into bit-reversed index order, the first step of an in-place
    radix-2 transform. */
template <typename T, typename Index>
void bitReversePermute (T* data, Index n) noexcept
{
    for (Index i = 1, j = 0; i < n; ++i)
    {
        Index bit = n >> 1;
        for (; (j & bit) != 0; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap (data[i], data[j]);
    }
}
} // namespace zephyramp::dsp

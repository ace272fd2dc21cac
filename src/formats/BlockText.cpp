#include "formats/BlockText.h"

#include <cstdint>

namespace brightloom::formats
{
bool isFittingBlockText (std::string_view text) noexcept
{
    const auto dot = text.find ('.');
    if (dot == std::string_view::npos || dot < 1 || dot > 10)
        return false;
    std::uint64_t count = 0;
    for (const char c : text.substr (0, dot))
    {
        if (c < '0' || c > '9')
            return false;
        count = count * 10 + std::uint64_t (c - '0');
    }
    const auto characters = static_cast<std::uint64_t> (text.size() - dot - 1);
    return count >= 1 && count <= (characters * 6 + 7) / 8;
}
} // namespace brightloom::formats

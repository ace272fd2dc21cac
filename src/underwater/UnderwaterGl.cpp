#include "underwater/UnderwaterGl.h"

namespace zephyramp::underwater
{
bool UnderwaterGl::initGl()
{
    error = "the underwater renderer is not in this build";
    return false;
}

void UnderwaterGl::render (int, int, int, int, int, float) {}

bool UnderwaterGl::readStill (std::vector<std::uint8_t>& pixels, int& width, int& height)
{
    pixels.clear();
    width = height = 0;
    return false;
}
} // namespace zephyramp::underwater

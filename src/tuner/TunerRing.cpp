#include "tuner/TunerRing.h"

static_assert (std::atomic<int>::is_always_lock_free && std::atomic<std::uint32_t>::is_always_lock_free,
               "the tuner ring's counters must be lock-free");

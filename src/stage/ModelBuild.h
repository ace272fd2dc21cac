#pragma once

// Model build from capture bytes: turns a .nam description (JSON text) or a NAMZ container into
// ready model instances, with the facts the model stage needs to warm and drain them.
//
// Runs on the caller's thread (model pool or message thread, never the audio thread); keeps no state.
// Every failure is an exception; the model stage catches them all.

#include <array>
#include <cstddef>
#include <memory>
#include <stdexcept>

#include "nam/dsp.h"
#include "nam/model_info.h"
#include "stage/Namz.h"

namespace brightloom::nam::detail
{

// Facts about a model description (nam/model_info.h).
using ModelInfo = ::nam::ModelInfo;

using Instances = std::array<std::unique_ptr<::nam::DSP>, 2>;

// Thrown for a description that builds but costs too much to play (nam/cost.h); what() says why.
struct TooHeavy : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// Largest .nam text accepted, the same bound as an unpacked NAMZ description.
inline constexpr size_t kMaxDescriptionBytes = namz::kMaxTextBytes;

// Builds `count` instances (1 or 2; always 2 for a stateful model) into out, replacing what was
// there, fills info and returns the number built. Throws on every failure: TooHeavy, before any
// instance is built, for a model whose estimated cost is past the bounds of nam/cost.h. A NAMZ container whose
// description the engine builds straight from its tensors is built that way; any other is unpacked
// to .nam text first.
int buildModels (const void* data, size_t size, int count, Instances& out, ModelInfo& info);

} // namespace brightloom::nam::detail

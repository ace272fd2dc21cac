#pragma once

// Model build from capture bytes: turns a .nam description (JSON text) or a NAMZ container into
// ready model instances, with the facts the model stage needs to warm and drain them.
//
// Runs on the caller's thread (model pool or message thread, never the audio thread); keeps no state.
// Every failure is an exception; the model stage catches them all.

#include <array>
#include <cstddef>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "nam/dsp.h"
#include "stage/Namz.h"

namespace brightloom::nam::detail
{

// Facts about a model description.
struct ModelInfo
{
    // Past input samples (model rate) that influence an output sample; +48000 when the scan met a
    // part it does not understand.
    int receptiveSamples = 0;
    // 2048 when the model is or contains a Linear model, or the scan met an unknown part.
    int extraPrewarm = 0;
    // The model is or contains an LSTM.
    bool stateful = false;
};

using Instances = std::array<std::unique_ptr<::nam::DSP>, 2>;

// Largest .nam text accepted, the same bound as an unpacked NAMZ description.
inline constexpr size_t kMaxDescriptionBytes = namz::kMaxTextBytes;

// Builds `count` instances (1 or 2; always 2 for a stateful model) into out, replacing what was
// there, fills info and returns the number built. Throws on every failure.
int buildModels (const void* data, size_t size, int count, Instances& out, ModelInfo& info);

ModelInfo modelInfo (const nlohmann::json& model);

// Whether a decoded NAMZ description can be built straight from its tensors: a Linear or WaveNet
// model without inline weights, or a SlimmableContainer of such.
bool directBuildable (const nlohmann::json& model);

// One instance built from a decoded description and its tensors. Throws like the loader.
std::unique_ptr<::nam::DSP> buildDirect (const namz::Decoded& decoded);

bool isLinearArchitecture (const nlohmann::json& value);
bool isLstmArchitecture (const nlohmann::json& value);

// Keys the receptive scan reads at config level, in a layer-array object and in a submodel entry.
bool isReadConfigKey (const std::string key);
bool isReadLayerKey (const std::string key);
bool isReadSubmodelKey (const std::string key);

namespace unplaced
{
// Visitors of the skipped-part walk: scanAny sets the bool that mark points to; scanPred runs the
// architecture search on the part (context is the search's state).
void scanAny (const nlohmann::json& part, void* mark);
void scanPred (const nlohmann::json& part, void* context);
} // namespace unplaced

} // namespace brightloom::nam::detail

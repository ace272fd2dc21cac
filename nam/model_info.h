#pragma once
// Facts about a model description that a host needs to warm and drain the model, read from the
// description alone, before (and without) building it.
//
// The reading is tolerant where the parsers are strict: no description makes it throw, a value
// that does not read as a 32-bit integer counts as a part not understood, and it reads the keys of
// every architecture wherever they appear (a config with both "layers" and "dilations" is read both
// as a WaveNet and as a ConvNet). Safe to call from any thread; not for the audio thread.

#include <nlohmann/json.hpp>

namespace nam
{
struct ModelInfo
{
  // Past input samples (model rate) that influence an output sample; +48000 when the scan met a
  // part it does not understand; at most limits::kMaxReceptiveField + 48000, since no model the
  // engine builds reads further back (keys a model does not use can make the scan say more).
  int receptiveSamples = 0;
  // 2048 when the model is or contains a Linear model, or the scan met an unknown part.
  int extraPrewarm = 0;
  // The model is or contains an LSTM.
  bool stateful = false;
};

// The receptive length of a config is the largest of its submodels' and its own. Its own is the
// layer-array span (one plus the sum of dilation x (kernel - 1) over every layer, plus kernel - 1
// of the layer-array heads and of the post-stack head) when that is positive, else the larger of
// the ConvNet span (one plus the sum of "dilations") and the Linear span ("receptive_field" less
// one); under layer arrays the condition model's length is added. A layer-array span beside a
// ConvNet or Linear span counts as a part not understood. A Linear or an LSTM counts wherever it
// is found: as the model, a condition model, a submodel, or inside a part the scan does not read
// (up to 32 such parts deep).
ModelInfo model_info(const nlohmann::json& description);
} // namespace nam

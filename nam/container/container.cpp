/*
 * Presents several mono models as one DSP and runs the one selected by a size value. The JSON is
 * kept by create_config until ContainerConfig::create builds each submodel through get_dsp and
 * passes them to the constructor, which validates the set. From then on active_index decides where
 * calls go: SetSlimmableSize resets the newly chosen submodel and then publishes its index, which
 * process reads without a lock. Reset, SetMaxBufferSize and the switch itself serialise on
 * switch_mutex.
 */
#include "nam/container/container.h"

#include <sstream>
#include <stdexcept>
#include <string>

#include "nam/get_dsp.h"

namespace nam::container
{
ContainerModel::ContainerModel(std::vector<Submodel> submodels_, double expected_sample_rate_)
: DSP(1, 1, expected_sample_rate_)
, submodels(std::move(submodels_))
{
  if (submodels.empty())
    throw std::runtime_error("ContainerModel: no submodels provided");
  // Written as a negated comparison so that NaN is refused along with equal or descending values.
  for (size_t i = 1; i < submodels.size(); ++i)
    if (!(submodels[i].max_value > submodels[i - 1].max_value))
      throw std::runtime_error("ContainerModel: submodels must be sorted by ascending max_value");
  if (submodels.back().max_value < 1.0)
    throw std::runtime_error("ContainerModel: last submodel max_value must be >= 1.0");
  for (size_t i = 0; i < submodels.size(); ++i)
  {
    // The container hands the caller's single channel to the submodel unchanged.
    const DSP* m = submodels[i].model.get();
    if (m == nullptr || m->NumInputChannels() != 1 || m->NumOutputChannels() != 1)
      throw std::runtime_error("ContainerModel: submodel " + std::to_string(i)
                               + " must have one input and one output channel");
  }
  // Relies on the null check above, since each model is dereferenced here. A rate of -1.0 counts
  // as unspecified: on the container it skips the check, on a submodel it matches anything.
  if (expected_sample_rate != -1.0)
  {
    for (const auto& s : submodels)
    {
      const double rate = s.model->GetExpectedSampleRate();
      if (rate != expected_sample_rate && rate != -1.0)
      {
        std::ostringstream text;
        text << "ContainerModel: submodel sample rate mismatch (expected " << expected_sample_rate << ", got " << rate
             << ")";
        throw std::runtime_error(text.str());
      }
    }
  }
  active_index.store(submodels.size() - 1);
}

void ContainerModel::process(float** input, float** output, int num_frames)
{
  // The index is read once per call, so a switch takes effect at the next block. The acquire pairs
  // with the release in SetSlimmableSize, making the submodel's reset state visible before it
  // runs.
  submodels[active_index.load(std::memory_order_acquire)].model->process(input, output, num_frames);
}

void ContainerModel::prewarm() { submodels[active_index.load(std::memory_order_acquire)].model->prewarm(); }

int ContainerModel::GetPrewarmSamples()
{
  return submodels[active_index.load(std::memory_order_acquire)].model->GetPrewarmSamples();
}

void ContainerModel::Reset(double sample_rate, int max_block_size_)
{
  std::lock_guard<std::mutex> lock(switch_mutex);
  external_sample_rate = sample_rate;
  have_external_sample_rate = true;
  // The qualified call matters: a virtual call would enter this class's override, which locks
  // switch_mutex again while it is already held.
  DSP::SetMaxBufferSize(max_block_size_);
  submodels[active_index.load(std::memory_order_acquire)].model->Reset(sample_rate, max_block_size_);
}

void ContainerModel::SetMaxBufferSize(int max_block_size_)
{
  // Sizes the active submodel too, so that a container sized this way runs without allocating;
  // the others are sized when they become active.
  std::lock_guard<std::mutex> lock(switch_mutex);
  DSP::SetMaxBufferSize(max_block_size_);
  submodels[active_index.load(std::memory_order_acquire)].model->SetMaxBufferSize(max_block_size_);
}

void ContainerModel::SetPrewarmOnReset(bool prewarm)
{
  DSP::SetPrewarmOnReset(prewarm);
  // Reaches inactive submodels too, because their Reset comes later, when they are switched in.
  for (auto& s : submodels)
    s.model->SetPrewarmOnReset(prewarm);
}

// Picks the first submodel whose max_value is strictly above size, or the last if there is none.
// With limits 0.5 and 1.0, size 0.3 selects index 0, while 0.5 and 1.0 both select index 1.
void ContainerModel::SetSlimmableSize(double size)
{
  size_t k = submodels.size() - 1;
  for (size_t i = 0; i < submodels.size(); ++i)
    if (submodels[i].max_value > size)
    {
      k = i;
      break;
    }
  if (k == active_index.load(std::memory_order_acquire))
    return;
  std::lock_guard<std::mutex> lock(switch_mutex);
  // Checked again because another thread may have made the same switch while this one waited for
  // the lock.
  if (k == active_index.load(std::memory_order_acquire))
    return;
  const double rate = have_external_sample_rate ? external_sample_rate : expected_sample_rate;
  // Reset must finish before the index is stored, or process could run a submodel not yet sized
  // for the current block. If Reset throws, the old submodel stays active.
  submodels[k].model->Reset(rate, max_block_size);
  active_index.store(k, std::memory_order_release);
}

std::vector<double> ContainerModel::GetSlimmableSizeBreakpoints() const
{
  std::vector<double> points;
  // The last max_value is left out because crossing it changes nothing: limits 0.3, 0.6 and 1.0
  // yield 0.3 and 0.6.
  for (size_t i = 0; i + 1 < submodels.size(); ++i)
    points.push_back(submodels[i].max_value);
  return points;
}

std::unique_ptr<ModelConfig> create_config(const nlohmann::json& config, double sample_rate)
{
  auto c = std::make_unique<ContainerConfig>();
  c->config = config;
  c->sample_rate = sample_rate;
  return c;
}

// The weights argument is unused, as each entry's "model" is passed whole to get_dsp. An entry
// lacking "max_value" or "model" makes at() throw.
std::unique_ptr<DSP> ContainerConfig::create(std::vector<float> /*weights*/, double sample_rate_)
{
  const nlohmann::json* list = config.is_object() && config.contains("submodels") ? &config.at("submodels") : nullptr;
  if (list == nullptr || !list->is_array() || list->empty())
    throw std::runtime_error("SlimmableContainer: 'submodels' must be a non-empty array");
  std::vector<Submodel> entries;
  entries.reserve(list->size());
  for (const auto& entry : *list)
  {
    const double max_value = entry.at("max_value").get<double>();
    entries.push_back({max_value, get_dsp(entry.at("model"))});
  }
  return std::make_unique<ContainerModel>(std::move(entries), sample_rate_);
}
} // namespace nam::container

// Registers the parser during static initialisation; the anchor below gives the architecture table
// a symbol that keeps this object file linked.
static nam::ConfigParserHelper registerContainer(nam::container::kArchitectureName, nam::container::create_config);
NAM_ARCHITECTURE_ANCHOR(container)

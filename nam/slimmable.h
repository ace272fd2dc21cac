#pragma once
// Second interface of models whose size can change at run time (the container and the slimmable
// WaveNet). Sizes run from 0 (smallest) to 1 (full). Changing the size runs off the audio thread.

#include <vector>

namespace nam
{
class SlimmableModel
{
public:
  virtual ~SlimmableModel() = default;
  virtual void SetSlimmableSize(double size) = 0;
  // The sizes at which the choice changes, ascending.
  virtual std::vector<double> GetSlimmableSizeBreakpoints() const = 0;
};
} // namespace nam

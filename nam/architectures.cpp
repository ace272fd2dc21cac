// Keeps every architecture's object file, and so its registering static initialiser, in binaries
// that link the engine as a static library. Add one line per architecture.
#define NAM_USE_ARCHITECTURE(id)                                                                                       \
  namespace nam::anchors                                                                                              \
  {                                                                                                                    \
  extern const int id;                                                                                                 \
  }

NAM_USE_ARCHITECTURE(linear)
NAM_USE_ARCHITECTURE(wavenet)

namespace nam::detail
{
// Referenced from the registry, so this table (and through it every anchor) is always linked.
extern const int* const architecture_anchors[];
const int* const architecture_anchors[] = {
  &nam::anchors::linear,
  &nam::anchors::wavenet,
  nullptr,
};
} // namespace nam::detail

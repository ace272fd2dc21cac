// Keeps every architecture's object file, and so its registering static initialiser, in binaries
// that link the engine as a static library. Add one line per architecture.
#define NAM_USE_ARCHITECTURE(id)                                                                                       \
  namespace nam::anchors                                                                                              \
  {                                                                                                                    \
  extern const int id;                                                                                                 \
  }

NAM_USE_ARCHITECTURE(linear)
NAM_USE_ARCHITECTURE(wavenet)
NAM_USE_ARCHITECTURE(lstm)
NAM_USE_ARCHITECTURE(convnet)
NAM_USE_ARCHITECTURE(container)
NAM_USE_ARCHITECTURE(slimmable_wavenet)

namespace nam::detail
{
// Referenced from the registry, so this table (and through it every anchor) is always linked.
extern const int* const architecture_anchors[];
const int* const architecture_anchors[] = {
  &nam::anchors::linear,
  &nam::anchors::wavenet,
  &nam::anchors::lstm,
  &nam::anchors::convnet,
  &nam::anchors::container,
  &nam::anchors::slimmable_wavenet,
  nullptr,
};
} // namespace nam::detail

#pragma once

// The tests' way to the processor's engine members, which are private to everything else:
// probe (processor).chain, probe (processor).captured and so on, under the members' own names.
// Header only; include it where the processor itself is linked.

#include "processor/AmpProcessor.h"

namespace zephyramp
{
struct ProcessorProbe
{
    explicit ProcessorProbe (AmpProcessor& p)
        : workspace (p.workspace), updateStore (p.updateStore), updateChecker (p.updateChecker), modelPool (p.modelPool),
          cabPool (p.cabPool), chain (p.chain), tunerRing (p.tunerRing), tunerPitch (p.tunerPitch), tunerStrobe (p.tunerStrobe),
          tuner (p.tuner), captured (p.captured), ampStage (p.ampStage), irStore (p.irStore), cabRequests (p.cabRequests),
          midiProgram (p.midiProgram), midiControllers (p.midiControllers), inputMode (p.inputMode),
          sceneWindowExponent (p.sceneWindowExponent), sceneLevelDb (p.sceneLevelDb), viewLitByGuitar (p.viewLitByGuitar),
          hostTempoBpm (p.hostTempoBpm)
    {
    }

    Workspace& workspace;
    std::shared_ptr<prefs::UpdateStore>& updateStore;
    brightloom::appkit::UpdateChecker& updateChecker;
    juce::ThreadPool& modelPool;
    juce::ThreadPool& cabPool;
    dsp::Chain& chain;
    tuner::Ring& tunerRing;
    tuner::PitchState& tunerPitch;
    tuner::StrobeState& tunerStrobe;
    tuner::Tuner& tuner;
    core::CapturedBlock& captured;
    dsp::AmpStage& ampStage;
    EmbeddedIrStore& irStore;
    std::unique_ptr<CabRequests>& cabRequests;
    std::atomic<int>& midiProgram;
    std::array<std::atomic<int>, 128>& midiControllers;
    std::atomic<int>& inputMode;
    std::atomic<int>& sceneWindowExponent;
    std::atomic<float>& sceneLevelDb;
    std::atomic<bool>& viewLitByGuitar;
    std::atomic<float>& hostTempoBpm;
};

inline ProcessorProbe probe (AmpProcessor& processor) { return ProcessorProbe (processor); }
} // namespace zephyramp

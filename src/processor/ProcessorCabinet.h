#pragma once

// The processor as the host of a drawn-once cabinet request: its state, workspace gestures, saved
// revision, IR store and render function. Message thread, except renderCab (cabinet pool).

#include "processor/AmpProcessor.h"
#include "synth/DrawnCab.h"

namespace zephyramp
{
class AmpProcessor::DrawnHost final : public DrawnCabHost
{
public:
    explicit DrawnHost (AmpProcessor& p) : processor (p) {}

    CabRender renderCab (const cabir::State& recipe, bool quick) override { return processor.renderCabinet (recipe, quick); }
    juce::ValueTree cabState() override { return processor.parameters.state; }
    void beginGesture() override { processor.workspace.beginGesture(); }
    void endGesture() override { processor.workspace.endGesture(); }
    int64_t workspaceRevision() const override { return static_cast<int64_t> (processor.workspace.revision); }
    bool workspaceBusy() const override { return processor.workspace.busy; }
    int64_t savedRevision() const override { return static_cast<int64_t> (processor.savedRevision()); }
    void setSavedRevision (int64_t revision) override { processor.setSavedRevision (static_cast<std::uint64_t> (revision)); }
    void installDrawnCab (juce::ValueTree state, const cabir::State& recipe, const juce::MemoryBlock& wav,
                          std::shared_ptr<const CabParts> parts, const juce::String& requestText) override
    {
        processor.installDrawnCabinet (std::move (state), recipe, wav, std::move (parts), requestText);
    }
    // installDrawnCabinet tells the host itself.
    void nonParameterStateChanged() override {}
    LostIr restoreLostIr (const juce::String& key, const juce::MemoryBlock& wav) override;
    void renderFailed (const cabir::State& recipe, const juce::String& text, const juce::String& why) override;

private:
    AmpProcessor& processor;
};
} // namespace zephyramp

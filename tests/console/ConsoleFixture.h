#pragma once

// A real processor of the test product over the test devices, with the test face as its editor.
// The processor's own timer is stopped; tests tick it by hand.

#include "face/TestDevices.h"
#include "face/TestFace.h"

#include "panel/ConsoleSeams.h"
#include "panel/MenuSeams.h"
#include "processor/AmpProcessor.h"
#include "processor/ChannelEngine.h"

#include "testkit/JuceTest.h"
#include "testkit/TempDir.h"
#include "testkit/ProcessorProbe.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace consoletest
{
using namespace zephyramp;

class ConsoleFixture
{
public:
    /** factory: the machine-wide data folder is the one the build installed the factory devices
        into (ctest sets MB_INSTALLED_SHARE). */
    explicit ConsoleFixture (const zephyramp::Product& product = facetest::testProduct(), bool devices = true, bool factory = false)
    {
        if (devices)
            facetest::writeTestDevices();
        if (const char* share = std::getenv ("MB_INSTALLED_SHARE"); factory && share != nullptr)
            ::setenv ("XDG_DATA_DIRS", share, 1);
        processor = std::make_unique<AmpProcessor> (product);
        processor->stopTimer();
        editor.reset (processor->createEditorIfNeeded());
        face = dynamic_cast<face::Console*> (editor.get());
    }

    ~ConsoleFixture()
    {
        editor.reset();
        processor.reset();
    }

    channels::Engine& engine() { return *dynamic_cast<channels::Engine*> (processor->engine()); }
    Workspace& workspace() { return probe (*processor).workspace; }

    juce::RangedAudioParameter& parameter (const juce::String& id)
    {
        auto* p = processor->parameters.getParameter (id);
        EXPECT_NE (p, nullptr) << id;
        return *p;
    }
    float real (const juce::String& id) { auto& p = parameter (id); return p.convertFrom0to1 (p.getValue()); }
    void setReal (const juce::String& id, float v) { auto& p = parameter (id); p.setValueNotifyingHost (p.convertTo0to1 (v)); }

    /** Undo steps of the active register once outstanding changes are committed. */
    size_t undoSteps()
    {
        workspace().commitLive();
        return workspace().historySnap().undoList.size();
    }

    mbtest::ScopedHome home;
    std::unique_ptr<AmpProcessor> processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    face::Console* face = nullptr;
};

/** Keeps the process's standalone link and extras as they were and puts them back, with the type
    of the next processor, however the test leaves the scope. */
struct ScopedStandalone
{
    face::StandaloneLink& link = face::standaloneLink();
    face::StandaloneExtras& extras = face::standaloneExtras();
    const face::StandaloneLink savedLink = link;
    const face::StandaloneExtras savedExtras = extras;

    ScopedStandalone() = default;
    ScopedStandalone (const ScopedStandalone&) = delete;
    ScopedStandalone& operator= (const ScopedStandalone&) = delete;
    ~ScopedStandalone()
    {
        link = savedLink;
        extras = savedExtras;
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    }

    /** The next processor made is a standalone one over these settings, without an input picker. */
    void nextIsStandalone (juce::PropertySet& settings)
    {
        link.settings = [&settings] { return &settings; };
        link.installInputPicker = nullptr;
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Standalone);
    }
};
} // namespace consoletest

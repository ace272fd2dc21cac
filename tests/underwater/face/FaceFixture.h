#pragma once

// The real processor of the Marigold Bass record over the console tests' three devices, with the
// product face as its editor and the shipped art as the art folder. The processor's timer is
// stopped; tests tick by hand.

#include "face/TestDevices.h"

#include "processor/AmpProcessor.h"
#include "processor/ChannelEngine.h"
#include "processor/Product.h"
#include "underwater/EditorFactory.h"
#include "underwater/UnderwaterEditor.h"

#include "testkit/TempDir.h"
#include "testkit/ProcessorProbe.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace facetests
{
using namespace zephyramp;

/** The editor in a window of its own on the desktop. */
struct OnDesktop
{
    explicit OnDesktop (juce::Component& editor, int w, int h) : editor (editor)
    {
        editor.setSize (w, h);
        editor.addToDesktop (0);
        editor.setVisible (true);
    }
    ~OnDesktop() { editor.removeFromDesktop(); }
    juce::Component& editor;
};

/** Sets an environment variable (or clears it for an empty value) for the life of the object. */
class ScopedEnv
{
public:
    ScopedEnv (const char* name, const std::string& value) : name (name)
    {
        if (const char* old = std::getenv (name))
            saved = old;
        if (value.empty())
            ::unsetenv (name);
        else
            ::setenv (name, value.c_str(), 1);
    }
    ~ScopedEnv()
    {
        if (saved)
            ::setenv (name, saved->c_str(), 1);
        else
            ::unsetenv (name);
    }

private:
    const char* name;
    std::optional<std::string> saved;
};

/** The product record with the test devices on its channels and the product face as its editor. */
inline const Product& faceProduct()
{
    static const Product product = [] {
        auto p = facetest::testProduct();
        p.makeEditor = [] (AmpProcessor& processor) { return underwater::makeEditor (processor.faceView()); };
        return p;
    }();
    return product;
}

/** A mouse event on a component at a point (local coordinates). */
inline juce::MouseEvent mouseAt (juce::Component& c, juce::Point<float> at, juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier,
                                 juce::Point<float> downAt = {}, bool dragged = false)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at, mods, juce::MouseInputSource::defaultPressure, 0.0f, 0.0f,
                             0.0f, 0.0f, &c, &c, now, dragged ? downAt : at, now, 1, dragged);
}

class FaceFixture
{
public:
    /** before runs in the fresh home before the processor and the editor are made. */
    explicit FaceFixture (const std::string& artFolder = MB_FACE_ART, const std::function<void()>& before = {})
        : art ("UNDERWATER_ART_DIR", artFolder)
    {
        facetest::writeTestDevices();
        if (before)
            before();
        processor = std::make_unique<AmpProcessor> (faceProduct());
        processor->stopTimer();
        editor.reset (processor->createEditorIfNeeded());
        face = dynamic_cast<underwater::UnderwaterEditor*> (editor.get());
    }

    ~FaceFixture()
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
    float real (const juce::String& id)
    {
        auto& p = parameter (id);
        return p.convertFrom0to1 (p.getValue());
    }
    void setReal (const juce::String& id, float v)
    {
        auto& p = parameter (id);
        p.setValueNotifyingHost (p.convertTo0to1 (v));
    }
    juce::AudioParameterBool& bypass() { return *dynamic_cast<juce::AudioParameterBool*> (processor->getBypassParameter()); }

    size_t undoSteps()
    {
        workspace().commitLive();
        return workspace().historySnap().undoList.size();
    }

    /** The readout whose bounds start at the design point. */
    harrow::Readout* readoutAt (int x, int y)
    {
        for (auto& r : face->readouts)
            if (r->getX() == x && r->getY() == y)
                return r.get();
        ADD_FAILURE() << "no readout at " << x << ", " << y;
        return nullptr;
    }

    mbtest::ScopedHome home;
    ScopedEnv art;
    std::unique_ptr<AmpProcessor> processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    underwater::UnderwaterEditor* face = nullptr;
};
} // namespace facetests

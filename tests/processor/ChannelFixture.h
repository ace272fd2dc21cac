/*
 * Stands in for the processor in the channel tests. Parameters, state tree and workspace are real,
 * while device adoption, cabinet rendering and file loading just record the request or give a
 * fixed answer. The workspace takes its snapshots from the same tree the parameters live in, so
 * undo and channel code work on one state. Tests write with set, read with value, both in the
 * parameter's own units, and reach the channel state through node.
 */
#pragma once

// A channel host over the bass product's real parameter tree, with a small fake device library
// and counters for what the channel code asks of the processor.

#include "testkit/BareProcessor.h"

#include "processor/ChannelHost.h"
#include "product/MarigoldBass.h"
#include "processor/Parameters.h"
#include "processor/Workspace.h"
#include "synth/CabState.h"

#include <vector>

namespace mbtest
{
// The defaults must be complete before createMainParameters reads them. knobsFromDevice is set
// after applyDefaults so that this call cannot override it.
inline juce::AudioProcessorValueTreeState::ParameterLayout bassLayout()
{
    const auto& product = zephyramp::underwater::product;
    zephyramp::ProductDefaults defaults;
    zephyramp::underwater::applyDefaults (product, defaults);
    defaults.knobsFromDevice = true;
    auto layout = zephyramp::createMainParameters (defaults, zephyramp::DefaultDevice {});
    zephyramp::underwater::addParameters (product, layout);
    return layout;
}

// Leaves positions empty. With a sweep above 0 the default text is read as a number on that sweep,
// so "7" of 10 rests at 0.7; a sweep of 0 is for knobs whose positions the caller adds.
inline zephyramp::channels::ToneKnob sweptKnob (const char* name, int sweep, const char* defaultText = "")
{
    zephyramp::channels::ToneKnob k;
    k.name = name;
    k.sweep = sweep;
    k.defaultText = defaultText;
    return k;
}

/** Library: 0 "other-device", 1 CLEAN's device (three swept knobs, a filter knob and selectors),
    2 DIRT's, 3 DRIVE's (no tone knobs). */
inline std::vector<zephyramp::channels::DeviceInfo> bassLibrary()
{
    using namespace zephyramp::channels;
    // The index in this list is the value of preamp_device, so reordering entries changes the
    // numbers the tests expect.
    std::vector<DeviceInfo> list (4);
    list[0].rigId = "other-device";
    list[1].rigId = "revolt-bass-clean-0fba";
    list[2].rigId = "revolt-bass-dirt-e9d4";
    list[3].rigId = "revolt-bass-drive-2655";
    for (auto& d : list)
        d.hasModelEntry = true;

    auto& clean = list[1];
    // Bass has a plain default, the spaces around MID must be trimmed from its label, and Treble's
    // "12" lies beyond the sweep of 10 and so clamps to 1.0.
    clean.tone.push_back (sweptKnob ("Bass", 10, "7"));
    clean.tone.push_back (sweptKnob (" MID ", 10));
    clean.tone.push_back (sweptKnob ("Treble", 10, "12"));
    // classifyKnobs reports this one, at index 3, as the filter, so it gets no knob id or label
    // beside the three swept knobs.
    ToneKnob filter;
    filter.name = "Cut";
    filter.sweep = 4;
    filter.positions = { { "a", 800.0, 0 }, { "b", 1600.0, 0 } };
    clean.tone.push_back (filter);

    using zephyramp::ControlRole;
    // Of these four, boost and bright become selector rows: gain has a parameter of its own, and
    // voicing offers a single value, so there is nothing to choose.
    clean.controls = {
        { "gain", ControlRole::gain, { "1", "2", "3" }, 0.0 },
        { "boost", ControlRole::boost, { "off", "on" }, 0.0 },
        { "voicing", ControlRole::generic, { "only" }, 0.0 },
        { "bright", ControlRole::generic, { "x", "y", "z" }, 0.0 },
    };
    return list;
}

// Member order matters: apvts is built on processor, and the workspace callbacks use apvts.
struct FakeHost : zephyramp::channels::Host
{
    BareProcessor processor;
    juce::AudioProcessorValueTreeState apvts { processor, nullptr, "state", bassLayout() };
    std::vector<zephyramp::channels::DeviceInfo> library = bassLibrary();
    // Restoring hands over a copy, because a ValueTree is a shared handle and later parameter
    // edits would otherwise change the stored snapshot too.
    zephyramp::Workspace ws { 4, 64, 12, [this] { return apvts.copyState(); },
                              [this] (const juce::ValueTree& t) { apvts.replaceState (t.createCopy()); } };
    // Set to false to act as a host without a workspace; workspace() then returns null.
    bool withWorkspace = true;

    juce::String missing;
    // Set together with missing by markDeviceMissing and put back to -1 when a missing name is
    // cleared.
    int selected = -1;
    int chainSyncs = 0;
    int adoptCalls = 0;
    float lastDevice = -1.0f;
    bool cabMissing = false;
    std::vector<cabir::State> renders;
    std::vector<juce::File> loadedIrs;
    std::uint64_t savedRevision = 0;

    const zephyramp::Product& product() const override { return zephyramp::underwater::product; }
    juce::AudioProcessorValueTreeState& parameters() override { return apvts; }
    const std::vector<zephyramp::channels::DeviceInfo>& devices() const override { return library; }
    // Index 0 belongs to none of the channels, so a fresh state cannot find its channel from the
    // device and falls back to the default one.
    int defaultDeviceIndex() const override { return 0; }
    zephyramp::Workspace* workspace() override { return withWorkspace ? &ws : nullptr; }
    void setSavedRevision (std::uint64_t r) override { savedRevision = r; }
    juce::String missingDeviceName() const override { return missing; }
    int selectedDeviceIndex() const override { return selected; }
    void markDeviceMissing (const juce::String& n, int i) override
    {
        if (missing == n && selected == i)
            return;
        missing = n;
        selected = i;
    }
    void clearMissingDevice() override
    {
        if (missing.isEmpty())
            return;
        missing.clear();
        selected = -1;
    }
    void syncChain() override { ++chainSyncs; }
    void syncMeasurementPositions() override {}
    // Always succeeds, and remembers the device value in force at the time of the call, which
    // lastDeviceValue then reports.
    bool adoptSelectedDevice (bool) override
    {
        ++adoptCalls;
        lastDevice = apvts.getRawParameterValue ("preamp_device")->load();
        return true;
    }
    float lastDeviceValue() const override { return lastDevice; }
    void setLastDeviceNorm (float) override {}
    bool currentCabIrMissing() override { return cabMissing; }
    bool loadUserIr (const juce::File& f) override
    {
        loadedIrs.push_back (f);
        return true;
    }
    // Keeps each recipe and renders nothing, so the size of renders is the number of requests.
    void requestCabSynth (const cabir::State& recipe, bool) override { renders.push_back (recipe); }
    void embedCabIrs (juce::ValueTree&) override {}
    void addProductTags (juce::ValueTree& t) override
    {
        t.setProperty ("product", "MarigoldBass", nullptr);
        t.setProperty ("chain", "bass", nullptr);
    }
    void adoptLegacyCabIr (juce::ValueTree&) override {}
    // Checks the chain before removing anything, so a refused preset keeps its tags; an accepted
    // one loses the two that addProductTags writes.
    bool takeLoadedPreset (juce::ValueTree& t) override
    {
        if (t["chain"].toString() != "bass")
            return false;
        t.removeProperty ("product", nullptr);
        t.removeProperty ("chain", nullptr);
        return true;
    }

    // The parameter stores a value from 0 to 1, converted here to its own units. The id must
    // exist, since getParameter returns null for an unknown one.
    float value (const juce::String& id) const
    {
        auto* p = apvts.getParameter (id);
        return p->convertFrom0to1 (p->getValue());
    }
    // Listeners are called before this returns, as with a write from the host.
    void set (const juce::String& id, float v)
    {
        auto* p = apvts.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (v));
    }
    // Looks the child up on each call, since a workspace restore replaces the whole tree and would
    // leave a kept handle on the old one. Invalid while no channel node exists.
    juce::ValueTree node() { return apvts.state.getChildWithName ("underwater"); }
};
} // namespace mbtest

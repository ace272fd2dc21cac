/*
 * Builds JUCE parameters from the rows of params::rows and later keeps and restores their values.
 * For a row of the wanted section, defaultOf picks a default in plain units from the product, the
 * default device or the row itself, and makeParameter turns row and default into an object, so the
 * layout follows table order. Once the tree exists, ParameterRepair looks its parameters up on the
 * first call and from then on swaps values that are not finite for the last good ones.
 * defaultParameterValue serves restores and answers in normalised form, unlike the plain defaults
 * used while building.
 */
#include "processor/Parameters.h"

#include "processor/Choices.h"
#include "dsp/ChainSettings.h"
#include "params/ParameterRef.h"

#include <cmath>

namespace zephyramp
{
namespace
{
using Layout = juce::AudioProcessorValueTreeState::ParameterLayout;

// The 1 is JUCE's version hint, shared by every parameter made through here. Audio Unit hosts
// order parameters by it, so raising it for an existing parameter can upset saved automation.
juce::ParameterID pid (const juce::String& id)
{
    return { id, 1 };
}

const juce::StringArray& itemsOf (params::ChoiceList list)
{
    using L = params::ChoiceList;
    // Static because the function returns a reference, so the empty list has to outlive the call.
    // It also answers for L::channels, which has no fixed list here.
    static const juce::StringArray none;
    switch (list)
    {
        case L::gatePositions: return params::gatePositions;
        case L::gateDecays: return params::gateDecays;
        case L::eqModes: return params::eqModes;
        case L::slopes: return params::slopes;
        case L::factoryIrNames: return params::factoryIrNames;
        case L::stereoModes: return params::stereoModes;
        case L::delayDivisions: return params::delayDivisions;
        case L::placements: return params::placements;
        case L::reverbTypes: return params::reverbTypes;
        case L::compAttacks: return params::compAttacks;
        case L::compReleases: return params::compReleases;
        case L::compCharacters: return params::compCharacters;
        case L::envelopeModes: return params::envelopeModes;
        case L::envelopeDirections: return params::envelopeDirections;
        case L::envelopeRanges: return params::envelopeRanges;
        case L::bassHpfNames: return params::bassHpfNames;
        case L::bassLpfNames: return params::bassLpfNames;
        case L::none:
        case L::channels: break;
    }
    return none;
}

/** A row's default in plain units, from the product's defaults or the default device where the row
    says so. */
float defaultOf (const params::Row& row, const ProductDefaults& d, const DefaultDevice& device)
{
    using F = params::From;
    // Read only for the selector and knob rows, as an unchecked array index; for rows of another
    // origin fromIndex has no effect.
    const auto n = static_cast<size_t> (row.fromIndex);
    switch (row.from)
    {
        case F::fixed: break;
        case F::reverbOn: return d.reverbOn ? 1.0f : 0.0f;
        case F::outBoost: return d.outBoost;
        case F::delayOn: return d.delayOn ? 1.0f : 0.0f;
        case F::delayMix: return d.delayMix;
        // indexOf gives -1 for a name that is not in the list, and jmax turns that into 0, the
        // first reverb type, so the default stays a valid index.
        case F::reverbType: return static_cast<float> (juce::jmax (0, params::reverbTypes.indexOf (d.reverbType)));
        case F::reverbMix: return d.reverbMix;
        case F::stereoMode: return static_cast<float> (d.stereoMode);
        case F::eqBand1Hz: return d.eqBand1Hz;
        case F::compOn: return d.compOn ? 1.0f : 0.0f;
        case F::compMix: return d.compMix;
        case F::filterPresent: return d.filterPresent ? 1.0f : 0.0f;
        case F::reverbPresent: return d.reverbPresent ? 1.0f : 0.0f;
        case F::ampBlendWet: return d.ampBlendWet;
        case F::bassLpfOn: return d.bassLpfOn ? 1.0f : 0.0f;
        case F::deviceIndex: return static_cast<float> (device.index);
        case F::deviceSelector: return static_cast<float> (device.positions.selector[n]);
        case F::deviceKnob: return device.positions.knob[n];
        case F::lineupChannel: break;
    }
    return row.byDefault;
}

// The default arrives as a plain float and is converted per kind: a toggle is on above 0.5,
// integers and choices round to the nearest whole number, so 2.0 selects the third item of a
// choice.
std::unique_ptr<juce::RangedAudioParameter> makeParameter (const params::Row& row, float byDefault)
{
    using K = params::Kind;
    switch (row.kind)
    {
        case K::toggle: return std::make_unique<juce::AudioParameterBool> (pid (row.id), row.name, byDefault > 0.5f);
        case K::integer:
            return std::make_unique<juce::AudioParameterInt> (pid (row.id), row.name, static_cast<int> (row.lo),
                                                              static_cast<int> (row.hi), juce::roundToInt (byDefault));
        case K::choice:
            return std::make_unique<juce::AudioParameterChoice> (pid (row.id), row.name, itemsOf (row.choices),
                                                                 juce::roundToInt (byDefault));
        // Here shape is the skew factor: 1 spreads the values evenly, while 0.5 on a range of 0 to
        // 1 puts 0.25 at mid travel, since 0.25 to the power 0.5 is 0.5.
        case K::linear:
            return std::make_unique<juce::AudioParameterFloat> (pid (row.id), row.name,
                                                                juce::NormalisableRange<float> (row.lo, row.hi, row.step, row.shape),
                                                                byDefault);
        case K::centred:
        {
            // A float whose travel puts `shape` at mid position.
            juce::NormalisableRange<float> range (row.lo, row.hi, row.step);
            // Here shape is a value of the range and must lie strictly between lo and hi. With 0
            // to 100 and a shape of 25 the skew becomes log 0.5 / log 0.25 = 0.5.
            range.setSkewForCentre (row.shape);
            return std::make_unique<juce::AudioParameterFloat> (pid (row.id), row.name, range, byDefault);
        }
    }
    return {};
}

void addSection (Layout& layout, params::Section section, const ProductDefaults& d, const DefaultDevice& device)
{
    for (const auto& row : params::rows)
        if (row.section == section)
            layout.add (makeParameter (row, defaultOf (row, d, device)));
}
} // namespace

namespace params
{
// The band goes unchecked into the key array, so it has to be 0, 1 or 2.
juce::String eqBandDbId (int band) { return idOf (eqBandDbKeys[band]); }
juce::String eqBandHzId (int band) { return idOf (eqBandHzKeys[band]); }
juce::String eqBandQId (int band) { return idOf (eqBandQKeys[band]); }
} // namespace params

Layout createMainParameters (const juce::String& productId, const ProductDefaults& defaults)
{
    return createMainParameters (defaults, chooseDefaultDevice (scanDefaultDeviceCandidates (productId), defaults));
}

Layout createMainParameters (const ProductDefaults& d, const DefaultDevice& device)
{
    Layout layout;
    addSection (layout, params::Section::main, d, device);
    return layout;
}

void createBassParameters (Layout& layout, const ProductDefaults& d)
{
    // The device passed is a default-constructed one, so bass rows should draw their defaults from
    // the product or the row itself.
    addSection (layout, params::Section::bass, d, {});
}

void ParameterRepair::resolve (juce::AudioProcessorValueTreeState& tree)
{
    for (const auto& row : params::rows)
    {
        auto& e = entries[params::index (row.key)];
        // Both lookups give null for an id the tree does not have, such as the bass rows in a
        // product without that block; repair skips those entries.
        e.parameter = tree.getParameter (row.id);
        e.raw = tree.getRawParameterValue (row.id);
        if (e.parameter != nullptr)
            e.lastGood = e.parameter->convertFrom0to1 (e.parameter->getDefaultValue());
    }
    resolved = true;
}

int ParameterRepair::repair (juce::AudioProcessorValueTreeState& tree)
{
    if (! resolved)
        resolve (tree);
    int repaired = 0;
    for (auto& e : entries)
    {
        if (e.parameter == nullptr || e.raw == nullptr)
            continue;
        const float value = e.raw->load (std::memory_order_relaxed);
        // With lastGood at 0.5 and a NaN in the parameter, clean is 0.5, which differs from NaN,
        // so 0.5 is written back and counted. A finite value comes back equal and just becomes the
        // new lastGood.
        const float clean = dsp::ChainParameters::clean (value, e.lastGood);
        e.lastGood = clean;
        if (clean == value)
            continue;
        // Through the parameter, so that its own value, the raw value, the tree and the host agree.
        e.parameter->setValueNotifyingHost (e.parameter->convertTo0to1 (clean));
        ++repaired;
    }
    return repaired;
}

std::unique_ptr<juce::AudioParameterBool> createHostSwitch (params::Key key)
{
    const auto& row = params::row (key);
    jassert (row.section == params::Section::host && row.kind == params::Kind::toggle);
    return std::make_unique<juce::AudioParameterBool> (pid (row.id), row.name, row.byDefault > 0.5f);
}

float defaultParameterValue (const juce::RangedAudioParameter& parameter, int defaultDeviceIndex)
{
    const auto key = params::keyOf (parameter.getParameterID());
    if (key == params::Key::count)
        return parameter.getDefaultValue();
    const auto& row = params::row (key);
    // Tested before the factory value, because the default device's index is known only at run
    // time and has to win over the table.
    if (row.from == params::From::deviceIndex)
        return parameter.convertTo0to1 (static_cast<float> (defaultDeviceIndex));
    // NaN marks a row without a factory value; 0 could not, being a real one for some rows.
    if (! std::isnan (row.factory))
        return parameter.convertTo0to1 (row.factory);
    return parameter.getDefaultValue();
}
} // namespace zephyramp

#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace zephyramp
{
class AmpProcessor;
class ProductEngine;
namespace channels
{
struct Lineup;
}

/** The parameter defaults a product hands to the main parameter list and to its own parameter
    block. Built on the stack by the processor constructor and by the layout hook; the member
    initialisers are the values of a fresh record. */
struct ProductDefaults
{
    juce::String preferredDevice;     // rig id of the wanted default device; empty: none
    juce::String reverbType = "Plate"; // a name of params::reverbTypes
    float reverbMix = 30.0f;
    float delayMix = 0.0f;
    int stereoMode = 0;
    bool delayOn = true;
    bool reverbOn = true;
    float compMix = 0.5f;
    bool bassLpfOn = false;
    bool compOn = true;
    bool filterPresent = true;
    bool reverbPresent = false;
    bool compPresent = false;
    bool octavePresent = false;
    float eqBand1Hz = 400.0f;
    float ampBlendWet = 1.0f;
    float outBoost = 3.0f;
    bool knobsFromDevice = false;
};

/** The constant record that makes the shared processor one product. A null hook is absent. */
struct Product
{
    using EditorFactory = juce::AudioProcessorEditor* (*) (AmpProcessor&);
    using ParameterHook = void (*) (const Product&, juce::AudioProcessorValueTreeState::ParameterLayout&);
    using EngineFactory = std::unique_ptr<ProductEngine> (*) (AmpProcessor&);
    using DefaultsHook = void (*) (const Product&, ProductDefaults&);
    using RecipeSource = juce::String (*)();
    using LineupSource = const channels::Lineup& (*)();

    const char* id;
    EditorFactory makeEditor;
    ParameterHook addParameters;      // appends the product's parameters after the main list
    EngineFactory createEngine;       // null for products without channels
    const char* legacyOffsetKey;      // null when older states carry no offset
    DefaultsHook applyDefaults;
    bool hasTuner;
    int kind;                         // 1 = bass chain, any other value guitar chain
    bool guitarComp;
    bool guitarOctave;
    bool guitarDrive;
    bool guitarPhaser;
    bool fixedHighCut;
    double tunerLowestHz;
    bool viewLitByGuitar;             // default of the setting "view_lit_by_guitar"
    RecipeSource defaultCabinetRecipe;
    const char* version;
    LineupSource lineup;              // the channel lineup the engine follows; null without channels

    bool isBass() const noexcept { return kind == 1; }
};

/** The process-wide flag "scene view lit by the instrument signal" of the product's id: read
    once per id and process from the setting "view_lit_by_guitar" (the record's viewLitByGuitar
    when absent), then kept. The reference stays valid until exit; message thread only reads and
    writes the flag itself. */
bool& viewLitByGuitarFlag (const Product& product);

/** The application name reported to accessibility clients. Set once by the plug-in factory with
    one atomic exchange; null until then. Any thread. */
const char* accessibleApplicationName() noexcept;
void setAccessibleApplicationName (const char* name) noexcept;
} // namespace zephyramp

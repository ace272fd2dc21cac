#pragma once

// The bass product of this build: its record, its channel lineup and its hooks.

#include "processor/Lineup.h"
#include "processor/Product.h"

namespace zephyramp::underwater
{
/** This build's product record ("MarigoldBass"). */
extern const Product product;

/** Editor hook: the product's editor (underwater::makeEditor), its consoles carrying the version
    badge with its about panel. Message thread. */
juce::AudioProcessorEditor* makeProductEditor (AmpProcessor& processor);

/** The product's channel lineup, built on first use (thread-safe) and constant afterwards. */
const channels::Lineup& lineup();

/** Index of a recipe id in the lineup's cabinet list; 0 for an id not in the list. */
int cabinetIndex (const juce::String& recipeId);

/** Layout hook: appends the "Channel" choice and the bass parameter block. */
void addParameters (const Product& product, juce::AudioProcessorValueTreeState::ParameterLayout& layout);

/** Defaults hook: builds the lineup and applies its defaults. */
void applyDefaults (const Product& product, ProductDefaults& defaults);

/** Copies the default channel's values and the strip defaults of a lineup into a defaults record. */
void applyLineupDefaults (const channels::Lineup& from, ProductDefaults& defaults);

/** applyLineupDefaults with this product's lineup. */
void applyLineupDefaults (ProductDefaults& defaults);
} // namespace zephyramp::underwater

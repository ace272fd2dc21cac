#include "ChainFixture.h"

#include <gtest/gtest.h>

using namespace chaintest;

TEST (ChainSettings, RoundingAbsentParametersAndTheGuitarKind)
{
    Rig rig;
    auto& p = rig.processor;
    auto read = [&rig] (double tempo = 0.0) {
        ChainSettings s;
        rig.chain.params.capture(); // as every block starts
        readChainSettings (s, rig.chain.params, tempo);
        return s;
    };

    p.set ("gate_pos", 0.4f);
    EXPECT_TRUE (read().gateAtInput);
    p.set ("gate_pos", 0.6f);
    EXPECT_FALSE (read().gateAtInput);

    // delay_present is absent from this product: present, and delayOn follows delay_on alone.
    p.set ("delay_on", 1.0f);
    EXPECT_TRUE (read().delayPresent);
    EXPECT_TRUE (read().delayOn);
    p.set ("delay_on", 0.0f);
    EXPECT_FALSE (read().delayOn);

    // Absent values: compAmount has 0 when its parameter is missing, not the start value 0.5; here it exists.
    p.set ("comp", 0.3f);
    EXPECT_FLOAT_EQ (read().compAmount, 0.3f);
    EXPECT_FLOAT_EQ (read().octaveToneHz, 120.0f);
    EXPECT_FALSE (read().bassHpfOn); // the fixture sets it off
    EXPECT_EQ (read (93.5).hostTempo, 93.5);
    EXPECT_EQ (read().hostTempo, 0.0);

    // Envelope switch follows its row; no envelope parameters means amount 0.
    p.set ("filter_on", 0.0f);
    EXPECT_FALSE (read().envelopeOn);

    Rig guitar (true);
    ChainSettings g;
    guitar.chain.params.capture();
    readChainSettings (g, guitar.chain.params, 0.0);
    EXPECT_FALSE (g.envelopeOn);
    EXPECT_FALSE (g.chorusOn);
    EXPECT_FLOAT_EQ (g.filterAmount, 0.0f);
    EXPECT_TRUE (g.compOn);

    // Derived selections.
    ChainSettings s;
    s.bassHpfChoice = 1;
    s.bassLpfChoice = 0;
    s.cabMix = 130.0f;
    EXPECT_EQ (s.bassHighPassHz(), 32.0f);
    EXPECT_EQ (s.bassLowPassHz(), 4500.0f);
    EXPECT_EQ (s.cabDryFraction(), 0.0f);
}

// The two-microphone mix, its placement cache, the output EQ, cache keys and the WAV data.
#include "synth/CabSynth.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <gtest/gtest.h>

#include <cmath>

using namespace cabir::synth;

namespace
{
constexpr double pi = 3.14159265358979323846;

// Everything not set here stays at the State defaults, so a test copies the result and changes one
// field to see what that field alone does. Microphone b stands further away and off to the side,
// which gives the two placements different arrival times and levels to align.
cabir::State twoMics (const std::string& box = "1x12-round")
{
    cabir::State r;
    r.box = box;
    r.a.model = "md421";
    r.b.on = true;
    r.b.model = "u87";
    r.b.x = 0.5;
    r.b.distance = 0.2;
    return r;
}

// Copies the header as well as the samples, so comparing two results with == demands renders that
// match bit for bit.
std::vector<uint8_t> bytesOf (const CabRender& r)
{
    const auto* p = static_cast<const uint8_t*> (r.wav->getData());
    return { p, p + r.wav->getSize() };
}

// Reads little-endian, lowest byte first. The top byte is widened to unsigned before its shift,
// because a promoted int would push a value of 128 or more into the sign bit. The caller must make
// sure that at + 3 is inside the vector.
uint32_t u32At (const std::vector<uint8_t>& b, size_t at)
{
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t> (b[at + 3]) << 24);
}

// Returns raw 24-bit codes as floats, not values within -1..1: half of full scale reads 4194304. A
// float holds every 24-bit integer exactly, so the tests can compare peaks with ==.
std::vector<float> samplesOf (const CabRender& r)
{
    const auto b = bytesOf (r);
    std::vector<float> x;
    // The top byte carries the sign, so it goes through int8_t and is multiplied into place: bytes
    // 00 00 C0 give -64 * 65536 = -4194304. The bound i + 2 < size also keeps a trailing pad byte
    // from being read as a sample.
    for (size_t i = 44; i + 2 < b.size(); i += 3)
        x.push_back (static_cast<float> (b[i] | (b[i + 1] << 8) | (static_cast<int32_t> (static_cast<int8_t> (b[i + 2])) * 65536)));
    return x;
}

// The threshold is 2 % of the signal's own peak, so a change of gain or sign does not move the
// onset. In a silent signal nothing exceeds 0 and the size is returned, meaning no onset.
size_t onset (const std::vector<float>& x)
{
    float peak = 0;
    for (const auto v : x)
        peak = std::max (peak, std::abs (v));
    for (size_t i = 0; i < x.size(); ++i)
        if (std::abs (x[i]) > 0.02f * peak)
            return i;
    return x.size();
}

float largest (const std::vector<float>& x)
{
    float peak = 0;
    for (const auto v : x)
        peak = std::max (peak, std::abs (v));
    return peak;
}
} // namespace

TEST (CabMix, CacheKeyTextIsNeverCut)
{
    Shot shot;
    shot.x = -0.3;
    // Unset text fields keep their separators, so every later field stays in its position. The
    // last three are the arrival override (-1 for none), the response length and the rate.
    EXPECT_EQ (cacheKey ("4x10-classic", shot, 16384, -1.0),
               "4x10-classic||||||-0.300000|0.000000|0.050000|1|0.0000|0.0000|-1|-1|16384|48000|");
    shot.wall = true;
    shot.model = "u87";
    shot.cone = "paper";
    shot.room = "hall";
    shot.speaker = "dark";
    // rfind with position 0 can match at the start alone, which makes this a prefix test; the
    // numeric fields after it do not matter here.
    EXPECT_EQ (cacheKey ("b", shot, 8192, 0.00125).rfind ("b|u87|dark|wall|paper|hall|", 0), 0u);

    // Two placements that differ far beyond the first 256 characters keep different keys.
    Shot far = shot;
    // In fixed notation 1e250 takes 251 digits before the decimal point, so x alone nearly fills
    // 256 characters. The angle is written after x, so keys cut at that length would be equal and
    // one placement would be served the other's cached response.
    far.x = 1e250;
    Shot farther = far;
    farther.angle = 1.0;
    const auto a = cacheKey ("b", far, 8192, 0.0), b = cacheKey ("b", farther, 8192, 0.0);
    EXPECT_GT (a.size(), 256u);
    EXPECT_NE (a, b);
    EXPECT_EQ (a.substr (a.size() - 7), "|48000|");
}

TEST (CabMix, EncodesTwentyFourBitWavData)
{
    struct Case
    {
        float in;
        int32_t out;
    };
    // The scale is 2^23, so 0.5 gives 4194304. 1.0 would give 8388608, one more than 24 signed
    // bits can hold, and is clamped, while -1.0 fits exactly. Infinities become 0 like NaN instead
    // of clamping to full scale.
    for (const auto& c : { Case { 1.0f, 8388607 }, Case { -1.0f, -8388608 }, Case { -1.5f, -8388608 }, Case { 2.0f, 8388607 },
                           Case { 0.5f, 4194304 }, Case { 0.0f, 0 }, Case { std::nanf (""), 0 },
                           Case { INFINITY, 0 }, Case { -INFINITY, 0 } })
        EXPECT_EQ (cabir::wav::toPcm24 (c.in), c.out) << c.in;

    const auto empty = cabir::wav::encode ({});
    ASSERT_EQ (empty.size(), 44u);
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36.
    EXPECT_EQ (u32At (empty, 4), 36u);
    EXPECT_EQ (u32At (empty, 40), 0u);

    // An odd sample count is chosen to force a pad byte: 4801 * 3 = 14403 data bytes, plus one
    // zero, plus the 44-byte header, is 14448. The RIFF size counts the pad (14440), the data size
    // does not (14403).
    std::vector<float> odd (4801, 0.25f);
    odd[0] = -0.75f;
    const auto wav = cabir::wav::encode (odd);
    ASSERT_EQ (wav.size(), 14448u);
    EXPECT_EQ (u32At (wav, 4), 14440u);
    EXPECT_EQ (u32At (wav, 40), 14403u);
    EXPECT_EQ (wav.back(), 0);
    EXPECT_EQ (std::string (wav.begin(), wav.begin() + 4), "RIFF");
    EXPECT_EQ (std::string (wav.begin() + 8, wav.begin() + 16), "WAVEfmt ");

    // Reads back with the framework's reader.
    juce::WavAudioFormat format;
    // The stream reads wav's memory in place (the false argument), so wav has to outlive the
    // reader. createReaderFor takes over the stream, and its last argument has it deleted even if
    // opening fails.
    std::unique_ptr<juce::AudioFormatReader> reader (
        format.createReaderFor (new juce::MemoryInputStream (wav.data(), wav.size(), false), true));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->sampleRate, 48000.0);
    EXPECT_EQ (reader->bitsPerSample, 24u);
    EXPECT_EQ (reader->numChannels, 1u);
    ASSERT_EQ (reader->lengthInSamples, 4801);
    juce::AudioBuffer<float> buffer (1, 4801);
    ASSERT_TRUE (reader->read (&buffer, 0, 4801, 0, true, false));
    EXPECT_FLOAT_EQ (buffer.getSample (0, 0), -0.75f);
    // The final sample sits right before the pad byte, so a wrong data size would show up here
    // first.
    EXPECT_FLOAT_EQ (buffer.getSample (0, 4800), 0.25f);
}

TEST (CabMix, DelaysLevelsAndCuts)
{
    std::vector<double> impulse (1000, 0.0);
    impulse[100] = 1.0;
    // 0.001 s is 48 samples at 48 kHz, so the impulse moves from 100 to 148 while the length stays
    // the same. A delay as small as 1e-13 s has to return the input bit for bit, hence the exact
    // comparison below.
    const auto later = delayBy (impulse, 0.001);
    ASSERT_EQ (later.size(), 1000u);
    EXPECT_NEAR (later[148], 1.0, 1e-9);
    EXPECT_NEAR (later[100], 0.0, 1e-9);
    EXPECT_EQ (delayBy (impulse, 1e-13), impulse);
    EXPECT_TRUE (delayBy ({}, 0.001).empty());

    // A sine in the band counts, one outside it does not.
    std::vector<double> inBand (8192), outBand (8192);
    for (size_t i = 0; i < 8192; ++i)
    {
        inBand[i] = std::sin (2 * pi * 1000 * i / 48000.0);
        // 8192 samples hold exactly 1024 periods of 6 kHz, so next to nothing of this tone spreads
        // to other frequencies and the small limit below can hold.
        outBand[i] = std::sin (2 * pi * 6000 * i / 48000.0);
    }
    EXPECT_GT (bandLevel (8192, inBand.data(), inBand.size()), 1000.0);
    EXPECT_LT (bandLevel (8192, outBand.data(), outBand.size()), 5.0);
    // With no samples the level is a tiny positive floor and not 0, so it can still serve as a
    // divisor.
    EXPECT_NEAR (bandLevel (8192, inBand.data(), 0), 1e-15, 1e-20);

    // Butterworth cuts: -3 dB at the corner, the slope an octave away.
    for (const int slope : { 6, 12, 24, 48 })
        for (const bool high : { true, false })
        {
            std::vector<Biquad> sections;
            cutCascade (sections, high, slope, 1000);
            // Each second-order section adds 12 dB per octave, so 48 needs four. A slope of 6
            // still needs one section, although 6 / 12 is 0 in integers.
            EXPECT_EQ (sections.size(), slope == 6 ? 1u : static_cast<size_t> (slope / 12));
            EXPECT_NEAR (20 * std::log10 (std::abs (biquadAt (sections, 1000, 48000))), -3.01, 0.05) << slope;
            // 250 Hz and 4000 Hz both lie two octaves from the 1000 Hz corner, which is why the
            // expected loss is twice the slope: 24 dB per octave gives about -48 dB, with a
            // tolerance of 4.6 dB.
            const double octave = 20 * std::log10 (std::abs (biquadAt (sections, high ? 250 : 4000, 48000)));
            EXPECT_NEAR (octave, -2.0 * slope, 0.15 * slope + 1) << slope << (high ? " hp" : " lp");
        }
    std::vector<Biquad> none;
    // A slope outside the four known ones adds no section, so the signal would pass uncut.
    cutCascade (none, true, 9, 1000);
    EXPECT_TRUE (none.empty());
}

TEST (CabMix, PicksTheMicrophonesItRenders)
{
    auto r = twoMics();
    r.b.on = false;
    std::unique_ptr<PairRenderer> renderer;
    // The renderer starts out null and renderCab creates it on first use; later calls share it and
    // its cache. One microphone gives no separate parts. The size is 44 + 4800 * 3 bytes, which is
    // 100 ms, and the peak is set to half of full scale.
    const auto one = renderCab (renderer, r, true);
    EXPECT_EQ (one.parts, nullptr);
    EXPECT_EQ (one.wav->getSize(), 14444u);
    EXPECT_EQ (largest (samplesOf (one)), 4194304.0f);

    // Shift, invert and align do nothing with one microphone.
    auto shifted = r;
    shifted.shift = 1.0;
    shifted.invert = true;
    shifted.align = false;
    EXPECT_EQ (bytesOf (renderCab (renderer, shifted, true)), bytesOf (one));
    // With both microphones off the render falls back to a, not to silence.
    auto bothOff = r;
    bothOff.a.on = false;
    EXPECT_EQ (bytesOf (renderCab (renderer, bothOff, true)), bytesOf (one));

    // Microphone a off: b's own placement alone.
    auto onlyB = twoMics();
    onlyB.a.on = false;
    // Puts b's placement into slot a, so equal bytes show that the slot a placement sits in does
    // not affect its sound.
    auto bAsA = onlyB;
    bAsA.a = onlyB.b;
    bAsA.b.on = false;
    const auto b = renderCab (renderer, onlyB, true);
    EXPECT_EQ (b.parts, nullptr);
    EXPECT_EQ (bytesOf (b), bytesOf (renderCab (renderer, bAsA, true)));

    // Blend 0 renders a alone; a blend that is not a number counts as 0.
    auto zero = twoMics();
    zero.blend = 0.0;
    EXPECT_EQ (renderCab (renderer, zero, true).parts, nullptr);
    zero.blend = std::nan ("");
    const auto nanBlend = renderCab (renderer, zero, true);
    EXPECT_EQ (nanBlend.parts, nullptr);
    // The encoder writes NaN as 0, so a NaN that reached the samples would give a peak of 0 here
    // and not half scale.
    EXPECT_EQ (largest (samplesOf (nanBlend)), 4194304.0f);

    // Blend 1: a's share is silent and the mix is b's.
    auto full = twoMics();
    full.blend = 1.0;
    // Unlike blend 0, blend 1 still takes the two-placement path, so the parts exist and a's share
    // is there but all zero.
    const auto onlyShare = renderCab (renderer, full, true);
    ASSERT_NE (onlyShare.parts, nullptr);
    EXPECT_EQ (largest (onlyShare.parts->a), 0.0f);
    const auto mix = samplesOf (onlyShare);
    for (size_t i = 0; i < mix.size(); ++i)
        ASSERT_NEAR (mix[i], onlyShare.parts->b[i] * 8388608.0f, 1.0f) << i;
}

TEST (CabMix, MixesAlignedLevelledShares)
{
    std::unique_ptr<PairRenderer> renderer;
    auto r = twoMics();
    const auto plain = renderCab (renderer, r, true);
    ASSERT_NE (plain.parts, nullptr);
    // These refer into plain, the baseline for the rest of the test, so plain has to stay alive
    // and unchanged.
    const auto& pa = plain.parts->a;
    const auto& pb = plain.parts->b;
    ASSERT_EQ (pa.size(), 4800u);
    ASSERT_EQ (pb.size(), 4800u);
    const auto mix = samplesOf (plain);
    EXPECT_EQ (largest (mix), 4194304.0f);
    // The shares already carry the final gain, so they add up to the mix without another factor.
    // The tolerance of two codes covers rounding to 24 bits.
    for (size_t i = 0; i < mix.size(); ++i)
        ASSERT_NEAR (mix[i], (pa[i] + pb[i]) * 8388608.0f, 2.0f) << i;

    // Aligned: both shares start together although b stands 15 cm further off.
    EXPECT_LE (std::abs (static_cast<long> (onset (pa)) - static_cast<long> (onset (pb))), 2);
    // Not aligned: b keeps its true delay.
    auto loose = r;
    loose.align = false;
    const auto apart = renderCab (renderer, loose, true);
    // The expected gap comes from the resolved geometry alone, with no rendering: the difference
    // of the arrivals in seconds times 48000. The onset is found by a threshold and can land a
    // little off, so three samples of slack are allowed.
    const long gap = static_cast<long> (onset (apart.parts->b)) - static_cast<long> (onset (apart.parts->a));
    Cab ca, cb;
    resolveCab (ca, bassTable(), r.box, shotFor (r, r.a));
    resolveCab (cb, bassTable(), r.box, shotFor (r, r.b));
    EXPECT_NEAR (gap, (arrival (cb) - arrival (ca)) * 48000.0, 3.0);

    // Invert negates b's share only.
    auto inverted = r;
    inverted.invert = true;
    const auto inv = renderCab (renderer, inverted, true);
    // Inverting b changes the peak of the sum, and with it the gain that brings the mix to half
    // scale. a's share is otherwise untouched, so its ratio gives the new gain, and b has to
    // follow the same gain with its sign flipped.
    const float scale = largest (inv.parts->a) / largest (pa);
    for (size_t i = 0; i < pa.size(); ++i)
    {
        ASSERT_NEAR (inv.parts->a[i], scale * pa[i], 1e-6f);
        ASSERT_NEAR (inv.parts->b[i], -scale * pb[i], 1e-6f);
    }

    // Shift +1 ms delays b by 48 samples, -1 ms delays a; below 1e-9 ms nothing moves.
    for (const double ms : { 1.0, -1.0 })
    {
        auto s = r;
        s.shift = ms;
        const auto moved = renderCab (renderer, s, true);
        const auto& still = ms > 0 ? moved.parts->a : moved.parts->b;
        const auto& late = ms > 0 ? moved.parts->b : moved.parts->a;
        const auto& stillRef = ms > 0 ? pa : pb;
        const auto& lateRef = ms > 0 ? pb : pa;
        // The shift alters the mix's peak too, so the new common gain is read from the share that
        // did not move.
        const float k = largest (still) / largest (stillRef);
        // Stopping at 4000 keeps i + 48 at 4047 or below, inside the 4800 samples.
        for (size_t i = 0; i < 4000; ++i)
        {
            ASSERT_NEAR (still[i], k * stillRef[i], 1e-6f) << ms;
            ASSERT_NEAR (late[i + 48], k * lateRef[i], 2e-3f * largest (lateRef)) << ms << " at " << i;
        }
    }
    auto tiny = r;
    tiny.shift = 1e-10;
    EXPECT_EQ (bytesOf (renderCab (renderer, tiny, true)), bytesOf (plain));
}

TEST (CabMix, RendersOnlyThePlacementsThatChanged)
{
    std::unique_ptr<PairRenderer> renderer;
    auto r = twoMics();
    auto single = r;
    single.b.on = false;
    renderCab (renderer, single, true);
    ASSERT_EQ (renderer->renders, 1);
    // The last 15 characters hold the override, length and rate. -1 means that a lone microphone
    // is rendered without an imposed arrival.
    EXPECT_EQ (renderer->a.key.substr (renderer->a.key.size() - 15), "|-1|8192|48000|");
    // Into the two-placement path: a's override changes from -1 to its arrival, so both render.
    renderCab (renderer, r, true);
    ASSERT_EQ (renderer->renders, 3);
    const int start = renderer->renders;
    const auto rendered = [&] { return renderer->renders - start; };

    // Blend, polarity, shift and EQ are applied after the cached responses and are not part of the
    // key, so none of them may cost a render.
    auto mixOnly = r;
    mixOnly.blend = 0.3;
    mixOnly.invert = true;
    mixOnly.shift = 0.5;
    mixOnly.eq.on = true;
    mixOnly.eq.high_pass = 80;
    renderCab (renderer, mixOnly, true);
    EXPECT_EQ (rendered(), 0);

    // a arrives first and sets the common start, so moving b further away leaves a's key as it
    // was.
    auto moved = r;
    moved.b.distance = 0.3;
    renderCab (renderer, moved, true);
    EXPECT_EQ (rendered(), 1);

    // Switching align off moves only the later arrival's override (b, further off): b renders.
    auto loose = moved;
    loose.align = false;
    renderCab (renderer, loose, true);
    EXPECT_EQ (rendered(), 2);
    EXPECT_EQ (renderer->a.key, cacheKey (r.box, shotFor (r, r.a), 8192, [&] {
                   Cab c;
                   resolveCab (c, bassTable(), r.box, shotFor (r, r.a));
                   return arrival (c);
               }()));

    auto cabinetWide = loose;
    // The horn level belongs to the cabinet and enters both shots, so both keys change. The other
    // value of the last renderCab argument then renders both again.
    cabinetWide.horn_db = -6;
    renderCab (renderer, cabinetWide, true);
    EXPECT_EQ (rendered(), 4);
    renderCab (renderer, cabinetWide, false);
    EXPECT_EQ (rendered(), 6);

    // Another catalogue empties both entries first.
    auto guitar = twoMics ("1x12-open");
    guitar.a.model = "sm57";
    guitar.b.model = "md421";
    renderCab (renderer, guitar, true);
    EXPECT_EQ (renderer->catalogue, &guitarTable());
    EXPECT_EQ (rendered(), 8);
    // Each slot keeps a single response, so going back to a setup rendered earlier costs two
    // renders again.
    renderCab (renderer, r, true);
    EXPECT_EQ (rendered(), 10);
}

TEST (CabMix, OutputEqSkipsWhatCannotApply)
{
    std::unique_ptr<PairRenderer> renderer;
    auto base = twoMics();
    const auto off = bytesOf (renderCab (renderer, base, true));

    // Applies one change to a fresh copy of base with the EQ switched on. Since the result is
    // compared as bytes, a filter that ran with almost no effect would still be noticed.
    const auto with = [&] (auto change)
    {
        auto r = base;
        r.eq.on = true;
        change (r.eq);
        return bytesOf (renderCab (renderer, r, true));
    };
    EXPECT_EQ (with ([] (cabir::State::Eq& e) { e.bell[0].db = 0.04; e.bell[1].db = -0.04; }), off);
    // 21600 Hz is 0.45 of the 48 kHz rate. A bell at that limit and a low pass above it leave the
    // bytes unchanged, while a high pass set above it has to render exactly like one at the limit.
    EXPECT_EQ (with ([] (cabir::State::Eq& e) { e.bell[2].hz = 21600; e.bell[2].db = 6; }), off);
    EXPECT_EQ (with ([] (cabir::State::Eq& e) { e.low_pass = 22000; }), off);
    EXPECT_EQ (with ([] (cabir::State::Eq& e) { e.high_pass = 30000; }),
               with ([] (cabir::State::Eq& e) { e.high_pass = 21600; }));

    auto eq = base;
    eq.eq.on = true;
    eq.eq.high_pass = 200;
    eq.eq.high_pass_slope = 24;
    eq.eq.bell[1].db = 6;
    const auto shaped = renderCab (renderer, eq, true);
    EXPECT_NE (bytesOf (shaped), off);
    const auto mix = samplesOf (shaped);
    // The peak is brought to half scale after the EQ, and the shares are filtered along with the
    // mix, otherwise their sum would no longer match it.
    EXPECT_EQ (largest (mix), 4194304.0f);
    for (size_t i = 0; i < mix.size(); ++i)
        ASSERT_NEAR (mix[i], (shaped.parts->a[i] + shaped.parts->b[i]) * 8388608.0f, 2.0f);
}

TEST (CabMix, EmptyResponseGivesAHeaderOnly)
{
    // The box "short" is found through its section "short cap". A length of 0 ms gives an empty
    // response, which has to pass through both the one-microphone and the two-microphone path.
    const auto table = parseTable ("[short cap]\ndriver_xy = 0/0\nlength_ms = 0\n", {});
    PairRenderer renderer;
    Pair one;
    EXPECT_TRUE (renderer.mixed (table, "short", one, 1024, 48000).mix.empty());
    Pair two;
    // A nonzero blend selects the two-placement path, where delaying, levelling and peak scaling
    // all meet empty vectors.
    two.blend = 0.5;
    const auto both = renderer.mixed (table, "short", two, 1024, 48000);
    EXPECT_TRUE (both.mix.empty());
    EXPECT_TRUE (both.a.empty());
    EXPECT_EQ (cabir::wav::encode (both.mix).size(), 44u);
}

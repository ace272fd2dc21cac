/*
 * Turns an audio file into a cabinet impulse and convolves the signal with it. Loading, resetting
 * and changing settings hold one mutex and go through prepare, which builds the final impulse from
 * the untouched samples and hands it to the convolver; when the engine holds it as staged,
 * commitStaged completes the change. On the audio side process convolves without taking that
 * mutex, and flush feeds silence while the cabinet is off, until the old sound has drained.
 * prepareToPlay clears the loaded samples, so an impulse has to be loaded again after it.
 */
#include "dsp/CabIrStage.h"

#include "dsp/AudioFileRead.h"
#include "dsp/Biquad.h"
#include "params/ParameterTable.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>

namespace zephyramp
{
namespace
{
constexpr double kPi = 3.14159265358979323846;
// About -80 dB; prepare cuts quieter taps from both ends of the impulse.
constexpr float kEdgeThreshold = 1.0e-4f;

bool isFiniteBits (float x) noexcept
{
    std::uint32_t bits;
    std::memcpy (&bits, &x, sizeof bits);
    // An exponent of all ones marks both infinity and NaN, so one mask test catches either.
    return (bits & 0x7f800000u) != 0x7f800000u;
}

bool acceptableShape (double rate, juce::int64 length) noexcept
{
    // A NaN rate fails these comparisons and is refused with the rest.
    return rate >= minIrRate && rate <= maxIrRate && length > 0
           && static_cast<double> (length) <= maxIrSeconds * rate;
}

// Equal when both are finite and differ by at most 2^-23 of the larger magnitude or by 2^-126.
bool sameFloat (float a, float b) noexcept
{
    if (std::isfinite (a) && std::isfinite (b))
    {
        const float d = std::fabs (a - b);
        // At 80 Hz the tolerance is about 0.0000095 Hz, so neighbouring float values count as the
        // same setting and cause no rebuild.
        return d <= std::max (std::fabs (a), std::fabs (b)) * 1.1920929e-07f || d <= 1.1754944e-38f;
    }
    // Equal infinities match, but NaN differs even from itself and so counts as a change.
    return a == b;
}

bool sameSettings (const CabIrSettings& a, const CabIrSettings& b) noexcept
{
    // Values of switched-off cuts are compared too, so moving the corner of an inactive cut also
    // rebuilds the impulse.
    return a.trimOn == b.trimOn && sameFloat (a.trim, b.trim) && a.hpfOn == b.hpfOn && sameFloat (a.hpfHz, b.hpfHz)
           && a.hpfSlope == b.hpfSlope && a.lpfOn == b.lpfOn && sameFloat (a.lpfHz, b.lpfHz)
           && a.lpfSlope == b.lpfSlope && a.phaseInvert == b.phaseInvert;
}

/** One section of a cabinet cut run over the whole IR from rest, states in single precision. */
void runSection (const dsp::BiquadCoeffs& c, std::vector<float>& x) noexcept
{
    dsp::Biquad<dsp::BiquadForm::floatState> section { c, {} };
    section.process (x.data(), static_cast<int> (x.size()));
}

float rawValue (const juce::AudioProcessorValueTreeState& tree, params::Key key, float fallback)
{
    // The tree returns null for an id it does not know.
    if (auto* value = tree.getRawParameterValue (params::id (key)))
        return value->load (std::memory_order_relaxed);
    return fallback;
}
} // namespace

//==============================================================================
std::unique_ptr<juce::AudioFormatReader> decodeIr (const void* data, std::size_t size)
{
    auto reader = openCheckedAudio (data, size);
    // Checked from the header values, before loadFromMemory sizes a buffer by the length.
    if (reader == nullptr || reader->numChannels < 1 || ! acceptableShape (reader->sampleRate, reader->lengthInSamples))
        return {};
    return reader;
}

int32_t CabIrSettings::slopeFromChoice (float choice) noexcept
{
    static constexpr int32_t slopes[] { 6, 12, 18, 24, 48 };
    // NaN would pass through the clamp and make the cast to int undefined, so it is caught first.
    if (! std::isfinite (choice))
        return 12;
    // A choice of 2.6 rounds to index 3, a slope of 24; values outside the table take its nearest
    // end.
    const int index = static_cast<int> (std::clamp (std::round (choice), 0.0f, 4.0f));
    return slopes[index];
}

CabIrSettings CabIrSettings::fromParameters (const juce::AudioProcessorValueTreeState& tree, bool bassProduct)
{
    using params::Key;
    CabIrSettings s;
    // The bass product keeps the trim and both cuts off whatever the tree holds; phase inversion
    // still applies to it.
    s.trimOn = ! bassProduct && rawValue (tree, Key::cabTrimOn, 0.0f) > 0.5f;
    s.trim = rawValue (tree, Key::cabTrim, s.trim);
    s.hpfOn = ! bassProduct && rawValue (tree, Key::cabHpfOn, 0.0f) > 0.5f;
    s.hpfHz = rawValue (tree, Key::cabHpfHz, s.hpfHz);
    s.hpfSlope = slopeFromChoice (rawValue (tree, Key::cabHpfSlope, 1.0f));
    s.lpfOn = ! bassProduct && rawValue (tree, Key::cabLpfOn, 0.0f) > 0.5f;
    s.lpfHz = rawValue (tree, Key::cabLpfHz, s.lpfHz);
    s.lpfSlope = slopeFromChoice (rawValue (tree, Key::cabLpfSlope, 1.0f));
    s.phaseInvert = rawValue (tree, Key::cabPhase, 0.0f) > 0.5f;
    return s;
}

//==============================================================================
CabIrStage::CabIrStage() = default;

void CabIrStage::prepareToPlay (const dsp::ChainSpec& spec, bool bassProduct)
{
    const double sampleRate = spec.sampleRate;
    const int maxBlock = spec.maxBlock, numChannels = spec.channels;
    {
        const std::lock_guard<std::mutex> lock (mutex);
        const int32_t weighting = bassProduct ? 1 : 0;
        if (weighting != bassWeighting)
        {
            bassWeighting = weighting;
            if (! irSamples.empty())
                prepare();
        }
    }

    const std::lock_guard<std::mutex> lock (mutex);
    const int C = std::clamp (numChannels, 1, 2);
    const int B = std::max (maxBlock, 0);
    preparedChannels = C;
    auto& engine = convolver.engine;
    // An impulse staged for the old setup must not be committed into the new one.
    engine.dropStaged();
    convolver.ready = false;
    ready = false;
    // A rate outside this range, NaN included, leaves ready false, and process then outputs
    // silence.
    if (sampleRate > 0.0 && sampleRate <= 3000000.0)
    {
        convolver.rate = sampleRate;
        convolver.channels = C;
        convolver.blockSize = B;
        // The impulse arrives with the loudness gain from prepare already in its taps.
        convolver.normalise = false;
        const auto maxIr = static_cast<int32_t> (std::min (std::ceil (maxIrSeconds * sampleRate),
                                                           static_cast<double> (dsp::PartitionedConvolver::kMaxIrLength)));
        // 50 ms, or 2400 samples at 48 kHz, and at least 1.
        const auto crossfade = static_cast<int32_t> (std::max (std::lround (0.05 * sampleRate), 1L));
        ready = engine.prepare (spec.withChannels (C), maxIr, crossfade);
        convolver.ready = ready;
        dryAligner.prepare (crossfade);
    }
    else
        dryAligner.prepare (1);
    stagedAlignment = {};
    silence.assign (static_cast<std::size_t> (B), 0.0f);
    scratch.assign (static_cast<std::size_t> (B), 0.0f);
    // Even with an unusable rate, later loads have a valid target to resample to.
    hostRate = (std::isfinite (sampleRate) && sampleRate > 0.0) ? sampleRate : 48000.0;
    idle = true;
    flushCount = 0;
    muteCount = 0;
    irChanged.store (false);
    irSamples.clear();
    resampledIr.clear();
}

bool CabIrStage::updateSettings (const CabIrSettings& next)
{
    const std::lock_guard<std::mutex> lock (mutex);
    if (sameSettings (settings, next))
        return false;
    // Kept even with no impulse loaded, so the next load is shaped with these settings; the call
    // then still returns true.
    settings = next;
    if (! irSamples.empty())
        prepare();
    return true;
}

bool CabIrStage::loadFromMemory (const void* data, std::size_t size)
{
    auto reader = decodeIr (data, size);
    if (reader == nullptr)
        return false;
    const auto length = static_cast<int> (reader->lengthInSamples);
    const double rate = reader->sampleRate;
    juce::AudioBuffer<float> buffer (1, length);
    buffer.clear();
    // The last two arguments take the left channel alone, so a stereo file loses its right side.
    if (! reader->read (&buffer, 0, length, 0, true, false))
        return false;

    std::vector<float> samples (buffer.getReadPointer (0), buffer.getReadPointer (0) + length);
    // A float file may carry NaN or infinity; such taps become 0 so they never reach the output.
    for (auto& s : samples)
        if (! isFiniteBits (s))
            s = 0.0f;

    // Decoding is finished by now, so the mutex is held just for the exchange and the rebuild.
    const std::lock_guard<std::mutex> lock (mutex);
    if (samples.empty() || ! acceptableShape (rate, static_cast<juce::int64> (samples.size())))
        return false;
    irSamples = std::move (samples);
    irRate = rate;
    // The cache belongs to the previous samples; left in place, prepare would reuse it for the new
    // ones.
    resampledIr.clear();
    prepare();
    return true;
}

void CabIrStage::resetToSilence()
{
    const std::lock_guard<std::mutex> lock (mutex);
    // One zero tap rather than an empty vector: the output is silent, yet hasIr() reports true.
    irSamples.assign (1, 0.0f);
    irRate = 48000.0;
    resampledIr.clear();
    prepare();
}

void CabIrStage::resetToUnit()
{
    const std::lock_guard<std::mutex> lock (mutex);
    irSamples.assign (1, 1.0f);
    // Matching the host rate avoids resampling the single tap. The settings and the loudness gain
    // still act on it in prepare.
    irRate = hostRate;
    resampledIr.clear();
    prepare();
}

bool CabIrStage::commitStaged()
{
    const std::lock_guard<std::mutex> lock (mutex);
    // True means that nothing is left waiting, also when there was nothing to commit; false means
    // the staged impulse has not been taken.
    if (! convolver.engine.isStaged())
        return true;
    if (! convolver.engine.commitImpulse())
        return false;
    // Tells flush to run the engine again so the change can finish while the cabinet is off. The
    // alignment is published here, after the commit, so it does not run ahead of its impulse.
    irChanged.store (true);
    dryAligner.publish (stagedAlignment);
    return true;
}

bool CabIrStage::hasIr() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return ! irSamples.empty();
}

bool CabIrStage::impulseSettled() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return ! convolver.engine.isStaged()
           && convolver.engine.state.load (std::memory_order_acquire) == dsp::PartitionedConvolver::Idle;
}

//==============================================================================
void CabIrStage::prepare()
{
    // Callers already hold the mutex, which cannot be locked twice by one thread, so this method
    // must not lock it.
    if (irSamples.empty())
        return;

    // Each rebuild shapes a fresh copy; shaping irSamples itself would pile up trims and cuts with
    // every settings change.
    std::vector<float> impulse = irSamples;
    shape (impulse, irRate);

    float g = 1.0f;
    if (! impulse.empty() && irRate > 0.0)
        g = dsp::irLoudnessGain (impulse, irRate, bassWeighting == 1 ? dsp::LoudnessWeighting::bass : dsp::LoudnessWeighting::cabinet);
    // The length after trimming; process uses it to decide how long to mute after a bad output.
    irSeconds.store (static_cast<float> (static_cast<double> (impulse.size()) / std::max (irRate, 1.0)),
                     std::memory_order_relaxed);

    // At another host rate the trim, fade and corners act on the resampled IR; the gain stays the
    // one measured at the IR's own rate.
    if (std::fabs (irRate - hostRate) > 1.0e-6 * std::max (irRate, hostRate))
    {
        // The cache holds the unshaped resampled IR, so a settings change repeats the shaping but
        // not the resampling.
        if (resampledIr.empty())
            computeResampled();
        impulse = resampledIr;
        shape (impulse, hostRate);
    }

    // Applied before the edge search, so the threshold judges the taps at their final level.
    for (auto& s : impulse)
        s *= g;

    const auto loud = [] (float s) { return std::fabs (s) >= kEdgeThreshold; };
    const auto first = std::find_if (impulse.begin(), impulse.end(), loud);
    if (first == impulse.end())
    {
        // With no tap above the threshold, one zero tap keeps the impulse non-empty.
        impulse.assign (1, 0.0f);
    }
    else
    {
        // base() of the reverse hit points one past the last loud tap. From 0, 0.5, 0, -0.2, 0 the
        // taps 0.5, 0, -0.2 remain: quiet ends go, quiet taps in between stay. Cutting the front
        // also removes the IR's leading delay.
        const auto last = std::find_if (impulse.rbegin(), impulse.rend(), loud).base();
        impulse = std::vector<float> (first, last);
    }

    // Only the bass chain mixes a dry share with its cabinet.
    stagedAlignment = bassWeighting == 1 ? dsp::fitDryAlignment (impulse.data(), static_cast<int> (impulse.size()), hostRate)
                                         : dsp::DryAlignment {};
    convolver.load (impulse.data(), static_cast<int> (impulse.size()), hostRate);
    // Not staged means the new impulse needs no commit, so its alignment is published now;
    // otherwise stagedAlignment waits for commitStaged.
    if (! convolver.engine.isStaged())
    {
        irChanged.store (true);
        dryAligner.publish (stagedAlignment);
    }
}

void CabIrStage::computeResampled()
{
    const double r = hostRate / irRate;
    const auto n = static_cast<juce::int64> (irSamples.size());

    // A lead-in that is a multiple of irRate / gcd maps onto a whole number of output samples, so
    // the IR keeps its sample phase.
    juce::int64 h = 64;
    if (irRate == std::floor (irRate) && hostRate == std::floor (hostRate) && hostRate <= 16000000.0 && irRate >= 1.0)
    {
        const auto a = static_cast<juce::int64> (irRate);
        const auto b = static_cast<juce::int64> (hostRate);
        // From 44100 to 48000 Hz the gcd is 300 and q is 147, so h becomes 147 and maps onto
        // exactly 160 output samples. Above the limit below, h stays at 64 rather than growing
        // very long.
        const juce::int64 q = a / std::gcd (a, b);
        if (q <= 65536)
            h = ((64 + q - 1) / q) * q;
    }

    std::vector<float> input (static_cast<std::size_t> (h + n + 64), 0.0f);
    std::copy (irSamples.begin(), irSamples.end(), input.begin() + h);
    const auto out = dsp::resampleIr (input.data(), static_cast<int> (input.size()), irRate, hostRate, { 32, 8.0, 0.95 });

    // 1000 taps at 44100 Hz become 1088 at 48000 Hz; a very short IR still keeps one.
    const auto count = std::max<juce::int64> (std::llround (static_cast<double> (n) * r), 1);
    const auto start = static_cast<juce::int64> (std::llround (r * static_cast<double> (h)));
    // A higher rate puts more taps into the same time and would raise their sum, so each is
    // scaled, by 0.91875 from 44100 to 48000 Hz, to keep the overall gain.
    const double scale = irRate / hostRate;
    resampledIr.assign (static_cast<std::size_t> (count), 0.0f);
    for (juce::int64 i = 0; i < count; ++i)
    {
        const auto at = start + i;
        // Positions outside the resampler's output keep the 0 set above.
        if (at >= 0 && at < static_cast<juce::int64> (out.size()))
            resampledIr[static_cast<std::size_t> (i)] = static_cast<float> (out[static_cast<std::size_t> (at)] * scale);
    }
}

void CabIrStage::shape (std::vector<float>& x, double rate) const
{
    const auto count = static_cast<juce::int64> (x.size());
    // Trimming comes before the cuts, which run over the remaining length, so their ringing past
    // the new end is dropped.
    if (settings.trimOn)
    {
        const float wanted = std::nearbyint (static_cast<float> (count) * settings.trim);
        juce::int64 k = std::isfinite (wanted) ? static_cast<juce::int64> (std::clamp (wanted, 0.0f, static_cast<float> (count))) : count;
        // At least 64 taps remain, or the whole IR when it is shorter; the outer min must come
        // last for that. A trim that is not finite keeps everything.
        k = std::min (std::max<juce::int64> (k, 64), count);
        if (k < count)
        {
            x.resize (static_cast<std::size_t> (k));
            // At 48 kHz, 4800 taps with a trim of 0.5 leave 2400, and the fade covers the smaller
            // of 600 and 192 taps.
            const juce::int64 L = std::min<juce::int64> (k / 4, std::lround (0.004 * rate));
            for (juce::int64 i = 0; i < L; ++i)
            {
                // Counting from i + 1 brings the last tap to phase pi and weight 0, so the
                // shortened IR ends without a step.
                const float phase = static_cast<float> (kPi) * static_cast<float> (i + 1) / static_cast<float> (L);
                x[static_cast<std::size_t> (k - L + i)] *= 0.5f + 0.5f * std::cos (phase);
            }
        }
    }
    if (settings.hpfOn)
        applyCut (x, rate, Cut::highPass, settings.hpfSlope, settings.hpfHz);
    if (settings.lpfOn)
        applyCut (x, rate, Cut::lowPass, settings.lpfSlope, settings.lpfHz);
    if (settings.phaseInvert)
        for (auto& s : x)
            s = -s;
}

void CabIrStage::applyCut (std::vector<float>& x, double rate, Cut type, int32_t slope, float cornerHz)
{
    if (! (rate > 0.0) || x.empty())
        return;
    const double requested = cornerHz;
    // Corners stay between 10 Hz and 0.49 of the rate, below Nyquist; at 48 kHz the top is 23520
    // Hz. NaN fails the comparison and becomes 10.
    const double fc = requested >= 10.0 ? std::min (requested, 0.49 * rate) : 10.0;
    const auto cut = dsp::biquad::matchedCut (slope, type == Cut::highPass, fc, rate, dsp::biquad::MatchedOrder::folded);
    // The sections run in series, each filtering the result of the one before.
    for (int k = 0; k < cut.count; ++k)
        runSection (cut.sections[k], x);
}

//==============================================================================
void CabIrStage::zero (float* const* ch, int used, int n) noexcept
{
    for (int c = 0; c < used; ++c)
        if (ch[c] != nullptr)
            std::fill (ch[c], ch[c] + n, 0.0f);
}

int32_t CabIrStage::switchLength() const noexcept
{
    // Counts the silent samples flush feeds for an impulse change: the crossfade, one tail
    // partition when the tail is large, one block and 1. A crossfade of 2400 with blocks of 512
    // and no tail share gives 2913.
    const auto& engine = convolver.engine;
    juce::int64 extra = 0;
    if (engine.tailLevel >= 0)
    {
        const auto& p = engine.plan[engine.tailLevel];
        // With two channels, 33 partitions just reach the limit.
        if (static_cast<juce::int64> (p.partitionCount - 1) * engine.channels >= 64)
            extra = p.partitionSize;
    }
    const juce::int64 run = std::min<juce::int64> (engine.crossfade + extra, std::numeric_limits<int32_t>::max())
                            + static_cast<juce::int64> (scratch.size()) + 1;
    return static_cast<int32_t> (std::min<juce::int64> (run, std::numeric_limits<int32_t>::max()));
}

void CabIrStage::process (float* const* ch, int numChannels, int n, bool enabled) noexcept
{
    if (! enabled)
        return;
    const int used = ch == nullptr ? 0 : std::max (0, std::min (numChannels, preparedChannels));
    // Drops a drain in progress, so the next flush starts a full one for the audio fed in from
    // here on.
    flushCount = 0;

    // After a bad output the engine gets silence and the caller gets zeros until the count runs
    // out, which clears the bad values from its history.
    if (muteCount > 0)
    {
        runSilence (n);
        muteCount -= n;
        if (used > 0 && n > 0)
            zero (ch, used, n);
        return;
    }

    const bool live = used > 0 && n > 0 && ch[0] != nullptr;
    // A single NaN in the convolver's history would spoil the output for the length of the
    // impulse, so it becomes 0 before it gets in.
    if (live)
        for (int c = 0; c < used; ++c)
            if (float* x = ch[c])
                for (int i = 0; i < n; ++i)
                    if (! isFiniteBits (x[i]))
                        x[i] = 0.0f;

    // A stereo engine fed with one channel takes scratch as its second, so scratch is zeroed
    // below.
    float* second = used >= 2 && ch[1] != nullptr ? ch[1] : scratch.data();
    idle = false;

    if (numChannels < preparedChannels)
    {
        // Scratch holds one prepared block; a longer one has no room for the second channel and is
        // silenced.
        if (n > static_cast<int> (scratch.size()))
        {
            if (live)
                zero (ch, used, n);
            return;
        }
        if (n > 0)
            std::fill (scratch.begin(), scratch.begin() + n, 0.0f);
    }

    const auto& engine = convolver.engine;
    // An engine that cannot run gives silence, not the dry input.
    if (! live || ! ready || ! convolver.ready || preparedChannels < 0 || n < 0 || ! engine.ready
        || preparedChannels != engine.channels)
    {
        if (live)
            zero (ch, used, n);
        return;
    }

    // The same pointers serve as input and output, so the engine overwrites the caller's buffers.
    float* io[2] { ch[0], second };
    convolver.engine.process (io, io, preparedChannels, n);

    bool bad = false;
    for (int c = 0; c < used && ! bad; ++c)
        for (int i = 0; i < n; ++i)
            if (! isFiniteBits (ch[c][i]))
            {
                bad = true;
                break;
            }
    if (bad)
    {
        // The mute lasts the impulse length plus one block and 1: 0.2 s at 48 kHz with blocks of
        // 512 gives 10113 samples.
        const double tail = std::nearbyint (static_cast<double> (irSeconds.load (std::memory_order_relaxed)) * hostRate);
        const double count = (std::isfinite (tail) ? tail : 0.0) + static_cast<double> (scratch.size()) + 1.0;
        muteCount = static_cast<int32_t> (std::min (count, static_cast<double> (std::numeric_limits<int32_t>::max())));
        zero (ch, used, n);
    }
}

void CabIrStage::flush (int n) noexcept
{
    // The cabinet is off: the dry share stops flowing through its alignment.
    dryAligner.reset();
    if (n <= 0)
        return;
    const bool changed = irChanged.exchange (false);
    // Once drained, the engine rests until an impulse changes; it then runs just long enough for
    // the switch.
    if (idle)
    {
        if (! changed)
            return;
        idle = false;
        flushCount = switchLength();
    }
    else if (flushCount <= 0)
    {
        // The first flush after audio drains for the longest allowed IR, not the loaded one, so an
        // earlier, longer impulse is covered too.
        const double drain = std::ceil (maxIrSeconds * hostRate) + 4097.0;
        flushCount = static_cast<int32_t> (std::min (drain, static_cast<double> (std::numeric_limits<int32_t>::max())));
    }
    else if (changed)
    {
        // A change during the drain can lengthen it but not shorten it.
        flushCount = std::max (flushCount, switchLength());
    }
    runSilence (n);
    flushCount -= n;
    if (flushCount <= 0)
        idle = true;
}

void CabIrStage::runSilence (int n) noexcept
{
    const auto& engine = convolver.engine;
    if (! ready || n > static_cast<int> (scratch.size()) || ! convolver.ready || ! engine.ready || n == 0
        || preparedChannels != engine.channels)
        return;
    if (n > 0)
    {
        // The engine writes its output into these same buffers, so both need zeroing before each
        // run.
        std::fill (scratch.begin(), scratch.begin() + n, 0.0f);
        std::fill (silence.begin(), silence.begin() + n, 0.0f);
    }
    float* io[2] { scratch.data(), silence.data() };
    convolver.engine.process (io, io, preparedChannels, n);
}
} // namespace zephyramp

#pragma once

// The dry share of the bass cabinet mix follows the cabinet's low-frequency phase. A cabinet turns
// the phase of the lows by up to a full turn around its resonance, so the un-cabbed signal added
// to it cancels some notes of the low strings (the E string against a 4x10 at a 70/30 mix). The
// dry share therefore runs through an all-pass of its own, fitted to the installed impulse: its
// level is untouched at every frequency, its phase follows the cabinet's where the cabinet turns
// it (20 to 320 Hz) and stays close to what it was above, so the mix is the one it was there.

#include "dsp/Biquad.h"
#include "dsp/LatestValue.h"

namespace zephyramp::dsp
{
/** Up to two all-pass sections and a polarity. A default record passes the signal unchanged. */
struct DryAlignment
{
    static constexpr int maxSections = 2;

    BiquadCoeffs sections[maxSections];
    int count = 0;
    float polarity = 1.0f;

    bool isIdentity() const noexcept { return count == 0 && polarity == 1.0f; }
    bool operator== (const DryAlignment&) const = default;
};

/** Fits the alignment to an impulse response (the impulse the cabinet convolver plays) at `rate`.
    The fit looks at the first half second and keeps, among no alignment and all-passes of up to
    two first- or second-order sections (corners 10 to 400 Hz, Q 0.3 to 3) of either polarity, the
    one that best keeps the mix of cabinet and dry share at every ratio from falling below the
    weaker of the two between 20 and 320 Hz, while turning the phase above 320 Hz as little as it
    can. A silent or unit impulse gets no alignment. Deterministic; a few tens of milliseconds for
    a half-second impulse at 48 kHz. Any thread but audio. */
DryAlignment fitDryAlignment (const float* impulse, int length, double rate);

/** The audio side: runs the dry share through the installed alignment and cross-fades to a newly
    published one over the cabinet's own cross-fade time, so that a new cabinet and its dry share
    change together without a click. While no cabinet is heard with it (the dry share alone) it
    cross-fades back to the plain signal the same way. A change that comes during a cross-fade
    follows when that one is done.

    prepare on the message side while no block runs; publish from the thread that installs
    impulses (serialised by its owner); process and reset on the audio thread: no lock, no
    allocation. */
class DryAligner
{
public:
    static constexpr int maxChannels = 2;

    /** Drops every alignment (the dry share passes) and sets the cross-fade length. */
    void prepare (int crossfadeSamples) noexcept;

    /** The alignment of the impulse that was just committed. */
    void publish (const DryAlignment& alignment) noexcept { mailbox.write (alignment); }

    /** Aligns the first min(numChannels, 2) channels in place, to the installed alignment when
        `wanted`, else to none. False, with nothing touched, while the alignment playing passes the
        signal and no cross-fade runs. */
    bool process (float* const* channels, int numChannels, int numSamples, bool wanted = true) noexcept;

    /** Clears the filter states (the dry share stopped flowing). */
    void reset() noexcept;

    /** The alignment playing (its cross-fade done or not). Audio thread, or tests. */
    const DryAlignment& playing() const noexcept { return fading ? next : current; }

private:
    using State = BiquadState<BiquadForm::doubleState>;
    struct Path
    {
        State states[maxChannels][DryAlignment::maxSections];
    };

    static float run (const DryAlignment& a, State* states, float x) noexcept;

    LatestValue<DryAlignment> mailbox;
    DryAlignment installed, current, next;
    Path paths[2];
    int currentPath = 0;
    bool fading = false;
    int fadePos = 0, fadeLength = 1;
};
} // namespace zephyramp::dsp

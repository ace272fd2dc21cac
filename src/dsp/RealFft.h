#pragma once

// Single-precision real FFT of power-of-two lengths 32 .. 2^26, four floats (one SSE vector) at a time.
//
// The spectrum stays in the transform's own order: it is only ever fed to multiplyAccumulate and inverse
// of a RealFft of the same length. Floats 0 and 4 of a spectrum hold the DC and Nyquist values (both real);
// every other pair of four-lane vectors holds the real parts of four bins, then their imaginary parts.

#include <cstddef>
#include <cstdint>

namespace zephyramp::dsp
{

// Owned float buffer, 64-byte aligned, zero-filled on allocation. Allocation never throws: a failed
// allocation leaves the buffer empty and reports false.
class AlignedFloatBuffer
{
public:
    AlignedFloatBuffer() = default;
    ~AlignedFloatBuffer() { reset(); }
    AlignedFloatBuffer (AlignedFloatBuffer&& other) noexcept;
    AlignedFloatBuffer& operator= (AlignedFloatBuffer&& other) noexcept;
    AlignedFloatBuffer (const AlignedFloatBuffer&) = delete;
    AlignedFloatBuffer& operator= (const AlignedFloatBuffer&) = delete;

    // Makes the buffer exactly `count` zeros (new storage). False when the allocation failed.
    bool allocateZeroed (std::size_t count);
    // Makes room for `count` floats, keeping the storage when it is already large enough; contents are
    // unspecified afterwards. False when an allocation failed (the buffer is then empty).
    bool reserveAtLeast (std::size_t count);
    void reset();
    void clear(); // zero every float

    float* data() noexcept { return ptr; }
    const float* data() const noexcept { return ptr; }
    std::size_t size() const noexcept { return count; }
    std::size_t capacity() const noexcept { return cap; }
    bool empty() const noexcept { return count == 0; }
    float& operator[] (std::size_t i) noexcept { return ptr[i]; }
    const float& operator[] (std::size_t i) const noexcept { return ptr[i]; }

private:
    float* ptr = nullptr;
    std::size_t count = 0;
    std::size_t cap = 0;
};

namespace fft
{
    enum class Direction
    {
        forward,
        backward
    };

    struct Plan
    {
        int32_t n = 0;
        int32_t vectorCount = 0;      // n / 8: vector pairs in a spectrum
        int32_t factors[25] = {};     // lane length n / 4, factor count, factors in order
        float* twiddles = nullptr;    // n floats, 64-byte aligned: finish twiddles (3n/4), then pass twiddles (n/4)
    };

    // Plan for a real transform of length n (power of two, 32 .. 2^26). Null for any other n or when
    // memory runs out. Release with destroyPlan.
    Plan* createPlan (int n);
    void destroyPlan (Plan* plan);

    // Unordered transform; in, out and work are n floats each, 16-byte aligned, in and out distinct.
    // forward: n samples -> spectrum in internal order; backward: spectrum -> n × the signal.
    // Allocates nothing.
    void transform (const Plan& plan, const float* in, float* out, float* work, Direction direction);

    // acc += a ⊙ b × scale, bin by bin (DC and Nyquist as real values). All 16-byte aligned.
    void multiplyAccumulate (const Plan& plan, const float* a, const float* b, float* acc, float scale);

    // acc += a1 ⊙ b1 + a2 ⊙ b2 in one pass over the accumulator (scale 1).
    void multiplyAccumulate2 (const Plan& plan, const float* a1, const float* b1, const float* a2, const float* b2, float* acc);

    // Two channels against one response: acc0 += x0a ⊙ ha + x0b ⊙ hb and acc1 += x1a ⊙ ha + x1b ⊙ hb,
    // the response read once for both; multiplyAccumulateStereo is the one-partition form.
    void multiplyAccumulate2Stereo (const Plan& plan, const float* x0a, const float* x1a, const float* ha, const float* x0b,
                                    const float* x1b, const float* hb, float* acc0, float* acc1);
    void multiplyAccumulateStereo (const Plan& plan, const float* x0, const float* x1, const float* h, float* acc0, float* acc1);
} // namespace fft

// Real FFT of one length. Owns its plan and work buffers, so one object serves one thread.
// setup allocates; forward, inverse and multiplyAccumulate allocate nothing and may run on the audio thread.
class RealFft
{
public:
    RealFft() = default;
    ~RealFft();
    RealFft (const RealFft&) = delete;
    RealFft& operator= (const RealFft&) = delete;

    // Drops any previous plan; true when n is a power of two in 32 .. 2^26 and memory was available.
    bool setup (int n);

    // input: n floats, any alignment; output: n floats, 16-byte aligned. Unscaled.
    void forward (const float* input, float* output);
    // spectrum: n floats, 16-byte aligned, left unchanged; output: n floats, any alignment; scaled by 1/n.
    void inverse (const float* spectrum, float* output);
    // acc += a ⊙ b; all n floats, 16-byte aligned.
    void multiplyAccumulate (const float* a, const float* b, float* acc);
    // acc += a1 ⊙ b1 + a2 ⊙ b2, cheaper than two calls.
    void multiplyAccumulate2 (const float* a1, const float* b1, const float* a2, const float* b2, float* acc);
    // acc0 += x0a ⊙ ha + x0b ⊙ hb and acc1 += x1a ⊙ ha + x1b ⊙ hb: two channels sharing one response.
    void multiplyAccumulate2Stereo (const float* x0a, const float* x1a, const float* ha, const float* x0b, const float* x1b,
                                    const float* hb, float* acc0, float* acc1);
    // acc0 += x0 ⊙ h and acc1 += x1 ⊙ h.
    void multiplyAccumulateStereo (const float* x0, const float* x1, const float* h, float* acc0, float* acc1);

    int getSize() const noexcept { return size; }

private:
    fft::Plan* plan = nullptr;
    AlignedFloatBuffer inputCopy, inverseOut, work;
    int32_t size = 0;

    void release();
};

} // namespace zephyramp::dsp

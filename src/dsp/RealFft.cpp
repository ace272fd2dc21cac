/*
 * Computes real FFTs of power-of-two length with SSE vectors, and multiplies and accumulates the
 * spectra they give. Samples 4k + l are taken as four interleaved lanes: the lanes go through a
 * real transform of length n/4 side by side, and a radix-4 step joins them into the spectrum. The
 * inverse takes this path backwards and applies 1/n in its first step. createPlan works out the
 * twiddles and factors once, and the transforms just read them. RealFft owns a plan and scratch
 * buffers, does nothing until setup has succeeded, and copies a forward input or inverse output
 * that is misaligned or overlapping.
 */
#include "dsp/RealFft.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include <immintrin.h>

namespace zephyramp::dsp
{

//==============================================================================
AlignedFloatBuffer::AlignedFloatBuffer (AlignedFloatBuffer&& other) noexcept
    : ptr (std::exchange (other.ptr, nullptr)), count (std::exchange (other.count, 0)), cap (std::exchange (other.cap, 0))
{
}

// Frees the block held so far and takes over the other's, which is left empty with a null pointer,
// so the block keeps a single owner.
AlignedFloatBuffer& AlignedFloatBuffer::operator= (AlignedFloatBuffer&& other) noexcept
{
    // Without this test a self-move would free the block in reset and then take over the null
    // pointer that reset left behind.
    if (this != &other)
    {
        reset();
        ptr = std::exchange (other.ptr, nullptr);
        count = std::exchange (other.count, 0);
        cap = std::exchange (other.cap, 0);
    }
    return *this;
}

// The old block goes first, so its contents are lost even when the new allocation fails, and the
// buffer is then empty. Asking for zero floats succeeds with a null pointer.
bool AlignedFloatBuffer::allocateZeroed (std::size_t n)
{
    reset();
    if (n == 0)
        return true;
    // aligned_alloc wants a size that is a multiple of the alignment, so the bytes are rounded up
    // to whole blocks of 64: 100 floats are 400 bytes and take 448.
    const std::size_t bytes = ((n * sizeof (float) + 63) / 64) * 64;
    ptr = static_cast<float*> (std::aligned_alloc (64, bytes));
    if (ptr == nullptr)
        return false;
    std::memset (ptr, 0, bytes);
    // The capacity is the n asked for. Floats gained by the rounding are not counted, so
    // reserveAtLeast does not hand them out.
    count = cap = n;
    return true;
}

// Within the capacity this changes the count alone and old values stay as they are, even those
// past the former count. Beyond it the block is replaced by a zeroed one and the old values are
// lost. A caller that needs zeros in both cases has to call clear.
bool AlignedFloatBuffer::reserveAtLeast (std::size_t n)
{
    if (n <= cap)
    {
        count = n;
        return true;
    }
    return allocateZeroed (n);
}

void AlignedFloatBuffer::reset()
{
    // free accepts a null pointer, so an empty buffer can be reset again.
    std::free (ptr);
    ptr = nullptr;
    count = cap = 0;
}

// Zeroes the floats in use. Those between count and cap keep their values and show up again if
// reserveAtLeast raises the count.
void AlignedFloatBuffer::clear()
{
    if (ptr != nullptr)
        std::memset (ptr, 0, count * sizeof (float));
}

//==============================================================================
namespace fft
{
namespace
{
    using v4 = __m128; // GCC/Clang vector type: +, -, * and unary - act lane by lane

    // Gives the four lanes the same twiddle or constant, since they run the same transform in
    // step.
    inline v4 splat (float x) { return _mm_set1_ps (x); }

    // a × b ± c, fused when the target has FMA (the transform's rounding is not part of its contract).
    inline v4 mulAdd (v4 a, v4 b, v4 c)
    {
#ifdef __FMA__
        return _mm_fmadd_ps (a, b, c);
#else
        return a * b + c;
#endif
    }
    inline v4 mulSub (v4 a, v4 b, v4 c)
    {
#ifdef __FMA__
        return _mm_fmsub_ps (a, b, c);
#else
        return a * b - c;
#endif
    }

    // FFTPACK real radix passes, every element a vector of four independent lanes. Indices in the
    // accessors are 1-based like the classic formulation, which keeps the index algebra readable.

    void radf2 (int ido, int l1, const v4* cc, v4* ch, const float* wa1)
    {
        // The two input legs lie l1 blocks of ido apart, while the output puts the legs of a
        // butterfly side by side. This reordering from pass to pass replaces a separate bit
        // reversal, and it is why cc and ch must be different buffers.
        auto CC = [=] (int i, int k, int j) -> const v4& { return cc[(i - 1) + ido * ((k - 1) + l1 * (j - 1))]; };
        auto CH = [=] (int i, int j, int k) -> v4& { return ch[(i - 1) + ido * ((j - 1) + 2 * (k - 1))]; };

        // The first element of a block has twiddle 1, so its sum and difference go straight to the
        // two ends of the output pair. With ido = 1 that is the whole pass.
        for (int k = 1; k <= l1; ++k)
        {
            const v4 a = CC (1, k, 1), b = CC (1, k, 2);
            CH (1, 1, k) = a + b;
            CH (ido, 2, k) = a - b;
        }
        if (ido < 2)
            return;
        if (ido > 2)
        {
            const int idp2 = ido + 2;
            for (int k = 1; k <= l1; ++k)
            {
                for (int i = 3; i <= ido; i += 2)
                {
                    // A real sequence has a mirrored spectrum, so the second output is stored from
                    // the far end: with ido = 8, i = 3, 5, 7 goes with ic = 7, 5, 3. Real parts
                    // sit at i - 1 and imaginary parts at i.
                    const int ic = idp2 - i;
                    const v4 wr = splat (wa1[i - 3]), wi = splat (wa1[i - 2]);
                    // Multiplies the second leg by the conjugate of the stored cos + i sin, which
                    // gives the negative exponent of the forward transform.
                    const v4 tr2 = mulAdd (wr, CC (i - 1, k, 2), wi * CC (i, k, 2));
                    const v4 ti2 = mulSub (wr, CC (i, k, 2), wi * CC (i - 1, k, 2));
                    const v4 ar = CC (i - 1, k, 1), ai = CC (i, k, 1);
                    CH (i, 1, k) = ai + ti2;
                    // The mirrored slot holds the conjugate, hence the turned sign against ai -
                    // ti2.
                    CH (ic, 2, k) = ti2 - ai;
                    CH (i - 1, 1, k) = ar + tr2;
                    CH (ic - 1, 2, k) = ar - tr2;
                }
            }
            if ((ido & 1) != 0)
                return;
        }
        // With an even ido the paired loop ends at ido - 1 and leaves element ido over. Its
        // twiddle is -i, so the second leg becomes a purely imaginary value without a
        // multiplication.
        for (int k = 1; k <= l1; ++k)
        {
            CH (1, 2, k) = -CC (ido, k, 2);
            CH (ido, 1, k) = CC (ido, k, 1);
        }
    }

    // Undoes radf2 without halving, so the two passes together scale by 2. The index orders of
    // input and output are swapped against radf2.
    void radb2 (int ido, int l1, const v4* cc, v4* ch, const float* wa1)
    {
        auto CC = [=] (int i, int j, int k) -> const v4& { return cc[(i - 1) + ido * ((j - 1) + 2 * (k - 1))]; };
        auto CH = [=] (int i, int k, int j) -> v4& { return ch[(i - 1) + ido * ((k - 1) + l1 * (j - 1))]; };

        for (int k = 1; k <= l1; ++k)
        {
            // These are the sum and difference that radf2 left at the two ends. Inputs 5 and 1
            // gave 6 and 4, which come back here as 10 and 2.
            const v4 a = CC (1, 1, k), b = CC (ido, 2, k);
            CH (1, k, 1) = a + b;
            CH (1, k, 2) = a - b;
        }
        if (ido < 2)
            return;
        if (ido > 2)
        {
            const int idp2 = ido + 2;
            for (int k = 1; k <= l1; ++k)
            {
                for (int i = 3; i <= ido; i += 2)
                {
                    const int ic = idp2 - i;
                    const v4 wr = splat (wa1[i - 3]), wi = splat (wa1[i - 2]);
                    CH (i - 1, k, 1) = CC (i - 1, 1, k) + CC (ic - 1, 2, k);
                    const v4 tr2 = CC (i - 1, 1, k) - CC (ic - 1, 2, k);
                    CH (i, k, 1) = CC (i, 1, k) - CC (ic, 2, k);
                    const v4 ti2 = CC (i, 1, k) + CC (ic, 2, k);
                    // The twiddle comes after the butterfly and is used as stored, the reverse of
                    // radf2, which applies its conjugate before.
                    CH (i - 1, k, 2) = mulSub (wr, tr2, wi * ti2);
                    CH (i, k, 2) = mulAdd (wr, ti2, wi * tr2);
                }
            }
            if ((ido & 1) != 0)
                return;
        }
        // Element ido is stored once for itself and its mirrored conjugate, so both are folded in
        // by doubling.
        for (int k = 1; k <= l1; ++k)
        {
            const v4 a = CC (ido, 1, k), b = CC (1, 2, k);
            CH (ido, k, 1) = a + a;
            CH (ido, k, 2) = -(b + b);
        }
    }

    void radf4 (int ido, int l1, const v4* cc, v4* ch, const float* wa1, const float* wa2, const float* wa3)
    {
        auto CC = [=] (int i, int k, int j) -> const v4& { return cc[(i - 1) + ido * ((k - 1) + l1 * (j - 1))]; };
        auto CH = [=] (int i, int j, int k) -> v4& { return ch[(i - 1) + ido * ((j - 1) + 4 * (k - 1))]; };
        // The cosine of 45 degrees: in the leftover element ido, legs 2 and 4 turn by 45 and 135
        // degrees, where real and imaginary parts both have this size.
        const v4 hsqt2 = splat (0.70710678118654752f);

        for (int k = 1; k <= l1; ++k)
        {
            // The butterfly without twiddles. Inputs 1, 2, 3, 4 give the sum 10 at (1, 1), bin 1 =
            // -2 + 2i split over (ido, 2) and (1, 3), and the alternating sum -2 at (ido, 4).
            const v4 c1 = CC (1, k, 1), c2 = CC (1, k, 2), c3 = CC (1, k, 3), c4 = CC (1, k, 4);
            const v4 tr1 = c2 + c4;
            const v4 tr2 = c1 + c3;
            CH (1, 1, k) = tr1 + tr2;
            CH (ido, 4, k) = tr2 - tr1;
            CH (ido, 2, k) = c1 - c3;
            CH (1, 3, k) = c4 - c2;
        }
        if (ido < 2)
            return;
        if (ido > 2)
        {
            const int idp2 = ido + 2;
            for (int k = 1; k <= l1; ++k)
            {
                for (int i = 3; i <= ido; i += 2)
                {
                    const int ic = idp2 - i;
                    const v4 w1r = splat (wa1[i - 3]), w1i = splat (wa1[i - 2]);
                    const v4 w2r = splat (wa2[i - 3]), w2i = splat (wa2[i - 2]);
                    const v4 w3r = splat (wa3[i - 3]), w3i = splat (wa3[i - 2]);
                    // Legs 2, 3 and 4 are turned by conjugate twiddles first. The 4-point
                    // butterfly that follows has only the factors ±1 and ±i, so it needs nothing
                    // but additions and subtractions.
                    const v4 cr2 = mulAdd (w1r, CC (i - 1, k, 2), w1i * CC (i, k, 2));
                    const v4 ci2 = mulSub (w1r, CC (i, k, 2), w1i * CC (i - 1, k, 2));
                    const v4 cr3 = mulAdd (w2r, CC (i - 1, k, 3), w2i * CC (i, k, 3));
                    const v4 ci3 = mulSub (w2r, CC (i, k, 3), w2i * CC (i - 1, k, 3));
                    const v4 cr4 = mulAdd (w3r, CC (i - 1, k, 4), w3i * CC (i, k, 4));
                    const v4 ci4 = mulSub (w3r, CC (i, k, 4), w3i * CC (i - 1, k, 4));
                    const v4 tr1 = cr2 + cr4;
                    const v4 tr4 = cr4 - cr2;
                    const v4 ti1 = ci2 + ci4;
                    const v4 ti4 = ci2 - ci4;
                    const v4 ti2 = CC (i, k, 1) + ci3;
                    const v4 ti3 = CC (i, k, 1) - ci3;
                    const v4 tr2 = CC (i - 1, k, 1) + cr3;
                    const v4 tr3 = CC (i - 1, k, 1) - cr3;
                    CH (i - 1, 1, k) = tr1 + tr2;
                    CH (ic - 1, 4, k) = tr2 - tr1;
                    CH (i, 1, k) = ti1 + ti2;
                    CH (ic, 4, k) = ti1 - ti2;
                    CH (i - 1, 3, k) = ti4 + tr3;
                    CH (ic - 1, 2, k) = tr3 - ti4;
                    CH (i, 3, k) = tr4 + ti3;
                    CH (ic, 2, k) = tr4 - ti3;
                }
            }
            if ((ido & 1) != 0)
                return;
        }
        // For element ido the three twiddles are turns of 45, 90 and 135 degrees. Leg 3 becomes
        // imaginary as it is, while legs 2 and 4 share their products with hsqt2.
        for (int k = 1; k <= l1; ++k)
        {
            const v4 ti1 = -hsqt2 * (CC (ido, k, 2) + CC (ido, k, 4));
            const v4 tr1 = hsqt2 * (CC (ido, k, 2) - CC (ido, k, 4));
            CH (ido, 1, k) = tr1 + CC (ido, k, 1);
            CH (ido, 3, k) = CC (ido, k, 1) - tr1;
            CH (1, 2, k) = ti1 - CC (ido, k, 3);
            CH (1, 4, k) = ti1 + CC (ido, k, 3);
        }
    }

    // Undoes radf4 up to a factor of 4: the 10, -2, 2, -2 that radf4 makes of 1, 2, 3, 4 come back
    // as 4, 8, 12, 16.
    void radb4 (int ido, int l1, const v4* cc, v4* ch, const float* wa1, const float* wa2, const float* wa3)
    {
        auto CC = [=] (int i, int j, int k) -> const v4& { return cc[(i - 1) + ido * ((j - 1) + 4 * (k - 1))]; };
        auto CH = [=] (int i, int k, int j) -> v4& { return ch[(i - 1) + ido * ((k - 1) + l1 * (j - 1))]; };
        // Twice the constant of radf4, because the mirrored conjugate is folded in as well.
        const v4 sqrt2 = splat (1.41421356237309505f);

        for (int k = 1; k <= l1; ++k)
        {
            const v4 tr1 = CC (1, 1, k) - CC (ido, 4, k);
            const v4 tr2 = CC (1, 1, k) + CC (ido, 4, k);
            // Bin 1 stands for bin 3 too, its conjugate, so its real and imaginary parts count
            // twice.
            const v4 tr3 = CC (ido, 2, k) + CC (ido, 2, k);
            const v4 tr4 = CC (1, 3, k) + CC (1, 3, k);
            CH (1, k, 1) = tr2 + tr3;
            CH (1, k, 2) = tr1 - tr4;
            CH (1, k, 3) = tr2 - tr3;
            CH (1, k, 4) = tr1 + tr4;
        }
        if (ido < 2)
            return;
        if (ido > 2)
        {
            const int idp2 = ido + 2;
            for (int k = 1; k <= l1; ++k)
            {
                for (int i = 3; i <= ido; i += 2)
                {
                    const int ic = idp2 - i;
                    const v4 ti1 = CC (i, 1, k) + CC (ic, 4, k);
                    const v4 ti2 = CC (i, 1, k) - CC (ic, 4, k);
                    const v4 ti3 = CC (i, 3, k) - CC (ic, 2, k);
                    const v4 tr4 = CC (i, 3, k) + CC (ic, 2, k);
                    const v4 tr1 = CC (i - 1, 1, k) - CC (ic - 1, 4, k);
                    const v4 tr2 = CC (i - 1, 1, k) + CC (ic - 1, 4, k);
                    const v4 ti4 = CC (i - 1, 3, k) - CC (ic - 1, 2, k);
                    const v4 tr3 = CC (i - 1, 3, k) + CC (ic - 1, 2, k);
                    CH (i - 1, k, 1) = tr2 + tr3;
                    const v4 cr3 = tr2 - tr3;
                    CH (i, k, 1) = ti2 + ti3;
                    const v4 ci3 = ti2 - ti3;
                    const v4 cr2 = tr1 - tr4;
                    const v4 cr4 = tr1 + tr4;
                    const v4 ci2 = ti1 + ti4;
                    const v4 ci4 = ti1 - ti4;
                    const v4 w1r = splat (wa1[i - 3]), w1i = splat (wa1[i - 2]);
                    const v4 w2r = splat (wa2[i - 3]), w2i = splat (wa2[i - 2]);
                    const v4 w3r = splat (wa3[i - 3]), w3i = splat (wa3[i - 2]);
                    CH (i - 1, k, 2) = mulSub (w1r, cr2, w1i * ci2);
                    CH (i, k, 2) = mulAdd (w1r, ci2, w1i * cr2);
                    CH (i - 1, k, 3) = mulSub (w2r, cr3, w2i * ci3);
                    CH (i, k, 3) = mulAdd (w2r, ci3, w2i * cr3);
                    CH (i - 1, k, 4) = mulSub (w3r, cr4, w3i * ci4);
                    CH (i, k, 4) = mulAdd (w3r, ci4, w3i * cr4);
                }
            }
            if ((ido & 1) != 0)
                return;
        }
        for (int k = 1; k <= l1; ++k)
        {
            const v4 ti1 = CC (1, 2, k) + CC (1, 4, k);
            const v4 ti2 = CC (1, 4, k) - CC (1, 2, k);
            const v4 tr1 = CC (ido, 1, k) - CC (ido, 3, k);
            const v4 tr2 = CC (ido, 1, k) + CC (ido, 3, k);
            CH (ido, k, 1) = tr2 + tr2;
            CH (ido, k, 2) = sqrt2 * (tr1 - ti1);
            CH (ido, k, 3) = ti2 + ti2;
            CH (ido, k, 4) = -sqrt2 * (tr1 + ti1);
        }
    }

    // Lane transforms of length m. The last pass lands in `last`; `other` is the second ping-pong buffer.
    void lanesForward (int m, const v4* input, v4* last, v4* other, const float* wa, const int32_t* ifac)
    {
        // The plan lists factors and twiddles in the order of the backward passes, so this walk
        // runs from the end. For m = 32 the factors are 2, 4, 4; the passes run 4, 4, 2 with ido =
        // 1, 4, 16, and iw steps from 31 to 28, 16 and 0.
        const int nf = ifac[1];
        int l2 = m;
        int iw = m - 1; // the stages consume m - 1 twiddle floats in all
        const v4* src = input;
        for (int k1 = 1; k1 <= nf; ++k1)
        {
            const int ip = ifac[nf - k1 + 2];
            const int l1 = l2 / ip;
            const int ido = m / l2;
            iw -= (ip - 1) * ido;
            // Chosen by the passes still to come, so that the final one hits last: three passes
            // write last, other, last. The input must not be the buffer the first pass writes.
            v4* dst = ((nf - k1) % 2 == 0) ? last : other;
            if (ip == 4)
                radf4 (ido, l1, src, dst, wa + iw, wa + iw + ido, wa + iw + 2 * ido);
            else
                radf2 (ido, l1, src, dst, wa + iw);
            src = dst;
            l2 = l1;
        }
    }

    // The passes are not normalised: they multiply by their radices, which makes a factor of m in
    // all.
    void lanesBackward (int m, const v4* input, v4* last, v4* other, const float* wa, const int32_t* ifac)
    {
        const int nf = ifac[1];
        int l1 = 1;
        int iw = 0;
        const v4* src = input;
        for (int k1 = 1; k1 <= nf; ++k1)
        {
            // The walk of lanesForward from the front: for m = 32 the radices are 2, 4, 4 with ido
            // = 16, 4, 1 and iw = 0, 16, 28.
            const int ip = ifac[k1 + 1];
            const int l2 = ip * l1;
            const int ido = m / l2;
            v4* dst = ((nf - k1) % 2 == 0) ? last : other;
            if (ip == 4)
                radb4 (ido, l1, src, dst, wa + iw, wa + iw + ido, wa + iw + 2 * ido);
            else
                radb2 (ido, l1, src, dst, wa + iw);
            src = dst;
            l1 = l2;
            iw += (ip - 1) * ido;
        }
    }

    // Radix-4 combination of the four lane spectra (lane l = samples 4k + l) into the full spectrum.
    // Group g covers k = 4g .. 4g+3 and writes four vector pairs: bins k, k + m, k + 2m, k + 3m (m = n/4).
    // Lane 0 of group 0 (k = 0) instead carries DC|Nyquist, bin m, bin m/2 and bin 3m/2.
    void finishForward (int n, const v4* s, float* outF, const float* tw)
    {
        const int m = n / 4;
        const int groups = n / 32;
        v4* out = reinterpret_cast<v4*> (outF);
        for (int g = 0; g < groups; ++g)
        {
            const int k0 = 4 * g;
            v4 r0, i0;
            if (g == 0)
            {
                // The lane bins 0 and m/2 are real and sit alone in s[0] and s[m - 1]. Here they
                // merely fill the registers; the scalar code after the loop replaces what they
                // produce in lane 0.
                r0 = s[0];
                i0 = s[m - 1];
            }
            else
            {
                r0 = s[2 * k0 - 1];
                i0 = s[2 * k0];
            }
            v4 r1 = s[2 * k0 + 1], i1 = s[2 * k0 + 2];
            v4 r2 = s[2 * k0 + 3], i2 = s[2 * k0 + 4];
            v4 r3 = s[2 * k0 + 5], i3 = s[2 * k0 + 6];
            // Turns four bins of four lanes into one register per lane with four consecutive k,
            // the grouping in which createPlan stores the twiddles.
            _MM_TRANSPOSE4_PS (r0, r1, r2, r3);
            _MM_TRANSPOSE4_PS (i0, i1, i2, i3);

            const v4* w = reinterpret_cast<const v4*> (tw) + 6 * g;
            // These twiddles were stored with the negative angle, so a plain complex product is
            // right here, unlike in the lane passes.
            const v4 z1r = mulSub (r1, w[0], i1 * w[1]), z1i = mulAdd (r1, w[1], i1 * w[0]);
            const v4 z2r = mulSub (r2, w[2], i2 * w[3]), z2i = mulAdd (r2, w[3], i2 * w[2]);
            const v4 z3r = mulSub (r3, w[4], i3 * w[5]), z3i = mulAdd (r3, w[5], i3 * w[4]);

            const v4 ar = r0 + z2r, ai = i0 + z2i;
            const v4 cr = r0 - z2r, ci = i0 - z2i;
            const v4 br = z1r + z3r, bi = z1i + z3i;
            const v4 dr = z1r - z3r, di = z1i - z3i;

            v4* o = out + 8 * g;
            // Bins k + 2m and k + 3m lie above Nyquist and stand for conjugates of lower bins.
            // With n = 32 and m = 8, lanes 1 to 3 hold bins 1 to 3, 9 to 11, 17 to 19 and 25 to
            // 27, the last two runs being the conjugates of 15 to 13 and 7 to 5. Bins 0, 4, 8, 12
            // and 16 come from the scalar code below.
            o[0] = ar + br;
            o[1] = ai + bi;
            o[2] = cr + di;
            o[3] = ci - dr;
            o[4] = ar - br;
            o[5] = ai - bi;
            o[6] = cr - di;
            o[7] = ci + dr;
        }

        const float* a = reinterpret_cast<const float*> (s);           // lane DC values
        const float* b = reinterpret_cast<const float*> (s + (m - 1)); // lane values at m/2
        const float h = 0.70710678118654752f;
        // Has to follow the loop, which left meaningless values in these eight slots. DC and
        // Nyquist are both real, so they share one complex slot, floats 0 and 4.
        outF[0] = (a[0] + a[2]) + (a[1] + a[3]);
        outF[4] = (a[0] + a[2]) - (a[1] + a[3]);
        outF[8] = a[0] - a[2];
        outF[12] = a[3] - a[1];
        // At bins m/2 and 3m/2 the lane twiddles are multiples of 45 degrees, hence the factor h.
        outF[16] = b[0] + h * (b[1] - b[3]);
        outF[20] = -b[2] - h * (b[1] + b[3]);
        outF[24] = b[0] - h * (b[1] - b[3]);
        outF[28] = b[2] - h * (b[1] + b[3]);
    }

    // Exact reverse of finishForward; the lane spectra come out scaled by 4 × `scale` (the backward
    // passes are linear, so an inverse's 1/n is applied here instead of in a pass of its own).
    void splitBackward (int n, const float* inF, v4* s, const float* tw, float scale)
    {
        const v4 sc = splat (scale);
        const int m = n / 4;
        const int groups = n / 32;
        const v4* in = reinterpret_cast<const v4*> (inF);
        for (int g = 0; g < groups; ++g)
        {
            const v4* y = in + 8 * g;
            // Sums and differences take the radix-4 butterfly apart without halving, which is
            // where the factor 4 comes from.
            const v4 er = y[0] + y[4], ei = y[1] + y[5];
            const v4 fr = y[2] + y[6], fi = y[3] + y[7];
            const v4 gr = y[0] - y[4], gi = y[1] - y[5];
            const v4 hr = y[2] - y[6], hi = y[3] - y[7];

            const v4 z1r = gr - hi, z1i = gi + hr;
            const v4 z2r = er - fr, z2i = ei - fi;
            const v4 z3r = gr + hi, z3i = gi - hr;

            const v4* w = reinterpret_cast<const v4*> (tw) + 6 * g;
            v4 r0 = er + fr, i0 = ei + fi;
            // Multiplies by the conjugate twiddle, which undoes the turn made in finishForward.
            v4 r1 = mulAdd (z1r, w[0], z1i * w[1]), i1 = mulSub (z1i, w[0], z1r * w[1]);
            v4 r2 = mulAdd (z2r, w[2], z2i * w[3]), i2 = mulSub (z2i, w[2], z2r * w[3]);
            v4 r3 = mulAdd (z3r, w[4], z3i * w[5]), i3 = mulSub (z3i, w[4], z3r * w[5]);
            _MM_TRANSPOSE4_PS (r0, r1, r2, r3);
            _MM_TRANSPOSE4_PS (i0, i1, i2, i3);
            r0 = r0 * sc, r1 = r1 * sc, r2 = r2 * sc, r3 = r3 * sc;
            i0 = i0 * sc, i1 = i1 * sc, i2 = i2 * sc, i3 = i3 * sc;

            const int k0 = 4 * g;
            if (g == 0)
            {
                // Provisional: s[0] and s[m - 1] are rewritten in all four lanes after the loop.
                s[0] = r0;
                s[m - 1] = i0;
            }
            else
            {
                s[2 * k0 - 1] = r0;
                s[2 * k0] = i0;
            }
            s[2 * k0 + 1] = r1;
            s[2 * k0 + 2] = i1;
            s[2 * k0 + 3] = r2;
            s[2 * k0 + 4] = i2;
            s[2 * k0 + 5] = r3;
            s[2 * k0 + 6] = i3;
        }

        // Read after the lane spectra have been stored, so inF and s must not overlap.
        const float dc = inF[0], ny = inF[4];
        const float xr = inF[8], xi = inF[12];
        const float pr = inF[16], pi = inF[20];
        const float qr = inF[24], qi = inF[28];
        const float h2 = 1.41421356237309505f;
        float* a = reinterpret_cast<float*> (s);
        float* b = reinterpret_cast<float*> (s + (m - 1));
        // Solves the scalar equations of finishForward: dc + ny is 2 (a0 + a2) and 2 xr is 2 (a0 -
        // a2), so the sum is 4 a0, in line with the factor 4 of the vector part.
        a[0] = ((dc + ny) + 2.0f * xr) * scale;
        a[2] = ((dc + ny) - 2.0f * xr) * scale;
        a[1] = ((dc - ny) - 2.0f * xi) * scale;
        a[3] = ((dc - ny) + 2.0f * xi) * scale;
        b[0] = (2.0f * (pr + qr)) * scale;
        b[2] = (2.0f * (qi - pi)) * scale;
        // pr - qr less pi + qi leaves 4h times b[1], and the factor h2 = 2h = 1 / h turns that
        // into 4 b[1].
        b[1] = (h2 * ((pr - qr) - (pi + qi))) * scale;
        b[3] = (h2 * ((qr - pr) - (pi + qi))) * scale;
    }
} // namespace

// Returns null when n is not a power of two from 32 to 67108864 or when memory runs out; otherwise
// the caller owns the plan and ends it with destroyPlan. A length of 32 is the shortest that fills
// one group of finishForward.
Plan* createPlan (int n)
{
    if (n < 32 || n > 67108864 || (n & (n - 1)) != 0)
        return nullptr;

    auto* plan = new (std::nothrow) Plan();
    if (plan == nullptr)
        return nullptr;

    // The twiddle block is aligned by hand; the allocation's own pointer sits just below it.
    const std::size_t bytes = static_cast<std::size_t> (n) * sizeof (float) + 64;
    void* raw = std::malloc (bytes);
    if (raw == nullptr)
    {
        delete plan;
        return nullptr;
    }
    auto base = reinterpret_cast<std::uintptr_t> (raw);
    // Adding 64 before rounding down moves past the start even if that is aligned already, which
    // leaves room for the saved pointer: base 80 gives 128, base 128 gives 192. The 64 extra bytes
    // pay for the shift.
    auto aligned = (base + 64) & ~static_cast<std::uintptr_t> (63);
    float* tw = reinterpret_cast<float*> (aligned);
    std::memcpy (reinterpret_cast<char*> (tw) - sizeof (void*), &raw, sizeof (void*));

    plan->n = n;
    plan->vectorCount = n / 8;
    // One block serves both tables: the finish twiddles take the first 3n/4 floats and the pass
    // twiddles fit in the n/4 behind them.
    plan->twiddles = tw;

    // Finish twiddles W^(mk), m = 1..3, grouped four k at a time: cos vector then sin vector per m.
    const float twoPiM[3] = { -6.2831855f, -12.566371f, -18.849556f };
    const float nf = static_cast<float> (n);
    for (int k = 0; k < n / 8; ++k)
    {
        const int i = k / 4, j = k % 4;
        for (int m = 1; m <= 3; ++m)
        {
            const float angle = static_cast<float> (k) * twoPiM[m - 1] / nf;
            // k = 5 is group 1, lane 1, so for m = 2 its cosine goes to tw[33] and its sine to
            // tw[37].
            tw[(2 * (3 * i + m - 1)) * 4 + j] = std::cos (angle);
            tw[(2 * (3 * i + m - 1) + 1) * 4 + j] = std::sin (angle);
        }
    }

    // Factors of the lane length n/4 = 2^b · 4^a: a single 2 first (when b = 1), then the 4s.
    const int m = n / 4;
    int log2m = 0;
    while ((1 << log2m) < m)
        ++log2m;
    // The list holds m, the number of factors, then the factors. n = 128 has m = 32 and log2m = 5
    // and gives 32, 3, 2, 4, 4; n = 64 has m = 16 and gives 16, 2, 4, 4.
    int32_t* f = plan->factors;
    f[0] = m;
    int count = 0;
    if (log2m % 2 == 1)
        f[2 + count++] = 2;
    for (int q = 0; q < log2m / 2; ++q)
        f[2 + count++] = 4;
    f[1] = count;

    // Pass twiddles of the lane transform, FFTPACK layout.
    float* wa = tw + (3 * n) / 4;
    const float argh = 6.2831855f / static_cast<float> (m);
    int is = 0;
    int l1 = 1;
    // Stops before the last factor: its ido is 1, and a pass with ido below 2 returns before it
    // reads a twiddle.
    for (int k1 = 0; k1 < count - 1; ++k1)
    {
        const int ip = f[2 + k1];
        int ld = 0;
        const int l2 = l1 * ip;
        const int ido = m / l2;
        for (int j = 1; j < ip; ++j)
        {
            ld += l1;
            // Leg j of this stage turns by fi · j · l1 steps of 1/m of a circle. The angles are
            // positive, which is why the forward passes conjugate.
            const float argld = static_cast<float> (ld) * argh;
            // Fills cos and sin pairs for the elements the paired loops visit. The offset still
            // advances by a full ido per leg, as the lane passes expect with wa + iw + ido.
            for (int fi = 1; fi <= (ido - 1) / 2; ++fi)
            {
                const float arg = static_cast<float> (fi) * argld;
                wa[is + 2 * (fi - 1)] = std::cos (arg);
                wa[is + 2 * (fi - 1) + 1] = std::sin (arg);
            }
            is += ido;
        }
        l1 = l2;
    }
    return plan;
}

void destroyPlan (Plan* plan)
{
    if (plan == nullptr)
        return;
    if (plan->twiddles != nullptr)
    {
        // The twiddle pointer lies inside the allocation and cannot be freed itself, so the
        // pointer malloc returned is fetched from just below it.
        void* raw = nullptr;
        std::memcpy (&raw, reinterpret_cast<char*> (plan->twiddles) - sizeof (void*), sizeof (void*));
        std::free (raw);
    }
    delete plan;
}

namespace
{
    // The backward transform with the lane spectra scaled on the way in; scale 1 is the plain transform.
    void backwardScaled (const Plan& plan, const float* in, float* out, float* work, float scale)
    {
        const int n = plan.n;
        auto* outV = reinterpret_cast<v4*> (out);
        auto* workV = reinterpret_cast<v4*> (work);
        const bool oddPasses = (plan.factors[1] % 2) == 1;
        // The first lane pass writes out when the number of passes is odd and work when it is
        // even. The split takes the other buffer, as a pass would otherwise overwrite its own
        // input: n = 128 has three passes and splits into work, n = 64 has two and splits into
        // out.
        v4* split = oddPasses ? workV : outV;
        splitBackward (n, in, split, plan.twiddles, scale);
        // Split into whichever buffer makes the last lane pass land in out.
        lanesBackward (n / 4, split, outV, workV, plan.twiddles + (3 * n) / 4, plan.factors);
    }
} // namespace

// The three buffers hold n floats each and are read as vectors, so they need 16-byte alignment.
// The input may overlap neither out nor work, as both serve as pass buffers. Four consecutive
// samples form one vector, so the split into lanes needs no step of its own.
void transform (const Plan& plan, const float* in, float* out, float* work, Direction direction)
{
    const int n = plan.n;
    const int m = n / 4;
    const float* finishTw = plan.twiddles;
    const float* passTw = plan.twiddles + (3 * n) / 4;
    auto* outV = reinterpret_cast<v4*> (out);
    auto* workV = reinterpret_cast<v4*> (work);

    if (direction == Direction::forward)
    {
        // The lane spectra end in work, then the combination writes out.
        lanesForward (m, reinterpret_cast<const v4*> (in), workV, outV, passTw, plan.factors);
        finishForward (n, workV, out, finishTw);
    }
    else
    {
        // Not normalised: forward and then backward returns n times the input.
        backwardScaled (plan, in, out, work, 1.0f);
    }
}

void multiplyAccumulate (const Plan& plan, const float* a, const float* b, float* acc, float scale)
{
    // DC and Nyquist sit in floats 0 and 4 like the two parts of one bin, and the loop multiplies
    // them as such. With a = 2, 3 and b = 5, 7 it would add -11 and 29 instead of 10 and 21, so
    // the inputs are kept here and both sums are written over the result at the end.
    const float a0 = a[0], a4 = a[4], b0 = b[0], b4 = b[4], c0 = acc[0], c4 = acc[4];
    const auto* va = reinterpret_cast<const v4*> (a);
    const auto* vb = reinterpret_cast<const v4*> (b);
    auto* vc = reinterpret_cast<v4*> (acc);
    const int pairs = plan.vectorCount;

    if (scale == 1.0f)
    {
        // Takes two vector pairs a round. The pair count n/8 is a power of two of at least 4, so
        // nothing is left over.
        for (int p = 0; p < pairs; p += 2)
        {
#ifdef __FMA__
            const v4 ar0 = va[2 * p], ai0 = va[2 * p + 1], br0 = vb[2 * p], bi0 = vb[2 * p + 1];
            const v4 ar1 = va[2 * p + 2], ai1 = va[2 * p + 3], br1 = vb[2 * p + 2], bi1 = vb[2 * p + 3];
            vc[2 * p] = _mm_fnmadd_ps (ai0, bi0, _mm_fmadd_ps (ar0, br0, vc[2 * p]));
            vc[2 * p + 1] = _mm_fmadd_ps (ar0, bi0, _mm_fmadd_ps (ai0, br0, vc[2 * p + 1]));
            vc[2 * p + 2] = _mm_fnmadd_ps (ai1, bi1, _mm_fmadd_ps (ar1, br1, vc[2 * p + 2]));
            vc[2 * p + 3] = _mm_fmadd_ps (ar1, bi1, _mm_fmadd_ps (ai1, br1, vc[2 * p + 3]));
#else
            const v4 ar0 = va[2 * p], ai0 = va[2 * p + 1], br0 = vb[2 * p], bi0 = vb[2 * p + 1];
            const v4 ar1 = va[2 * p + 2], ai1 = va[2 * p + 3], br1 = vb[2 * p + 2], bi1 = vb[2 * p + 3];
            vc[2 * p] += ar0 * br0 - ai0 * bi0;
            vc[2 * p + 1] += ai0 * br0 + ar0 * bi0;
            vc[2 * p + 2] += ar1 * br1 - ai1 * bi1;
            vc[2 * p + 3] += ai1 * br1 + ar1 * bi1;
#endif
        }
    }
    else
    {
        const v4 s = splat (scale);
        for (int p = 0; p < pairs; p += 2)
        {
            const v4 ar0 = va[2 * p], ai0 = va[2 * p + 1], br0 = vb[2 * p], bi0 = vb[2 * p + 1];
            const v4 ar1 = va[2 * p + 2], ai1 = va[2 * p + 3], br1 = vb[2 * p + 2], bi1 = vb[2 * p + 3];
            vc[2 * p] += (ar0 * br0 - ai0 * bi0) * s;
            vc[2 * p + 1] += (ai0 * br0 + ar0 * bi0) * s;
            vc[2 * p + 2] += (ar1 * br1 - ai1 * bi1) * s;
            vc[2 * p + 3] += (ai1 * br1 + ar1 * bi1) * s;
        }
    }
    acc[0] = c0 + a0 * b0 * scale;
    acc[4] = c4 + a4 * b4 * scale;
}
void multiplyAccumulate2 (const Plan& plan, const float* a1, const float* b1, const float* a2, const float* b2, float* acc)
{
    // Taken before the loop, which spoils floats 0 and 4 of acc by treating them as one complex
    // bin.
    const float dc = acc[0] + a1[0] * b1[0] + a2[0] * b2[0];
    const float ny = acc[4] + a1[4] * b1[4] + a2[4] * b2[4];
    const auto* va = reinterpret_cast<const v4*> (a1);
    const auto* vb = reinterpret_cast<const v4*> (b1);
    const auto* vd = reinterpret_cast<const v4*> (a2);
    const auto* ve = reinterpret_cast<const v4*> (b2);
    auto* vc = reinterpret_cast<v4*> (acc);
    const int pairs = plan.vectorCount;
    // Both products are added in one sweep, so acc is walked through once instead of twice.
    for (int p = 0; p < pairs; ++p)
    {
        const v4 ar = va[2 * p], ai = va[2 * p + 1], br = vb[2 * p], bi = vb[2 * p + 1];
        const v4 dr = vd[2 * p], di = vd[2 * p + 1], er = ve[2 * p], ei = ve[2 * p + 1];
#ifdef __FMA__
        const v4 re = _mm_fnmadd_ps (ai, bi, _mm_fmadd_ps (ar, br, vc[2 * p]));
        const v4 im = _mm_fmadd_ps (ar, bi, _mm_fmadd_ps (ai, br, vc[2 * p + 1]));
        vc[2 * p] = _mm_fnmadd_ps (di, ei, _mm_fmadd_ps (dr, er, re));
        vc[2 * p + 1] = _mm_fmadd_ps (dr, ei, _mm_fmadd_ps (di, er, im));
#else
        vc[2 * p] += (ar * br - ai * bi) + (dr * er - di * ei);
        vc[2 * p + 1] += (ai * br + ar * bi) + (di * er + dr * ei);
#endif
    }
    acc[0] = dc;
    acc[4] = ny;
}

namespace
{
    // acc0 += Σ x0[q] ⊙ h[q] and acc1 += Σ x1[q] ⊙ h[q] over `parts` partitions, DC and Nyquist as reals.
    // With AVX a 256-bit register holds one vector pair, real parts low and imaginary parts high; the
    // response pair is spread once into [hr|hr] and [-hi|hi] and serves both channels.
    template <int parts>
    void stereoMac (int pairs, const float* const* x0, const float* const* x1, const float* const* h, float* acc0, float* acc1)
    {
        float dc0 = acc0[0], ny0 = acc0[4], dc1 = acc1[0], ny1 = acc1[4];
        for (int q = 0; q < parts; ++q)
        {
            dc0 += x0[q][0] * h[q][0];
            ny0 += x0[q][4] * h[q][4];
            dc1 += x1[q][0] * h[q][0];
            ny1 += x1[q][4] * h[q][4];
        }
#if defined(__AVX2__) && defined(__FMA__)
        // INT32_MIN is a lone sign bit, so the xor negates the low four floats and leaves the high
        // four alone.
        const __m256 flip = _mm256_castsi256_ps (_mm256_setr_epi32 (INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, 0, 0, 0, 0));
        for (int p = 0; p < pairs; ++p)
        {
            // These loads and stores need 32-byte alignment, more than the 16 of the transform;
            // the 64 of AlignedFloatBuffer covers it.
            __m256 c0 = _mm256_load_ps (acc0 + 8 * p);
            __m256 c1 = _mm256_load_ps (acc1 + 8 * p);
            for (int q = 0; q < parts; ++q)
            {
                const __m256 hv = _mm256_load_ps (h[q] + 8 * p);
                const __m256 hr = _mm256_permute2f128_ps (hv, hv, 0x00);
                const __m256 hi = _mm256_xor_ps (_mm256_permute2f128_ps (hv, hv, 0x11), flip);
                const __m256 a = _mm256_load_ps (x0[q] + 8 * p);
                const __m256 b = _mm256_load_ps (x1[q] + 8 * p);
                // a times hr gives [ar hr | ai hr], and a with its halves swapped times hi adds
                // [-ai hi | ar hi]. Together that is the complex product.
                c0 = _mm256_fmadd_ps (_mm256_permute2f128_ps (a, a, 0x01), hi, _mm256_fmadd_ps (a, hr, c0));
                c1 = _mm256_fmadd_ps (_mm256_permute2f128_ps (b, b, 0x01), hi, _mm256_fmadd_ps (b, hr, c1));
            }
            _mm256_store_ps (acc0 + 8 * p, c0);
            _mm256_store_ps (acc1 + 8 * p, c1);
        }
#else
        auto* c0 = reinterpret_cast<v4*> (acc0);
        auto* c1 = reinterpret_cast<v4*> (acc1);
        for (int p = 0; p < pairs; ++p)
            for (int q = 0; q < parts; ++q)
            {
                const auto* hv = reinterpret_cast<const v4*> (h[q]) + 2 * p;
                const auto* a = reinterpret_cast<const v4*> (x0[q]) + 2 * p;
                const auto* b = reinterpret_cast<const v4*> (x1[q]) + 2 * p;
                // The real part is stored before the inputs are read again for the imaginary part,
                // so the accumulators must not overlap the inputs or each other.
                c0[2 * p] += a[0] * hv[0] - a[1] * hv[1];
                c0[2 * p + 1] += a[1] * hv[0] + a[0] * hv[1];
                c1[2 * p] += b[0] * hv[0] - b[1] * hv[1];
                c1[2 * p + 1] += b[1] * hv[0] + b[0] * hv[1];
            }
#endif
        acc0[0] = dc0;
        acc0[4] = ny0;
        acc1[0] = dc1;
        acc1[4] = ny1;
    }
} // namespace

void multiplyAccumulate2Stereo (const Plan& plan, const float* x0a, const float* x1a, const float* ha, const float* x0b, const float* x1b,
                                const float* hb, float* acc0, float* acc1)
{
    // Pairs the pointers by partition, so that stereoMac adds both products to an accumulator
    // between one load and one store in its AVX path.
    const float* x0[2] = { x0a, x0b };
    const float* x1[2] = { x1a, x1b };
    const float* h[2] = { ha, hb };
    stereoMac<2> (plan.vectorCount, x0, x1, h, acc0, acc1);
}

void multiplyAccumulateStereo (const Plan& plan, const float* x0, const float* x1, const float* h, float* acc0, float* acc1)
{
    // With one partition, the address of a pointer parameter serves as an array of one.
    stereoMac<1> (plan.vectorCount, &x0, &x1, &h, acc0, acc1);
}
} // namespace fft

//==============================================================================
RealFft::~RealFft()
{
    release();
}

// destroyPlan and reset both accept null, so this works on an object that was not set up and may
// be repeated. Size 0 turns the processing methods into no-ops.
void RealFft::release()
{
    fft::destroyPlan (plan);
    plan = nullptr;
    inputCopy.reset();
    inverseOut.reset();
    work.reset();
    size = 0;
}

// The old state goes first, so a failed call leaves the object empty, not ready at its former
// length. Since it allocates and frees, it does not belong on the audio thread.
bool RealFft::setup (int n)
{
    release();
    if (n <= 0 || n < 32 || n > 67108864 || (n & (n - 1)) != 0)
        return false;
    plan = fft::createPlan (n);
    if (plan == nullptr)
        return false;
    const auto count = static_cast<std::size_t> (n);
    if (! inputCopy.allocateZeroed (count) || ! inverseOut.allocateZeroed (count) || ! work.allocateZeroed (count))
    {
        release();
        return false;
    }
    // Set last, so that processing stays off until the plan and the three buffers exist.
    size = n;
    return true;
}

namespace
{
    bool vectorAligned (const void* p) noexcept { return (reinterpret_cast<std::uintptr_t> (p) & 15) == 0; }

    // Spans that just touch count as disjoint: with n = 32, b = a + 32 passes and b = a + 31 does
    // not.
    bool disjoint (const float* a, const float* b, int n) noexcept { return a + n <= b || b + n <= a; }
} // namespace

// The input may have any alignment and may be the output itself. The output is written directly as
// vectors, so it has to be aligned to 16 bytes.
void RealFft::forward (const float* input, float* output)
{
    if (size == 0)
        return;
    // The passes only read their input, so an aligned input that is not the output is used in place.
    const float* src = input;
    if (! vectorAligned (input) || ! disjoint (input, output, size))
    {
        std::memcpy (inputCopy.data(), input, static_cast<std::size_t> (size) * sizeof (float));
        src = inputCopy.data();
    }
    fft::transform (*plan, src, output, work.data(), fft::Direction::forward);
}

// The reverse case of forward: the spectrum is read directly and needs 16-byte alignment, while
// the output may lie anywhere, even over the spectrum.
void RealFft::inverse (const float* spectrum, float* output)
{
    if (size == 0)
        return;
    // The size is a power of two, so this reciprocal is exact.
    const float r = 1.0f / static_cast<float> (size);
    if (vectorAligned (output) && disjoint (spectrum, output, size))
    {
        fft::backwardScaled (*plan, spectrum, output, work.data(), r);
        return;
    }
    // The result is built in a buffer of its own and copied at the end, because out is used for
    // passes while the spectrum may still be needed.
    fft::backwardScaled (*plan, spectrum, inverseOut.data(), work.data(), r);
    std::memcpy (output, inverseOut.data(), static_cast<std::size_t> (size) * sizeof (float));
}

void RealFft::multiplyAccumulate (const float* a, const float* b, float* acc)
{
    // Without a successful setup the accumulator stays unchanged.
    if (size == 0)
        return;
    fft::multiplyAccumulate (*plan, a, b, acc, 1.0f);
}

void RealFft::multiplyAccumulate2Stereo (const float* x0a, const float* x1a, const float* ha, const float* x0b, const float* x1b,
                                         const float* hb, float* acc0, float* acc1)
{
    if (size == 0)
        return;
    // With AVX2 and FMA all eight pointers need 32-byte alignment.
    fft::multiplyAccumulate2Stereo (*plan, x0a, x1a, ha, x0b, x1b, hb, acc0, acc1);
}

void RealFft::multiplyAccumulateStereo (const float* x0, const float* x1, const float* h, float* acc0, float* acc1)
{
    if (size == 0)
        return;
    fft::multiplyAccumulateStereo (*plan, x0, x1, h, acc0, acc1);
}

void RealFft::multiplyAccumulate2 (const float* a1, const float* b1, const float* a2, const float* b2, float* acc)
{
    if (size == 0)
        return;
    fft::multiplyAccumulate2 (*plan, a1, b1, a2, b2, acc);
}

} // namespace zephyramp::dsp

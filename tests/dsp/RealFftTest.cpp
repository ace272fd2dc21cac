#include "dsp/RealFft.h"

#include "ConvolutionReference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

using zephyramp::dsp::AlignedFloatBuffer;
using zephyramp::dsp::RealFft;

namespace
{
AlignedFloatBuffer buffer (int n, const std::vector<float>& from = {})
{
    AlignedFloatBuffer b;
    b.allocateZeroed (static_cast<std::size_t> (n));
    for (std::size_t i = 0; i < from.size(); ++i)
        b[i] = from[i];
    return b;
}

std::complex<double> slotValue (const AlignedFloatBuffer& s, int slot)
{
    const int pair = slot / 4, lane = slot % 4;
    return { s[static_cast<std::size_t> (pair * 8 + lane)], s[static_cast<std::size_t> (pair * 8 + 4 + lane)] };
}

std::vector<int> sizesUpTo (int largest)
{
    std::vector<int> sizes;
    for (int n = 32; n <= largest; n *= 2)
        sizes.push_back (n);
    return sizes;
}
} // namespace

TEST (RealFft, SetupAcceptsOnlyPowersOfTwoFrom32To2Pow26)
{
    for (int n : { 16, 31, 48, 100, 0, -64, 134217728 })
    {
        RealFft f;
        EXPECT_TRUE (f.setup (64));
        EXPECT_FALSE (f.setup (n)) << n;
        EXPECT_EQ (f.getSize(), 0) << n;

        // A transform that is not set up leaves every output untouched.
        auto in = buffer (64, convref::noise (64, 1)), out = buffer (64), acc = buffer (64);
        for (std::size_t i = 0; i < 64; ++i)
            out[i] = acc[i] = 7.0f;
        f.forward (in.data(), out.data());
        f.inverse (in.data(), out.data());
        f.multiplyAccumulate (in.data(), in.data(), acc.data());
        for (std::size_t i = 0; i < 64; ++i)
        {
            ASSERT_EQ (out[i], 7.0f);
            ASSERT_EQ (acc[i], 7.0f);
        }
    }

    RealFft smallest, largest;
    EXPECT_TRUE (smallest.setup (32));
    EXPECT_TRUE (largest.setup (67108864));
    EXPECT_EQ (largest.getSize(), 67108864);
}

// Every complex slot of the spectrum must hold one DFT bin (its own order is free): the slot's bin is
// read from the transform of a unit impulse at sample 1, then every slot of a noise spectrum must match
// the double-precision DFT at that bin.
TEST (RealFft, MatchesDoublePrecisionDftInItsOwnOrder)
{
    auto sizes = sizesUpTo (65536);
#ifndef MB_SANITIZER_BUILD
    sizes.insert (sizes.end(), { 1 << 18, 1 << 20 });
#endif
    for (int n : sizes)
    {
        RealFft f;
        ASSERT_TRUE (f.setup (n));
        std::vector<float> delta (static_cast<std::size_t> (n), 0.0f);
        delta[1] = 1.0f;
        auto d = buffer (n), dSpec = buffer (n);
        f.forward (delta.data(), dSpec.data());

        const auto x = convref::noise (static_cast<std::size_t> (n), 100u + static_cast<uint32_t> (n));
        auto spec = buffer (n);
        f.forward (x.data(), spec.data());
        const auto ref = convref::spectrum (x);

        // Slot 0: DC and Nyquist, both real.
        EXPECT_NEAR (spec[0], ref[0].real(), 1e-4 * std::sqrt (n));
        EXPECT_NEAR (spec[4], ref[static_cast<std::size_t> (n / 2)].real(), 1e-4 * std::sqrt (n));

        std::set<int> seen;
        double err = 0.0, power = 0.0;
        for (int slot = 1; slot < n / 2; ++slot)
        {
            const double angle = std::arg (slotValue (dSpec, slot));
            int bin = static_cast<int> (std::lround (-angle * n / (2.0 * M_PI)));
            bin = ((bin % n) + n) % n;
            ASSERT_NE (bin, 0);
            ASSERT_NE (bin, n / 2);
            ASSERT_TRUE (seen.insert (std::min (bin, n - bin)).second) << "bin " << bin << " twice, n " << n;
            const auto diff = slotValue (spec, slot) - ref[static_cast<std::size_t> (bin)];
            err += std::norm (diff);
            power += std::norm (ref[static_cast<std::size_t> (bin)]);
        }
        EXPECT_EQ (static_cast<int> (seen.size()), n / 2 - 1);
        EXPECT_LT (std::sqrt (err / power), 3e-7 * std::log2 (n)) << n;

        // A unit impulse at sample 0 has real parts 1 and imaginary parts 0 in any order.
        delta[1] = 0.0f;
        delta[0] = 1.0f;
        f.forward (delta.data(), d.data());
        for (int p = 0; p < n / 8; ++p)
            for (int lane = 0; lane < 4; ++lane)
            {
                ASSERT_EQ (d[static_cast<std::size_t> (p * 8 + lane)], 1.0f);
                ASSERT_EQ (d[static_cast<std::size_t> (p * 8 + 4 + lane)], (p == 0 && lane == 0) ? 1.0f : 0.0f);
            }
    }
}

TEST (RealFft, InverseOfForwardReturnsTheSignal)
{
    auto sizes = sizesUpTo (65536);
#ifndef MB_SANITIZER_BUILD
    sizes.insert (sizes.end(), { 1 << 18, 1 << 20, 1 << 22 });
#endif
    for (int n : sizes)
    {
        RealFft f;
        ASSERT_TRUE (f.setup (n));
        const auto x = convref::noise (static_cast<std::size_t> (n), 7u);
        auto spec = buffer (n), back = buffer (n);
        f.forward (x.data(), spec.data());
        const auto kept = buffer (n, std::vector<float> (spec.data(), spec.data() + n));
        f.inverse (spec.data(), back.data());
        EXPECT_LT (convref::relativeRmsError (back.data(), x, x.size()), 2e-7 * std::log2 (n)) << n;
        for (int i = 0; i < n; ++i)
            ASSERT_EQ (spec[static_cast<std::size_t> (i)], kept[static_cast<std::size_t> (i)]) << "inverse changed its input";
    }
}

// Spectrum products must be the DFT's, with DC and Nyquist multiplied as real values: the inverse of
// a ⊙ b is the circular convolution of a and b. Further calls add the same product again.
TEST (RealFft, MultiplyAccumulateGivesCircularConvolutionAndAccumulates)
{
    for (int n : { 32, 64, 256, 2048, 4096, 32768 })
    {
        RealFft f;
        ASSERT_TRUE (f.setup (n));
        auto a = convref::noise (static_cast<std::size_t> (n), 11u), b = convref::noise (static_cast<std::size_t> (n), 12u);
        a[0] += 3.0f; // a strong DC and Nyquist component so a mishandled bin 0 or n/2 shows
        for (int i = 0; i < n; i += 2)
            b[static_cast<std::size_t> (i)] += 2.0f;

        auto A = convref::spectrum (a), B = convref::spectrum (b);
        for (std::size_t i = 0; i < A.size(); ++i)
            A[i] *= B[i];
        convref::fft (A, true);
        std::vector<double> want (static_cast<std::size_t> (n));
        for (int i = 0; i < n; ++i)
            want[static_cast<std::size_t> (i)] = A[static_cast<std::size_t> (i)].real() / n;

        auto sa = buffer (n), sb = buffer (n), acc = buffer (n), out = buffer (n);
        f.forward (a.data(), sa.data());
        f.forward (b.data(), sb.data());
        f.multiplyAccumulate (sa.data(), sb.data(), acc.data());
        f.inverse (acc.data(), out.data());
        EXPECT_LT (convref::relativeRmsError (out.data(), want, want.size()), 1e-6) << n;

        f.multiplyAccumulate (sa.data(), sb.data(), acc.data());
        f.inverse (acc.data(), out.data());
        for (auto& w : want)
            w *= 2.0;
        EXPECT_LT (convref::relativeRmsError (out.data(), want, want.size()), 1e-6) << n;

        // The two-product form adds both products in one pass.
        f.multiplyAccumulate2 (sa.data(), sb.data(), sb.data(), sa.data(), acc.data());
        f.inverse (acc.data(), out.data());
        for (auto& w : want)
            w *= 2.0;
        EXPECT_LT (convref::relativeRmsError (out.data(), want, want.size()), 1e-6) << n;
    }
}

// The transforms take aligned buffers in place and route any other through their own copies; the
// results must not depend on which way a call took, nor on the output being the spectrum itself.
TEST (RealFft, ResultsDoNotDependOnAlignmentOrAliasing)
{
    for (int n : { 32, 512, 4096 })
    {
        RealFft f;
        ASSERT_TRUE (f.setup (n));
        const auto x = convref::noise (static_cast<std::size_t> (n), 31u);
        auto aligned = buffer (n, x), spectrum = buffer (n), back = buffer (n);
        f.forward (aligned.data(), spectrum.data());
        f.inverse (spectrum.data(), back.data());

        auto shifted = buffer (n + 4);
        std::copy (x.begin(), x.end(), shifted.data() + 1); // 4 bytes past a 64-byte boundary
        auto spectrum2 = buffer (n);
        f.forward (shifted.data() + 1, spectrum2.data());
        f.inverse (spectrum.data(), shifted.data() + 1);
        for (int i = 0; i < n; ++i)
        {
            ASSERT_EQ (spectrum2[static_cast<std::size_t> (i)], spectrum[static_cast<std::size_t> (i)]) << n << " bin float " << i;
            ASSERT_EQ (shifted[static_cast<std::size_t> (i + 1)], back[static_cast<std::size_t> (i)]) << n << " sample " << i;
        }

        // In place both ways: the signal into its own spectrum, the spectrum back into the signal.
        auto inPlace = buffer (n, x);
        f.forward (inPlace.data(), inPlace.data());
        for (int i = 0; i < n; ++i)
            ASSERT_EQ (inPlace[static_cast<std::size_t> (i)], spectrum[static_cast<std::size_t> (i)]) << n << " in place, float " << i;
        f.inverse (inPlace.data(), inPlace.data());
        for (int i = 0; i < n; ++i)
            ASSERT_EQ (inPlace[static_cast<std::size_t> (i)], back[static_cast<std::size_t> (i)]) << n << " in place, sample " << i;
    }
}

// The two-channel form must give each channel exactly what the single-channel form gives it.
TEST (RealFft, StereoMultiplyAccumulateEqualsOneCallPerChannel)
{
    for (int n : { 32, 256, 4096 })
    {
        RealFft f;
        ASSERT_TRUE (f.setup (n));
        std::vector<AlignedFloatBuffer> s;
        for (uint32_t seed = 40; seed < 46; ++seed)
        {
            auto in = buffer (n, convref::noise (static_cast<std::size_t> (n), seed));
            in[0] += 2.0f;
            s.push_back (buffer (n));
            f.forward (in.data(), s.back().data());
        }
        // s[0], s[1]: channel signals of partition a; s[2]: response a; s[3], s[4], s[5]: the same for b.
        auto acc0 = buffer (n, convref::noise (static_cast<std::size_t> (n), 50u)), acc1 = buffer (n, convref::noise (static_cast<std::size_t> (n), 51u));
        auto want0 = buffer (n), want1 = buffer (n);
        std::copy (acc0.data(), acc0.data() + n, want0.data());
        std::copy (acc1.data(), acc1.data() + n, want1.data());
        f.multiplyAccumulate2 (s[0].data(), s[2].data(), s[3].data(), s[5].data(), want0.data());
        f.multiplyAccumulate2 (s[1].data(), s[2].data(), s[4].data(), s[5].data(), want1.data());
        f.multiplyAccumulate2Stereo (s[0].data(), s[1].data(), s[2].data(), s[3].data(), s[4].data(), s[5].data(), acc0.data(), acc1.data());
        // and then one partition more, against the one-partition single-channel form
        f.multiplyAccumulate (s[3].data(), s[0].data(), want0.data());
        f.multiplyAccumulate (s[4].data(), s[0].data(), want1.data());
        f.multiplyAccumulateStereo (s[3].data(), s[4].data(), s[0].data(), acc0.data(), acc1.data());
        for (int i = 0; i < n; ++i)
        {
            ASSERT_EQ (acc0[static_cast<std::size_t> (i)], want0[static_cast<std::size_t> (i)]) << n << " float " << i;
            ASSERT_EQ (acc1[static_cast<std::size_t> (i)], want1[static_cast<std::size_t> (i)]) << n << " float " << i;
        }
    }
}

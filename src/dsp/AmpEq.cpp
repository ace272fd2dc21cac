#include "dsp/AmpEq.h"

#include <algorithm>
#include <cmath>

namespace zephyramp::dsp
{
namespace
{
constexpr double pi = 3.141592653589793;

bool same (double a, double b) noexcept { return a == b; } // NaN never equal

double cornerOf (double hz, double rate) noexcept
{
    // A NaN corner stays NaN; the design then yields a non-finite set that the state cleaner absorbs.
    return hz < 10.0 ? 10.0 : std::min (hz, 0.49 * rate);
}

void poles (double zeta, double w, double& a1, double& a2) noexcept
{
    if (zeta <= 1.0)
        a1 = -2.0 * std::exp (-zeta * w) * std::cos (w * std::sqrt (1.0 - zeta * zeta));
    else
        a1 = -2.0 * std::exp (-zeta * w) * std::cosh (w * std::sqrt (zeta * zeta - 1.0));
    a2 = std::exp (-2.0 * zeta * w);
}

double root (double x) noexcept { return std::sqrt (std::max (x, 0.0)); }

/** The poles of a matched second-order section at fc, and the squared-magnitude terms of its denominator. */
struct MatchedPoles
{
    double phi0, phi1, phi2, A0, A1, A2;
};

MatchedPoles matchedPoles (double fc, double fs, double q, BiquadCoeffs& c) noexcept
{
    const double w = 2.0 * pi * fc / fs;
    const double zeta = 1.0 / (2.0 * q);
    poles (zeta, w, c.a1, c.a2);
    const double s = std::sin (w / 2.0);
    MatchedPoles m;
    m.phi1 = s * s;
    m.phi0 = 1.0 - m.phi1;
    m.phi2 = 4.0 * m.phi0 * m.phi1;
    m.A0 = (1.0 + c.a1 + c.a2) * (1.0 + c.a1 + c.a2);
    m.A1 = (1.0 - c.a1 + c.a2) * (1.0 - c.a1 + c.a2);
    m.A2 = -4.0 * c.a2;
    return m;
}
} // namespace

bool AmpEqSettings::sameAs (const AmpEqSettings& o) const noexcept
{
    return hpfOn == o.hpfOn && same (hpfHz, o.hpfHz) && hpfSlope == o.hpfSlope && same (loDb, o.loDb) && same (loHz, o.loHz)
           && same (b1Db, o.b1Db) && same (b1Hz, o.b1Hz) && same (b1Q, o.b1Q) && same (b2Db, o.b2Db) && same (b2Hz, o.b2Hz)
           && same (b2Q, o.b2Q) && b3On == o.b3On && same (b3Db, o.b3Db) && same (b3Hz, o.b3Hz) && same (b3Q, o.b3Q)
           && same (hiDb, o.hiDb) && same (hiHz, o.hiHz) && lpfOn == o.lpfOn && same (lpfHz, o.lpfHz) && lpfSlope == o.lpfSlope;
}

AmpEqSettings AmpEqSettings::bassForm() const noexcept
{
    AmpEqSettings s = *this;
    s.hpfOn = s.lpfOn = s.b3On = false;
    s.b2Db = 0.0;
    s.b3Db = 0.0;
    s.b1Hz = std::clamp (s.b1Hz, 200.0, 3000.0);
    return s;
}

std::int32_t AmpEqSettings::slopeOfChoice (float index) noexcept
{
    static constexpr std::int32_t slopes[] = { 6, 12, 18, 24, 48 };
    if (std::isnan (index))
        return slopes[0];
    const double r = std::nearbyint (std::clamp (static_cast<double> (index), -1.0, 5.0)); // ties to even
    return slopes[static_cast<int> (std::clamp (r, 0.0, 4.0))];
}

void AmpEq::prepare (const ChainSpec& spec) noexcept
{
    const double sampleRate = spec.sampleRate;
    const int numChannels = spec.channels;
    rate = sampleRate > 0.0 ? sampleRate : 48000.0;
    channels = numChannels < 2 ? 1 : 2;
    design (last, true);
}

void AmpEq::set (int section, const BiquadCoeffs& c, bool on) noexcept
{
    auto& s = sections[section];
    s.on = on;
    s.c = c;
    s.ch[0].c = c;
    s.ch[1].c = c;
}

BiquadCoeffs AmpEq::designSecondOrder (double fc, double fs, double q, bool highPass) noexcept
{
    BiquadCoeffs c;
    const auto [phi0, phi1, phi2, A0, A1, A2] = matchedPoles (fc, fs, q, c);
    const double R = A0 * phi0 + A1 * phi1 + A2 * phi2;
    if (highPass)
    {
        c.b0 = q * root (R) / (4.0 * phi1);
        c.b1 = -2.0 * c.b0;
        c.b2 = c.b0;
    }
    else
    {
        const double B1 = (R * q * q - A0 * phi0) / phi1;
        c.b0 = (root (A0) + root (B1)) / 2.0;
        c.b1 = root (A0) - c.b0;
        c.b2 = 0.0;
    }
    return c;
}

BiquadCoeffs AmpEq::designFirstOrder (double fc, double fs, bool highPass) noexcept
{
    BiquadCoeffs c;
    if (highPass)
    {
        const double K = std::tan (pi * fc / fs);
        c.b0 = 1.0 / (1.0 + K);
        c.b1 = -c.b0;
        c.a1 = (K - 1.0) / (K + 1.0);
        return c;
    }
    const double w = 2.0 * pi * fc / fs;
    const double cw = std::cos (w);
    const double ratio = fs / (2.0 * fc);
    const double cN = 1.0 / std::sqrt (1.0 + ratio * ratio);
    const double h = cN * cN / 2.0, s = (1.0 + cw) / 2.0;
    const double V = 2.0 * (h * (1.0 - cw) - s) + cw;
    const double S = s + h * (1.0 - cw) - 0.5;
    const double U = root (V * V - 4.0 * S * S) - V;
    const double p = U > 1e-12 ? 2.0 * S / U : 0.0;
    c.b0 = (cN * (1.0 + p) + 1.0 - p) / 2.0;
    c.b1 = (1.0 - p - cN * (1.0 + p)) / 2.0;
    c.a1 = -p;
    return c;
}

void AmpEq::designSection (int first, bool on, bool highPass, int slope, double hz) noexcept
{
    const double fc = cornerOf (hz, rate);
    double qs[4] {};
    int count = 1;
    bool firstOrder = false;
    switch (slope)
    {
        case 6: firstOrder = true; break;
        case 18: firstOrder = true; qs[1] = 1.0; count = 2; break;
        case 24: qs[0] = 0.5411961; qs[1] = 1.30656296; count = 2; break;
        case 48: qs[0] = 0.50979558; qs[1] = 0.60134489; qs[2] = 0.89997622; qs[3] = 2.56291545; count = 4; break;
        default: qs[0] = 0.70710678; break;
    }
    for (int k = 0; k < 4; ++k)
    {
        if (k >= count)
        {
            set (first + k, BiquadCoeffs {}, false);
            continue;
        }
        const BiquadCoeffs c = (k == 0 && firstOrder) ? designFirstOrder (fc, rate, highPass) : designSecondOrder (fc, rate, qs[k], highPass);
        set (first + k, c, on);
    }
}

BiquadCoeffs AmpEq::designBell (double hz, double fs, double q, double gain) noexcept
{
    if (gain > 0.0 && gain < 1.0)
    {
        const BiquadCoeffs u = designBell (hz, fs, q, 1.0 / gain);
        BiquadCoeffs c;
        c.b0 = 1.0 / u.b0;
        c.b1 = u.a1 / u.b0;
        c.b2 = u.a2 / u.b0;
        c.a1 = u.b1 / u.b0;
        c.a2 = u.b2 / u.b0;
        return c;
    }
    BiquadCoeffs c;
    const auto [phi0, phi1, phi2, A0, A1, A2] = matchedPoles (hz, fs, q, c);
    const double G2 = gain * gain;
    const double R1 = (A0 * phi0 + A1 * phi1 + A2 * phi2) * G2;
    const double R2 = (A1 - A0 + 4.0 * (phi0 - phi1) * A2) * G2;
    const double B2 = (R1 - R2 * phi1 - A0) / (4.0 * phi1 * phi1);
    const double B1 = R2 + A0 + 4.0 * (phi1 - phi0) * B2;
    const double W = (root (A0) + root (B1)) / 2.0;
    c.b0 = (W + root (W * W + B2)) / 2.0;
    c.b1 = (root (A0) - root (B1)) / 2.0;
    c.b2 = c.b0 != 0.0 ? -B2 / (4.0 * c.b0) : 0.0;
    return c;
}

BiquadCoeffs AmpEq::designShelf (double db, double hz, double fs, bool high) noexcept
{
    const double A = std::pow (10.0, db / 20.0);
    const double fc = cornerOf (hz, fs);
    const double w = 2.0 * fc / fs;
    const double g = std::abs (1.0 - A) < 1e-6 ? 1.00001 : (high ? A : 1.0 / A);
    const double k = high ? 1.0 : 1.0 / g;
    const double w4 = w * w * w * w;
    auto P = [g, w4] (double u) {
        const double u4 = u * u * u * u;
        return (g * u4 + w4) / (u4 / g + w4);
    };
    const double u1 = w / std::sqrt (1.543 * w * w + 0.16);
    const double u2 = w / std::sqrt (3.806 * w * w + 0.947);
    const double s1 = std::sin (pi * u1 / 2.0), s2 = std::sin (pi * u2 / 2.0);
    const double phi1 = s1 * s1, phi2 = s2 * s2;
    const double P0 = P (1.0), P1 = P (u1), P2 = P (u2);
    const double L = (P0 - P1) * phi1 * phi1;
    const double V = (1.0 - phi2) * (P2 - 1.0);
    const double N = (1.0 - phi1) * (P1 - 1.0) * (P0 - P2) * phi2 * phi2 - L * V;
    const double D = L * V * phi2 - phi2 * phi2 * (P0 - P2) * phi1 * (P1 - 1.0) * (1.0 - phi1);
    const double B = N / D;
    const double T = (P1 - 1.0) * (1.0 - phi1) * (1.0 + phi1 * B) / L;
    const double C0 = (1.0 + root (P0 * T)) / 2.0;
    const double D0 = (B - P0 * T) / 4.0;
    const double E0 = (C0 + root (C0 * C0 + D0)) / 2.0;
    const double C1 = (1.0 + root (T)) / 2.0;
    const double D1 = (B - T) / 4.0;
    const double E1 = (C1 + root (C1 * C1 + D1)) / 2.0;
    BiquadCoeffs c;
    c.b0 = k * E0 / E1;
    c.b1 = k * (1.0 - C0) / E1;
    c.b2 = -k * D0 / (4.0 * E0 * E1);
    c.a1 = (1.0 - C1) / E1;
    c.a2 = -D1 / (4.0 * E1 * E1);
    return c;
}

void AmpEq::design (const AmpEqSettings& s, bool resetStates) noexcept
{
    designSection (hp0, s.hpfOn, true, s.hpfSlope, s.hpfHz);
    designSection (lp0, s.lpfOn, false, s.lpfSlope, s.lpfHz);
    set (lowShelf, designShelf (s.loDb, s.loHz, rate, false), s.loDb != 0.0);
    auto bell = [this] (double db, double hz, double q) {
        return designBell (cornerOf (hz, rate), rate, q, std::pow (10.0, db / 20.0));
    };
    set (band1, bell (s.b1Db, s.b1Hz, s.b1Q), s.b1Db != 0.0);
    set (band2, bell (s.b2Db, s.b2Hz, s.b2Q), s.b2Db != 0.0);
    set (band3, bell (s.b3Db, s.b3Hz, s.b3Q), s.b3Db != 0.0 && s.b3On);
    set (highShelf, designShelf (s.hiDb, s.hiHz, rate, true), s.hiDb != 0.0);
    last = s;
    if (resetStates)
        for (auto& sec : sections)
            for (auto& ch : sec.ch)
                ch.s1 = ch.s2 = 0.0f;
}

void AmpEq::process (float* const* io, int numChannels, int numSamples) noexcept
{
    const int nc = std::min (channels, numChannels);
    if (nc <= 0 || io == nullptr)
        return;
    for (auto& sec : sections)
    {
        if (! sec.on)
            continue;
        for (int c = 0; c < nc; ++c)
        {
            auto& ch = sec.ch[c];
            if (numSamples > 0)
            {
                const double b0 = ch.c.b0, b1 = ch.c.b1, b2 = ch.c.b2, a1 = ch.c.a1, a2 = ch.c.a2;
                float s1 = ch.s1, s2 = ch.s2;
                float* x = io[c];
                for (int i = 0; i < numSamples; ++i)
                {
                    const double in = x[i];
                    const double y = b0 * in + s1;
                    s1 = static_cast<float> (s2 + b1 * in - a1 * y);
                    s2 = static_cast<float> (b2 * in - a2 * y);
                    x[i] = static_cast<float> (y);
                }
                ch.s1 = s1;
                ch.s2 = s2;
            }
            if (! std::isfinite (ch.s1) || ! std::isfinite (ch.s2))
                ch.s1 = ch.s2 = 0.0f;
            else
            {
                if (std::abs (ch.s1) < 1e-15f)
                    ch.s1 = 0.0f;
                if (std::abs (ch.s2) < 1e-15f)
                    ch.s2 = 0.0f;
            }
        }
    }
}
} // namespace zephyramp::dsp

#pragma once

// Capture fitting: plays a probe of fifteen low sine tones through a capture, measures its
// response tone by tone against the clean probe and fits a lag, a polarity and up to two
// first-order allpass corners. The result counts only where it beats the rig's own lag and
// polarity. Everything here runs on the model pool's thread and touches only its arguments and
// its own short-lived model stages.

#include "rig/DelayCompensation.h"
#include "stage/DeviceLibrary.h"
#include "stage/RigSpec.h"

#include <array>
#include <complex>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brightloom::nam
{
class NamStage;
}

namespace brightloom::rigplayer
{
inline constexpr std::array<double, 15> probeFrequencies { 30.0,  35.0,  41.2,  46.0,  55.0,  62.0,  73.4, 82.4,
                                                           98.0, 110.0, 130.0, 150.0, 180.0, 220.0, 260.0 };
inline constexpr int probeTones = static_cast<int> (probeFrequencies.size());

// Model rates a fit accepts; anything else (or a rate that is not finite) is skipped.
inline constexpr double minFitRate = 8000.0;
inline constexpr double maxFitRate = 768000.0;

using ProbeResponse = std::array<std::complex<double>, probeTones>;
using FileLoader = std::function<std::vector<std::byte> (const std::string&)>;

/** One fitting request: one capture file of a device. */
struct FitRequest
{
    std::shared_ptr<const zephyramp::device::DeviceLibrary::Pack> pack;
    RigSpec::Capture stage; // files holds the file(s) to fit
    double inputDb = 0.0;   // the chain entry's input level
    Measures measures;      // the player's measures when the request was made
};

/** Runs the probe through a loaded stage at rate fs with peak level amp; false when a process
    call failed. The stage is not reset between tones. */
bool measureProbe (nam::NamStage& stage, double fs, double amp, ProbeResponse& response);

/** The search on a measured response: lag0 and guessInverted are the rig's own guess. No value
    when the response is silent or the search does not beat the guess. */
std::optional<CleanMatch> fitResponse (const ProbeResponse& response, double fs, int lag0, bool guessInverted);

/** Score of a lag and two corners (0 = no section) on a response; the sum of the tones' aligned
    real parts, p * K for a pure delay of polarity p at the right lag and corners. */
double fitScore (const ProbeResponse& response, double fs, int lag, double c1, double c2);

/** Fits one capture given its bytes. reason (when given) receives why no result came back. */
std::optional<CleanMatch> fitCapture (const std::vector<std::byte>& bytes, const RigSpec::File& file, double inputDb,
                                      const Measures& guess, std::string* reason = nullptr);

/** Fits every named file of a capture part once, reading each through the loader; the accepted
    results by file name. The guess uses only the rig's lags and polarities (clean matches are
    ignored). */
std::map<std::string, CleanMatch> fitFiles (const RigSpec::Capture& stage, double inputDb, const Measures& measures,
                                            const FileLoader& loader);

/** fitFiles over the files of a request, read from its device. */
std::map<std::string, CleanMatch> fitRequest (const FitRequest& request);

/** Fitting bookkeeping of the selected device, message thread only: the queue of requests, the
    results so far, the rig's own clean matches, and a bounded cache of complete results by
    device identity. */
struct FitBook
{
    static constexpr std::size_t cacheLimit = 64;

    std::vector<FitRequest> queue;
    bool inFlight = false;
    std::map<std::string, CleanMatch> results;
    std::map<std::string, CleanMatch> rigCleanMatches;
    std::string deviceKey;
    bool enabled = false;

    /** Plans the fits of a selected device: empties the queue and results, then either answers
        the cached results to replay (non-empty only), plans nothing, or queues one request per
        file without a clean match. */
    std::optional<std::map<std::string, CleanMatch>> plan (const std::shared_ptr<const zephyramp::device::DeviceLibrary::Pack>& pack,
                                                           const RigSpec::ChainEntry& entry, bool active,
                                                           const Measures& playerMeasures);

    /** The next request to run, marking it in flight; none while one is out or the queue is empty. */
    std::optional<FitRequest> take();

    /** A result of a request started at `generation` while `current` is the live generation: the
        map to hand to delay compensation (the gathered results) when there is something new. The
        caller clears inFlight first. */
    std::optional<std::map<std::string, CleanMatch>> accept (int generation, int current,
                                                             std::map<std::string, CleanMatch> fitted);

    /** The Measures to play: the player's, with the rig's clean matches and then the fitted ones
        for files the rig gives none. */
    Measures merged (const Measures& playerMeasures, const std::map<std::string, CleanMatch>& fitted) const;

    const std::map<std::string, CleanMatch>* cached (const std::string& key) const;
    std::size_t cacheSize() const noexcept { return cache.size(); }

    /** Device identity for the cache: full path, "|", modification time in milliseconds. */
    static std::string keyOf (const zephyramp::device::DeviceLibrary::Pack& pack);

private:
    void store (const std::string& key, const std::map<std::string, CleanMatch>& value);
    std::map<std::string, std::map<std::string, CleanMatch>> cache;
    std::vector<std::string> cacheOrder; // oldest first
};
} // namespace brightloom::rigplayer

// The captured block's capture fitting: planning the fits of the selected device, serving one at a
// time on the model pool, and merging results on the message thread into the rig player's delays.

#include "rig/CapturedBlock.h"

namespace zephyramp::core
{
using brightloom::rigplayer::CleanMatch;
using FitMap = std::map<std::string, CleanMatch>;

// Refreshes the rig on the first call only, since a repeat call finds the flag already set and
// returns.
void CapturedBlock::enableFitting()
{
    if (fits.enabled)
        return;
    fits.enabled = true;
    refreshRig();
}

void CapturedBlock::refreshRig()
{
    if (auto replay = fits.plan (pack(), player().entry(), player().active(), player().measures()))
        updateStageDelays (*replay);
}

void CapturedBlock::serveFit (juce::ThreadPool* pool)
{
    if (pool == nullptr)
        return;
    serveFit ([pool] (Task t) {
        // Spelling out the function type selects addJob's overload that takes a job status;
        // jobHasFinished ends the job after one run.
        std::function<juce::ThreadPoolJob::JobStatus()> job = [task = std::move (t)] {
            task();
            return juce::ThreadPoolJob::jobHasFinished;
        };
        pool->addJob (std::move (job));
    });
}

void CapturedBlock::finishFit (int generation, FitMap results)
{
    // Cleared before the generation is looked at, so a stale result also ends the in-flight state.
    fits.inFlight = false;
    acceptFit (generation, std::move (results));
}

void CapturedBlock::serveFit (const JobRunner& runJob)
{
    if (! runJob)
        return;
    reclaimLostJobs();
    auto ask = fits.take();
    if (! ask)
        return;
    // std::function needs a copyable callable, so the ask sits behind a shared pointer and copies
    // of the job share it.
    auto shared = std::make_shared<FitAsk> (std::move (*ask));
    const int generation = fitGen;
    // The job and the posted callback both hold the ticket, so it stays owned while either exists;
    // its value 0 carries nothing.
    auto ticket = std::make_shared<const int> (0);
    fitOut.ticket = ticket;
    fitOut.generation = generation;
    std::weak_ptr<int> alive = aliveToken;
    Poster post = postToMessageThread;
    runJob ([this, alive, shared, generation, post, ticket] {
        std::shared_ptr<FitMap> result;
        try
        {
            result = std::make_shared<FitMap> (fitOne (*shared));
        }
        catch (...)
        {
            try
            {
                // A failed fit still posts an empty map, so finishFit runs and clears the
                // in-flight flag.
                result = std::make_shared<FitMap>();
            }
            catch (...)
            {
                return;
            }
        }
        try
        {
            post ([this, alive, result, generation, ticket] {
                // Checked on arrival: once the token has expired, the result is dropped without
                // calling finishFit.
                if (alive.lock() != nullptr)
                    finishFit (generation, std::move (*result));
            });
        }
        catch (...)
        {
        }
    });
}

FitMap CapturedBlock::fitOne (const FitAsk& ask)
{
    return brightloom::rigplayer::fitRequest (ask);
}

void CapturedBlock::acceptFit (int generation, FitMap results)
{
    // Passes the generation the job started with beside the current one; without a gathered map
    // the delays stay as they are.
    if (auto gathered = fits.accept (generation, fitGen, std::move (results)))
        updateStageDelays (*gathered);
}

void CapturedBlock::updateStageDelays (const FitMap& fitted)
{
    player().remeasure (fits.merged (player().measures(), fitted));
}
} // namespace zephyramp::core

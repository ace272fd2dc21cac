// The state reader on the shapes no saved state has, made here up to the reader's limit: a host
// restoring them gets a refusal at once, in linear time and little memory; and the largest state
// the product writes reads within a second and 100 MB, as the tree it was.

#include "processor/AmpProcessor.h"
#include "processor/SavedState.h"
#include "product/MarigoldBass.h"

#include "testkit/ProcessorProbe.h"
#include "testkit/TempDir.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <ctime>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

namespace
{
using namespace zephyramp;

#if MB_SANITIZER_BUILD
constexpr bool measured = false; // the sanitizer's own time and memory would be what is measured
#else
constexpr bool measured = true;
#endif

/** A field of /proc/self/status in kB, 0 when it cannot be read. */
long statusKb (const char* field)
{
    std::ifstream status ("/proc/self/status");
    for (std::string line; std::getline (status, line);)
        if (line.rfind (field, 0) == 0)
            return std::stol (line.substr (std::strlen (field)));
    return 0;
}

double threadSeconds()
{
    timespec t {};
    ::clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double> (t.tv_sec) + static_cast<double> (t.tv_nsec) * 1e-9;
}

struct Cost
{
    double seconds = 0.0; // the calling thread's CPU time, so that a loaded machine does not count
    double peakMb = 0.0; // the resident set's peak above where it was, 0 when not known
};

Cost costOf (const std::function<void()>& run)
{
    ::malloc_trim (0); // what the allocator keeps from before is not resident any more
    const bool peakReset = static_cast<bool> (std::ofstream ("/proc/self/clear_refs") << "5");
    const long before = statusKb ("VmRSS:");
    const auto start = threadSeconds();
    run();
    Cost c;
    c.seconds = threadSeconds() - start;
    c.peakMb = peakReset ? static_cast<double> (statusKb ("VmHWM:") - before) / 1024.0 : 0.0;
    return c;
}

/** A state blob of the framework's binary form holding `text`, written straight into the block. */
juce::MemoryBlock blobOf (const std::function<void (std::string&)>& write)
{
    std::string text;
    write (text);
    juce::MemoryBlock blob (8 + text.size());
    const std::uint32_t header[] { 0x21324356, static_cast<std::uint32_t> (text.size()) };
    blob.copyFrom (header, 0, sizeof header);
    blob.copyFrom (text.data(), 8, text.size());
    return blob;
}

/** PARAM entries of a few ids, over and over, until the text has `bytes`. */
void parameters (std::string& text, std::size_t bytes)
{
    const char* entries[] { R"(<PARAM id="comp_ratio" value="3.0"/>)", R"(<PARAM id="in_trim" value="1.0"/>)",
                            R"(<PARAM id="gate_on" value="1.0"/>)" };
    const std::string end = "</state>";
    text.reserve (bytes);
    text = R"(<state chain="bass">)";
    for (int i = 0; text.size() + std::strlen (entries[i % 3]) + end.size() <= bytes; ++i)
        text += entries[i % 3];
    text += end;
}

juce::MemoryBlock manyAttributes (int count, bool distinct)
{
    return blobOf ([&] (std::string& text) {
        text = R"(<state chain="bass")";
        for (int i = 0; i < count; ++i)
            text += distinct ? " a" + std::to_string (i) + "=\"1\"" : std::string (" a=\"1\"");
        text += "/>";
    });
}

TEST (StateReader, ShapesNoSavedStateHasAreRefusedAtOnceUpToTheLimit)
{
    mbtest::ScopedHome home;
    AmpProcessor processor (underwater::product);
    const std::size_t limit = maxSavedStateBytes - 8;
    const struct
    {
        const char* what;
        std::function<juce::MemoryBlock()> make;
    } cases[] {
        { "60,000 attributes of one name on one element", [] { return manyAttributes (60000, false); } },
        { "60,000 attributes of distinct names on one element", [] { return manyAttributes (60000, true); } },
        { "a million PARAM entries for three ids", [] { return blobOf ([] (std::string& t) { parameters (t, 34u << 20); }); } },
        { "PARAM entries for three ids up to the reader's limit", [&] { return blobOf ([&] (std::string& t) { parameters (t, limit); }); } },
        { "one binary value up to the reader's limit", [&] {
             return blobOf ([&] (std::string& t) {
                 t.reserve (limit);
                 t = R"(<state chain="bass"><IR base64:data="8388608.)";
                 t.resize (limit - 16, 'A');
                 t += R"("/></state>)";
             });
         } },
        { "an id twice", [] {
             return blobOf ([] (std::string& t) {
                 t = R"(<state chain="bass"><PARAM id="comp_ratio" value="3"/><PARAM id="comp_ratio" value="2"/></state>)";
             });
         } },
        { "1,025 parameters", [] {
             return blobOf ([] (std::string& t) {
                 t = R"(<state chain="bass">)";
                 for (int i = 0; i < 1025; ++i)
                     t += "<PARAM id=\"p" + std::to_string (i) + "\" value=\"0\"/>";
                 t += "</state>";
             });
         } },
    };
    processor.parameters.getParameter ("comp_ratio")->setValueNotifyingHost (
        processor.parameters.getParameter ("comp_ratio")->convertTo0to1 (5.0f));
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto blob = c.make();
        const auto cost = costOf ([&] { processor.setStateInformation (blob.getData(), static_cast<int> (blob.getSize())); });
        std::printf ("%s (%.1f MB): %.3f s, %.0f MB\n", c.what, static_cast<double> (blob.getSize()) / 1e6, cost.seconds, cost.peakMb);
        EXPECT_FLOAT_EQ (processor.parameters.getRawParameterValue ("comp_ratio")->load(), 5.0f);
        EXPECT_EQ (processor.stateKeeper().pendingRestores(), 0);
        if (measured)
        {
            EXPECT_LT (cost.seconds, 1.0);
            EXPECT_LT (cost.peakMb, 100.0);
        }
    }
}

TEST (StateReader, TheLargestStateTheProductWritesReadsWithinASecondAnd100MB)
{
    // The processor's own state with a user IR of the largest size it embeds in the live tree and
    // in each register that holds one of its own, as the framework writes it.
    mbtest::ScopedHome home;
    AmpProcessor processor (underwater::product);
    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), static_cast<int> (saved.getSize()));
    ASSERT_NE (xml, nullptr);
    auto tree = juce::ValueTree::fromXml (*xml);
    const auto live = tree.getChildWithName ("Live").getChild (0);
    auto snaps = tree.getChildWithName ("Snaps");
    ASSERT_EQ (snaps.getNumChildren(), 4);
    juce::ValueTree irs ("EmbeddedIRs");
    std::vector<juce::MemoryBlock> bytes;
    juce::Random random (49);
    for (int i = 0; i < snaps.getNumChildren(); ++i)
    {
        juce::MemoryBlock b (maxSavedBinaryBytes);
        for (size_t k = 0; k < b.getSize(); ++k)
            b[k] = static_cast<char> (random.nextInt (256));
        auto state = i == static_cast<int> (tree["active"]) ? live : live.createCopy();
        state.setProperty ("cab_ir_user", irKey (b), nullptr);
        if (i != static_cast<int> (tree["active"]))
            snaps.getChild (i).appendChild (state, nullptr);
        juce::ValueTree ir ("IR");
        ir.setProperty ("data", b, nullptr);
        irs.appendChild (ir, nullptr);
        bytes.push_back (std::move (b));
    }
    tree.appendChild (irs, nullptr);
    juce::MemoryBlock blob;
    juce::AudioProcessor::copyXmlToBinary (*tree.createXml(), blob);
    xml.reset();

    juce::ValueTree read;
    const auto cost = costOf ([&] { read = readStateBlob (blob.getData(), blob.getSize()); });
    std::printf ("the largest state (%.1f MB): %.3f s, %.0f MB\n", static_cast<double> (blob.getSize()) / 1e6, cost.seconds, cost.peakMb);
    ASSERT_TRUE (read.isValid());
    EXPECT_TRUE (read.isEquivalentTo (tree));
    if (measured)
    {
        EXPECT_LT (cost.seconds, 1.0);
        EXPECT_LT (cost.peakMb, 100.0);
    }

    // Restored, every IR is in the store.
    processor.setStateInformation (blob.getData(), static_cast<int> (blob.getSize()));
    for (const auto& b : bytes)
        EXPECT_NE (probe (processor).irStore.find (irKey (b)), nullptr);
}
} // namespace

/*
 * Builds the console's plain copies of device data. toneControls goes from a channel to its
 * library device, then to the first capture entry of that device's rig, and pairs the channel's
 * controls with that entry's curves by name. captureView reads the selected device and the rig
 * player's current state instead. Both return their view by value; only CaptureView::device still
 * points into the processor's device list.
 */
#include "processor/AmpProcessor.h"
#include "processor/ChannelEngine.h"

namespace zephyramp
{
namespace
{
using brightloom::rigplayer::RigSpec;

juce::String text (const std::string& s)
{
    return juce::String::fromUTF8 (s.data(), static_cast<int> (s.size()));
}

// The gain is the second end of the range and altGainDb the swing between the ends: a range of -6
// to 6 dB gives 6 and 12. Equal ends give a swing of 0, which leaves gainDb in force.
ToneBandView bandOf (const RigSpec::Band& band)
{
    ToneBandView view;
    view.type = static_cast<int> (band.type);
    view.hz = band.hz;
    view.q = band.q;
    view.gainDb = band.rangeDb[1];
    view.altGainDb = band.rangeDb[1] - band.rangeDb[0];
    view.tilt = band.pivot;
    return view;
}

// A section has one fixed gain, so altGainDb keeps its 0 and gainDb applies.
ToneBandView sectionOf (const RigSpec::Section& section)
{
    ToneBandView view;
    view.type = static_cast<int> (section.type);
    view.hz = section.hz;
    view.q = section.q;
    view.gainDb = section.gainDb;
    view.tilt = section.pivot;
    return view;
}

// The result points into the rig passed in and must not outlive it; null when the chain has no
// capture entry.
const RigSpec::ChainEntry* captureEntry (const RigSpec& rig)
{
    for (const auto& entry : rig.chain)
        if (entry.kind == RigSpec::Kind::nam)
            return &entry;
    return nullptr;
}
} // namespace

std::vector<ToneControlView> AmpProcessor::toneControls (int channel) const
{
    auto* channelEngine = dynamic_cast<channels::Engine*> (engine());
    if (channelEngine == nullptr)
        return {};
    const auto& ch = channelEngine->channels;
    const int index = ch.deviceOf (channel);
    if (index < 0 || index >= captured.devices().size())
        return {};
    const auto* entry = captureEntry (captured.devices().getReference (index).rig);
    if (entry == nullptr)
        return {};

    std::vector<ToneControlView> views;
    for (const auto& knob : ch.deviceControls (channel))
    {
        ToneControlView view;
        view.name = knob.name.trim();
        for (const auto& curve : entry->curves)
        {
            // Compares the untrimmed knob name, as only the view's copy is trimmed. The first
            // curve that matches is used.
            if (text (curve.name) != knob.name)
                continue;
            for (const auto& band : curve.bands)
                view.bands.push_back (bandOf (band));
            for (const auto& p : curve.positions)
            {
                ToneControlView::Position position;
                position.value = text (p.value);
                for (const auto& section : p.sections)
                    position.bands.push_back (sectionOf (section));
                position.tableDb = p.db;
                view.positions.push_back (std::move (position));
            }
            view.tableLowHz = curve.grid.fLo;
            view.tableHighHz = curve.grid.fHi;
            break;
        }
        // Added even when no curve matched, so the views keep the order and number of the device's
        // controls.
        views.push_back (std::move (view));
    }
    return views;
}

CaptureView AmpProcessor::captureView() const
{
    CaptureView view;
    const auto& devices = captured.devices();
    view.selected = captured.selected();
    view.deviceCount = devices.size();
    if (view.selected >= 0 && view.selected < view.deviceCount)
        view.device = &devices.getReference (view.selected);

    const auto& player = captured.player();
    view.loaded = player.active();
    // The selected device's deck: a device kept built plays at once and is never said to load.
    view.loading = player.loadRequested() && captured.stageModel (0).empty() && captured.stageModel (1).empty();
    // Keeps the player's file order, because first and second below are indices into this list.
    for (const auto& file : player.entry().capture.files)
        view.files.push_back ({ text (file.file), file.settings, file.inputDb });
    const auto& pick = player.pick();
    view.first = pick.fileLower;
    view.second = pick.fileUpper;
    view.blend = pick.playMix;
    view.sweptControl = text (player.sweepControl());
    if (view.sweptControl.isNotEmpty())
        for (const auto& control : player.entry().capture.controls)
            if (control.name == player.sweepControl())
                view.sweep = control.sweep;
    for (const auto& candidate : pick.candidates)
        view.positions.push_back (candidate.position);
    return view;
}
} // namespace zephyramp

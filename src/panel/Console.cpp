/*
 * Builds the console editor on a stage of fixed size and connects its widgets to the processor,
 * passing the work behind the clicks to the bindings, commands, menus and channel strip. The
 * constructor sets up the members, then runs build, whose later steps use objects made by earlier
 * ones. Changes come back by two routes: functions installed on the workspace and the engine, and
 * timers that poll. Those functions hold a pointer to the console, so the destructor clears them
 * while the members are still alive. The Look is gone after construction, so whatever is needed
 * later is copied out of it first.
 */
#include "panel/Console.h"

#include "appkit/OpenLink.h"
#include "appkit/ProductInfo.h"
#include "panel/ConsoleText.h"
#include "panel/GpuLog.h"
#include "processor/ChannelEngine.h"
#include "processor/Choices.h"
#include "processor/Parameters.h"
#include "processor/Presets.h"

#include <cmath>

namespace zephyramp::face
{
using params::Key;

namespace
{
/** The ink's colours and weight on a caption. */
void inkCaption (Legend& legend, const Ink& ink)
{
    legend.wordsColour = ink.words;
    legend.valuesColour = ink.values;
    legend.edgeColour = ink.edge;
    legend.shadeColour = ink.shade;
    legend.weight = ink.weight;
}

// Replaces only the two text colours and leaves the edge, shade and weight alone. It has to run
// after inkCaption, which would otherwise overwrite the colour.
void recolour (Legend& legend, juce::Colour colour)
{
    legend.wordsColour = colour;
    legend.valuesColour = colour;
}

// An empty list gives an empty path, since front() needs at least one point. Otherwise the points
// are joined in order and the last is connected back to the first.
juce::Path outlineOf (const std::vector<juce::Point<float>>& points)
{
    juce::Path path;
    if (points.empty())
        return path;
    path.startNewSubPath (points.front());
    for (size_t i = 1; i < points.size(); ++i)
        path.lineTo (points[i]);
    path.closeSubPath();
    return path;
}
} // namespace

//==============================================================================
Console::Pulse::~Pulse()
{
    // The timer has to stop before the action member is destroyed, or a tick could call a function
    // that is already gone.
    stopTimer();
}

void Console::Pulse::timerCallback()
{
    if (action)
        action();
}

//==============================================================================
Console::Console (FaceView& p, std::unique_ptr<Picture> pictureIn, const Places& placesIn, const Look& look)
    : juce::AudioProcessorEditor (p.audioProcessor()),
      processor (p),
      midiText (look.midiText),
      ink (look.ink),
      gateLearner (p.parameters(), p.inputLevelMeter()),
      learnGlass (gateLearner),
      presetCaption (captionHeight),
      tunerFace ([&p] { return p.tunerView(); }),
      places (placesIn),
      engine (dynamic_cast<channels::Engine*> (p.engine())),
      channels (engine != nullptr ? &engine->channels : nullptr),
      presets (engine != nullptr ? std::make_unique<channels::Presets> (engine->host, engine->channels) : nullptr),
      picture (std::move (pictureIn)),
      strip (*this, look),
      delayName (captionHeight),
      delayValue (captionHeight),
      tempoMark (captionHeight),
      inMeterWidget ([&p] { return p.inputLevelDb(); }),
      outMeterWidget ([&p] { return p.outputLevelDb(); }),
      gateCaption (captionHeight),
      limiterCaption (captionHeight),
      versionCaption (captionHeight),
      loadCaption (placesIn.readingPx),
      memoryCaption (placesIn.readingPx),
      inFader (look.faderCap),
      outFader (look.faderCap)
{
    // The assertion stops debug builds only. Without an engine, channels and presets are null as
    // well, which is why the steps below test engine or channels before using them.
    jassert (engine != nullptr); // the console needs a product with channels
    // The name tag lies over other widgets, so clicks have to pass through it to what is
    // underneath.
    nameTag.setInterceptsMouseClicks (false, false);

    // The lamps: what each shows, how long it holds and fades, and its dot colour.
    {
        // The order is input clip, output clip, gate, limiter, and the hold, fade, picture, place
        // and colour lists use the same indices. The clip lamps are on or off, while the other two
        // scale a dB value: a gate level of -10 gives 0.5 and -20 gives 1; a limiter reduction of
        // -1.5 gives 0.5 and -3 gives 1.
        const std::function<float()> feeds[4] {
            [&p] { return p.takeInputClip() ? 1.0f : 0.0f; },
            [&p] { return p.takeOutputClip() ? 1.0f : 0.0f; },
            [&p] { return p.gateLevelDb() / -20.0f; },
            [&p] { return p.limiterReductionDb() / -3.0f; },
        };
        const double hold[4] { 1000.0, 1000.0, 150.0, 300.0 }, fade[4] { 500.0, 500.0, 350.0, 400.0 };
        for (int i = 0; i < 4; ++i)
            lampWidgets[static_cast<size_t> (i)] = std::make_unique<Lamp> (look.lampPictures[static_cast<size_t> (i)], feeds[i], hold[i], fade[i]);
    }

    emblem.face = outlineOf (places.emblemFace);
    emblem.markArea = places.emblemMark;
    emblem.setMouseCursor (juce::MouseCursor::PointingHandCursor);

    // The shared ink goes on first so that the build steps need to override only what differs,
    // such as the delay name's colour or the weight of the two doors.
    for (auto* legend : { &strip.sliderNamesLegend(), &strip.cabCaptionLegend(), &delayName, &delayValue, &tempoMark, &gateCaption, &limiterCaption,
                          &versionCaption, &loadCaption, &memoryCaption, &presetCaption })
        inkCaption (*legend, ink);

    // Runs last, when all members exist, including the bindings, commands and menus declared after
    // the widgets. The derived face is not constructed yet, so a virtual hook called from here
    // reaches Console's own version and not the face's override.
    build (look);
}

void Console::build (const Look& look)
{
    const juce::String productId (processor.product().id);
    const auto* info = findProductInfo (productId);

    // 1. The scene view's log goes to the product's gpu.log.
    gpuLogHook.exchange (&writeGpuLog);

    // 2. The standalone application's input picker (made once per process).
    if (auto& install = standaloneLink().installInputPicker)
        install();

    {
        // 3-46. Everything the construction changes is absorbed into one workspace gesture.
        const ScopedGesture gesture (&processor.workspace());

        restoreUnderGesture();
        buildStage (productId, info);

        // Only the pointer is kept, so the image itself has to outlive the Look that names it.
        sliderCapPicture = look.sliderCap;
        strip.build (look);

        buildHistoryKeys();
        followChannel();
        buildDelayLegends();
        cabinetsChanged();
        buildLevels (look);
        buildLamps();
        bindLevels();
        refreshChannel();
        buildEmblemAndBadge (look, productId, info);
        buildCaptionsAndDoors();
        startTimersAndFocus();
        // Added after the widgets of the steps above, so that its text is drawn over them.
        stage.addAndMakeVisible (nameTag);
        nameWidgets();
        // Setting the size calls resized at once, so this waits until the widgets exist. A face's
        // own layoutFace is not reached for this first size, because its constructor has not run.
        setWindowLimits();
        keepWebPictures (look);
    }
    postWebExport();
}

void Console::restoreUnderGesture()
{
    // The face shows the state as it is: opening it writes no parameter (the engine keeps the
    // channel node and the channel's device itself, with or without a face).
    if (channels != nullptr)
        channels->scanUserIrs();

    // The first start of the standalone application.
    if (auto& settingsOf = standaloneLink().settings)
        if (auto* settings = settingsOf(); settings != nullptr && ! settings->containsKey ("stereoSpaceSet"))
        {
            // Written before the product's mode is tested, so the first start is used up either
            // way. A stereo mode the user picks later is then not overwritten at the next start.
            settings->setValue ("stereoSpaceSet", true);
            // Stereo Space only for products that would choose stereo themselves; a bass
            // product's own mode is mono.
            if (processor.automaticStereoMode() != 0)
                setReal (Key::stereoMode, 2.0f);
        }
}

void Console::buildStage (const juce::String& productId, const ProductInfo* info)
{
    addAndMakeVisible (stage);
    stage.setBounds (0, 0, stageWidth, stageHeight);

    // The picture is optional. It joins the stage before the widgets, so it lies behind them, and
    // without product info it gets a fixed maker name and a product name made from the id.
    if (picture != nullptr)
    {
        picture->maker = info != nullptr ? toString (info->makerName).toUpperCase() : juce::String ("HERON'S WAKE");
        picture->product = info != nullptr ? toString (info->displayName).toUpperCase() : spacedUpper (productId);
        stage.addAndMakeVisible (*picture);
        picture->setBounds (stage.getLocalBounds());
    }
}

void Console::buildHistoryKeys()
{
    // A rectangle given for the hole wins, but only if both its sides are above zero; otherwise
    // the key is a square of holeKeySize at the hole's point. Holes 0 and 1 are undo and redo,
    // holes 2 to 5 the registers.
    auto holeBoundsOf = [this] (int i) {
        const auto& explicitBounds = places.holeBounds[static_cast<size_t> (i)];
        if (explicitBounds.getWidth() > 0.0f && explicitBounds.getHeight() > 0.0f)
            return pixels (explicitBounds);
        return pixels (centred (places.holes[static_cast<size_t> (i)], places.holeKeySize, places.holeKeySize));
    };
    undoKey = std::make_unique<PushButton> ("UNDO");
    redoKey = std::make_unique<PushButton> ("REDO");
    for (auto* key : { undoKey.get(), redoKey.get() })
    {
        // These keys run commands, so they are not given an on and off state of their own to flip.
        key->toggles = false;
        stage.addAndMakeVisible (*key);
    }
    undoKey->setBounds (holeBoundsOf (0));
    redoKey->setBounds (holeBoundsOf (1));
    undoKey->onClick = [this] { undo(); };
    redoKey->onClick = [this] { redo(); };

    for (int i = 0; i < 4; ++i)
    {
        auto& key = registerKeys[static_cast<size_t> (i)];
        // The letter is counted up from 'A', so the indices 0 to 3 give the keys A, B, C and D.
        key = std::make_unique<PushButton> (juce::String::charToString (static_cast<juce::juce_wchar> ('A' + i)));
        key->toggles = false;
        key->onClick = [this, i] { selectRegister (i); };
        key->onPopup = [this, i] (const juce::MouseEvent&) { showRegisterMenu (i); };
        stage.addAndMakeVisible (*key);
        key->setBounds (holeBoundsOf (2 + i));
    }

    // The workspace belongs to the processor and can outlive this console, so the destructor has
    // to clear the function again. It reports later changes only, hence the direct refreshHistory
    // call that fills the display now.
    processor.workspace().onChange = [this] { refreshHistory(); };
    refreshHistory();
}

void Console::followChannel()
{
    // Covers switches that do not start at this console's widgets. Like the workspace's function
    // it captures this and is cleared in the destructor.
    if (engine != nullptr)
        engine->onChannelChanged = [this] { refreshChannel(); };
    // The drive knob's stepped mapping follows the smoothing, whoever sets it.
    bindings.follow (Key::preampSmooth, [this] (float) { strip.redrawDrive(); });

    bindings.followReverbType ([this] (float v) {
        // The parameter arrives as a float and is used as an index, so it is rounded and then
        // clamped to the table: 1.6 gives entry 2, and a value past the end gives the last entry.
        const auto i = juce::jlimit (0, params::reverbTypes.size() - 1, juce::roundToInt (v));
        strip.sliderNamesLegend().setTexts ("REVERB", params::reverbTypes[i]);
    });
}

void Console::buildDelayLegends()
{
    for (auto* legend : { &delayName, &delayValue, &tempoMark })
    {
        // Added hidden and then shown only on a face with sliders. On other faces the legends
        // still exist, so refreshDelay and the callbacks can use them without a test.
        stage.addChildComponent (*legend);
        legend->setVisible (places.hasSliders);
    }
    delayName.wordsColour = ink.state;
    delayName.onClick = [this] { tapTempo(); };
    delayName.onHover = [this] (bool inside) {
        // The wording is chosen when the mouse enters, so it follows who owns the tempo at that
        // moment. Leaving sends an empty text.
        nameTag.say (inside ? juce::String (commands.ownsTempo() ? "TAP TEMPO" : "HOST TEMPO") : juce::String(), above (delayName, 22.0f));
    };
    delayValue.onClick = [this] { showDelayMenu(); };
    tempoMark.setMouseCursor (juce::MouseCursor::UpDownResizeCursor);
    // The gesture opened here is closed by onDragEnd, so the host sees the whole drag as one
    // change. Both test for a missing tempo parameter, and onDrag supplies the movement in
    // between.
    tempoMark.onDragStart = [this] {
        if (auto* bpm = bindings.delayBpm())
            bpm->beginGesture();
    };
    tempoMark.onDragEnd = [this] {
        if (auto* bpm = bindings.delayBpm())
            bpm->endGesture();
    };
    tempoMark.onDrag = [this] (float pixelsUp) { commands.onBpmDrag (pixelsUp); };
    // Tapping is ended before the tempo goes back to 120. The value is set as a complete gesture
    // because no drag surrounds it.
    tempoMark.onDoubleClick = [this] {
        endTapTempo();
        if (auto* bpm = bindings.delayBpm())
            bpm->setValueAsCompleteGesture (120.0f);
    };
    // The follower handles later changes; the direct refreshDelay call fills the legends at once.
    bindings.followDelay ([this] (float) { refreshDelay(); });
    refreshDelay();
}

void Console::buildLevels (const Look& look)
{
    stage.addAndMakeVisible (inFader);
    stage.addAndMakeVisible (outFader);
    stage.addAndMakeVisible (inMeterWidget);
    stage.addAndMakeVisible (outMeterWidget);
    stage.addAndMakeVisible (tunerFace);
    // The tuner's geometry is copied in before its timer starts, so the first tick already has the
    // strip, pivot and window to work with.
    tunerFace.setBounds (pixels (places.tuner));
    tunerFace.strip = places.tunerStrip;
    tunerFace.pivot = places.pivot;
    tunerFace.reach = places.reach;
    tunerFace.sweep = places.sweep;
    tunerFace.window = places.window;
    tunerFace.startTimerHz (30);
    for (auto* lever : { &inFader, &outFader })
    {
        lever->capWidth = places.faderCapLength;
        lever->capAspect = places.faderCapSquash;
        lever->glowColour = look.handLight;
    }
    inFader.setBounds (pixels (places.inFader));
    outFader.setBounds (pixels (places.outFader));
    for (auto* meter : { &inMeterWidget, &outMeterWidget })
    {
        meter->dots = places.meterDots;
        meter->dotSize = places.meterDotSize;
    }
    inMeterWidget.setBounds (pixels (places.inMeter));
    outMeterWidget.setBounds (pixels (places.outMeter));
}

void Console::buildLamps()
{
    // Red marks the two clip lamps and saffron the gate and the limiter, in the order of the feeds
    // in the constructor.
    const juce::Colour dotColours[4] { juce::Colour (0xffff4646u), juce::Colour (0xffff4646u), saffron, saffron };
    for (int i = 0; i < 4; ++i)
    {
        auto& lamp = *lampWidgets[static_cast<size_t> (i)];
        stage.addAndMakeVisible (lamp);
        lamp.setBounds (pixels (places.lamps[static_cast<size_t> (i)]));
        lamp.size = places.lampDot;
        lamp.colour = dotColours[i];
    }
}

void Console::bindLevels()
{
    bindings.bind (outFader, Key::outTrim);
    bindings.bind (inFader, Key::inTrim);
    inFader.onPopup = [this] (const juce::MouseEvent&) { showInputMenu(); };
    outFader.onPopup = [this] (const juce::MouseEvent&) { showOutputMenu(); };

    // follow gives no first update, so refreshTunerFlags is also called once by hand; otherwise
    // the flags would wait for the first change of either parameter.
    follow (Key::tunerOn, [this] (float) { refreshTunerFlags(); });
    follow (Key::tunerMute, [this] (float) { refreshTunerFlags(); });
    refreshTunerFlags();

    // The level is passed as a function, so the name tag reads the current value during the drag
    // and not the one at build time.
    sayLever (inFader, "INPUT", [this] { return realValue (Key::inTrim); });
    sayLever (outFader, "OUTPUT", [this] { return realValue (Key::outTrim); });
}

void Console::buildEmblemAndBadge (const Look& look, const juce::String& productId, const ProductInfo* info)
{
    stage.addAndMakeVisible (emblem);
    {
        // The bounds leave 6 units around the outline and round outwards, so nothing at the edge
        // is cut. An outline from x 100.4 to 150.2 becomes 94.4 to 156.2, then 94 to 157, a width
        // of 63.
        const auto outline = emblem.face.getBounds();
        const int left = static_cast<int> (std::floor (outline.getX() - 6.0f));
        const int top = static_cast<int> (std::floor (outline.getY() - 6.0f));
        const int right = static_cast<int> (std::ceil (outline.getRight() + 6.0f));
        const int bottom = static_cast<int> (std::ceil (outline.getBottom() + 6.0f));
        emblem.setBounds (left, top, std::max (0, right - left), std::max (0, bottom - top));
    }
    emblem.setLook (look.emblemLamp, look.emblemGlow);
    // Kept in a member because the click handler reads it long after this step has returned.
    emblemLink = productPageLink (productId, isStandalone());
    emblem.onClick = [this] { brightloom::appkit::openInBrowser (emblemLink); };

    BadgeInfo badgeInfo;
    badgeInfo.productId = productId;
    badgeInfo.productName = info != nullptr ? toString (info->displayName) : productId;
    badgeInfo.update = processor.updateCheckerConfig();
    // Taken from the update checker's settings, so the badge shows the same version that the check
    // is configured with.
    badgeInfo.version = badgeInfo.update.version;
    badgeInfo.format = juce::AudioProcessor::getWrapperTypeDescription (processor.audioProcessor().wrapperType);
    badgeInfo.markSvg = look.markSvg;
    badgeInfo.checker = &processor.updateChecker();
    badgeInfo.typeface = faceTypeface();
    badge = makeBadge (badgeInfo);
    badge->setMouseCursor (juce::MouseCursor::PointingHandCursor);
    // A tooltip the badge already brings is kept; this text only fills an empty one.
    if (badge->getTooltip().isEmpty())
        badge->setTooltip (badgeInfo.productName + " " + badgeInfo.version + " (" + badgeInfo.format + "). Click for updates");
    // A child of the editor and not of the stage, so the stage's transform does not apply to it.
    // It is added hidden.
    addChildComponent (*badge);
}

void Console::buildCaptionsAndDoors()
{
    const auto fallback = readingFallback (ink);
    // An alpha of zero means that the face chose no colour. The reading colour then falls back to
    // the one derived from the ink, and the version colour falls back to the reading colour, so a
    // face that sets only the reading colour gets it on both.
    const auto reading = places.readingColour.getAlpha() != 0 ? places.readingColour : fallback;
    recolour (versionCaption, places.versionColour.getAlpha() != 0 ? places.versionColour : reading);
    versionCaption.upperCase = false;
    // A null version is replaced by an empty string, which leaves just the "v". Upper casing is
    // switched off above so that this letter stays small.
    versionCaption.setTexts ({}, "v" + juce::String (processor.product().version != nullptr ? processor.product().version : ""));
    // Uses the badge without a null test, so the badge has to be built before this caption can be
    // clicked.
    versionCaption.onClick = [this] { badge->showAbout (*this); };
    stage.addAndMakeVisible (versionCaption);
    versionCaption.setBounds (pixels (places.version));

    recolour (loadCaption, reading);
    loadCaption.shrinkToFit = places.readingsFit;
    loadCaption.onClick = [this] { showLoadReport(); };
    stage.addAndMakeVisible (loadCaption);
    loadCaption.setBounds (pixels (places.load));

    recolour (memoryCaption, reading);
    memoryCaption.shrinkToFit = places.readingsFit;
    // This caption has no click action, so the mouse goes through to the stage. It also starts
    // hidden, unlike the load caption.
    memoryCaption.setInterceptsMouseClicks (false, false);
    stage.addChildComponent (memoryCaption);
    memoryCaption.setBounds (pixels (places.memory));

    recolour (presetCaption, reading);
    // A face that names presets shows the word with the name stored on the channel node, or an
    // empty name without channels. Other faces show just the word, placed in the value part of the
    // legend.
    if (places.presetNamed)
    {
        presetCaption.shrinkToFit = places.readingsFit;
        presetCaption.setTexts ("PRESET", channels != nullptr ? channels::channelNodeProperty (engine->host, channels->lineup.world, channels::ids::preset).toString() : juce::String());
    }
    else
    {
        presetCaption.shrinkToFit = false;
        presetCaption.setTexts ({}, "PRESET");
    }
    presetCaption.onClick = [this] { showPresetMenu(); };
    stage.addAndMakeVisible (presetCaption);
    presetCaption.setBounds (pixels (places.preset));

    placeDoor (gateCaption, "GATE", places.gateDoor, places.gateDoorAngle);
    gateCaption.onClick = [this] { showGateMenu(); };
    placeDoor (limiterCaption, places.limiterText, places.limiterDoor, places.limiterDoorAngle);
    // The limiter has no menu of its own; its door opens the output menu, as a popup click on the
    // output fader does.
    limiterCaption.onClick = [this] { showOutputMenu(); };
}

void Console::startTimersAndFocus()
{
    // Called directly so that the readouts are filled at once and not after the first quarter of a
    // second. During construction this runs Console's own version, even if a face overrides it.
    timerCallback();
    startTimerHz (4);

    // At 100 Hz a MIDI command waits roughly 10 ms at most while the message thread is free.
    // Commands are applied before the keyboard focus is looked at.
    pulse.action = [this] {
        applyMidiCommands();
        strip.keepKeys();
    };
    pulse.startTimerHz (100);

    // The false leaves out events from nested children, so the console hears clicks on the bare
    // stage and not those on its widgets.
    stage.addMouseListener (this, false);
    setWantsKeyboardFocus (true);
    // Owned rather than posted: a console gone before it fires leaves nothing behind.
    focusCall.action = [this] {
        // A component that is not on screen cannot take the focus, so a window still hidden after
        // the delay is left alone.
        if (isShowing())
            grabKeyboardFocus();
    };
    focusCall.startTimer (300);
}

void Console::setWindowLimits()
{
    setResizable (true, true);
    setResizeLimits (960, 540, 2048, 1153);
    // The cast comes before the division, since whole numbers would give 1. The ratio is about
    // 1.777, which fits the sizes here: 2048 wide gives 1152.6 high, set as 1153, and 1024 gives
    // 576.3, set as 576.
    if (auto* constrainer = getConstrainer())
        constrainer->setFixedAspectRatio (static_cast<double> (stageWidth) / stageHeight);
    setSize (1024, 576);
}

void Console::keepWebPictures (const Look& look)
{
    // Holds pointers to the images, not copies. A lamp without a picture is left out but the
    // others keep their numbers, so a missing second picture still gives "lamp-0", "lamp-2" and
    // "lamp-3".
    webPictures = { { "knob-drive", look.knobDrive }, { "knob-tone", look.knobTone }, { "slider-cap", look.sliderCap },
                    { "fader-cap", look.faderCap } };
    for (int i = 0; i < 4; ++i)
        if (auto* lamp = look.lampPictures[static_cast<size_t> (i)])
            webPictures.emplace_back ("lamp-" + juce::String (i), lamp);
    webLook = { look.drivePointer, look.tonePointer, look.handLight, look.ink };
}

void Console::postWebExport()
{
    // Only a build with the web export reads the variable. Posted, so that the product face's
    // constructor has finished and its hooks are in place.
    if (installedWebExport() != nullptr)
        if (const auto folder = juce::SystemStats::getEnvironmentVariable ("ZEPHYRAMP_WEB_EXPORT", {}); folder.isNotEmpty())
            juce::MessageManager::callAsync ([self = juce::WeakReference<Console> (this), folder] {
                // The weak reference is null if the console closed before the posted call ran. A
                // relative folder is resolved against the working directory, while an absolute
                // path is used as it stands.
                if (auto* console = self.get())
                    console->exportForWeb (juce::File::getCurrentWorkingDirectory().getChildFile (folder));
            });
}

Console::~Console()
{
    // The export goes first, while the console it was made for is still whole. Then the outside
    // callbacks and the timers are cut off, so nothing calls in while the members are destroyed.
    webRun.reset();
    processor.workspace().onChange = nullptr;
    if (engine != nullptr)
        engine->onChannelChanged = nullptr;
    stopTimer();
    pulse.stopTimer();
    endTapTempo();
    setFullScreen (false);
    // Matches the addMouseListener call in startTimersAndFocus.
    stage.removeMouseListener (this);
}

void Console::nameWidgets()
{
    // Null widgets are skipped because some are optional, such as the picture.
    auto name = [] (juce::Component* widget, const juce::String& id) {
        if (widget != nullptr)
            widget->setComponentID (id);
    };
    auto nameAll = [&name] (auto& widgets, const char* stem) {
        // The number has to become a String before it is added, since adding an int to the stem
        // would only move the character pointer. The result is "register-0" to "register-3", for
        // example.
        for (size_t i = 0; i < widgets.size(); ++i)
            name (widgets[i].get(), stem + juce::String (static_cast<int> (i)));
    };
    name (&stage, "stage");
    name (picture.get(), "picture");
    strip.nameWidgets();
    name (undoKey.get(), "undo");
    name (redoKey.get(), "redo");
    nameAll (registerKeys, "register-");
    name (&delayName, "delay-name");
    name (&delayValue, "delay-value");
    name (&tempoMark, "tempo-mark");
    name (&inFader, "in-fader");
    name (&outFader, "out-fader");
    name (&inMeterWidget, "in-meter");
    name (&outMeterWidget, "out-meter");
    nameAll (lampWidgets, "lamp-");
    name (&gateCaption, "gate-caption");
    name (&limiterCaption, "limiter-caption");
    name (&tunerFace, "tuner");
    name (&learnGlass, "learn-glass");
    name (&emblem, "emblem");
    name (&versionCaption, "version-caption");
    name (badge.get(), "badge");
    name (&loadCaption, "load-caption");
    name (&memoryCaption, "memory-caption");
    name (&presetCaption, "preset-caption");
    name (&nameTag, "name-tag");
}

void Console::placeDoor (Legend& legend, const juce::String& text, juce::Rectangle<float> area, float angle)
{
    // The base ink comes first because the next lines override its text colours and weight; an ink
    // weight of 1 becomes 1.6 here.
    inkCaption (legend, ink);
    recolour (legend, readingFallback (ink));
    legend.weight = 1.6f * ink.weight;
    legend.shrinkToFit = places.doorsFit;
    legend.setTexts ({}, text);
    stage.addAndMakeVisible (legend);
    legend.setBounds (pixels (area));
    // The bounds stay upright and the transform turns the legend about the centre of its area,
    // with the angle in radians. An angle of zero sets no transform.
    if (angle != 0.0f)
        legend.setTransform (juce::AffineTransform::rotation (angle, area.getCentreX(), area.getCentreY()));
}

//==============================================================================
// Hooks' defaults.

void Console::channelChanged (int) {}
// False means not used, so the console goes on with its own handling unless a face overrides the
// hook.
bool Console::faceKeyPressed (const juce::KeyPress&) { return false; }
void Console::midiSwitch (bool) {}
bool Console::faceClicked (juce::Point<int>) { return false; }
bool Console::facePopup (juce::Point<int>) { return false; }
void Console::layoutFace() {}
void Console::webExtras (const juce::File&, juce::DynamicObject&, juce::DynamicObject&) {}

namespace
{
// One pointer for the whole process, null until installWebExport is called. The export functions
// above and below do nothing while it is null.
WebExportMaker webExportMaker = nullptr;
} // namespace

void installWebExport (WebExportMaker maker) noexcept { webExportMaker = maker; }

WebExportMaker installedWebExport() noexcept { return webExportMaker; }

void Console::exportForWeb (const juce::File& folder)
{
    if (webExportMaker == nullptr)
        return;
    webRun = webExportMaker (*this);
    // The run is stored in the member before it starts, so it stays alive after this function
    // returns if its work goes on.
    webRun->exportForWeb (folder);
}
void Console::placeReadouts (const KeyLayout&) {}

void Console::selectChannel (int channel)
{
    // Channel numbers can come from MIDI, so one that does not exist is ignored: with four
    // channels, 0 to 3 are accepted and -1 or 4 changes nothing.
    if (channels == nullptr || channel < 0 || channel >= channels->count())
        return;
    // Tapping ends before the switch, while the old channel is still the active one.
    endTapTempo();
    {
        // The inner braces close the gesture before refreshChannel runs, so only the switch itself
        // falls inside it.
        const ScopedGesture gesture (&processor.workspace());
        engine->switchChannel (channel);
    }
    refreshChannel();
}

void Console::addWindowSections (MenuRecord& menu)
{
    if (! isStandalone())
        return;
    menu.addHeader ("WINDOW");
    // The tick shows the state when the menu was built, but the action reads fullScreen when it is
    // chosen, so it flips the state of that moment.
    addChoice (menu, "Full screen", fullScreen, [] (Console& c) { c.setFullScreen (! c.fullScreen); });
}

//==============================================================================
// Helpers.

bool Console::isStandalone() const
{
    return processor.audioProcessor().wrapperType == juce::AudioProcessor::wrapperType_Standalone;
}

int Console::activeChannel() const
{
    // Without channels the answer is 0, the same as for the first channel.
    return channels != nullptr ? channels::activeChannelIndex (engine->host, channels->lineup) : 0;
}

juce::Point<float> Console::above (const juce::Component& c, float gap) const
{
    // The point is centred over the widget in its parent's coordinates, so the widget should be a
    // direct child of the stage. With x 100, width 50, y 300 and a gap of 22 it is (125, 278).
    return { static_cast<float> (c.getX()) + static_cast<float> (c.getWidth()) * 0.5f, static_cast<float> (c.getY()) - gap };
}
} // namespace zephyramp::face

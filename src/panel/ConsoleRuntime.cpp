// The console at run time: the stage scaled and letterboxed in the window, mouse presses and the
// key map, the 4 Hz readouts, full screen and the window title of the standalone application,
// sheets, and files dragged over it.

#include "panel/Console.h"

#include "appkit/ProductInfo.h"
#include "panel/ConsoleText.h"
#include "panel/Titles.h"
#include "processor/ChannelEngine.h"
#include "processor/Presets.h"

#include <cmath>

namespace zephyramp::face
{
using params::Key;

// Scales by width unless the scaled stage would overrun the height by more than one pixel, and
// only then by height. The tolerance absorbs whole-pixel window sizes: at 960 x 540 the width
// scale needs about 540.3 pixels of height, and 541 is not below that, so the width still decides.
// At 2000 x 941 the width scale would need about 1126, so the scale becomes 1.
float Console::stageScale() const
{
    const float w = static_cast<float> (getWidth()), h = static_cast<float> (getHeight());
    const float s = w / static_cast<float> (stageWidth);
    return h + 1.0f < static_cast<float> (stageHeight) * s ? h / static_cast<float> (stageHeight) : s;
}

juce::Point<int> Console::toStage (juce::Point<int> editorPoint) const
{
    return stage.getLocalPoint (this, editorPoint);
}

// The transform scales first and shifts afterwards, so tx and ty are window pixels, not stage
// units. At 2000 x 941 the scale is 1, dx is 328 and the stage starts at x = 164. A slightly
// negative rest, which stageScale's tolerance allows, gives no shift. The sheet covers the whole
// console, borders included, and is therefore sized outside the stage.
void Console::resized()
{
    const float s = stageScale();
    const float dx = static_cast<float> (getWidth()) - static_cast<float> (stageWidth) * s;
    const float dy = static_cast<float> (getHeight()) - static_cast<float> (stageHeight) * s;
    // Half away from zero, as the face rounds its glass: at a tie (2.5) both land on one pixel.
    const float tx = dx > 0.0f ? std::round (dx / 2.0f) : 0.0f;
    const float ty = dy > 0.0f ? std::round (dy / 2.0f) : 0.0f;
    stage.setTransform (juce::AffineTransform::scale (s).translated (tx, ty));
    layoutFace();
    if (sheet != nullptr)
        sheet->setBounds (getLocalBounds());
}

void Console::paint (juce::Graphics& g)
{
    const float s = stageScale();
    const float w = static_cast<float> (getWidth()), h = static_cast<float> (getHeight());
    if (! (w > static_cast<float> (stageWidth) * s + 1.0f || h > static_cast<float> (stageHeight) * s + 1.0f))
        return;
    // The hole left for the stage is one pixel smaller on each side, so the black runs just under
    // the stage's edge and rounding cannot open a gap. At 2000 x 941 it starts at (165, 1) and
    // measures 1670 x 939.
    g.excludeClipRegion ({ 1 + juce::roundToInt (std::max (0.0f, (w - stageWidth * s) / 2.0f)),
                           1 + juce::roundToInt (std::max (0.0f, (h - stageHeight * s) / 2.0f)),
                           juce::roundToInt (std::max (0.0f, stageWidth * s - 2.0f)),
                           juce::roundToInt (std::max (0.0f, stageHeight * s - 2.0f)) });
    g.fillAll (juce::Colours::black);
}

// Handles presses that land on the stage or on the console around it, and ignores those of other
// components. Widget bounds are compared in stage coordinates, so a press on the console is
// converted first. A popup press in the border still reaches the menus below, while a plain press
// there does nothing.
void Console::mouseDown (const juce::MouseEvent& e)
{
    const bool onStage = e.eventComponent == &stage;
    if (! onStage && e.eventComponent != this)
        return;
    const auto point = onStage ? e.getPosition() : toStage (e.getPosition());
    auto inside = [point] (const juce::Component& c) { return c.isVisible() && c.getBounds().contains (point); };

    if (isPopupPress (e))
    {
        // The face gets the first chance at a popup press; a true result keeps the console's own
        // menus closed.
        if (onStage && facePopup (point))
            return;
        // The first widget hit wins, and a popup press that hits none of them opens the settings
        // menu.
        if (inside (strip.cabCaptionLegend()))
        {
            if (channels != nullptr && channels->lineup.usesCabinetSlots)
                showDrawnCabs();
            else
                showCabs();
        }
        else if (inside (inMeterWidget))
            showInputMenu();
        else if (inside (outMeterWidget))
            showOutputMenu();
        else if (inside (tunerFace))
            showTunerMenu();
        else
            showSettingsMenu();
        return;
    }

    if (! onStage)
        return;
    if (! inside (tunerFace))
    {
        faceClicked (point);
        return;
    }
    endTapTempo();
    if (places.tunerClickMenu)
    {
        showTunerMenu();
        return;
    }
    // The parameter takes a normalised value, so the new real value, 0 or 1, is converted before
    // it is sent; a current value above 0.5 counts as on.
    if (auto* p = parameter (Key::tunerOn))
        p->setValueNotifyingHost (p->convertTo0to1 (realValue (Key::tunerOn) > 0.5f ? 0.0f : 1.0f));
}

// Learning starts from a double click on the third lamp, the gate's. JUCE delivers mouseDown for
// both presses as well, so the single-press handling above has already run by then.
void Console::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (isPopupPress (e) || e.eventComponent != &stage)
        return;
    if (! lampWidgets[2]->getBounds().contains (e.getPosition()))
        return;
    endTapTempo();
    commands.startGateLearning();
}

// Returns true for a key it used; false lets JUCE offer the key to the parent. The order of the
// tests decides between overlapping shortcuts.
bool Console::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    const auto code = juce::CharacterFunctions::toUpperCase (static_cast<juce::juce_wchar> (key.getKeyCode()));
    const bool command = mods.isCommandDown();

    // Must come before the plain command+Z test, which does not look at Shift and would turn this
    // redo into an undo.
    if (command && mods.isShiftDown() && code == 'Z')
    {
        redo();
        return true;
    }
    if (command && code == 'Y')
    {
        redo();
        return true;
    }
    if (command && code == 'Z')
    {
        undo();
        return true;
    }
    // Ctrl+Cmd+F on a Mac; on Linux Cmd is Ctrl.
    if ((command && code == 'F') || key.getKeyCode() == juce::KeyPress::F11Key)
    {
        setFullScreen (! fullScreen);
        return true;
    }
    // Tested before full screen, so with both active Escape goes to the sheet and full screen
    // stays on.
    if (key.getKeyCode() == juce::KeyPress::escapeKey && ! mods.isAnyModifierKeyDown() && sheet != nullptr && sheet->onDismiss)
    {
        // The sheet closes even while the keys sit on the console behind it.
        sheet->onDismiss();
        return true;
    }
    if (fullScreen && key.getKeyCode() == juce::KeyPress::escapeKey)
    {
        setFullScreen (false);
        return true;
    }
    // Modified keys that matched nothing above go back unused, so the face's keys and the letters
    // below react to bare keys only.
    if (mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown() || mods.isCommandDown())
        return false;
    if (faceKeyPressed (key))
        return true;

    // The same letters on a Russian keyboard: Ф И С В for A B C D, П for G.
    const auto letter = juce::CharacterFunctions::toUpperCase (key.getTextCharacter() != 0 ? key.getTextCharacter() : code);
    // Compares the key code as well as the typed character, because a keyboard layout may change
    // one and leave the other: a key with code 'A' that types Ф matches either way.
    auto is = [letter, code] (juce::juce_wchar latin, juce::juce_wchar cyrillic) {
        return code == latin || letter == latin || letter == cyrillic || code == cyrillic;
    };
    const juce::juce_wchar registers[4][2] { { 'A', 0x0424 }, { 'B', 0x0418 }, { 'C', 0x0421 }, { 'D', 0x0412 } };
    for (int i = 0; i < 4; ++i)
        if (is (registers[i][0], registers[i][1]))
        {
            selectRegister (i);
            return true;
        }
    if (is ('G', 0x041f))
    {
        toggleGate();
        return true;
    }
    return false;
}

// The sheet takes ownership of the panel, and a sheet already open is destroyed when the new one
// replaces it.
void Console::showSheet (std::unique_ptr<juce::Component> panel)
{
    if (panel != nullptr)
        panel->setWantsKeyboardFocus (true);
    sheet = std::make_unique<Sheet> (std::move (panel));
    sheet->setWantsKeyboardFocus (true);
    // The sheet is deleted from a later message, because this callback is a member of the sheet
    // and must not be destroyed while it runs. The safe pointer covers a console that is gone
    // before that message arrives.
    sheet->onDismiss = [safe = juce::Component::SafePointer<Console> (this)] {
        juce::MessageManager::callAsync ([safe] {
            if (safe != nullptr)
            {
                safe->sheet.reset();
                safe->strip.takeKeysBack();
            }
        });
    };
    addAndMakeVisible (*sheet);
    sheet->setBounds (getLocalBounds());
    sheet->toFront (true);
    // Comes after the sheet is added and visible, since JUCE gives keyboard focus only to a
    // component that is showing.
    sheet->grabKeyboardFocus();
}

void Console::timerCallback()
{
    refreshReadouts();
}

// Polls the state on every tick. The update mark, the preset's changed mark and the load colour
// are compared with what is shown first, so an unchanged one costs no repaint.
void Console::refreshReadouts()
{
    // The update mark from the stored answer of the last check; no request.
    if (badge != nullptr)
    {
        const bool newer = processor.updateChecker().updateAvailable();
        if (newer != badge->updateMark)
        {
            badge->updateMark = newer;
            badge->repaint();
        }
    }

    if (presets != nullptr)
    {
        const bool changed = presets->isModified();
        if (changed != presetCaption.changedMark)
        {
            presetCaption.changedMark = changed;
            presetCaption.repaint();
        }
        if (places.presetNamed)
            presetCaption.setTexts ("PRESET",
                                    channels::channelNodeProperty (engine->host, channels->lineup.world, channels::ids::preset).toString());
    }

    strip.redrawDrive();

    const float load = processor.dspLoad();
    const auto colour = loadColour (load, ink, places.readingColour);
    if (colour != loadCaption.valuesColour)
    {
        loadCaption.wordsColour = loadCaption.valuesColour = colour;
        loadCaption.repaint();
    }
    loadCaption.setTexts ("CPU", loadText (load));

    const int tick = tickCount++;
    // One tick in four, about once a second at 4 Hz, because the reading opens and parses a file.
    if (tick % 4 == 0)
    {
        // In a plug-in the figure would describe the host's process, so it is left at 0. Zero
        // hides the caption, which also covers a system where residentMegabytes finds nothing.
        const double megabytes = isStandalone() ? residentMegabytes() : 0.0;
        memoryCaption.setVisible (megabytes > 0.0);
        memoryCaption.setTexts ("MEM", memoryText (megabytes));
    }

    const bool hostTempo = ! isStandalone() && processor.hostTempoBpm() > 0.0f;
    // Equality means a mismatch: the commands still own the tempo although the host now supplies
    // one, or do not own it although the host supplies none. Otherwise the delay needs no refresh.
    if (commands.ownsTempo() == hostTempo)
        refreshDelay();
}

// Works only in the standalone application and only on a real change. What entering alters is
// saved first and put back on leaving.
void Console::setFullScreen (bool on)
{
    auto* window = findParentComponentOfClass<juce::DocumentWindow>();
    if (window == nullptr || on == fullScreen || ! isStandalone())
        return;
    fullScreen = on;

    auto optionsButtons = [window] (bool visible) {
        for (auto* child : window->getChildren())
            if (auto* button = dynamic_cast<juce::Button*> (child); button != nullptr && button->getButtonText() == "Options")
                button->setVisible (visible);
    };

    if (on)
    {
        savedWindow.titleBarHeight = window->getTitleBarHeight();
        window->setTitleBarHeight (0);
        optionsButtons (false);
        // The position is read before kiosk mode moves the window.
        savedWindow.x = window->getX();
        savedWindow.y = window->getY();
        // The limits are lifted before the window grows; otherwise the fixed ratio and the 2048 x
        // 1153 maximum would hold on a screen of another shape or a larger size. A ratio of 0
        // means none.
        if (auto* constrainer = getConstrainer())
        {
            constrainer->setFixedAspectRatio (0.0);
            constrainer->setSizeLimits (960, 540, 1073741823, 1073741823);
        }
        juce::Desktop::getInstance().setKioskModeComponent (window, false);
        return;
    }

    if (auto* constrainer = getConstrainer())
    {
        // Restores the windowed limits, whose sizes follow the stage's ratio: 2048 x 941 / 1672 is
        // about 1152.6, hence 1153.
        constrainer->setFixedAspectRatio (static_cast<double> (stageWidth) / stageHeight);
        constrainer->setSizeLimits (960, 540, 2048, 1153);
    }
    juce::Desktop::getInstance().setKioskModeComponent (nullptr, true);
    window->setTitleBarHeight (savedWindow.titleBarHeight);
    optionsButtons (true);
    // Passes the current bounds through the constrainer once more, so that the restored ratio and
    // limits apply to the size the window came back with.
    if (auto* constrainer = getConstrainer())
        constrainer->setBoundsForComponent (this, getBounds(), false, false, false, false);
    // Two checks are needed: the function is empty when no application has set it, and it may
    // return null without a holder. The stored position is the one from before full screen.
    if (auto& settingsOf = standaloneLink().settings)
        if (auto* settings = settingsOf())
        {
            settings->setValue ("windowX", savedWindow.x);
            settings->setValue ("windowY", savedWindow.y);
        }
}

// The window exists only once the console has been placed in it, so the title is set here and not
// at construction.
void Console::parentHierarchyChanged()
{
    if (! isStandalone())
        return;
    const auto* info = findProductInfo (juce::String (processor.product().id));
    if (info == nullptr)
        return;
    if (auto* window = findParentComponentOfClass<juce::DocumentWindow>())
        window->setName (curlApostrophes (*info));
}

// One usable path is enough to accept the whole drag. The absolute-path test comes first because
// juce::File expects a full path.
bool Console::isInterestedInFileDrag (const juce::StringArray& files)
{
    if (channels == nullptr || channels->lineup.usesCabinetSlots)
        return false;
    for (const auto& path : files)
        if (juce::File::isAbsolutePath (path) && isCabinetCandidate (juce::File (path)))
            return true;
    return false;
}

void Console::fileDragEnter (const juce::StringArray&, int, int)
{
    const auto& cabCaption = strip.cabCaptionLegend();
    nameTag.say ("DROP TO ADD A CABINET", { cabCaption.getBounds().toFloat().getCentreX(), static_cast<float> (cabCaption.getY()) - 22.0f });
}

void Console::fileDragExit (const juce::StringArray&)
{
    nameTag.say ({}, {});
}

void Console::filesDropped (const juce::StringArray& files, int, int)
{
    // Clears the hint here too, since a drop need not be preceded by fileDragExit.
    nameTag.say ({}, {});
    addCabinetFiles (files);
}
} // namespace zephyramp::face

#pragma once

// The update check's settings file "update.settings" in the product's user folder, one holder per
// product shared by every processor of that product in the process. Each load and save of the
// file takes a lock shared with other processes that open the same file.

#include <juce_data_structures/juce_data_structures.h>

#include <memory>

namespace zephyramp::prefs
{
/** The product's user folder joined with "update.settings". */
juce::File updateSettingsFile (const juce::String& productId);

/** The name of the inter-process lock of a settings file: "brightloom.update." followed by the
    decimal 64-bit hash code of the file's full path. */
juce::String updateLockName (const juce::File& file);

class UpdateStore
{
public:
    /** The product's holder: the live one when the process has it, else a new one that reads the
        file again. Never fails short of exhausted memory. */
    static std::shared_ptr<UpdateStore> forProduct (const juce::String& productId);

    juce::InterProcessLock lock;
    juce::PropertiesFile file;

    UpdateStore (const UpdateStore&) = delete;
    UpdateStore& operator= (const UpdateStore&) = delete;
    UpdateStore (UpdateStore&&) = delete;
    UpdateStore& operator= (UpdateStore&&) = delete;

private:
    struct Token
    {
    };

public:
    UpdateStore (Token, const juce::File& settingsFile);
};
} // namespace zephyramp::prefs

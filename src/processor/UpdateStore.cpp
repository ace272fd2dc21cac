/*
 * Hands out one shared holder of the update settings file per product id. A call looks the id up
 * under a mutex, reuses the holder while someone still owns it, and otherwise builds one, which
 * names its lock from the file's path, checks the file and only then opens it.
 */
#include "processor/UpdateStore.h"

#include "appkit/ProductFolders.h"
#include "appkit/PropertiesFileCheck.h"

#include <map>
#include <mutex>
#include <string>

namespace zephyramp::prefs
{
namespace
{
juce::PropertiesFile::Options optionsWith (juce::InterProcessLock& lock)
{
    juce::PropertiesFile::Options options;
    options.processLock = &lock;
    return options;
}

/** The file, after one the framework cannot read safely was set aside as "update.settings.bad". */
const juce::File& checked (const juce::File& file)
{
    brightloom::appkit::setAsideUnreadableSettings (file, file.getSiblingFile (file.getFileName() + ".bad"));
    return file;
}
} // namespace

juce::File updateSettingsFile (const juce::String& productId)
{
    return appDataFolder (productId).getChildFile ("update.settings");
}

juce::String updateLockName (const juce::File& file)
{
    return "brightloom.update." + juce::String (file.getFullPathName().hashCode64());
}

// The options keep the address of the lock, so the lock has to be built before the file and
// outlive it; the declaration order in the class gives both.
UpdateStore::UpdateStore (Token, const juce::File& settingsFile)
    : lock (updateLockName (settingsFile)), file (checked (settingsFile), optionsWith (lock))
{
}

std::shared_ptr<UpdateStore> UpdateStore::forProduct (const juce::String& productId)
{
    static std::mutex mutex;
    // Weak pointers leave ownership to the callers: an entry expires with its holder's last owner,
    // and the next call for that id replaces it.
    static std::map<std::string, std::weak_ptr<UpdateStore>> registry;

    const std::lock_guard<std::mutex> guard (mutex);
    auto& entry = registry[productId.toStdString()];
    if (auto live = entry.lock())
        return live;
    auto made = std::make_shared<UpdateStore> (Token {}, updateSettingsFile (productId));
    entry = made;
    return made;
}
} // namespace zephyramp::prefs

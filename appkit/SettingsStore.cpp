#include "appkit/SettingsStore.h"

#include "appkit/FileWrite.h"
#include "appkit/JsonValue.h"
#include "appkit/PlatformFolders.h"
#include "appkit/ProductInfo.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace brightloom::appkit
{
namespace
{
constexpr int lockTimeoutMs = 2000;

/** One recursive lock for every store of the process, so two products in one process also
    serialise their settings operations. */
juce::CriticalSection& processLock()
{
    static juce::CriticalSection lock;
    return lock;
}

/** The user's application data folder: on Linux the XDG configuration folder stands where the
    user's "Application Support" folder stands on macOS. */
juce::File userApplicationFolder()
{
    return userConfigFolder();
}

/** Larger settings files are not read: they are damaged, and kept aside like any other. */
constexpr juce::int64 maximumFileBytes = 4 << 20;
constexpr int maximumDepth = 64;

bool readObject (const juce::File& file, juce::var& result)
{
    if (! file.existsAsFile() || file.getSize() > maximumFileBytes)
        return false;
    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes))
        return false;
    juce::var parsed;
    if (! SettingsStore::parseJsonObjectText (std::string_view (static_cast<const char*> (bytes.getData()), bytes.getSize()), parsed))
        return false;
    result = parsed;
    return true;
}
} // namespace

bool SettingsStore::parseJsonObjectText (std::string_view text, juce::var& result)
{
    juce::var parsed;
    // A JSON array is an "object" to juce::var too; only a real object counts.
    if (! parseJsonValue (text, maximumDepth, parsed) || parsed.getDynamicObject() == nullptr)
        return false;
    result = parsed;
    return true;
}

SettingsStore::SettingsStore (const juce::String& productId, const juce::File& base)
    : makerFolder ("Heron's Wake"),
      productFolder ("Amps/"
                     + [&] {
                           const auto* info = zephyramp::findProductInfo (productId);
                           return info != nullptr ? zephyramp::toString (info->displayName) : productId;
                       }()),
      baseFolder (base == juce::File() ? userApplicationFolder() : base),
      fileLock (lockNameFor (file()))
{
}

SettingsStore& SettingsStore::forProduct (const char* productId)
{
    static std::mutex cacheMutex;
    static std::map<std::string, std::unique_ptr<SettingsStore>> cache;

    const std::string id (productId != nullptr ? productId : "");
    const std::lock_guard<std::mutex> hold (cacheMutex);
    auto& entry = cache[id];
    if (entry == nullptr)
        entry = std::make_unique<SettingsStore> (juce::String::fromUTF8 (id.c_str()), juce::File());
    return *entry;
}

juce::File SettingsStore::file() const
{
    return baseFolder.getChildFile (makerFolder).getChildFile (productFolder).getChildFile ("settings.json");
}

juce::File SettingsStore::backupFile() const
{
    return file().getSiblingFile ("settings.json.bad");
}

juce::String SettingsStore::lockNameFor (const juce::File& settingsFile)
{
    return "brightloom.settings." + juce::String (settingsFile.getFullPathName().hashCode64());
}

juce::var SettingsStore::read() const
{
    juce::var result;
    if (readObject (file(), result))
        return result;
    return juce::var (new juce::DynamicObject());
}

juce::var SettingsStore::get (const juce::Identifier& key, const juce::var& defaultValue)
{
    juce::var object;
    {
        const Lock hold (*this);
        object = read();
    }
    if (auto* members = object.getDynamicObject(); members != nullptr && members->hasProperty (key))
        return members->getProperty (key);
    return defaultValue;
}

bool SettingsStore::set (const juce::Identifier& key, const juce::var& value)
{
    return edit ([&] (juce::var& object) {
        if (auto* members = object.getDynamicObject())
            members->setProperty (key, value);
    });
}

void SettingsStore::keepMalformedFile()
{
    // A damaged file is copied aside before a write replaces it, so whatever the user had is
    // not lost. Once rewritten the file is well-formed, so this copies at most once per damage.
    const auto target = file();
    juce::var unused;
    if (! target.existsAsFile() || target.getSize() == 0 || readObject (target, unused))
        return;
    auto backup = backupFile();
    if (backup.exists())
        backup = backup.getNonexistentSibling (false);
    target.copyFileTo (backup);
}

bool SettingsStore::edit (const std::function<void (juce::var&)>& change)
{
    const Lock hold (*this);
    if (! hold.obtained())
        return false;

    auto object = read();
    if (change)
        change (object);

    const auto target = file();
    if (! target.getParentDirectory().createDirectory())
        return false;
    keepMalformedFile();

    juce::MemoryOutputStream text;
    text.setNewLineString ("\n");
    juce::JSON::writeToStream (text, object, false, 15);
    text << "\n";
    return replaceFileContents (target, text.getData(), text.getDataSize());
}

SettingsStore::Lock::Lock (SettingsStore& s) : store (s)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + lockTimeoutMs;
    for (;;)
    {
        if (processLock().tryEnter())
        {
            processHeld = true;
            break;
        }
        if (juce::Time::getMillisecondCounterHiRes() >= deadline)
            return;
        juce::Thread::sleep (1);
    }

    const auto left = deadline - juce::Time::getMillisecondCounterHiRes();
    const int waitMs = left < 2.0 ? 1 : static_cast<int> (left);
    fileHeld = store.fileLock.enter (waitMs);
    if (! fileHeld)
    {
        processLock().exit();
        processHeld = false;
    }
}

SettingsStore::Lock::~Lock()
{
    if (fileHeld)
        store.fileLock.exit();
    if (processHeld)
        processLock().exit();
}
} // namespace brightloom::appkit

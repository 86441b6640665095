// The active UI driver, the keyboard state and the beep, and the journal of what the user was shown.
#include "HIToolbox/ToolboxInternal.h"

#include <HorlixPlatform/ScriptedDriver.h>

#include <cstring>

namespace hx {

UIDriver::~UIDriver() = default;

void UIDriver::getKeys(UInt8 keys[16])
{
    std::memset(keys, 0, 16);
}

namespace {

UIDriver *activeDriver = nullptr;

// Without a driver set: an empty script answers alerts with their default, holds no keys and
// ends modal loops with an error instead of waiting.
UIDriver &DefaultDriver()
{
    static ScriptedDriver driver;
    return driver;
}

std::vector<JournalEntry> &Entries()
{
    static std::vector<JournalEntry> entries;
    return entries;
}

std::function<void(const JournalEntry &)> &Observer()
{
    static std::function<void(const JournalEntry &)> observer;
    return observer;
}

}  // namespace

UIDriver *CurrentUIDriver()
{
    return activeDriver != nullptr ? activeDriver : &DefaultDriver();
}

void SetUIDriver(UIDriver *driver)
{
    activeDriver = driver;
}

const std::vector<JournalEntry> &Journal()
{
    return Entries();
}

void ClearJournal()
{
    Entries().clear();
}

void SetJournalObserver(std::function<void(const JournalEntry &)> observer)
{
    Observer() = std::move(observer);
}

namespace tb {

// Appends the entry and shows it to the observer.
void Record(const JournalEntry &entry)
{
    Entries().push_back(entry);
    if (Observer())
        Observer()(entry);
}

}  // namespace tb
}  // namespace hx

extern "C" {

HX_EXPORT void GetKeys(KeyMap theKeys)
{
    if (theKeys == nullptr)
        return;
    UInt8 bytes[16] = {};
    try {
        hx::CurrentUIDriver()->getKeys(bytes);
    } catch (...) {
        std::memset(bytes, 0, sizeof bytes);
    }
    std::memcpy(theKeys, bytes, sizeof bytes);
}

HX_EXPORT void SysBeep(short duration)
{
    (void)duration;
    try {
        hx::JournalEntry entry{};
        entry.kind = hx::JournalEntry::Kind::Beep;
        hx::tb::Record(entry);
        hx::CurrentUIDriver()->beep();
    } catch (...) {
    }
}

}  // extern "C"

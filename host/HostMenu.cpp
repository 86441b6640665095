/*
 * Turns a plug-in's list of command records into a tree of MenuItem values, then searches,
 * flattens or reports that tree. DecodeMenu starts decodeList at depth 0; decodeList and
 * decodeRecord call each other for submenus, and DecodeTitle handles the title bytes. A record
 * that fails to decode stays in the tree with its problem text set. FindChoice and FlattenCommands
 * pass over such items, while MenuToJson writes them out with the problem, so the report can show
 * what the choosable menu leaves out.
 */
#include "HostMenu.h"

#include "HostCF.h"
#include "HostSelection.h"

#include <cstring>

namespace hxhost {

// A plug-in's list could nest without end; deeper levels are reported, not followed.
static const int kMaxDepth = 16;

// The last argument of the CF call says that the bytes carry no byte order mark. Callers must test
// ok and not the text, since an empty title is a valid one.
static std::string cfBytesToUtf8(const UInt8 *bytes, size_t size, CFStringEncoding encoding, bool *ok)
{
    CFHolder<CFStringRef> s(CFStringCreateWithBytes(kCFAllocatorDefault, bytes, static_cast<CFIndex>(size),
                                                    encoding, false));
    *ok = static_cast<bool>(s);
    return Utf8(s.get());
}

// Writes script and language for 'itxt' alone, and problem on failure alone, so the caller's
// defaults stand in the other cases.
bool DecodeTitle(DescType type, const UInt8 *data, size_t size, std::string *title, ScriptCode *script,
                 LangCode *language, std::string *problem)
{
    bool ok = false;
    switch (type) {
    case typeUnicodeText: {
        // Five bytes would make two units, four bytes of room, and the copy below would run one
        // byte past them.
        if (size % 2 != 0) {
            *problem = "'utxt' title of odd length " + std::to_string(size);
            return false;
        }
        std::vector<UniChar> units(size / 2);
        // An empty vector's data() may be null, which memcpy must not be given even for zero
        // bytes. The title is then an empty string.
        if (size)
            memcpy(units.data(), data, size);
        CFHolder<CFStringRef> s(CFStringCreateWithCharacters(kCFAllocatorDefault, units.data(),
                                                             static_cast<CFIndex>(units.size())));
        if (!s) {
            *problem = "'utxt' title could not be read";
            return false;
        }
        *title = Utf8(s.get());
        return true;
    }
    case typeIntlText: {
        if (size < 4) {
            *problem = "'itxt' title of " + std::to_string(size) + " bytes, shorter than its header";
            return false;
        }
        // Two 16-bit values, script then language, come before the text. They are copied out
        // because data need not be aligned for SInt16. Exactly 4 bytes is a valid title with empty
        // text.
        SInt16 header[2];
        memcpy(header, data, 4);
        *script = header[0];
        *language = header[1];
        *title = cfBytesToUtf8(data + 4, size - 4, CFStringGetSystemEncoding(), &ok);
        if (!ok)
            *problem = "'itxt' title not in the system encoding";
        return ok;
    }
    case typeUTF8Text:
        *title = cfBytesToUtf8(data, size, kCFStringEncodingUTF8, &ok);
        if (!ok)
            *problem = "'utf8' title not UTF-8";
        return ok;
    case typeChar:
        *title = cfBytesToUtf8(data, size, CFStringGetSystemEncoding(), &ok);
        if (!ok)
            *problem = "'TEXT' title not in the system encoding";
        return ok;
    default:
        *problem = "title of unsupported type '" + FourCCText(type) + "'";
        return false;
    }
}

// Gives an empty vector for a descriptor without data and for a failed read alike, so callers that
// need a certain size must check it.
static std::vector<UInt8> descData(const AEDesc *desc)
{
    Size size = AEGetDescDataSize(desc);
    std::vector<UInt8> data(size > 0 ? static_cast<size_t>(size) : 0);
    if (size > 0 && AEGetDescData(desc, data.data(), size) != noErr)
        data.clear();
    return data;
}

// A missing key gives nullopt and leaves problem alone, since these keys are optional. A value of
// another type or size gives nullopt with a problem. The wild card asks for the value as stored,
// so a 2-byte integer is reported and not widened.
static std::optional<SInt32> keySInt32(const AERecord *record, AEKeyword key, std::string *problem)
{
    OwnedDesc value;
    if (AEGetKeyDesc(record, key, typeWildCard, value.get()) != noErr)
        return std::nullopt;
    std::vector<UInt8> data = descData(value.get());
    if (value.get()->descriptorType != typeSInt32 || data.size() != 4) {
        *problem = "'" + FourCCText(key) + "' of type '" + FourCCText(value.get()->descriptorType) + "' and " +
                   std::to_string(data.size()) + " bytes, not a 4-byte 'long'";
        return std::nullopt;
    }
    SInt32 v;
    memcpy(&v, data.data(), 4);
    return v;
}

static std::vector<MenuItem> decodeList(const AEDescList *list, int depth);

// Keeps decoding after a bad title, so that the report still shows the command ID, attributes and
// submenu of the broken item.
static MenuItem decodeRecord(const AEDesc *record, int depth)
{
    MenuItem item;
    if (record->descriptorType != typeAERecord) {
        item.problem = "menu entry of type '" + FourCCText(record->descriptorType) + "', not a record";
        return item;
    }
    OwnedDesc name;
    if (AEGetKeyDesc(record, keyContextualMenuName, typeWildCard, name.get()) != noErr) {
        item.problem = "menu entry without a title ('pnam')";
    } else {
        item.titleType = name.get()->descriptorType;
        std::vector<UInt8> data = descData(name.get());
        std::string problem;
        if (!DecodeTitle(item.titleType, data.data(), data.size(), &item.title, &item.script, &item.language,
                         &problem))
            item.problem = problem;
    }
    // Collects what is wrong apart from the title. A later finding replaces an earlier one here,
    // and the title's problem takes precedence over them at the end.
    std::string problem;
    item.commandID = keySInt32(record, keyContextualMenuCommandID, &problem);
    item.attributes = keySInt32(record, keyContextualMenuAttributes, &problem);
    OwnedDesc sub;
    if (AEGetKeyDesc(record, keyContextualMenuSubmenu, typeWildCard, sub.get()) == noErr) {
        // Set before the submenu is checked, so that a bad 'cmsb' keeps its own message and is not
        // also taken for a missing one. The top level is depth 0, so levels 0 to 15 are read; a
        // submenu found at depth 15 gives 15 + 1 >= 16 and is reported.
        item.isSubmenu = true;
        if (sub.get()->descriptorType != typeAEList)
            problem = "submenu ('cmsb') of type '" + FourCCText(sub.get()->descriptorType) + "', not a list";
        else if (depth + 1 >= kMaxDepth)
            problem = "submenus nested deeper than " + std::to_string(kMaxDepth) + " levels";
        else
            item.submenu = decodeList(sub.get(), depth + 1);
    }
    if (item.isSubmenu && item.commandID)
        problem = "menu entry with both a command ID ('cmcd') and a submenu ('cmsb')";
    // A 'cmcd' of the wrong type also leaves commandID unset, but has already set problem. The
    // test for an empty problem keeps that more exact message.
    if (!item.isSubmenu && !item.commandID && problem.empty())
        problem = "menu entry with neither a command ID ('cmcd') nor a submenu ('cmsb')";
    if (item.problem.empty())
        item.problem = problem;
    return item;
}

static std::vector<MenuItem> decodeList(const AEDescList *list, int depth)
{
    std::vector<MenuItem> items;
    // A null list, or one that cannot be counted, gives an empty menu without a problem.
    long count = 0;
    if (!list || AECountItems(list, &count) != noErr)
        return items;
    // Apple event lists count from 1. An unreadable entry still gets an item, so the others keep
    // their places.
    for (long i = 1; i <= count; ++i) {
        OwnedDesc record;
        AEKeyword keyword = 0;
        if (AEGetNthDesc(list, i, typeWildCard, &keyword, record.get()) != noErr) {
            MenuItem bad;
            bad.problem = "menu entry " + std::to_string(i) + " could not be read";
            items.push_back(bad);
            continue;
        }
        items.push_back(decodeRecord(record.get(), depth));
    }
    return items;
}

std::vector<MenuItem> DecodeMenu(const AEDescList *commands)
{
    return decodeList(commands, 0);
}

// Optional values that are absent leave their key out instead of writing null. The recursion ends
// because decodeList bounds the depth of the tree.
Json MenuToJson(const std::vector<MenuItem> &menu)
{
    Json items = Json::array();
    for (const MenuItem &item : menu) {
        Json j = Json::object();
        j["title"] = item.title;
        j["titleType"] = item.titleType ? FourCCText(item.titleType) : std::string();
        if (item.titleType == typeIntlText) {
            j["script"] = item.script;
            j["language"] = item.language;
        }
        if (item.commandID)
            j["commandID"] = *item.commandID;
        if (item.attributes)
            j["attributes"] = *item.attributes;
        if (item.isSubmenu)
            j["submenu"] = MenuToJson(item.submenu);
        if (!item.problem.empty())
            j["problem"] = item.problem;
        items.push_back(j);
    }
    return items;
}

// Shows the path as far as the search got: Touch and Now with upTo 2 give "Touch" > "Now", and
// with upTo 1 just "Touch".
static std::string quoted(const std::vector<std::string> &titles, size_t upTo)
{
    std::string s;
    for (size_t i = 0; i < upTo && i < titles.size(); ++i)
        s += (i ? " > \"" : "\"") + titles[i] + "\"";
    return s;
}

MenuChoice FindChoice(const std::vector<MenuItem> &menu, const std::vector<std::string> &titles)
{
    MenuChoice choice;
    if (titles.empty()) {
        choice.problem = HostSays("no title given");
        return choice;
    }
    const std::vector<MenuItem> *level = &menu;
    for (size_t i = 0; i < titles.size(); ++i) {
        const MenuItem *hit = nullptr;
        for (const MenuItem &item : *level) {
            // A broken item does not hide a later good one of the same title. Among good ones the
            // first is final: the search does not go back to try a second.
            if (item.problem.empty() && item.title == titles[i]) {
                hit = &item;
                break;
            }
        }
        if (!hit) {
            choice.problem = HostSays("no menu item %1", {quoted(titles, i + 1)});
            return choice;
        }
        bool last = i + 1 == titles.size();
        // Without a problem, an item has either a command ID or a submenu, as decodeRecord
        // ensures, so a missing ID means a submenu here.
        if (last && !hit->commandID) {
            choice.problem = HostSays("%1 is a submenu, not a command", {quoted(titles, i + 1)});
            return choice;
        }
        if (!last && !hit->isSubmenu) {
            choice.problem = HostSays("%1 is a command, not a submenu", {quoted(titles, i + 1)});
            return choice;
        }
        if (last) {
            choice.found = true;
            choice.commandID = *hit->commandID;
            return choice;
        }
        // Points into the caller's menu without copying, so menu must stay unchanged during the
        // search.
        level = &hit->submenu;
    }
    return choice;
}

static void flatten(const std::vector<MenuItem> &menu, std::vector<std::string> &prefix,
                    std::vector<MenuEntry> &out)
{
    // prefix is one stack shared by the whole recursion: each title pushed is popped after its
    // item, so siblings start from the same path. A broken item is skipped before the push, along
    // with everything in its submenu.
    for (const MenuItem &item : menu) {
        if (!item.problem.empty())
            continue;
        prefix.push_back(item.title);
        if (item.commandID)
            out.push_back({prefix, *item.commandID});
        else if (item.isSubmenu)
            flatten(item.submenu, prefix, out);
        prefix.pop_back();
    }
}

std::vector<MenuEntry> FlattenCommands(const std::vector<MenuItem> &menu)
{
    std::vector<MenuEntry> out;
    std::vector<std::string> prefix;
    flatten(menu, prefix, out);
    return out;
}

}  // namespace hxhost

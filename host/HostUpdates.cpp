#include "HostUpdates.h"

#include "HostProgress.h"
#include "HostReport.h"
#include "HostSelection.h"
#include "HostWatch.h"

#include <HorlixPlatform/Platform.h>

#include <cstdio>
#include <cstring>

namespace hxhost {

namespace {

// The path of the object the list's alias at index names, found again by the File Manager and
// checked once to be that object; paths of any length (a deep tree outgrows PATH_MAX).
OSStatus resolveAlias(const AEDescList &list, long index, std::string &path)
{
    // One buffer for every event (one comes per touched item): the record is copied straight out
    // of the list and read where it is.
    static std::vector<UInt8> record(4096);
    AEKeyword keyword = 0;
    DescType type = 0;
    Size size = 0;
    OSStatus status = AEGetNthPtr(&list, index, typeAlias, &keyword, &type, record.data(),
                                  static_cast<Size>(record.size()), &size);
    if (status == noErr && size > static_cast<Size>(record.size())) {
        record.resize(static_cast<size_t>(size));
        status = AEGetNthPtr(&list, index, typeAlias, &keyword, &type, record.data(), size, &size);
    }
    if (status != noErr)
        return status;
    if (size <= 0)
        return paramErr;
    return hx::ResolveAliasRecordToPath(record.data(), static_cast<size_t>(size), path);
}

// A string as JSON text, when it is plain printable ASCII (the common case); false otherwise.
bool appendPlainJsonString(std::string &out, const std::string &s)
{
    // Looked at whole, with no early exit, so that the compiler checks many bytes at a time.
    unsigned char escaped = 0;
    const auto *bytes = reinterpret_cast<const unsigned char *>(s.data());
    for (size_t i = 0, n = s.size(); i < n; ++i) {
        unsigned char c = bytes[i];
        escaped |= static_cast<unsigned char>(static_cast<unsigned char>(c - 0x20) >= 0x5F) | (c == '"') | (c == '\\');
    }
    if (escaped)
        return false;
    out += '"';
    out += s;
    out += '"';
    return true;
}

}  // namespace

// The text's bytes as text that names them exactly: bytes that are not UTF-8 as \xNN, a backslash
// as \\; empty when the text is UTF-8 already (then it says itself exactly).
std::string ExactBytesText(const std::string &path)
{
    std::string out;
    bool changed = false;
    const auto *b = reinterpret_cast<const unsigned char *>(path.data());
    size_t n = path.size();
    for (size_t i = 0; i < n;) {
        unsigned char c = b[i];
        size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        bool valid = len > 0 && i + len <= n;
        for (size_t k = 1; valid && k < len; ++k)
            valid = (b[i + k] & 0xC0) == 0x80;
        if (valid && len > 1) {
            unsigned cp = c & (0x7F >> len);
            for (size_t k = 1; k < len; ++k)
                cp = cp << 6 | (b[i + k] & 0x3F);
            static const unsigned least[] = {0, 0, 0x80, 0x800, 0x10000};
            valid = cp >= least[len] && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
        }
        if (!valid) {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
            changed = true;
            ++i;
            continue;
        }
        if (c == '\\')
            out += '\\';
        out.append(path, i, len);
        i += len;
    }
    return changed ? out : std::string();
}

void ReadUpdateItems(const AppleEvent &event, UpdateItems &items)
{
    size_t resolved = 0;  // paths of items.paths in use; the others keep their room
    items.unresolved.clear();
    OwnedDesc list;
    items.status = AEGetParamDesc(&event, keyDirectObject, typeAEList, list.get());
    long count = 0;
    if (items.status == noErr)
        items.status = AECountItems(list.get(), &count);
    for (long i = 1; items.status == noErr && i <= count; ++i) {
        if (resolved == items.paths.size())
            items.paths.emplace_back();
        OSStatus status = resolveAlias(*list.get(), i, items.paths[resolved]);
        if (status == noErr)
            ++resolved;
        else
            items.unresolved.push_back(status);
    }
    items.paths.resize(resolved);
}

UpdateItems ReadUpdateItems(const AppleEvent &event)
{
    UpdateItems items;
    ReadUpdateItems(event, items);
    return items;
}

static UInt32 attribute(const AppleEvent &event, AEKeyword key)
{
    UInt32 value = 0;
    DescType type = 0;
    Size size = 0;
    if (AEGetAttributePtr(&event, key, typeType, &type, &value, sizeof value, &size) != noErr)
        return 0;
    return value;
}

static OSErr handleEvent(const AppleEvent &event)
{
    SignOfLife();
    UInt32 eventClass = attribute(event, keyEventClassAttr);
    UInt32 eventID = attribute(event, keyEventIDAttr);
    // Built only off the usual path: one event comes per touched item.
    auto classFields = [&] {
        Json fields = Json::object();
        fields["class"] = FourCCText(eventClass);
        fields["id"] = FourCCText(eventID);
        return fields;
    };
    if (eventClass != kAEFinderSuite || eventID != kAESync) {
        Json fields = classFields();
        fields["handled"] = false;
        TheReport().emit("apple-event", fields);
        return errAEEventNotHandled;
    }
    static UpdateItems items;
    ReadUpdateItems(event, items);
    if (!items.paths.empty())
        TheProgress().itemsChanged(static_cast<long>(items.paths.size() + items.unresolved.size()), items.paths.back());
    if (items.status == noErr && items.unresolved.empty()) {
        // The usual event, written without building a JSON object: the same line ReportLine makes.
        static std::string line;  // its room kept from event to event
        line.assign("{\"event\":\"update\",\"class\":\"fndr\",\"id\":\"fupd\",\"paths\":[");
        bool plain = true;
        for (size_t i = 0; plain && i < items.paths.size(); ++i) {
            if (i > 0)
                line += ',';
            plain = appendPlainJsonString(line, items.paths[i]);
        }
        if (plain) {
            line += "]}\n";
            TheReport().emitFrequent(line);
            return noErr;
        }
    }
    Json fields = classFields();
    fields["paths"] = items.paths;
    // A name that is not UTF-8 reads with U+FFFD in "paths"; "pathBytes" keeps what it is.
    Json exact = Json::array();
    bool anyExact = false;
    for (const std::string &p : items.paths) {
        std::string text = ExactBytesText(p);
        anyExact = anyExact || !text.empty();
        exact.push_back(text.empty() ? p : text);
    }
    if (anyExact)
        fields["pathBytes"] = exact;
    if (items.status != noErr)
        fields["directObjectStatus"] = items.status;
    if (!items.unresolved.empty())
        fields["unresolved"] = items.unresolved;
    TheReport().emitFrequent(ReportLine("update", fields));
    return static_cast<OSErr>(items.status);
}

ProcessSerialNumber RegisterAsFileManager()
{
    return hx::RegisterProcess(HX_FOURCC('F', 'N', 'D', 'R'), HX_FOURCC('M', 'A', 'C', 'S'), "horlix-host", handleEvent);
}

}  // namespace hxhost

// Clock fields: a date field edits year, month and day of its LongDateRec, a time field hour,
// minute and second. Digits go into the focused part, arrows step it, tab, left/right and typed
// separators move between parts in the order the person sees them, and the date stays valid
// (the day is clamped to the month's length).
#include "HIToolbox/ToolboxInternal.h"

#include "CoreFoundation/CFRuntime.h"

#include <CoreFoundation/CFLocale.h>
#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

namespace hx::tb {

namespace {

// The current locale's identifier: the one every other date shown comes from (CFLocaleCopyCurrent,
// ICU's data), so that the fields agree with the menu whether or not the C library has the locale.
std::string CurrentLocaleIdentifier()
{
    std::string id;
    if (CFLocaleRef locale = CFLocaleCopyCurrent()) {
        id = hx::cf::toUTF8(CFLocaleGetIdentifier(locale));
        CFRelease(locale);
    }
    return id;
}

// The order of the pattern's fields among the letters given (first letter = part 1), and the
// literal text between the first two of them; false when the pattern lacks one of them.
bool ReadPattern(const icu::UnicodeString &pattern, const char *letters, ClockLayout *out)
{
    std::vector<int> seen;
    std::string between;
    bool quoted = false;
    for (int32_t i = 0; i < pattern.length(); ++i) {
        UChar c = pattern.charAt(i);
        if (c == '\'') {
            quoted = !quoted;
            continue;
        }
        const char *at = !quoted && c < 0x80 ? std::strchr(letters, static_cast<char>(c)) : nullptr;
        if (at != nullptr && *at != '\0') {
            int part = static_cast<int>(at - letters) % 3 + 1;  // letters come in groups of three
            if (seen.empty() || seen.back() != part)
                seen.push_back(part);
            continue;
        }
        bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (seen.size() == 1 && c != ',' && !letter) {
            std::string utf8;
            icu::UnicodeString(c).toUTF8String(utf8);
            between += utf8;
        }
    }
    if (seen.size() < 3 || seen[0] == seen[1] || seen[1] == seen[2] || seen[0] == seen[2])
        return false;
    out->order = {seen[0], seen[1], seen[2]};
    // "d. M. y" keeps its blank; a blank alone (no separator) would read as nothing typed.
    if (between.find_first_not_of(' ') != std::string::npos)
        out->separator = between;
    return true;
}

ClockLayout MakeLayout(const std::string &id, bool date)
{
    ClockLayout layout;
    layout.separator = date ? "-" : ":";
    icu::Locale locale(id.c_str());
    std::unique_ptr<icu::DateFormat> format(date ? icu::DateFormat::createDateInstance(icu::DateFormat::kShort, locale)
                                                 : icu::DateFormat::createTimeInstance(icu::DateFormat::kMedium, locale));
    auto *simple = dynamic_cast<icu::SimpleDateFormat *>(format.get());
    if (simple == nullptr)
        return layout;
    icu::UnicodeString pattern;
    simple->toPattern(pattern);
    ClockLayout read = layout;
    // Year, month, day; hour (any of its letters), minute, second. Time stays hours first.
    if (ReadPattern(pattern, date ? "yMdyLdyMd" : "Hmshmskms", &read)) {
        if (!date)
            read.order = {1, 2, 3};
        layout = read;
    }
    return layout;
}

}  // namespace

ClockLayout LayoutOf(const Control *field)
{
    static std::map<std::pair<std::string, bool>, ClockLayout> cache;
    bool date = field->kind == ControlKind::DateField;
    auto key = std::make_pair(CurrentLocaleIdentifier(), date);
    auto found = cache.find(key);
    if (found == cache.end())
        found = cache.emplace(key, MakeLayout(key.first, date)).first;
    return found->second;
}

namespace {

int PlaceOf(const ClockLayout &layout, int part)
{
    for (int place = 0; place < 3; ++place)
        if (layout.order[static_cast<size_t>(place)] == part)
            return place;
    return 0;
}

// The part beside the focused one on screen, step places away (clamped to the ends, or wrapping).
int PartBeside(const Control *field, int step, bool wrap)
{
    ClockLayout layout = LayoutOf(field);
    int place = PlaceOf(layout, field->focusedPart) + step;
    place = wrap ? (place % 3 + 3) % 3 : std::clamp(place, 0, 2);
    return layout.order[static_cast<size_t>(place)];
}

enum : UniChar { kTabChar = 0x09, kLeftChar = 0x1C, kRightChar = 0x1D, kUpChar = 0x1E, kDownChar = 0x1F };

struct PartRange {
    SInt16 LongDateRec::*field;
    int minimum;
    int maximum;
    size_t width;  // digits that complete an entry
    bool wraps;    // stepping past an end comes round to the other
};

bool IsLeap(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12)
        return 31;
    return month == 2 && IsLeap(year) ? 29 : days[month - 1];
}

PartRange Range(const Control *field, int part)
{
    const LongDateRec &d = field->clock;
    if (field->kind == ControlKind::DateField) {
        switch (part) {
        case 1:
            return {&LongDateRec::year, 1, 9999, 4, false};
        case 2:
            return {&LongDateRec::month, 1, 12, 2, true};
        default:
            return {&LongDateRec::day, 1, DaysInMonth(d.year, d.month), 2, true};
        }
    }
    switch (part) {
    case 1:
        return {&LongDateRec::hour, 0, 23, 2, true};
    case 2:
        return {&LongDateRec::minute, 0, 59, 2, true};
    default:
        return {&LongDateRec::second, 0, 59, 2, true};
    }
}

// Every part of the field inside its range; the day last, as it depends on year and month. The
// day chosen last comes back when a longer month does, so that typing a year digit by digit
// through short Februaries does not lose the 29th.
void Normalize(Control *field)
{
    if (field->kind == ControlKind::DateField && field->wantedDay > 0)
        field->clock.day = static_cast<SInt16>(field->wantedDay);
    for (int part = 1; part <= 3; ++part) {
        PartRange r = Range(field, part);
        SInt16 &value = field->clock.*r.field;
        value = static_cast<SInt16>(std::clamp<int>(value, r.minimum, r.maximum));
    }
}

void Step(Control *field, int delta)
{
    PartRange r = Range(field, field->focusedPart);
    SInt16 &value = field->clock.*r.field;
    int next = value + delta;
    if (next > r.maximum)
        next = r.wraps ? r.minimum : r.maximum;
    else if (next < r.minimum)
        next = r.wraps ? r.maximum : r.minimum;
    value = static_cast<SInt16>(next);
    if (field->kind == ControlKind::DateField && r.field == &LongDateRec::day)
        field->wantedDay = next;
    Normalize(field);
}

void Digit(Control *field, int digit)
{
    field->entry.push_back(static_cast<char>('0' + digit));
    PartRange r = Range(field, field->focusedPart);
    int typed = std::stoi(field->entry);
    field->clock.*r.field = static_cast<SInt16>(std::clamp(typed, r.minimum, r.maximum));
    if (field->kind == ControlKind::DateField && r.field == &LongDateRec::day)
        field->wantedDay = field->clock.day;
    Normalize(field);
    // The part is complete when it is full or no further digit could keep it in range; the
    // focus moves to the next part on screen, and stays on the last.
    if (field->entry.size() >= r.width || typed * 10 > r.maximum) {
        field->entry.clear();
        int next = PartBeside(field, 1, false);
        field->filled = next == field->focusedPart;
        field->advanced = !field->filled;
        field->focusedPart = next;
    }
}

bool IsSeparator(UniChar c)
{
    return c == '/' || c == '.' || c == '-' || c == ':';
}

}  // namespace

void ClockFocus(Control *field, int part)
{
    field->focusedPart = std::clamp(part, 1, 3);
    field->entry.clear();
}

OSStatus ClockHandleKey(Control *field, UniChar character, UInt32 keyCode, bool hasKeyCode)
{
    if (field->focusedPart == 0)
        ClockFocus(field, LayoutOf(field).order[0]);
    if (hasKeyCode) {
        switch (keyCode) {
        case kVirtualKeyTab:
            character = kTabChar;
            break;
        case kVirtualKeyLeftArrow:
            character = kLeftChar;
            break;
        case kVirtualKeyRightArrow:
            character = kRightChar;
            break;
        case kVirtualKeyUpArrow:
            character = kUpChar;
            break;
        case kVirtualKeyDownArrow:
            character = kDownChar;
            break;
        default:
            break;
        }
    }
    // A separator right after a part completed itself is the person's own way of saying so:
    // it moves nowhere further ("5/1/2018": the 5 already moved on).
    bool advanced = field->advanced;
    field->advanced = false;
    field->filled = false;
    switch (character) {
    case kTabChar:
        ClockFocus(field, PartBeside(field, 1, true));
        break;
    case kLeftChar:
        ClockFocus(field, PartBeside(field, -1, false));
        break;
    case kRightChar:
        ClockFocus(field, PartBeside(field, 1, false));
        break;
    case kUpChar:
    case kDownChar:
        field->entry.clear();
        if (field->wantedDay == 0)
            field->wantedDay = field->clock.day;
        Normalize(field);
        Step(field, character == kUpChar ? 1 : -1);
        break;
    default:
        if (IsSeparator(character)) {
            if (!advanced)
                ClockFocus(field, PartBeside(field, 1, false));
            break;
        }
        if (character < '0' || character > '9')
            return eventNotHandledErr;  // not a key a clock field takes
        if (field->wantedDay == 0)
            field->wantedDay = field->clock.day;
        Normalize(field);
        Digit(field, character - '0');
        break;
    }
    NotifyChanged(field->window);
    return noErr;
}

std::string ClockText(const Control *field)
{
    char text[32];
    const LongDateRec &d = field->clock;
    if (field->kind == ControlKind::DateField)
        std::snprintf(text, sizeof text, "%04d-%02d-%02d", d.year, d.month, d.day);
    else
        std::snprintf(text, sizeof text, "%02d:%02d:%02d", d.hour, d.minute, d.second);
    return text;
}

ClockShown ClockShownText(const Control *field)
{
    ClockLayout layout = LayoutOf(field);
    const LongDateRec &d = field->clock;
    bool date = field->kind == ControlKind::DateField;
    int values[3] = {date ? d.year : d.hour, date ? d.month : d.minute, date ? d.day : d.second};
    ClockShown shown;
    shown.order = layout.order;
    shown.parts.resize(3);
    for (size_t place = 0; place < 3; ++place) {
        int part = layout.order[place];
        if (place > 0)
            shown.text += layout.separator;
        char digits[16];
        std::snprintf(digits, sizeof digits, date && part == 1 ? "%04d" : "%02d", values[part - 1]);
        shown.parts[static_cast<size_t>(part - 1)] = {shown.text.size(), std::strlen(digits)};
        shown.text += digits;
    }
    return shown;
}

std::vector<ClockPartSpan> ClockParts(const Control *field)
{
    // Parts are separated by one character; their widths follow from the text.
    std::string text = ClockText(field);
    std::vector<ClockPartSpan> parts;
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || ((text[i] == '-' || text[i] == ':') && i > start)) {
            parts.push_back({start, i - start});
            start = i + 1;
        }
    }
    return parts;
}

}  // namespace hx::tb

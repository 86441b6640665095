// Clock fields: a date field edits year, month and day of its LongDateRec, a time field hour,
// minute and second. Digits go into the focused part, arrows step it, tab and left/right move
// between parts, and the date stays valid (the day is clamped to the month's length).
#include "HIToolbox/ToolboxInternal.h"

#include <algorithm>
#include <cstdio>

namespace hx::tb {
namespace {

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
    // The part is complete when it is full or no further digit could keep it in range.
    if (field->entry.size() >= r.width || typed * 10 > r.maximum) {
        field->entry.clear();
        if (field->focusedPart < 3)
            ++field->focusedPart;
    }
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
        ClockFocus(field, 1);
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
    switch (character) {
    case kTabChar:
        ClockFocus(field, field->focusedPart % 3 + 1);
        break;
    case kLeftChar:
        ClockFocus(field, field->focusedPart - 1);
        break;
    case kRightChar:
        ClockFocus(field, field->focusedPart + 1);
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

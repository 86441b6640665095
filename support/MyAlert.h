// Stop alerts for failures, with localized texts.
#pragma once

#include "support/MyCommon.h"

// Supplies a message format and an explanation (new references) and answers 0, or answers
// non-zero having stored nothing.
typedef int (*MyAlertFormatterProc)(OSStatus status, const FSRef *item, CFStringRef *outFormat,
                                    CFStringRef *outExplanation);

OSStatus MyStandardAlert(AlertType type, CFStringRef message, CFStringRef explanation, CFStringRef defaultText,
                         CFStringRef cancelText, CFStringRef otherText, DialogItemIndex *outItemHit);
// 0 when there was nothing to show, kMyNoBeepErr once shown, kMyNilErr when the texts cannot be built.
OSStatus MyAlertError(OSStatus status, const FSRef *item, MyAlertFormatterProc formatter);

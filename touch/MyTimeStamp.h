// One item's creation and modification dates.
#pragma once

#include "support/MyCommon.h"

OSStatus GetTimeStampForRef(const FSRef *ref, CFAbsoluteTime *outCreation, CFAbsoluteTime *outModification);
// NULL leaves that date alone; creation never ends up after modification.
OSStatus SetTimeStampForRef(const FSRef *ref, const CFAbsoluteTime *creation, const CFAbsoluteTime *modification);

// Applies dates to every item of an iterator, and through folders when recursive.
#pragma once

#include "fs/MyFSDirIter.h"

OSStatus SetTimeStampForIter(MyFSDirIter *iter, const CFAbsoluteTime *creation, const CFAbsoluteTime *modification,
                             Boolean recursive, SInt32 *inaccessibleCount);

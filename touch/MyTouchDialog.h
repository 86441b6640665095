// The touch dialog: edits the parameters in place; ok is true when the user answered OK.
#pragma once

#include "touch/MyTouchParam.h"

OSStatus AskTouchParam(MyTouchParam *param, Boolean *ok);

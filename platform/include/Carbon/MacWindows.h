/* The Window Manager and the app-modal loop. */
#ifndef HORLIX_MACWINDOWS_H
#define HORLIX_MACWINDOWS_H

#include <Carbon/CarbonEvents.h>

HX_EXTERN_C_BEGIN

typedef UInt32 WindowPositionMethod;
enum {
    kWindowCenterOnMainScreen = 1,
    kWindowCenterOnParentWindow = 2,
    kWindowCenterOnParentWindowScreen = 3,
    kWindowCascadeOnMainScreen = 4,
    kWindowCascadeOnParentWindow = 5,
    kWindowCascadeOnParentWindowScreen = 6,
    kWindowAlertPositionOnMainScreen = 7,
    kWindowAlertPositionOnParentWindow = 8,
    kWindowAlertPositionOnParentWindowScreen = 9
};

HX_EXPORT OSStatus RepositionWindow(WindowRef window, WindowRef parentWindow, WindowPositionMethod method);
HX_EXPORT void ShowWindow(WindowRef window);
HX_EXPORT void HideWindow(WindowRef window);
HX_EXPORT Boolean IsWindowVisible(WindowRef window);
/* Also removes every handler installed on the window and its controls. */
HX_EXPORT void DisposeWindow(WindowRef window);
/* Runs the active UI driver's loop until QuitAppModalLoopForWindow; a scripted driver whose
   script runs dry ends it with eventLoopTimedOutErr. */
HX_EXPORT OSStatus RunAppModalLoopForWindow(WindowRef inWindow);
HX_EXPORT OSStatus QuitAppModalLoopForWindow(WindowRef inWindow);

HX_EXTERN_C_END

#endif

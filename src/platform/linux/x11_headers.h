// Every X11 header the Linux backend and its tests use, in one place.
//
// Xlib defines Status as a macro, which would rewrite the program's own
// Status in any file that includes Xlib first (as sorted includes do). Here
// it becomes an ordinary type of the global namespace instead, which the
// program's mivra::Status hides inside its namespaces.
#pragma once

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#undef Status
typedef int Status;

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/shape.h>
#include <X11/keysym.h>

// Starting the program when the user logs on.
#pragma once

#include "core/result.h"

namespace mivra::platform {

class Autostart {
public:
    virtual ~Autostart() = default;

    // On: the system starts the current executable at logon (an earlier entry
    // is replaced, so a moved executable is picked up). Off: the entry is
    // removed; one that does not exist counts as removed.
    virtual Status SetAutostart(bool enabled) = 0;

    // Whether an entry exists; any problem reads as off. The entry's program
    // is not compared with the current executable.
    virtual bool IsAutostartEnabled() = 0;
};

}  // namespace mivra::platform

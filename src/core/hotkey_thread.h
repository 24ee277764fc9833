// What both backends' hotkey managers share: the bindings and callbacks, the
// thread of their own that is started once and stopped once, and changes
// that Update and SetEnabled store for that thread to register. A backend
// supplies the thread's body and the two ways to reach it while it runs.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <thread>

#include "core/hotkey_bindings.h"
#include "platform/hotkeys.h"

namespace mivra {

class HotkeyThread : public platform::HotkeyManager {
public:
    // The backend's destructor has called stop() by then.
    ~HotkeyThread() override = default;

    void Start() override;
    void Update(const HotkeyKeys& keys) final;
    void SetEnabled(bool enabled) final;

protected:
    HotkeyThread(const HotkeyKeys& keys, platform::HotkeyCallbacks callbacks);

    // Ends the thread; the backend's destructor calls it first, since the
    // thread runs the backend's code.
    void stop();

    // The thread's body: sets up, attempts the first registration, calls
    // `ready` (on every path, once), then serves until asked to stop.
    virtual void run(const std::function<void()>& ready) = 0;
    // Any thread, after a change of the bindings: asks the running thread
    // to register them again.
    virtual void wakeForChange() = 0;
    // Any thread: asks run to return.
    virtual void requestStop() = 0;

    HotkeyBindings& bindings() { return bindings_; }
    const HotkeyBindings& bindings() const { return bindings_; }
    const platform::HotkeyCallbacks& callbacks() const { return callbacks_; }
    // Runs the callback of the hotkey at `index` in the order of HotkeyKeys.
    void fire(size_t index) const;

private:
    HotkeyBindings bindings_;
    const platform::HotkeyCallbacks callbacks_;
    std::thread thread_;
};

}  // namespace mivra

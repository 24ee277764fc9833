#include "platform/win32/win32_backend.h"

namespace mivra::platform::win32 {

namespace {

// Not wired to Core Audio yet: no endpoints are listed.
class WasapiAudioSystem : public AudioSystem {
public:
    std::vector<AudioDevice> AudioOutputDevices() override { return {}; }
    std::vector<AudioDevice> AudioInputDevices() override { return {}; }
    Result<std::unique_ptr<AudioCapture>> StartAudioCapture(const std::string&, bool, const std::string&) override {
        return Error{"no audio endpoint"};
    }
};

}  // namespace

std::unique_ptr<AudioSystem> newWasapiAudioSystem() { return std::make_unique<WasapiAudioSystem>(); }

}  // namespace mivra::platform::win32

// Sound through Windows Core Audio (WASAPI): system sound is a render
// endpoint in loopback mode, a microphone a capture endpoint. Each capture
// and each device listing runs on a thread of its own with its own COM
// apartment, so the caller's COM state is never touched.
#include <windows.h>
// clang-format off
#include <audioclient.h>
#include <mmdeviceapi.h>
#include <propidl.h>
// clang-format on

#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "core/pcm_writer.h"
#include "core/sample_format.h"
#include "platform/win32/win32_backend.h"

namespace mivra::platform::win32 {

namespace {

// The published identifiers, spelled out so no import library is needed.
constexpr GUID kClsidMMDeviceEnumerator = {
    0xBCDE0395, 0xE52F, 0x467C, {0x8E, 0x3D, 0xC4, 0x57, 0x92, 0x91, 0x69, 0x2E}};
constexpr GUID kIidIMMDeviceEnumerator = {0xA95664D2, 0x9614, 0x4F35, {0xA7, 0x46, 0xDE, 0x8D, 0xB6, 0x36, 0x17, 0xE6}};
constexpr GUID kIidIAudioClient = {0x1CB9AD4C, 0xDBFA, 0x4C32, {0xB1, 0x78, 0xC2, 0xF5, 0x68, 0xA7, 0x03, 0xB2}};
constexpr GUID kIidIAudioCaptureClient = {0xC8ADBD64, 0xE71E, 0x48A0, {0xA4, 0xDE, 0x18, 0x5C, 0x39, 0x5C, 0xD3, 0x17}};
constexpr PROPERTYKEY kPkeyDeviceFriendlyName = {
    {0xA45C254E, 0xDF1C, 0x4EFD, {0x80, 0x20, 0x67, 0xD1, 0x46, 0xA8, 0x50, 0xE0}}, 14};

constexpr DWORD kLoopbackFlag = 0x00020000;  // AUDCLNT_STREAMFLAGS_LOOPBACK
constexpr DWORD kSilentFlag = 0x2;           // AUDCLNT_BUFFERFLAGS_SILENT
constexpr DWORD kTimestampErrorFlag = 0x4;   // AUDCLNT_BUFFERFLAGS_TIMESTAMP_ERROR
// AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM | AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY:
// a stream reopened on another endpoint keeps the format the file has.
constexpr DWORD kConvertFlags = 0x80000000 | 0x08000000;
constexpr auto kReopenPause = std::chrono::milliseconds(500);
constexpr REFERENCE_TIME kBufferDuration = 10'000'000;  // one second
constexpr auto kIdleStep = std::chrono::milliseconds(5);

std::string hresult(const char* what, HRESULT hr) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%s: 0x%08x", what, static_cast<unsigned>(hr));
    return buf;
}

bool comFailed(HRESULT hr) { return static_cast<int32_t>(hr) < 0; }

// Owns one reference to a COM interface.
template <class T>
class comPtr {
public:
    comPtr() = default;
    ~comPtr() { reset(); }
    comPtr(const comPtr&) = delete;
    comPtr& operator=(const comPtr&) = delete;
    T* operator->() const { return p_; }
    T* get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    T** out() {
        reset();
        return &p_;
    }
    void** outVoid() { return reinterpret_cast<void**>(out()); }
    void reset() {
        if (p_) p_->Release();
        p_ = nullptr;
    }

private:
    T* p_ = nullptr;
};

// COM for this thread; uninitialised on the way out when it was ours to.
class comApartment {
public:
    Status init() {
        const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        if (hr == static_cast<HRESULT>(0x80010106)) return {};  // RPC_E_CHANGED_MODE: usable as it is
        if (comFailed(hr)) return Error{hresult("CoInitializeEx", hr)};
        owned_ = true;
        return {};
    }
    ~comApartment() {
        if (owned_) CoUninitialize();
    }

private:
    bool owned_ = false;
};

// The performance counter's frequency is fixed at boot: read once per process.
std::once_flag qpcOnce;
int64_t qpcFreq = 0;

int64_t qpc100ns() {
    std::call_once(qpcOnce, [] {
        LARGE_INTEGER f;
        qpcFreq = QueryPerformanceFrequency(&f) && f.QuadPart > 0 ? f.QuadPart : 10'000'000;
    });
    LARGE_INTEGER c;
    if (!QueryPerformanceCounter(&c)) {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
                   .count() /
               100;
    }
    const int64_t f = qpcFreq;
    return (c.QuadPart / f) * 10'000'000 + (c.QuadPart % f) * 10'000'000 / f;
}

mixFormat describe(const WAVEFORMATEX& w) {
    mixFormat f;
    f.formatTag = w.wFormatTag;
    f.bitsPerSample = w.wBitsPerSample;
    f.extraBytes = w.cbSize;
    if (w.wFormatTag == WAVE_FORMAT_EXTENSIBLE && w.cbSize >= 22) {
        const auto& ext = reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(w);
        std::memcpy(f.subFormat.data(), &ext.SubFormat, 16);
    }
    return f;
}

struct mixFormatBlock {
    WAVEFORMATEX* p = nullptr;
    ~mixFormatBlock() { CoTaskMemFree(p); }
};

// The endpoint with this identifier while it is there and active; a
// headset that was unplugged is still listed, in another state.
bool activeDevice(IMMDeviceEnumerator* enumerator, const std::wstring& id, comPtr<IMMDevice>& device) {
    if (id.empty() || comFailed(enumerator->GetDevice(id.c_str(), device.out())) || !device) return false;
    DWORD state = 0;
    if (comFailed(device->GetState(&state)) || state != DEVICE_STATE_ACTIVE) {
        device.reset();
        return false;
    }
    return true;
}

// One open stream of an endpoint.
struct endpointStream {
    comPtr<IMMDevice> device;
    comPtr<IAudioClient> client;
    comPtr<IAudioCaptureClient> capture;
};

enum class reopened { yes, deviceGone, failed };

// Opens the stream again after its endpoint went away or changed: the
// default endpoint of the direction when the capture follows the default,
// else the chosen one should it be back; in the format the file already
// has, which Windows converts to.
reopened reopenStream(IMMDeviceEnumerator* enumerator, const std::wstring& id, bool followsDefault, bool loopback,
                      const WAVEFORMATEX* format, endpointStream& s) {
    s.capture.reset();
    s.client.reset();
    s.device.reset();
    if (followsDefault) {
        if (comFailed(enumerator->GetDefaultAudioEndpoint(loopback ? eRender : eCapture, eConsole, s.device.out())) ||
            !s.device) {
            return reopened::failed;
        }
    } else if (!activeDevice(enumerator, id, s.device)) {
        return reopened::deviceGone;
    }
    const DWORD flags = (loopback ? kLoopbackFlag : 0) | kConvertFlags;
    if (comFailed(s.device->Activate(kIidIAudioClient, CLSCTX_ALL, nullptr, s.client.outVoid())) ||
        comFailed(s.client->Initialize(AUDCLNT_SHAREMODE_SHARED, flags, kBufferDuration, 0, format, nullptr)) ||
        comFailed(s.client->GetService(kIidIAudioCaptureClient, s.capture.outVoid())) || comFailed(s.client->Start())) {
        s.capture.reset();
        s.client.reset();
        return reopened::failed;
    }
    return reopened::yes;
}

}  // namespace

bool audioStreamLost(HRESULT hr) {
    switch (static_cast<uint32_t>(hr)) {
        case 0x88890004:  // AUDCLNT_E_DEVICE_INVALIDATED: unplugged, default or format changed
        case 0x88890010:  // AUDCLNT_E_SERVICE_NOT_RUNNING: the audio service restarts
        case 0x88890026:  // AUDCLNT_E_RESOURCES_INVALIDATED
            return true;
        default:
            return false;
    }
}

int64_t packetClockTime(uint64_t qpcPosition, uint32_t flags) {
    // A position flagged as wrong is not used: the packet is dated now.
    if (flags & kTimestampErrorFlag) return 0;
    return static_cast<int64_t>(qpcPosition);
}

namespace {

void runCapture(captureControl& c, const std::string& deviceID, bool loopback, const std::string& outPath) {
    comApartment com;
    if (Status st = com.init(); !st) return c.ready(st);
    comPtr<IMMDeviceEnumerator> enumerator;
    HRESULT hr =
        CoCreateInstance(kClsidMMDeviceEnumerator, nullptr, CLSCTX_ALL, kIidIMMDeviceEnumerator, enumerator.outVoid());
    if (comFailed(hr)) return c.ready(Error{hresult("CoCreateInstance", hr)});
    endpointStream stream;
    comPtr<IMMDevice>& device = stream.device;
    // A device that is gone, or not active, falls back to the default one,
    // which the capture then follows.
    const std::wstring id = toUtf16(deviceID);
    const bool followsDefault = !activeDevice(enumerator.get(), id, device);
    if (followsDefault) {
        hr = enumerator->GetDefaultAudioEndpoint(loopback ? eRender : eCapture, eConsole, device.out());
        if (comFailed(hr) || !device) return c.ready(Error{hresult("no audio endpoint", hr)});
    }
    comPtr<IAudioClient>& client = stream.client;
    hr = device->Activate(kIidIAudioClient, CLSCTX_ALL, nullptr, client.outVoid());
    if (comFailed(hr)) return c.ready(Error{hresult("IAudioClient", hr)});
    mixFormatBlock mix;
    hr = client->GetMixFormat(&mix.p);
    if (comFailed(hr) || !mix.p) return c.ready(Error{hresult("GetMixFormat", hr)});
    const std::string format = sampleFormat(describe(*mix.p));
    if (format.empty()) return c.ready(Error{"unsupported mix format"});
    AudioCapture& info = c.info();
    info.Format = format;
    info.Rate = static_cast<int>(mix.p->nSamplesPerSec);
    info.Channels = mix.p->nChannels;
    const uint32_t frameBytes = mix.p->nBlockAlign;

    hr = client->Initialize(AUDCLNT_SHAREMODE_SHARED, loopback ? kLoopbackFlag : 0, kBufferDuration, 0, mix.p, nullptr);
    if (comFailed(hr)) return c.ready(Error{hresult("IAudioClient.Initialize", hr)});
    comPtr<IAudioCaptureClient>& capture = stream.capture;
    hr = client->GetService(kIidIAudioCaptureClient, capture.outVoid());
    if (comFailed(hr)) return c.ready(Error{hresult("IAudioCaptureClient", hr)});
    pcmWriter writer(mix.p->nSamplesPerSec, frameBytes);
    if (Status st = writer.open(outPath); !st) return c.ready(st);
    hr = client->Start();
    if (comFailed(hr)) return c.ready(Error{hresult("IAudioClient.Start", hr)});
    const int64_t startQpc = qpc100ns();
    info.StartWall = std::chrono::system_clock::now();
    c.ready({});

    // The endpoint may go away or change under the stream (a headset plugged
    // in or out, another default device, another format, the audio service
    // restarting, a Bluetooth headset switching profile). The stream is then
    // opened again, twice a second until it works; the file's time goes on,
    // so the gap is filled with silence by the next packet, or at the end.
    bool streaming = true;
    auto nextReopen = std::chrono::steady_clock::now();
    for (;;) {
        if (streaming) {
            UINT32 waiting = 0;
            hr = capture->GetNextPacketSize(&waiting);
            if (!comFailed(hr) && waiting > 0) {
                BYTE* data = nullptr;
                UINT32 frames = 0;
                DWORD flags = 0;
                UINT64 devicePos = 0, qpcPos = 0;
                hr = capture->GetBuffer(&data, &frames, &flags, &devicePos, &qpcPos);
                if (!comFailed(hr)) {
                    if (frames > 0) {
                        writer.packet(packetClockTime(qpcPos, flags), qpc100ns(), startQpc, data, frames,
                                      (flags & kSilentFlag) != 0);
                    }
                    capture->ReleaseBuffer(frames);
                    continue;
                }
            }
            if (audioStreamLost(hr)) streaming = false;
        } else if (std::chrono::steady_clock::now() >= nextReopen) {
            const reopened r = reopenStream(enumerator.get(), id, followsDefault, loopback, mix.p, stream);
            streaming = r == reopened::yes;
            nextReopen = std::chrono::steady_clock::now() + kReopenPause;
            if (streaming) continue;
            // The chosen device is unplugged or switched off: its sound is
            // silence from here on, which the recording's end tells the
            // user. Should it come back, it is taken up again.
            if (r == reopened::deviceGone) c.deviceLost();
        }
        if (c.stopRequested()) break;
        std::this_thread::sleep_for(kIdleStep);
    }
    if (streaming) client->Stop();
    writer.finish(qpc100ns(), startQpc);
}

std::string deviceName(IMMDevice* device) {
    comPtr<IPropertyStore> store;
    if (comFailed(device->OpenPropertyStore(STGM_READ, store.out()))) return "";
    PROPVARIANT v;
    PropVariantInit(&v);
    std::string name;
    if (!comFailed(store->GetValue(kPkeyDeviceFriendlyName, &v)) && v.vt == VT_LPWSTR && v.pwszVal) {
        name = toUtf8(v.pwszVal);
    }
    PropVariantClear(&v);
    return name;
}

std::vector<AudioDevice> enumDevices(EDataFlow flow) {
    comApartment com;
    if (!com.init()) return {};
    comPtr<IMMDeviceEnumerator> enumerator;
    if (comFailed(CoCreateInstance(kClsidMMDeviceEnumerator, nullptr, CLSCTX_ALL, kIidIMMDeviceEnumerator,
                                   enumerator.outVoid()))) {
        return {};
    }
    comPtr<IMMDeviceCollection> collection;
    if (comFailed(enumerator->EnumAudioEndpoints(flow, DEVICE_STATE_ACTIVE, collection.out()))) return {};
    UINT count = 0;
    if (comFailed(collection->GetCount(&count))) return {};
    std::vector<AudioDevice> out;
    for (UINT i = 0; i < count; ++i) {
        comPtr<IMMDevice> device;
        if (comFailed(collection->Item(i, device.out()))) continue;
        std::string id;
        LPWSTR raw = nullptr;
        if (!comFailed(device->GetId(&raw)) && raw) id = toUtf8(raw);
        CoTaskMemFree(raw);
        if (id.empty()) continue;
        std::string name = deviceName(device.get());
        out.push_back({id, name.empty() ? id : name});
    }
    return out;
}

// Listed on a thread of its own, so the caller's COM state is never touched.
std::vector<AudioDevice> audioDevices(EDataFlow flow) {
    std::vector<AudioDevice> list;
    std::thread([&] { list = enumDevices(flow); }).join();
    return list;
}

class WasapiAudioSystem : public AudioSystem {
public:
    std::vector<AudioDevice> AudioOutputDevices() override { return audioDevices(eRender); }
    std::vector<AudioDevice> AudioInputDevices() override { return audioDevices(eCapture); }
    Result<std::unique_ptr<AudioCapture>> StartAudioCapture(const std::string& deviceID, bool loopback,
                                                            const std::string& outPath) override {
        return startCaptureThread(
            [deviceID, loopback, outPath](captureControl& c) { runCapture(c, deviceID, loopback, outPath); });
    }
};

}  // namespace

std::unique_ptr<AudioSystem> newWasapiAudioSystem() { return std::make_unique<WasapiAudioSystem>(); }

}  // namespace mivra::platform::win32

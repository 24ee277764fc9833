// Sound through PulseAudio (also served by PipeWire's pulse server): system
// sound is the monitor of an output (a sink), a microphone is an input (a
// source that is not a monitor). Each use has a main loop of its own on the
// thread that uses it, so nothing is shared between captures.
#include <fcntl.h>
#include <pulse/pulseaudio.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "core/pcm_writer.h"
#include "platform/linux/linux_backend.h"
#include "platform/linux/pulse_timing.h"

namespace mivra::platform::linux_backend {

namespace {

// How long a server may take to answer before it counts as absent.
constexpr int kServerTimeoutSeconds = 5;
// Packets of about this length keep the file close behind the device.
constexpr uint64_t kFragmentMs = 20;
// A timing report older than this is not used: they come every 100 ms at
// first, then ever more rarely while the stream runs.
constexpr int64_t kFreshReportTicks = 150 * kTicksPerSecond / 1000;

std::string hex(const char* what, int code) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%s: 0x%08x", what, static_cast<unsigned>(code));
    return buf;
}

// The wall clock, as the server's timing reports give it, in 100-ns units.
int64_t wallTicks() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
               .count() /
           100;
}

// A main loop and a context connected to the server, freed in reverse.
class paSession {
public:
    paSession() : loop_(pa_mainloop_new()) {}
    ~paSession() {
        if (ctx_) {
            pa_context_disconnect(ctx_);
            pa_context_unref(ctx_);
        }
        pa_mainloop_free(loop_);
    }
    paSession(const paSession&) = delete;
    paSession& operator=(const paSession&) = delete;

    pa_mainloop* loop() { return loop_; }
    pa_context* ctx() { return ctx_; }

    Status connect() {
        ctx_ = pa_context_new(pa_mainloop_get_api(loop_), "Mivra");
        if (!ctx_) return Error{"pa_context_new failed"};
        // Never start a server of our own: none running means no sound.
        if (pa_context_connect(ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            return Error{hex("no audio server", pa_context_errno(ctx_))};
        }
        const bool ready = runUntil([&] {
            const pa_context_state_t st = pa_context_get_state(ctx_);
            return st == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(st);
        });
        if (!ready || pa_context_get_state(ctx_) != PA_CONTEXT_READY) {
            return Error{hex("no audio server", ready ? pa_context_errno(ctx_) : PA_ERR_TIMEOUT)};
        }
        return {};
    }

    // Runs the loop until done() holds; false when the server took too long.
    template <class Pred>
    bool runUntil(Pred done) {
        bool late = false;
        timeval tv;
        pa_gettimeofday(&tv);
        pa_timeval_add(&tv, uint64_t{kServerTimeoutSeconds} * PA_USEC_PER_SEC);
        pa_mainloop_api* api = pa_mainloop_get_api(loop_);
        pa_time_event* timer = api->time_new(
            api, &tv,
            [](pa_mainloop_api*, pa_time_event*, const timeval*, void* flag) { *static_cast<bool*>(flag) = true; },
            &late);
        while (!done() && !late) {
            if (pa_mainloop_iterate(loop_, 1, nullptr) < 0) break;
        }
        api->time_free(timer);
        return done();
    }

    // Runs an operation to its end.
    bool finish(pa_operation* op) {
        if (!op) return false;
        const bool ok = runUntil([op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
        if (!ok) pa_operation_cancel(op);
        pa_operation_unref(op);
        return ok;
    }

private:
    pa_mainloop* loop_;
    pa_context* ctx_ = nullptr;
};

struct deviceEntry {
    std::string name, description, monitor;
    bool isMonitor = false;
    pa_sample_spec spec{};
    pa_channel_map map{};
};

void addSink(pa_context*, const pa_sink_info* i, int eol, void* list) {
    if (eol || !i) return;
    deviceEntry e{i->name ? i->name : "",
                  i->description ? i->description : "",
                  i->monitor_source_name ? i->monitor_source_name : "",
                  false,
                  i->sample_spec,
                  i->channel_map};
    static_cast<std::vector<deviceEntry>*>(list)->push_back(std::move(e));
}

void addSource(pa_context*, const pa_source_info* i, int eol, void* list) {
    if (eol || !i) return;
    deviceEntry e{i->name ? i->name : "",
                  i->description ? i->description : "",
                  "",
                  i->monitor_of_sink != PA_INVALID_INDEX,
                  i->sample_spec,
                  i->channel_map};
    static_cast<std::vector<deviceEntry>*>(list)->push_back(std::move(e));
}

std::vector<deviceEntry> sinks(paSession& s) {
    std::vector<deviceEntry> list;
    s.finish(pa_context_get_sink_info_list(s.ctx(), addSink, &list));
    return list;
}

std::vector<deviceEntry> sources(paSession& s) {
    std::vector<deviceEntry> list;
    s.finish(pa_context_get_source_info_list(s.ctx(), addSource, &list));
    return list;
}

struct serverDefaults {
    std::string sink, source;
};

serverDefaults defaults(paSession& s) {
    serverDefaults d;
    s.finish(pa_context_get_server_info(
        s.ctx(),
        [](pa_context*, const pa_server_info* i, void* out) {
            if (!i) return;
            auto* d = static_cast<serverDefaults*>(out);
            d->sink = i->default_sink_name ? i->default_sink_name : "";
            d->source = i->default_source_name ? i->default_source_name : "";
        },
        &d));
    return d;
}

const deviceEntry* named(const std::vector<deviceEntry>& list, const std::string& name) {
    if (name.empty()) return nullptr;
    for (const deviceEntry& e : list) {
        if (e.name == name) return &e;
    }
    return nullptr;
}

// The source to record and its sample spec: the chosen output's monitor, or
// the chosen input; a name that is gone falls back to the default. A monitor
// is never taken for a microphone, even when the server names one default.
std::optional<deviceEntry> chooseSource(paSession& s, const std::string& deviceID, bool loopback) {
    const serverDefaults d = defaults(s);
    if (loopback) {
        const std::vector<deviceEntry> list = sinks(s);
        const deviceEntry* e = named(list, deviceID);
        if (!e) e = named(list, d.sink);
        if (!e && !list.empty()) e = &list.front();
        if (!e || e->monitor.empty()) return std::nullopt;
        deviceEntry out = *e;
        out.name = e->monitor;
        return out;
    }
    std::vector<deviceEntry> list = sources(s);
    std::erase_if(list, [](const deviceEntry& e) { return e.isMonitor; });
    const deviceEntry* e = named(list, deviceID);
    if (!e) e = named(list, d.source);
    if (!e && !list.empty()) e = &list.front();
    if (!e) return std::nullopt;
    return *e;
}

// The raw format FFmpeg is told; the server converts anything else to
// 32-bit float, which loses nothing of what a device delivers.
const char* formatName(pa_sample_format_t f) {
    switch (f) {
        case PA_SAMPLE_S16LE:
            return "s16le";
        case PA_SAMPLE_S24LE:
            return "s24le";
        case PA_SAMPLE_S32LE:
            return "s32le";
        case PA_SAMPLE_FLOAT32LE:
            return "f32le";
        default:
            return nullptr;
    }
}

// Creates the file for this user alone; a name that is already taken (a
// planted link included) is refused rather than followed.
Status createPrivate(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return Error{std::strerror(errno)};
    ::close(fd);
    return {};
}

// One recording stream and what it writes, on the capture's thread.
struct recordState {
    pcmWriter* writer = nullptr;
    int64_t start = 0;  // wallTicks when the stream started
    size_t frameBytes = 0;
    streamClock clock;
    // Packets read before the stream's clock settled, from frame heldFrom on.
    std::vector<uint8_t> held;
    uint64_t heldFrom = 0;
};

// Writes what waited for the clock to settle, where the clock now puts it.
void writeHeld(recordState& st) {
    if (st.held.empty()) return;
    st.writer->packet(frameTime(st.clock, st.heldFrom), wallTicks(), st.start, st.held.data(),
                      st.held.size() / st.frameBytes, false);
    st.held.clear();
}

// When the first frame of the data about to be read was taken, on the wall
// clock, from the server's timing report when it is recent. The server's own
// times do not depend on when this thread got to run.
int64_t packetTime(pa_stream* s, recordState& st) {
    const int64_t now = wallTicks();
    const pa_sample_spec* spec = pa_stream_get_sample_spec(s);
    const int64_t readable = static_cast<int64_t>(pa_bytes_to_usec(pa_stream_readable_size(s), spec)) * 10;
    std::optional<timingReport> report;
    const pa_timing_info* ti = pa_stream_get_timing_info(s);
    if (ti && !ti->write_index_corrupt && !ti->read_index_corrupt &&
        now - static_cast<int64_t>(pa_timeval_load(&ti->timestamp)) * 10 < kFreshReportTicks) {
        const int64_t bytes = ti->write_index - ti->read_index;
        const int64_t usec =
            static_cast<int64_t>(pa_bytes_to_usec(static_cast<uint64_t>(bytes < 0 ? -bytes : bytes), spec));
        report =
            timingReport{static_cast<int64_t>(pa_timeval_load(&ti->timestamp)) * 10, (bytes < 0 ? -usec : usec) * 10};
    }
    return linux_backend::packetTime(now, readable, report, st.clock);
}

void onReadable(pa_stream* s, size_t, void* userdata) {
    auto& st = *static_cast<recordState*>(userdata);
    while (pa_stream_readable_size(s) > 0) {
        const void* data = nullptr;
        size_t bytes = 0;
        if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) return;
        const uint64_t frames = bytes / st.frameBytes;
        const int64_t at = packetTime(s, st);
        const auto* from = static_cast<const uint8_t*>(data);
        if (!st.clock.settled) {
            // A hole in the stream comes without data and is kept as silence.
            if (st.held.empty()) st.heldFrom = st.clock.framesRead;
            if (from) {
                st.held.insert(st.held.end(), from, from + frames * st.frameBytes);
            } else {
                st.held.resize(st.held.size() + frames * st.frameBytes, 0);
            }
        } else {
            writeHeld(st);
            st.writer->packet(at, wallTicks(), st.start, from, frames, false);
        }
        st.clock.framesRead += frames;
        pa_stream_drop(s);
    }
}

void runCapture(captureControl& c, const std::string& deviceID, bool loopback, const std::string& outPath) {
    paSession session;
    if (Status st = session.connect(); !st) return c.ready(st);
    std::optional<deviceEntry> dev = chooseSource(session, deviceID, loopback);
    if (!dev) return c.ready(Error{hex("no audio endpoint", PA_ERR_NOENTITY)});

    pa_sample_spec spec = dev->spec;
    if (!formatName(spec.format)) spec.format = PA_SAMPLE_FLOAT32LE;
    if (!pa_sample_spec_valid(&spec)) return c.ready(Error{"unsupported mix format"});
    AudioCapture& info = c.info();
    info.Format = formatName(spec.format);
    info.Rate = static_cast<int>(spec.rate);
    info.Channels = spec.channels;

    if (Status st = createPrivate(outPath); !st) return c.ready(st);
    pcmWriter writer(spec.rate, static_cast<uint32_t>(pa_frame_size(&spec)));
    if (Status st = writer.open(outPath); !st) return c.ready(st);

    const pa_channel_map* map = pa_channel_map_compatible(&dev->map, &spec) ? &dev->map : nullptr;
    pa_stream* stream = pa_stream_new(session.ctx(), loopback ? "Mivra system sound" : "Mivra microphone", &spec, map);
    if (!stream) return c.ready(Error{hex("pa_stream_new", pa_context_errno(session.ctx()))});
    recordState rs;
    rs.writer = &writer;
    rs.clock.rate = spec.rate;
    rs.frameBytes = pa_frame_size(&spec);
    pa_buffer_attr attr;
    std::memset(&attr, 0xff, sizeof attr);  // every field "as the server likes" ...
    attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(kFragmentMs * PA_USEC_PER_MSEC, &spec));  // ... but this
    // The device's own stream: when it goes away the capture ends rather than
    // recording whatever the server would move it to.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING |
                                                      PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_DONT_MOVE);
    Status started;
    if (pa_stream_connect_record(stream, dev->name.c_str(), &attr, flags) < 0) {
        started = Error{hex("pa_stream_connect_record", pa_context_errno(session.ctx()))};
    } else if (!session.runUntil([stream] {
                   const pa_stream_state_t st = pa_stream_get_state(stream);
                   return st == PA_STREAM_READY || !PA_STREAM_IS_GOOD(st);
               }) ||
               pa_stream_get_state(stream) != PA_STREAM_READY) {
        started = Error{hex("pa_stream_connect_record", pa_context_errno(session.ctx()))};
    }
    if (!started) {
        pa_stream_unref(stream);
        return c.ready(started);
    }
    info.StartWall = std::chrono::system_clock::now();
    rs.start = std::chrono::duration_cast<std::chrono::nanoseconds>(info.StartWall.time_since_epoch()).count() / 100;
    pa_stream_set_read_callback(stream, onReadable, &rs);
    // The stream does not move, so its end before Stop means the device (or
    // the server) went away: the rest of the file is silence, and the
    // recording's end says so.
    pa_stream_set_state_callback(
        stream,
        [](pa_stream* s, void* control) {
            if (!PA_STREAM_IS_GOOD(pa_stream_get_state(s))) static_cast<captureControl*>(control)->deviceLost();
        },
        &c);
    pa_mainloop* loop = session.loop();
    c.setWaker([loop] { pa_mainloop_wakeup(loop); });
    c.ready({});

    while (!c.stopRequested()) {
        if (pa_mainloop_iterate(loop, 1, nullptr) < 0) break;
    }
    c.setWaker({});
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    pa_stream_disconnect(stream);
    pa_stream_unref(stream);
    writeHeld(rs);
    writer.finish(wallTicks(), rs.start);
}

class PulseAudioSystem : public AudioSystem {
public:
    std::vector<AudioDevice> AudioOutputDevices() override { return list(true); }
    std::vector<AudioDevice> AudioInputDevices() override { return list(false); }

    Result<std::unique_ptr<AudioCapture>> StartAudioCapture(const std::string& deviceID, bool loopback,
                                                            const std::string& outPath) override {
        return startCaptureThread(
            [deviceID, loopback, outPath](captureControl& c) { runCapture(c, deviceID, loopback, outPath); });
    }

private:
    static std::vector<AudioDevice> list(bool outputs) {
        paSession session;
        if (!session.connect()) return {};
        std::vector<AudioDevice> out;
        for (const deviceEntry& e : outputs ? sinks(session) : sources(session)) {
            if (e.isMonitor || e.name.empty()) continue;
            out.push_back({e.name, e.description.empty() ? e.name : e.description});
        }
        return out;
    }
};

}  // namespace

std::unique_ptr<AudioSystem> newPulseAudioSystem() { return std::make_unique<PulseAudioSystem>(); }

}  // namespace mivra::platform::linux_backend

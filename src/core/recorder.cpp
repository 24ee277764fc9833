#include "core/recorder.h"

#include <chrono>
#include <filesystem>

#include "core/utf8_path.h"

namespace mivra {

ProfileParams profileParams(const std::string& profile, const std::string& codec) {
    const bool mpeg4 = codec == "mpeg4";
    const std::string flag = mpeg4 ? "-q:v" : "-crf";
    if (profile == "speed") return {"ultrafast", flag, mpeg4 ? "4" : "23"};
    if (profile == "compact") return {"faster", flag, mpeg4 ? "8" : "28"};
    return {"veryfast", flag, mpeg4 ? "5" : "23"};
}

Result<std::vector<std::string>> recordingArgs(const Rect& region, const std::string& outPath, const Settings& s,
                                               const ScreenGrabInput& grabInput) {
    // The encoder needs even sides for yuv420p; an odd one loses its last
    // column or row.
    const int w = region.width() & ~1;
    const int h = region.height() & ~1;
    if (w < 2 || h < 2) return Error{"region too small"};
    std::vector<std::string> input = grabInput(region, w, h, s.FPS);
    if (input.empty()) return Error{"no screen input"};
    const ProfileParams p = profileParams(s.Profile, s.Codec);
    std::vector<std::string> args{"-y"};
    args.insert(args.end(), input.begin(), input.end());
    const std::string fps = std::to_string(s.FPS);
    for (const std::string& a : {std::string("-c:v"), s.Codec, std::string("-preset"), p.preset, p.rateFlag, p.rateVal,
                                 std::string("-pix_fmt"), std::string("yuv420p"), std::string("-r"), fps,
                                 std::string("-movflags"), std::string("+faststart"), outPath}) {
        args.push_back(a);
    }
    return args;
}

Recorder::Recorder(platform::ProcessStarter startProcess, ScreenGrabInput grabInput, RecorderSound sound,
                   std::shared_ptr<const FFmpegProvider> ffmpeg)
    : ffmpeg_(ffmpeg ? std::move(ffmpeg) : std::make_shared<const FFmpegProvider>()),
      startProcess_(std::move(startProcess)),
      grabInput_(std::move(grabInput)),
      sound_(std::move(sound)) {}

Recorder::~Recorder() { (void)Stop(); }

bool Recorder::IsRunning() {
    std::lock_guard lock(mu_);
    return running_;
}

Status Recorder::Start(const Rect& region, const std::string& outPath, Settings s) {
    // Held throughout, so a second Start cannot slip in while the sound and
    // the process are being started.
    std::lock_guard lock(mu_);
    if (running_) return Error{"already recording"};
    auto args = recordingArgs(region, outPath, s, grabInput_);
    if (!args) return args.error();

    trackList tracks;
    if (s.Audio) tracks = appendTrack(std::move(tracks), s.AudioDevice, true, "sys");
    if (s.Mic) tracks = appendTrack(std::move(tracks), s.MicDevice, false, "mic");

    const platform::Command command = ffmpeg_->Cmd(s.FFmpegPath, std::move(*args));
    auto log = std::make_shared<ffmpegLog>();
    platform::ProcessStreams streams;
    streams.stdinPipe = true;
    streams.onStderr = [log](std::string_view bytes) { log->Write(bytes); };
    // FFmpeg's standard error ends when it exits. Stop joins this reader
    // before the recorder can go.
    streams.onStderrEnd = [this, generation = generation_ + 1] { endedByItself(generation); };
    auto process = startProcess_(command, std::move(streams));
    if (!process) {
        discardTracks(tracks);
        return process.error();
    }

    cmd_ = std::move(*process);
    stderr_ = std::move(log);
    tracks_ = std::move(tracks);
    outPath_ = outPath;
    ffmpegPath_ = s.FFmpegPath;
    running_ = true;
    ++generation_;
    return {};
}

void Recorder::OnEndedByItself(std::function<void(const std::string& outPath)> callback) {
    std::lock_guard lock(mu_);
    onEndedByItself_ = std::move(callback);
}

void Recorder::endedByItself(uint64_t generation) {
    std::function<void(const std::string&)> callback;
    std::string outPath;
    {
        std::lock_guard lock(mu_);
        // Stopped already (this end answers the "q"), or a later recording.
        if (!running_ || generation != generation_) return;
        callback = onEndedByItself_;
        outPath = outPath_;
    }
    if (callback) callback(outPath);
}

Status Recorder::Stop() { return Finish().status; }

Recorder::Ending Recorder::Finish() {
    std::unique_ptr<platform::Process> cmd;
    std::shared_ptr<ffmpegLog> log;
    trackList tracks;
    std::string outPath, ffmpeg;
    {
        std::lock_guard lock(mu_);
        if (!running_) return {};
        cmd = std::move(cmd_);
        log = std::move(stderr_);
        tracks = std::move(tracks_);
        tracks_.clear();
        outPath = outPath_;
        ffmpeg = ffmpegPath_;
        running_ = false;
    }
    // FFmpeg finishes the MP4 on "q". It may have ended on its own already;
    // then the write fails and there is nothing more to ask of it.
    cmd->WriteStdin("q");
    cmd->CloseStdin();
    cmd->Wait();  // no time limit: killing it would leave the MP4 unreadable
    cmd.reset();

    std::error_code ec;
    const auto size = std::filesystem::file_size(utf8ToPath(outPath), ec);
    const bool video = !ec && size > 0;
    if (tracks.empty()) return {video ? Status{} : Error{"no video written"}};

    Ending end;
    for (auto& t : tracks) {
        t.cap->Stop();
        // Only now final: the device may have gone in the last moment.
        if (t.cap->DeviceLost()) end.soundDeviceLost = true;
    }
    end.status = video ? muxAudio(*ffmpeg_, ffmpeg, outPath, tracks, *log, startProcess_, sound_.replaceFile)
                       : Status{Error{"no video written"}};
    for (auto t = tracks.rbegin(); t != tracks.rend(); ++t) {
        std::filesystem::remove(utf8ToPath(t->path), ec);
    }
    return end;
}

Recorder::trackList Recorder::appendTrack(trackList tracks, const std::string& device, bool loopback,
                                          const std::string& kind) {
    if (!sound_.startCapture) return tracks;
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
    const std::string path = pathToUtf8(sound_.tempDir / ("mivra-" + kind + "-" + std::to_string(ns.count()) + ".pcm"));
    auto cap = sound_.startCapture(device, loopback, path);
    if (!cap) {
        // The recording goes on without this source; a file it left goes.
        std::error_code ec;
        std::filesystem::remove(utf8ToPath(path), ec);
        return tracks;
    }
    tracks.push_back({path, std::move(*cap)});
    return tracks;
}

void Recorder::discardTracks(trackList& tracks) {
    // Last started, first stopped.
    for (auto t = tracks.rbegin(); t != tracks.rend(); ++t) {
        t->cap->Stop();
        std::error_code ec;
        std::filesystem::remove(utf8ToPath(t->path), ec);
    }
    tracks.clear();
}

}  // namespace mivra

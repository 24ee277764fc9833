#include "core/video_edit.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "core/ffmpeg.h"
#include "core/recorder.h"
#include "core/utf8_path.h"

namespace mivra {

namespace {

constexpr double kTimeEpsilon = 0.001;

std::string seconds(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.3f", v);
    return buf;
}

int64_t evenDown(int64_t v) { return std::max<int64_t>(2, v - v % 2); }

const Error kCanceled{"edit canceled"};

bool canceled(const EditCancel* cancel) { return cancel && cancel->Canceled(); }

Status run(const platform::ProcessStarter& start, const platform::Command& cmd, EditCancel* cancel) {
    if (!start) return Error{"cannot start processes"};
    if (canceled(cancel)) return kCanceled;
    auto process = start(cmd, {});
    if (!process) return process.error();
    if (cancel) cancel->Watch(process->get());
    const int code = (*process)->Wait();
    if (cancel) cancel->Unwatch();
    if (canceled(cancel)) return kCanceled;
    if (code != 0) return Error{"ffmpeg exited with " + std::to_string(code)};
    return {};
}

void removeQuietly(const std::filesystem::path& p) {
    std::error_code ec;
    std::filesystem::remove(p, ec);
}

}  // namespace

void EditCancel::Cancel() {
    std::lock_guard lock(mu_);
    canceled_ = true;
    if (running_) running_->Kill();
}

bool EditCancel::Canceled() const {
    std::lock_guard lock(mu_);
    return canceled_;
}

void EditCancel::Watch(platform::Process* p) {
    std::lock_guard lock(mu_);
    running_ = p;
    if (canceled_) p->Kill();
}

void EditCancel::Unwatch() {
    std::lock_guard lock(mu_);
    running_ = nullptr;
}

bool EditCancel::RunUnlessCanceled(const std::function<void()>& fn) {
    std::lock_guard lock(mu_);
    if (canceled_) return false;
    fn();
    return true;
}

std::vector<std::string> editArgs(const std::string& src, const std::string& out, const VideoEdit& e,
                                  const Settings& s) {
    std::vector<std::string> args{"-y", "-hide_banner", "-i", src};
    const bool fromStart = e.Start <= kTimeEpsilon;
    if (!fromStart) args.insert(args.end(), {"-ss", seconds(e.Start)});
    if (e.End > e.Start + kTimeEpsilon) args.insert(args.end(), {"-t", seconds(fromStart ? e.End : e.End - e.Start)});
    if (e.CropW > 1 && e.CropH > 1) {
        const std::string crop = "crop=" + std::to_string(evenDown(e.CropW)) + ":" + std::to_string(evenDown(e.CropH)) +
                                 ":" + std::to_string(std::max<int64_t>(0, e.CropX)) + ":" +
                                 std::to_string(std::max<int64_t>(0, e.CropY));
        args.insert(args.end(), {"-vf", crop});
    }
    const ProfileParams p = profileParams(s.Profile, s.Codec);
    args.insert(args.end(), {"-c:v", s.Codec, "-preset", p.preset, p.rateFlag, p.rateVal, "-pix_fmt", "yuv420p", "-c:a",
                             "aac", "-b:a", "160k", "-movflags", "+faststart", out});
    return args;
}

std::vector<std::string> stripAudioCodec(const std::vector<std::string>& args) {
    std::vector<std::string> out;
    for (size_t i = 0; i < args.size(); ++i) {
        if ((args[i] == "-c:a" || args[i] == "-b:a") && i + 1 < args.size()) {
            ++i;
            continue;
        }
        out.push_back(args[i]);
    }
    return out;
}

Status EditVideo(const FFmpegProvider& ffmpeg, const std::string& ffmpegPath, const std::string& src,
                 const std::string& dst, const VideoEdit& e, const Settings& s, const platform::ProcessStarter& start,
                 EditCancel* cancel) {
    if (!ffmpeg.Has(ffmpegPath)) return Error{"ffmpeg missing"};
    const std::string tmp = dst + ".tmp.mp4";
    const std::filesystem::path tmpPath = utf8ToPath(tmp), dstPath = utf8ToPath(dst);
    const std::vector<std::string> args = editArgs(src, tmp, e, s);

    Status first = run(start, ffmpeg.Cmd(ffmpegPath, args), cancel);
    if (!first) {
        removeQuietly(tmpPath);
        if (canceled(cancel)) return kCanceled;
        if (Status retry = run(start, ffmpeg.Cmd(ffmpegPath, stripAudioCodec(args)), cancel); !retry) {
            removeQuietly(tmpPath);
            return canceled(cancel) ? kCanceled : first;
        }
    }
    // The finished file takes its name only while no cancel can come
    // between: a quit never finds a new history file appearing after it.
    std::error_code ec;
    auto place = [&] {
        removeQuietly(dstPath);
        std::filesystem::rename(tmpPath, dstPath, ec);
    };
    const bool placed = cancel ? cancel->RunUnlessCanceled(place) : (place(), true);
    if (!placed || ec) {
        removeQuietly(tmpPath);
        return placed ? Error{"rename failed: " + ec.message()} : kCanceled;
    }
    return {};
}

}  // namespace mivra

#include "app/recording_command.h"

#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

#include "app/flag_guard.h"
#include "app/select_region.h"
#include "core/history.h"
#include "core/i18n.h"
#include "core/utf8_path.h"

namespace mivra {

namespace {

// Time for the selection overlay to leave the screen before FFmpeg starts
// grabbing it.
constexpr auto kOverlayGoneDelay = std::chrono::milliseconds(80);

}  // namespace

RecordingCommand::RecordingCommand(Needs needs) : n_(std::move(needs)) {
    platform::ProcessStarter start = n_.services.startProcess;
    if (!start) {
        start = [](const platform::Command&, platform::ProcessStreams) -> Result<std::unique_ptr<platform::Process>> {
            return Error{"cannot start processes"};
        };
    }
    platform::Screens& screens = n_.backend.screens();
    platform::AudioSystem& audio = n_.backend.audio();
    RecorderSound sound;
    sound.startCapture = [&audio](const std::string& device, bool loopback, const std::string& path) {
        return audio.StartAudioCapture(device, loopback, path);
    };
    sound.tempDir = n_.folders.temp;
    sound.replaceFile = n_.services.replaceFile;
    recorder_ = std::make_unique<Recorder>(
        std::move(start),
        [&screens](const Rect& region, int w, int h, int64_t fps) {
            return screens.FFmpegScreenInput(region, w, h, fps);
        },
        std::move(sound), n_.services.ffmpeg);
    recorder_->OnEndedByItself([this, gate = n_.gate](const std::string& outPath) {
        gate->Post([this, outPath] { endedByItself(outPath); });
    });
}

void RecordingCommand::StopForQuit() {
    if (!recorder_->IsRunning()) return;
    ui_.reset();
    (void)recorder_->Stop();
}

std::string RecordingCommand::t(std::string_view key) const { return translate(n_.cfg.Get().Language, key); }

void RecordingCommand::Toggle() {
    if (recorder_->IsRunning()) {
        stop();
        return;
    }
    ensureFFmpeg([this] { start(); });
}

void RecordingCommand::ensureFFmpeg(std::function<void()> after) {
    if (n_.services.ffmpeg->Has(n_.cfg.Get().FFmpegPath)) {
        after();
        return;
    }
    // A download is under way; asking again would start a second one.
    if (downloading_) return;
    // Without a download address for this system a download could only end
    // in an error, after a long wait.
    if (!n_.services.ffmpeg->CanDownload()) {
        n_.errorBox(t("ffmpeg.install"));
        return;
    }
    if (!n_.ask(t("ffmpeg.prompt"))) return;
    downloading_ = true;
    n_.tray.ShowTip(TrayTip::downloading);
    auto download = [this, gate = n_.gate, ffmpeg = n_.services.ffmpeg, after = std::move(after)] {
        int shown = -1;
        auto path = ffmpeg->Download([&](int64_t done, int64_t total) {
            if (total < 1) return;  // no declared length: no percentage
            const int percent = static_cast<int>(done * 100 / total);
            if (percent == shown) return;
            shown = percent;
            gate->Post([this, percent] { n_.tray.ShowTip(TrayTip::downloading, percent); });
        });
        // Posted after every progress update, so it runs after them too.
        gate->Post([this, ok = path.ok(), after] {
            downloading_ = false;
            if (n_.tray.tip() == TrayTip::downloading) n_.tray.ShowTip(TrayTip::idle);
            if (!ok) {
                n_.errorBox(t("err.download"));
                return;
            }
            after();
        });
    };
    // Quitting ends the transfer and removes what it has written so far.
    if (!n_.tasks.Run(std::move(download), [ffmpeg = n_.services.ffmpeg] { ffmpeg->RemoveDownloadLeftovers(); })) {
        downloading_ = false;
        n_.tray.ShowTip(TrayTip::idle);
    }
}

void RecordingCommand::start() {
    // Tray clicks are still dispatched while the overlay's loop runs.
    if (n_.picker.busy) return;
    FlagGuard guard(n_.picker.busy);

    platform::Screens& screens = n_.backend.screens();
    Selection sel = SelectRegion(screens, n_.backend.layered(), t("overlay.hint"), nullptr, screens.TopLevelWindows(),
                                 [this] { n_.warm(WarmEvent::SelectionShown); });
    n_.warm(WarmEvent::SelectionEnded);
    if (!sel.ok) return;
    n_.picker.remember(sel.rect);
    std::this_thread::sleep_for(kOverlayGoneDelay);

    auto path = NewHistoryPath(n_.folders.history(), "mp4");
    if (!path) {
        n_.errorBox(t("err.ffmpeg"));
        return;
    }
    outPath_ = pathToUtf8(*path);
    if (Status st = recorder_->Start(sel.rect, outPath_, n_.cfg.Get()); !st) {
        outPath_.clear();
        n_.errorBox(t("err.ffmpeg"));
        return;
    }
    ui_ = NewRecordingUI(screens, n_.backend.layered(), sel.rect, [this] { stop(); });
    n_.tray.ShowTip(TrayTip::recording);
}

void RecordingCommand::stop() {
    if (!recorder_->IsRunning()) return;
    // Already handed to its finishing task, which has not stopped the
    // recorder yet.
    if (outPath_.empty()) return;
    ui_.reset();
    n_.tray.ShowTip(TrayTip::idle);
    // The results window follows once the file is finished.
    n_.warm(WarmEvent::RecordingStopped);

    const std::string path = std::exchange(outPath_, {});
    ++finishing_;
    std::function<void()> finish = [this, path] {
        // A failed mux keeps the silent video, which is still handed over; a
        // video FFmpeg never wrote is not.
        const bool soundLost = recorder_->Finish().soundDeviceLost;
        std::error_code ec;
        const auto size = std::filesystem::file_size(utf8ToPath(path), ec);
        if (ec || size == 0) {
            n_.gate->Post([this] { n_.errorBox(t("err.ffmpeg")); });
        } else {
            n_.gate->Post([this, path, soundLost] {
                (void)n_.backend.clipboard().CopyFile(utf8ToPath(path));
                n_.deliver(path);
                // The recording is whole, but part of its sound is silence.
                if (soundLost) n_.errorBox(t("err.soundDeviceLost"));
            });
        }
        --finishing_;
    };
    // Without a task of its own (quitting, or no thread to be had) the file
    // is still finished, here.
    if (!n_.tasks.Run(finish)) finish();
}

void RecordingCommand::endedByItself(const std::string& outPath) {
    // Already stopped (the stop raced FFmpeg's end), or a later recording.
    if (outPath_.empty() || outPath_ != outPath) return;
    // Finished and handed over as if stopped: the file so far is kept.
    stop();
    n_.errorBox(t("err.recordingEnded"));
}

}  // namespace mivra

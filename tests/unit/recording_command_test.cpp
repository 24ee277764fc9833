#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/app.h"
#include "core/i18n.h"
#include "support/fake_backend.h"
#include "support/temp_dir.h"

namespace mivra {
namespace MIVRA_UNITY_ID {

using ::testing::ElementsAre;
using Kind = platform::OverlayEvent::Kind;
using BarKind = platform::ControlBarEvent::Kind;
using testing::FakeBackend;
using testing::TempDir;
using testing::writeFile;

std::string en(const char* key) { return translate("en", key); }

// FFmpeg as the recorder sees it: it logs what it is sent and ends at once.
class FakeFFmpeg : public platform::Process {
public:
    FakeFFmpeg(std::shared_ptr<std::vector<std::string>> log, std::string video)
        : log_(std::move(log)), video_(std::move(video)) {}
    bool WriteStdin(std::string_view bytes) override {
        log_->push_back("stdin " + std::string(bytes));
        return true;
    }
    void CloseStdin() override { log_->push_back("close"); }
    void Kill() override { log_->push_back("kill"); }
    int Wait() override {
        log_->push_back("wait");
        // The finished MP4 is there once FFmpeg has exited.
        if (!video_.empty()) writeFile(video_, "mp4");
        return 0;
    }

private:
    std::shared_ptr<std::vector<std::string>> log_;
    std::string video_;
};

class RecordingCommandTest : public ::testing::Test {
protected:
    RecordingCommandTest() {
        backend.folders.config = dir.path() / "config";
        backend.folders.home = dir.path() / "home";
        backend.folders.temp = dir.path() / "tmp";
        writeFile(dir.path() / "config" / "Mivra" / "settings.json", R"({"language":"en"})");
        // A drag from (100, 100) to (741, 461): 641 x 361 pixels.
        backend.fakeLayered.overlayEvents = {{Kind::LeftDown, {100, 100}},
                                             {Kind::MouseMove, {400, 300}},
                                             {Kind::MouseMove, {741, 461}},
                                             {Kind::LeftUp, {741, 461}}};

        services.hasFFmpeg = [this](const std::string&) { return ffmpegPresent; };
        services.downloadFFmpeg = [this](const std::function<void(int64_t, int64_t)>& progress) -> Result<std::string> {
            ++downloads;
            for (auto [done, total] : progressSteps) progress(done, total);
            if (!downloadOk) return Error{"download failed: HTTP 404"};
            ffmpegPresent = true;
            return std::string("/data/Mivra/ffmpeg");
        };
        services.canDownloadFFmpeg = [this] { return downloadAddressKnown; };
        services.runTask = [this](std::function<void()> task) { tasks.push_back(std::move(task)); };
        services.startProcess = [this](const platform::Command& c,
                                       platform::ProcessStreams s) -> Result<std::unique_ptr<platform::Process>> {
            commands.push_back(c);
            streams.push_back(std::move(s));
            if (startFails) return Error{"No such file or directory"};
            return std::unique_ptr<platform::Process>(new FakeFFmpeg(ffmpegLog, writesVideo ? c.args.back() : ""));
        };
    }

    // Runs the application's loop with `script` as its first step; the loop
    // then runs what was posted and ends when nothing is left.
    void run(std::function<void()> script) {
        backend.loopScript = std::move(script);
        auto made = App::NewApp(backend, backend.folders, "", "", services);
        ASSERT_TRUE(made);
        app = std::move(made).value();
        ASSERT_TRUE(app->Run());
    }

    // Runs the background tasks handed out so far, as their threads would.
    void runTasks() {
        auto now = std::exchange(tasks, {});
        for (auto& task : now) task();
    }

    void clickStop() {
        const Rect b = backend.fakeLayered.log.barHandArea;
        backend.fakeLayered.barEvent(BarKind::LeftUp, {b.min.x + 5, b.min.y + 5});
    }

    int count(const std::string& prefix) const {
        return static_cast<int>(std::count_if(backend.log.events.begin(), backend.log.events.end(),
                                              [&](const std::string& e) { return e.rfind(prefix, 0) == 0; }));
    }

    std::string lastTooltip() const { return backend.log.tooltips.empty() ? "" : backend.log.tooltips.back(); }

    TempDir dir;
    FakeBackend backend;
    RecordingServices services;
    std::unique_ptr<App> app;

    bool ffmpegPresent = true;
    bool downloadOk = true;
    bool downloadAddressKnown = true;
    int downloads = 0;
    std::vector<std::pair<int64_t, int64_t>> progressSteps;
    std::vector<std::function<void()>> tasks;
    bool startFails = false;
    bool writesVideo = true;
    std::vector<platform::Command> commands;
    std::vector<platform::ProcessStreams> streams;
    std::shared_ptr<std::vector<std::string>> ffmpegLog = std::make_shared<std::vector<std::string>>();
};

TEST_F(RecordingCommandTest, WithFFmpegTheToggleGoesStraightToSelectionAndRecords) {
    run([&] {
        app->ToggleRecording();
        EXPECT_EQ(count("ask"), 0);
        ASSERT_EQ(backend.fakeLayered.log.overlays.size(), 1u);
        ASSERT_EQ(commands.size(), 1u);
        const auto& args = commands[0].args;
        EXPECT_NE(std::find(args.begin(), args.end(), "640x360"), args.end());
        ASSERT_FALSE(args.empty());
        EXPECT_EQ(std::filesystem::path(args.back()).parent_path(), dir.path() / "home" / "Documents" / "Mivra");
        EXPECT_EQ(std::filesystem::path(args.back()).extension(), ".mp4");

        // The frame and the bar show while the recording runs.
        EXPECT_THAT(backend.fakeLayered.log.canvases, ElementsAre(Rect{{97, 97}, {744, 464}}));
        EXPECT_EQ(backend.fakeLayered.log.canvasesOpen, 1);
        ASSERT_EQ(backend.fakeLayered.log.bars.size(), 1u);
        EXPECT_EQ(backend.fakeLayered.log.bars[0].min.y, 461 + 9);
        EXPECT_EQ(backend.fakeLayered.log.barsOpen, 1);
        EXPECT_EQ(lastTooltip(), en("tray.recording"));

        // The tray command stops it: the frame and bar go at once.
        backend.tray->actions[1].triggered();
        EXPECT_EQ(backend.fakeLayered.log.canvasesOpen, 0);
        EXPECT_EQ(backend.fakeLayered.log.barsOpen, 0);
        EXPECT_EQ(lastTooltip(), en("tray.tooltip"));
        EXPECT_EQ(count("clipboard.file"), 0);  // only once the file is finished
        ASSERT_EQ(tasks.size(), 1u);
        runTasks();
        EXPECT_THAT(*ffmpegLog, ElementsAre("stdin q", "close", "wait"));
    });
    EXPECT_EQ(count("clipboard.file Mivra_"), 1);
    ASSERT_EQ(backend.fakeClipboard.files.size(), 1u);
    auto results = app->resultItems();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].Video);
    EXPECT_EQ(results[0].ID, 1);
    EXPECT_EQ(std::filesystem::path(results[0].Path), backend.fakeClipboard.files[0]);
    EXPECT_EQ(count("errorBox"), 0);
}

TEST_F(RecordingCommandTest, StopRequestedTwiceHandsTheFileOverOnce) {
    run([&] {
        app->ToggleRecording();
        ASSERT_EQ(backend.fakeLayered.log.barsOpen, 1);
        clickStop();
        EXPECT_EQ(backend.fakeLayered.log.barsOpen, 0);
        EXPECT_EQ(backend.fakeLayered.log.canvasesOpen, 0);
        // The finishing task has not stopped the recorder yet: the recorder
        // still counts as running when the hotkey asks again.
        app->ToggleRecording();
        backend.hotkeyCallbacks.OnVideo();  // posted: runs after the task below
        EXPECT_EQ(tasks.size(), 1u);
        runTasks();
    });
    EXPECT_EQ(count("clipboard.file"), 1);
    EXPECT_EQ(app->resultItems().size(), 1u);
    EXPECT_THAT(*ffmpegLog, ElementsAre("stdin q", "close", "wait"));
    // The posted toggle found the recorder idle and opened a new selection.
    EXPECT_EQ(backend.fakeLayered.log.overlays.size(), 2u);
}

TEST_F(RecordingCommandTest, StopButtonReactsOnlyToAReleaseOverIt) {
    run([&] {
        app->ToggleRecording();
        const Rect b = backend.fakeLayered.log.barHandArea;
        backend.fakeLayered.barEvent(BarKind::LeftUp, {b.min.x - 1, b.min.y + 5});
        backend.fakeLayered.barEvent(BarKind::LeftUp, {b.max.x, b.min.y + 5});
        EXPECT_EQ(backend.fakeLayered.log.barsOpen, 1);
        EXPECT_TRUE(tasks.empty());
        clickStop();
        EXPECT_EQ(tasks.size(), 1u);
        runTasks();
    });
    EXPECT_EQ(count("clipboard.file"), 1);
}

// A save in the settings window re-reads the tray's texts in the saved
// language; the tooltip still tells that a recording runs.
TEST_F(RecordingCommandTest, SavingSettingsDuringARecordingKeepsItsTooltip) {
    const auto ru = [](const char* key) { return translate("ru", key); };
    run([&] {
        app->ToggleRecording();
        ASSERT_EQ(lastTooltip(), en("tray.recording"));
        Settings s = app->config().Get();
        s.Language = "ru";
        app->applySettings(s);
        // Runs after the tray's refresh that the save posted.
        app->post([&] {
            EXPECT_EQ(backend.tray->command(testing::FakeTray::kQuit).text, ru("tray.quit"));
            EXPECT_EQ(lastTooltip(), ru("tray.recording"));
            EXPECT_EQ(backend.fakeLayered.log.barsOpen, 1);  // the recording goes on
            app->ToggleRecording();
            EXPECT_EQ(lastTooltip(), ru("tray.tooltip"));
            runTasks();
        });
    });
    EXPECT_EQ(app->resultItems().size(), 1u);
}

TEST_F(RecordingCommandTest, SavingSettingsDuringADownloadKeepsItsTooltip) {
    ffmpegPresent = false;
    backend.answerYes = true;
    backend.fakeLayered.overlayEvents = {{Kind::KeyEscape, {}}};
    progressSteps = {{0, 1000}, {420, 1000}};
    size_t before = 0;
    run([&] {
        before = backend.log.tooltips.size();
        app->ToggleRecording();
        Settings s = app->config().Get();
        s.Language = "ru";
        app->applySettings(s);
        app->post([&] { runTasks(); });
    });
    const std::string d = translate("ru", "ffmpeg.downloading");
    std::vector<std::string> shown(backend.log.tooltips.begin() + before, backend.log.tooltips.end());
    EXPECT_THAT(shown,
                ElementsAre(en("ffmpeg.downloading"), d, d + " 0%", d + " 42%", translate("ru", "tray.tooltip")));
}

TEST_F(RecordingCommandTest, DeclinedPromptDoesNothing) {
    ffmpegPresent = false;
    backend.answerYes = false;
    run([&] {
        const size_t tooltips = backend.log.tooltips.size();
        app->ToggleRecording();
        EXPECT_EQ(backend.log.tooltips.size(), tooltips);
    });
    EXPECT_EQ(count("ask Mivra: " + en("ffmpeg.prompt")), 1);
    EXPECT_EQ(downloads, 0);
    EXPECT_TRUE(tasks.empty());
    EXPECT_TRUE(backend.fakeLayered.log.overlays.empty());
    EXPECT_TRUE(commands.empty());
}

// A Linux build without a download address for its system: a download
// could only fail, so the user is told to install the package instead.
TEST_F(RecordingCommandTest, WithoutADownloadAddressTheUserIsToldToInstallFFmpeg) {
    ffmpegPresent = false;
    downloadAddressKnown = false;
    backend.answerYes = true;
    run([&] { app->ToggleRecording(); });
    EXPECT_EQ(count("ask"), 0) << "no download is offered";
    EXPECT_EQ(count("errorBox " + en("err.title") + ": " + en("ffmpeg.install")), 1);
    EXPECT_EQ(downloads, 0);
    EXPECT_TRUE(tasks.empty());
    EXPECT_TRUE(backend.fakeLayered.log.overlays.empty());
}

TEST_F(RecordingCommandTest, DownloadShowsEachWholePercentageOnceThenSelects) {
    ffmpegPresent = false;
    backend.answerYes = true;
    backend.fakeLayered.overlayEvents = {{Kind::KeyEscape, {}}};
    progressSteps = {{0, 1000}, {5, 1000}, {9, 1000}, {10, 1000}, {15, 1000}, {990, 1000}, {999, 1000}, {1000, 1000}};
    size_t before = 0;
    run([&] {
        before = backend.log.tooltips.size();
        app->ToggleRecording();
        EXPECT_EQ(lastTooltip(), en("ffmpeg.downloading"));
        // A second request while the download runs is dropped without asking.
        app->ToggleRecording();
        EXPECT_EQ(count("ask"), 1);
        ASSERT_EQ(tasks.size(), 1u);
        runTasks();
    });
    const std::string d = en("ffmpeg.downloading");
    std::vector<std::string> shown(backend.log.tooltips.begin() + before, backend.log.tooltips.end());
    EXPECT_THAT(shown, ElementsAre(d, d + " 0%", d + " 1%", d + " 99%", d + " 100%", en("tray.tooltip")));
    EXPECT_EQ(downloads, 1);
    EXPECT_EQ(backend.fakeLayered.log.overlays.size(), 1u);  // the selection followed the download
    EXPECT_EQ(count("errorBox"), 0);
}

TEST_F(RecordingCommandTest, DownloadWithoutLengthShowsNoPercentage) {
    ffmpegPresent = false;
    backend.answerYes = true;
    backend.fakeLayered.overlayEvents = {{Kind::KeyEscape, {}}};
    progressSteps = {{100, -1}, {5000, -1}, {7000, 0}};
    size_t before = 0;
    run([&] {
        before = backend.log.tooltips.size();
        app->ToggleRecording();
        runTasks();
    });
    std::vector<std::string> shown(backend.log.tooltips.begin() + before, backend.log.tooltips.end());
    EXPECT_THAT(shown, ElementsAre(en("ffmpeg.downloading"), en("tray.tooltip")));
}

TEST_F(RecordingCommandTest, FailedDownloadShowsTheDownloadError) {
    ffmpegPresent = false;
    downloadOk = false;
    backend.answerYes = true;
    run([&] {
        app->ToggleRecording();
        runTasks();
        // Posted after the download's end: the download flag is down again
        // by then, so this request asks again.
        backend.hotkeyCallbacks.OnVideo();
    });
    EXPECT_EQ(count("errorBox " + en("err.title") + ": " + en("err.download")), 1);
    EXPECT_TRUE(backend.fakeLayered.log.overlays.empty());
    EXPECT_EQ(count("ask"), 2);
    const auto& t = backend.log.tooltips;
    ASSERT_GE(t.size(), 3u);
    EXPECT_EQ(t[t.size() - 2], en("tray.tooltip"));  // back to rest before the second download began
}

TEST_F(RecordingCommandTest, RequestsDuringTheSelectionAreIgnored) {
    backend.fakeLayered.log.onModal = [&] {
        backend.fakeLayered.log.onModal = nullptr;
        backend.tray->actions[1].triggered();  // the tray's record command
        backend.tray->actions[0].triggered();  // and its screenshot command
    };
    run([&] { app->ToggleRecording(); });
    EXPECT_EQ(backend.fakeLayered.log.overlays.size(), 1u);
    EXPECT_EQ(commands.size(), 1u);
    EXPECT_EQ(backend.fakeScreens.captured.size(), 0u);
}

TEST_F(RecordingCommandTest, CancelledSelectionDoesNothing) {
    backend.fakeLayered.overlayEvents = {{Kind::LeftDown, {100, 100}}, {Kind::KeyEscape, {}}};
    size_t before = 0;
    run([&] {
        before = backend.log.tooltips.size();
        app->ToggleRecording();
    });
    EXPECT_EQ(backend.fakeLayered.log.overlays.size(), 1u);
    EXPECT_TRUE(commands.empty());
    EXPECT_TRUE(backend.fakeLayered.log.canvases.empty());
    EXPECT_TRUE(backend.fakeLayered.log.bars.empty());
    EXPECT_EQ(backend.log.tooltips.size(), before);
    EXPECT_EQ(count("errorBox"), 0);
}

TEST_F(RecordingCommandTest, StartFailuresShowTheFFmpegError) {
    const struct {
        const char* name;
        bool processFails;
        bool noHome;
    } cases[] = {
        {"FFmpeg does not start", true, false},
        {"no history folder", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startFails = c.processFails;
        if (c.noHome) backend.folders.home.reset();
        backend.log.events.clear();
        backend.fakeLayered.log.overlays.clear();
        run([&] {
            app->ToggleRecording();
            EXPECT_EQ(backend.fakeLayered.log.barsOpen, 0);
            EXPECT_TRUE(backend.fakeLayered.log.canvases.empty());
            EXPECT_NE(lastTooltip(), en("tray.recording"));
            // Nothing is running: the next toggle selects again.
            app->ToggleRecording();
        });
        EXPECT_EQ(count("errorBox " + en("err.title") + ": " + en("err.ffmpeg")), 2);
        EXPECT_EQ(backend.fakeLayered.log.overlays.size(), 2u);
        EXPECT_TRUE(tasks.empty());
        backend.folders.home = dir.path() / "home";
    }
}

TEST_F(RecordingCommandTest, AVideoFFmpegNeverWroteIsAnErrorNotAResult) {
    writesVideo = false;
    run([&] {
        app->ToggleRecording();
        clickStop();
        runTasks();
    });
    EXPECT_THAT(*ffmpegLog, ElementsAre("stdin q", "close", "wait"));
    EXPECT_EQ(count("errorBox " + en("err.title") + ": " + en("err.ffmpeg")), 1);
    EXPECT_EQ(count("clipboard.file"), 0);
    EXPECT_TRUE(app->resultItems().empty());
}

// FFmpeg ends the recording by itself (the lock screen, an elevation
// prompt): the frame and bar go, the file so far is handed over as after a
// stop, and the user is told why the recording ended.
TEST_F(RecordingCommandTest, ARecordingFFmpegEndsIsHandedOverAndExplained) {
    run([&] {
        app->ToggleRecording();
        ASSERT_EQ(backend.fakeLayered.log.barsOpen, 1);
        ASSERT_EQ(streams.size(), 1u);
        ASSERT_TRUE(static_cast<bool>(streams[0].onStderrEnd));
        std::thread([&] { streams[0].onStderrEnd(); }).join();  // FFmpeg's stderr reader sees the end
        app->post([&] {
            EXPECT_EQ(backend.fakeLayered.log.barsOpen, 0);
            EXPECT_EQ(backend.fakeLayered.log.canvasesOpen, 0);
            EXPECT_EQ(lastTooltip(), en("tray.tooltip"));
            ASSERT_EQ(tasks.size(), 1u);
            runTasks();
        });
    });
    EXPECT_THAT(*ffmpegLog, ElementsAre("stdin q", "close", "wait"));
    EXPECT_EQ(count("errorBox " + en("err.title") + ": " + en("err.recordingEnded")), 1);
    EXPECT_EQ(count("clipboard.file"), 1);
    ASSERT_EQ(app->resultItems().size(), 1u);
    EXPECT_TRUE(app->resultItems()[0].Video);
}

// A microphone that writes a little sound and may lose its device while
// the recording runs, as a headset unplugged halfway does.
class FakeMicrophone : public AudioCapture {
public:
    explicit FakeMicrophone(bool lost) : lost_(lost) {
        Format = "s16le";
        Rate = 48000;
        Channels = 1;
        StartWall = std::chrono::system_clock::now();
    }
    void Stop() override {}
    bool DeviceLost() const override { return lost_; }

private:
    bool lost_;
};

// The recording whose sound device went away is still finished, muxed and
// handed over; then the user is told that its sound is silent from that
// moment on. One whose device stayed is handed over without a word.
class LostSoundDeviceTest : public RecordingCommandTest, public ::testing::WithParamInterface<bool> {};

TEST_P(LostSoundDeviceTest, IsToldAfterTheRecordingIsHandedOver) {
    const bool unplugged = GetParam();
    writeFile(dir.path() / "config" / "Mivra" / "settings.json",
              R"({"language":"en","mic":true,"micDevice":"headset-1"})");
    std::vector<std::string> opened;
    backend.fakeAudio.starter = [&](const std::string& device, bool loopback,
                                    const std::string& path) -> Result<std::unique_ptr<AudioCapture>> {
        opened.push_back((loopback ? "sys " : "mic ") + device);
        writeFile(path, "pcm");
        return std::unique_ptr<AudioCapture>(new FakeMicrophone(unplugged));
    };
    run([&] {
        app->ToggleRecording();
        clickStop();
        runTasks();
    });
    EXPECT_THAT(opened, ElementsAre("mic headset-1"));
    ASSERT_EQ(commands.size(), 2u) << "the sound was muxed in";
    EXPECT_EQ(count("clipboard.file"), 1);
    ASSERT_EQ(app->resultItems().size(), 1u);
    const std::string told = "errorBox " + en("err.title") + ": " + en("err.soundDeviceLost");
    EXPECT_EQ(count(told), unplugged ? 1 : 0);
    EXPECT_EQ(count("errorBox"), unplugged ? 1 : 0);
    if (unplugged) {
        // After the hand-over: the result is there when the user reads it.
        const auto& events = backend.log.events;
        auto result = std::find_if(events.begin(), events.end(),
                                   [](const std::string& e) { return e.rfind("clipboard.file", 0) == 0; });
        EXPECT_LT(result, std::find(events.begin(), events.end(), told));
    }
}

INSTANTIATE_TEST_SUITE_P(DeviceStayedOrWasUnplugged, LostSoundDeviceTest, ::testing::Bool());

TEST_F(RecordingCommandTest, AnEndAfterTheStopRequestChangesNothing) {
    run([&] {
        app->ToggleRecording();
        clickStop();
        streams[0].onStderrEnd();  // FFmpeg answering the stop request, before the task ran
        app->post([&] { runTasks(); });
    });
    EXPECT_EQ(count("errorBox"), 0);
    EXPECT_EQ(count("clipboard.file"), 1);
    EXPECT_EQ(app->resultItems().size(), 1u);
}

TEST_F(RecordingCommandTest, QuitFinishesTheRecordingWithoutHandingItOver) {
    run([&] {
        app->ToggleRecording();
        ASSERT_EQ(backend.fakeLayered.log.barsOpen, 1);
        backend.tray->actions.back().triggered();  // Quit
        EXPECT_EQ(backend.fakeLayered.log.barsOpen, 0);
        EXPECT_EQ(backend.fakeLayered.log.canvasesOpen, 0);
        EXPECT_THAT(*ffmpegLog, ElementsAre("stdin q", "close", "wait"));
    });
    EXPECT_TRUE(tasks.empty());
    EXPECT_EQ(count("clipboard.file"), 0);
    EXPECT_TRUE(app->resultItems().empty());
}

// Signing out or shutting down during a recording: the system is asked to
// wait, with a reason, and the recording is finished as Quit does it.
TEST_F(RecordingCommandTest, TheEndOfTheSessionFinishesTheRecordingAsQuitDoes) {
    run([&] {
        ASSERT_TRUE(static_cast<bool>(backend.session.hasWork));
        ASSERT_TRUE(static_cast<bool>(backend.session.finish));
        EXPECT_EQ(backend.session.reason, en("session.finishing"));
        EXPECT_FALSE(backend.session.hasWork()) << "nothing to wait for while idle";
        app->ToggleRecording();
        EXPECT_TRUE(backend.session.hasWork());
        backend.session.finish();
        EXPECT_EQ(backend.fakeLayered.log.barsOpen, 0);
        EXPECT_THAT(*ffmpegLog, ElementsAre("stdin q", "close", "wait")) << "finished before the session ends";
        EXPECT_FALSE(backend.session.hasWork());
    });
    EXPECT_EQ(count("loop.quit"), 1);
    EXPECT_EQ(count("clipboard.file"), 0);
}

TEST_F(RecordingCommandTest, TheSessionWaitsForARecordingStillBeingFinished) {
    run([&] {
        app->ToggleRecording();
        clickStop();
        EXPECT_TRUE(backend.session.hasWork()) << "handed to its finishing task, not finished";
        runTasks();
        EXPECT_FALSE(backend.session.hasWork());
    });
}

// With real threads: Quit waits for a recording that is still being
// finished, so the program never ends halfway through the file.
TEST_F(RecordingCommandTest, QuitWaitsForTheFinishingTask) {
    services.runTask = nullptr;
    std::atomic<bool> finished{false};
    services.startProcess = [&](const platform::Command&,
                                platform::ProcessStreams) -> Result<std::unique_ptr<platform::Process>> {
        class SlowFFmpeg : public platform::Process {
        public:
            explicit SlowFFmpeg(std::atomic<bool>& finished) : finished_(finished) {}
            bool WriteStdin(std::string_view) override { return true; }
            void CloseStdin() override {}
            void Kill() override {}
            int Wait() override {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                finished_ = true;
                return 0;
            }

        private:
            std::atomic<bool>& finished_;
        };
        return std::unique_ptr<platform::Process>(new SlowFFmpeg(finished));
    };
    run([&] {
        app->ToggleRecording();
        app->ToggleRecording();
        backend.tray->actions.back().triggered();  // Quit
        EXPECT_TRUE(finished);
    });
}

// With real threads: Quit during an FFmpeg download that waits for a silent
// server ends the transfer and returns only once the download's task has
// ended, so the task never outlives the App; nothing of it is left behind.
TEST_F(RecordingCommandTest, QuitEndsADownloadWaitingForTheServer) {
    services.runTask = nullptr;
    services.hasFFmpeg = nullptr;
    services.downloadFFmpeg = nullptr;
    services.canDownloadFFmpeg = nullptr;
    std::mutex m;
    std::condition_variable cv;
    bool waiting = false;
    std::atomic<bool> transferEnded{false};
    FFmpegSystem sys;
    sys.executableName = "ffmpeg";
    sys.archiveSuffix = "bin/ffmpeg";
    sys.downloadUrl = "https://downloads.example.test/ffmpeg.zip";
    sys.downloadPath = dir.path() / "data" / "ffmpeg";
    sys.tempDir = dir.path() / "tmp";
    sys.httpGet = [&](const std::string&, std::chrono::milliseconds, const platform::HttpGetHandlers& h) -> Status {
        {
            std::lock_guard lock(m);
            waiting = true;
        }
        cv.notify_all();
        if (!h.cancelled) return Error{"timed out"};  // a transfer nobody can end
        // As the HTTP client does while the server is silent.
        while (!h.cancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        transferEnded = true;
        return Error{"cancelled"};
    };
    services.ffmpeg = std::make_shared<FFmpegProvider>(sys);
    backend.answerYes = true;  // to the download's question
    run([&] {
        app->ToggleRecording();
        {
            std::unique_lock lock(m);
            cv.wait(lock, [&] { return waiting; });
        }
        app->Quit();
        EXPECT_TRUE(transferEnded) << "Quit returned while the download was still running";
    });
    app.reset();
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "data" / "ffmpeg"));
    EXPECT_EQ(count("errorBox"), 0) << "nobody is told of a download given up at quit";
}

}  // namespace MIVRA_UNITY_ID
}  // namespace mivra

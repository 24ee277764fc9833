// The results window on its own: built from fakes of what it needs of the
// program, without the App, its tray or its main loop.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/results_window.h"
#include "core/utf8_path.h"
#include "support/fake_backend.h"
#include "support/temp_dir.h"
#include "web/server.h"

namespace mivra {
namespace MIVRA_UNITY_ID {

using ::testing::ElementsAre;
using testing::FakeBackend;
using testing::FakeMainWindow;
using testing::FakeWebPage;
using ::testing::HasSubstr;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

class ResultsWindowAloneTest : public ::testing::Test {
protected:
    ResultsWindowAloneTest() {
        backend.folders.config = dir.path() / "config";
        backend.folders.home = dir.path() / "home";
        backend.folders.temp = dir.path() / "tmp";
        writeFile(dir.path() / "config" / "Mivra" / "settings.json", R"({"language":"en"})");
        auto loaded = LoadConfig(backend.folders.config);
        EXPECT_TRUE(loaded);
        if (loaded) cfg = std::move(loaded).value();
        auto started = startWebServer("", std::nullopt);
        EXPECT_TRUE(started);
        if (started) web = std::move(started).value();
        gate->Open(mainWindow);
    }
    ~ResultsWindowAloneTest() override { gate->Shut(); }

    // Built by the test, so that a failed setup stops it before it starts.
    void build() {
        ASSERT_TRUE(cfg && web);
        results = std::make_unique<ResultsWindow>(ResultsWindow::Deps{
            .backend = backend,
            .web = *web,
            .cfg = *cfg,
            .tasks = tasks,
            .previews = nullptr,
            .folders = backend.folders,
            .appIconPath = "",
            .gate = gate,
            .warm = [this](WarmEvent e) { warmed.push_back(e); },
            .editVideo = [this](const std::string&, const std::string& src, const std::string& dst, const VideoEdit&,
                                const Settings&, EditCancel&) -> Status {
                edited.push_back(src);
                writeFile(utf8ToPath(dst), "edited");
                return {};
            },
            .ffmpeg = nullptr,
            .startProcess = nullptr,
            .httpSend = nullptr,
            .secrets = nullptr,
        });
    }

    // What was posted to the UI thread, run as its loop would.
    void runPosts() { mainWindow.RunLoop(); }

    void runTasks() {
        auto now = std::exchange(queued, {});
        for (auto& task : now) task();
    }

    FakeWebPage& page() { return *backend.webPages.back(); }

    // Calls a binding as the page does and returns its answer.
    WebJson call(const std::string& method, const std::string& params) {
        const int id = ++callID;
        page().post(R"({"id":)" + std::to_string(id) + R"(,"method":")" + method + R"(","params":)" + params + "}");
        const std::string head = "window.__mivraSettle && window.__mivraSettle(" + std::to_string(id) + ",true,";
        for (const std::string& e : page().evals) {
            if (e.rfind(head, 0) == 0) return WebJson::parse(e.substr(head.size(), e.size() - head.size() - 1));
        }
        ADD_FAILURE() << method << " was not answered";
        return nullptr;
    }

    std::string historyFile(const std::string& name) {
        auto p = dir.path() / "home" / "Documents" / "Mivra" / name;
        writeFile(p, "data");
        return pathToUtf8(p);
    }

    TempDir dir;
    FakeBackend backend;
    FakeMainWindow mainWindow{backend.log, {}, nullptr, false};
    std::shared_ptr<UiGate> gate = std::make_shared<UiGate>();
    std::unique_ptr<Config> cfg;
    std::unique_ptr<webServer> web;
    TaskRunner tasks{[this](std::function<void()> task) { queued.push_back(std::move(task)); }};
    // After the runner: a task never run is dropped before the runner waits for it.
    std::vector<std::function<void()>> queued;
    std::vector<WarmEvent> warmed;
    std::vector<std::string> edited;
    int callID = 0;
    std::unique_ptr<ResultsWindow> results;  // last: gone before anything it uses
};

// The list keeps the newest 64; the window takes the engine when it opens and
// gives it back through the UI thread when it closes, taking its tabs along.
TEST_F(ResultsWindowAloneTest, TheListKeepsTheNewestAndGoesWithTheWindow) {
    build();
    for (int i = 0; i < 65; ++i) results->Add(historyFile("Mivra_" + std::to_string(i) + ".png"), false);
    ASSERT_EQ(backend.webPages.size(), 1u) << "one window for every result";
    auto items = results->Items();
    ASSERT_EQ(items.size(), 64u);
    EXPECT_EQ(items.front().ID, 2);
    EXPECT_EQ(items.back().ID, 65);
    EXPECT_FALSE(results->Find(1).second);
    EXPECT_EQ(results->Find(65).first.Path, historyFile("Mivra_64.png"));
    EXPECT_THAT(warmed, ElementsAre(WarmEvent::WindowOpened));

    results->Close();
    EXPECT_FALSE(page().open);
    EXPECT_TRUE(results->Items().empty());
    runPosts();
    EXPECT_THAT(warmed, ElementsAre(WarmEvent::WindowOpened, WarmEvent::WindowClosed));
}

// One edit at a time; while it runs the end of the session waits for it, and
// once stopped no new one starts.
TEST_F(ResultsWindowAloneTest, AnEditHoldsTheSlotUntilItsTaskEnds) {
    build();
    const std::string clip = historyFile("Mivra_a.mp4");
    results->Add(clip, true);                        // 1
    results->Add(historyFile("Mivra_b.mp4"), true);  // 2
    EXPECT_FALSE(results->EditRunning());
    EXPECT_EQ(call("mivraTransformVideo", R"([1,{"start":1,"end":2}])"), "started");
    EXPECT_TRUE(results->EditRunning());
    EXPECT_EQ(call("mivraTransformVideo", R"([2,{"start":1,"end":2}])"), "busy");
    ASSERT_EQ(queued.size(), 1u);
    runTasks();
    EXPECT_FALSE(results->EditRunning());
    EXPECT_THAT(edited, ElementsAre(clip));
    EXPECT_THAT(page().evals.back(), HasSubstr(R"("id":1,"name":")"));
    EXPECT_THAT(page().evals.back(), HasSubstr(R"("status":"ok")"));
    EXPECT_EQ(readFile(utf8ToPath(results->Find(1).first.Path)), "edited");

    results->StopEdits();
    EXPECT_EQ(call("mivraTransformVideo", R"([2,{"start":1,"end":2}])"), "error");
    EXPECT_TRUE(queued.empty());
}

}  // namespace MIVRA_UNITY_ID
}  // namespace mivra

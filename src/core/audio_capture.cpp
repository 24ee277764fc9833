#include "core/audio_capture.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace mivra {

namespace {

class threadCapture : public AudioCapture, public captureControl {
public:
    ~threadCapture() override { Stop(); }

    void Stop() override {
        {
            // Under the lock, so the body cannot free what the waker touches
            // while it runs: it clears the waker first, through this lock.
            std::lock_guard lock(mu_);
            stop_ = true;
            if (waker_) waker_();
        }
        // Later and concurrent callers wait here until the first has joined.
        std::call_once(joined_, [this] {
            if (thread_.joinable()) thread_.join();
        });
    }

    bool DeviceLost() const override { return lost_; }

    AudioCapture& info() override { return *this; }
    void ready(Status status) override {
        std::lock_guard lock(mu_);
        if (readyStatus_) return;
        readyStatus_ = std::move(status);
        cv_.notify_all();
    }
    bool stopRequested() override {
        std::lock_guard lock(mu_);
        return stop_;
    }
    void deviceLost() override { lost_ = true; }
    void setWaker(std::function<void()> wake) override {
        std::lock_guard lock(mu_);
        waker_ = std::move(wake);
    }

    Status start(std::function<void(captureControl&)> body) {
        thread_ = std::thread([this, body = std::move(body)] {
            body(*this);
            // A body that returned without a word has failed to start.
            ready(Error{"capture ended before it started"});
        });
        std::unique_lock lock(mu_);
        cv_.wait(lock, [this] { return readyStatus_.has_value(); });
        Status st = *readyStatus_;
        lock.unlock();
        if (!st) Stop();
        return st;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::optional<Status> readyStatus_;
    bool stop_ = false;
    std::function<void()> waker_;
    std::atomic<bool> lost_{false};
    std::once_flag joined_;
    std::thread thread_;
};

}  // namespace

Result<std::unique_ptr<AudioCapture>> startCaptureThread(std::function<void(captureControl&)> body) {
    auto cap = std::make_unique<threadCapture>();
    if (Status st = cap->start(std::move(body)); !st) return st.error();
    return std::unique_ptr<AudioCapture>(std::move(cap));
}

}  // namespace mivra

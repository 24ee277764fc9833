// Web view events that let a benchmark read its own probes' messages: the
// messages `take` claims stop here, the rest reach the page's real handler.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/web_view.h"

namespace mivra::bench {

class MessageTap : public platform::WebViewEvents {
public:
    MessageTap(std::shared_ptr<platform::WebViewEvents> inner, std::function<bool(const std::string&)> take)
        : inner_(std::move(inner)), take_(std::move(take)) {}
    void OnMessage(const std::string& message) override {
        if (!take_(message)) inner_->OnMessage(message);
    }
    bool OnCloseRequest() override { return inner_->OnCloseRequest(); }
    void OnClosed() override { inner_->OnClosed(); }

private:
    std::shared_ptr<platform::WebViewEvents> inner_;
    std::function<bool(const std::string&)> take_;
};

}  // namespace mivra::bench

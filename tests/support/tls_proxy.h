// tls_proxy.py in front of a plain server on the loopback address: one port
// whose certificate chains to the throwaway authority <dir>/ca.pem, and one
// whose certificate nobody trusts.
#pragma once

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/process.h"
#include "support/output_lines.h"

namespace mivra::testing {

class TlsProxy {
public:
    TlsProxy(uint16_t plainPort, const std::filesystem::path& dir) {
        platform::ProcessStreams streams;
        streams.stdinPipe = true;
        streams.onStdout = out_.sink();
        auto proxy = platform::StartProcess(
            {"python3",
             {std::string(MIVRA_TESTS_DIR) + "/support/tls_proxy.py", std::to_string(plainPort), dir.string()}},
            std::move(streams));
        if (!proxy) return;
        proxy_ = std::move(proxy).value();
        if (auto ports = out_.next(std::chrono::seconds(60)))
            std::sscanf(ports->c_str(), "%hu %hu", &trusted_, &untrusted_);
    }
    ~TlsProxy() {
        if (proxy_) proxy_->CloseStdin();  // the proxy ends, and the Process waits for it
    }
    TlsProxy(const TlsProxy&) = delete;
    TlsProxy& operator=(const TlsProxy&) = delete;

    bool ready() const { return trusted_ != 0 && untrusted_ != 0; }
    uint16_t trustedPort() const { return trusted_; }
    uint16_t untrustedPort() const { return untrusted_; }

private:
    OutputLines out_;  // before the process, which writes to it until it ends
    std::unique_ptr<platform::Process> proxy_;
    uint16_t trusted_ = 0, untrusted_ = 0;
};

}  // namespace mivra::testing

// A PulseAudio server of the test's own, with a null sink, so sound tests
// neither need nor disturb a server of the machine and can run side by side.
// It runs as whoever runs the test (root on the build machines, where it
// warns and carries on), with its state in a private folder.
#pragma once

#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace mivra::testing {

class PrivatePulse {
public:
    // Sink "mivra_test_sink" described as "Mivra Test Sink"; PULSE_SERVER
    // points this process at the server while it lives.
    PrivatePulse() {
        char tmpl[] = "/tmp/mivra-pulse-XXXXXX";
        if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
        dir_ = tmpl;
        socket_ = dir_ + "/native";
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            setenv("HOME", dir_.c_str(), 1);
            setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
            setenv("PULSE_RUNTIME_PATH", dir_.c_str(), 1);
            setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
            unsetenv("DBUS_SESSION_BUS_ADDRESS");
            unsetenv("DISPLAY");
            const std::string log = dir_ + "/server.log";
            if (!freopen(log.c_str(), "w", stderr) || !freopen("/dev/null", "w", stdout)) _exit(126);
            const std::string sock = "module-native-protocol-unix auth-anonymous=1 socket=" + socket_;
            execlp("pulseaudio", "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=false",
                   "--disable-shm=true", "-L", sock.c_str(), "-L",
                   "module-null-sink sink_name=mivra_test_sink rate=48000 channels=2 format=s16le "
                   "sink_properties=device.description=\"Mivra\\ Test\\ Sink\"",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        if (pid_ < 0) throw std::runtime_error("cannot start pulseaudio");
        setenv("PULSE_SERVER", ("unix:" + socket_).c_str(), 1);
        for (int i = 0; i < 500; ++i) {
            if (pactl({"info"}) == 0) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        throw std::runtime_error("pulseaudio did not come up");
    }

    ~PrivatePulse() {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        unsetenv("PULSE_SERVER");
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    PrivatePulse(const PrivatePulse&) = delete;
    PrivatePulse& operator=(const PrivatePulse&) = delete;

    const std::string& dir() const { return dir_; }

    // Runs pactl against this server; its exit status.
    int pactl(const std::vector<std::string>& args) const { return run("pactl", args); }

    // Plays raw 16-bit stereo at 48 kHz from a file into the sink and returns
    // when it has been played. The sound (up to 2 s) is all with the server
    // before it starts, so a player kept from running on a busy machine
    // cannot leave holes of silence in what the sink plays.
    int play(const std::string& rawFile, const std::string& sink = "mivra_test_sink") const {
        return run("pacat", {"--playback", "--raw", "--format=s16le", "--rate=48000", "--channels=2",
                             "--latency-msec=2000", "--device=" + sink, rawFile});
    }

private:
    int run(const char* program, const std::vector<std::string>& args) const {
        const pid_t pid = fork();
        if (pid == 0) {
            if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr)) _exit(126);
            std::vector<char*> argv{const_cast<char*>(program)};
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execvp(program, argv.data());
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string dir_, socket_;
    pid_t pid_ = -1;
};

}  // namespace mivra::testing

// A PipeWire daemon of the test's own: a session bus, pipewire and WirePlumber on a private
// runtime folder that this process's PipeWire clients then connect to, and camera nodes published
// by GStreamer's pipewiresink. Tests skip when these programs are missing or do not start.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ScopedEnv.h"
#include "Shell.h"
#include "WaitUntil.h"

extern char** environ;

namespace testing_support {

class PipeWireSession {
public:
    PipeWireSession() {
        char pattern[] = "/tmp/camglimpse-pw-XXXXXX";
        if (!::mkdtemp(pattern)) return;
        m_dir = pattern;
        ::chmod(m_dir.c_str(), 0700);
        m_runtime.push_back(std::make_unique<ScopedEnv>("XDG_RUNTIME_DIR", m_dir.c_str()));
        m_bus = "unix:path=" + m_dir + "/bus";
        m_runtime.push_back(std::make_unique<ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", m_bus.c_str()));
        // Nothing of the user's own configuration or state.
        m_state = m_dir + "/state";
        m_config = m_dir + "/config";
        m_runtime.push_back(std::make_unique<ScopedEnv>("XDG_STATE_HOME", m_state.c_str()));
        m_runtime.push_back(std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", m_config.c_str()));
        m_runtime.push_back(std::make_unique<ScopedEnv>("PIPEWIRE_REMOTE", nullptr));
    }
    ~PipeWireSession() {
        for (auto it = m_children.rbegin(); it != m_children.rend(); ++it) End(*it);
        m_runtime.clear();
        if (!m_dir.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(m_dir, ignored);
        }
    }
    PipeWireSession(const PipeWireSession&) = delete;
    PipeWireSession& operator=(const PipeWireSession&) = delete;

    // Why a daemon cannot run here; empty when it can.
    static std::string Missing() {
        for (const char* tool : {"dbus-daemon", "pipewire", "wireplumber", "pw-cli",
                                 "gst-launch-1.0", "gst-inspect-1.0"})
            if (!shelltest::Have(tool)) return std::string(tool) + " is not installed";
        if (shelltest::RunShell("gst-inspect-1.0 pipewiresink >/dev/null 2>&1").find("status=0") ==
            std::string::npos)
            return "GStreamer's pipewiresink is not installed";
        return {};
    }

    // Starts the bus, the daemon and the session manager; empty, or why they did not start.
    std::string Start() {
        if (m_dir.empty()) return "no runtime folder";
        m_daemon =
            Spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + m_bus});
        if (!WaitFor(m_dir + "/bus")) return "the session bus did not start";
        m_daemon = Spawn({"pipewire"});
        if (!WaitFor(m_dir + "/pipewire-0")) return "pipewire did not start";
        m_manager = Spawn({"wireplumber"});
        return {};
    }

    // Publishes a camera node with this GStreamer source and caps ("videotestsrc pattern=smpte !
    // video/x-raw,format=YUY2,width=320,height=240"), named `name` (one word); `extra` adds node
    // properties (",api.v4l2.path=/dev/video0"). The publisher's process id.
    pid_t Publish(const std::string& source, const std::string& name,
                  const std::string& extra = "") {
        const std::string props = "p,media.class=Video/Source,media.role=Camera,node.name=" + name +
                                  ",node.description=" + name + extra;
        std::vector<std::string> args{"gst-launch-1.0", "-q"};
        AppendWords(args, source);
        for (const char* s : {"!", "pipewiresink", "mode=provide"}) args.emplace_back(s);
        args.push_back("stream-properties=" + props);
        args.push_back("client-name=" + name);
        return Spawn(args);
    }
    // Makes a camera node inside the daemon, as its V4L2 monitor makes one for a device: the
    // daemon's own test source, which several programs can read at once. True when it is there.
    bool CreateDaemonCamera(const std::string& name) {
        const std::string command =
            "timeout 20 pw-cli create-node adapter '{ factory.name=videotestsrc "
            "library.name=videotestsrc/libspa-videotestsrc node.name=" +
            name + " node.description=" + name +
            " media.class=Video/Source media.role=Camera object.linger=true }' >/dev/null 2>&1";
        shelltest::RunShell(command);
        return !NodeId(name).empty();
    }
    // The id of the node named `name` now; empty when there is none.
    std::string NodeId(const std::string& name) {
        const std::string out = shelltest::RunShell("timeout 20 pw-cli ls Node 2>/dev/null");
        std::string id;
        std::size_t at = 0;
        while (at < out.size()) {
            const std::size_t end = out.find('\n', at);
            const std::string line = out.substr(at, end - at);
            if (auto p = line.find("id ");
                p != std::string::npos && line.find("type ") != std::string::npos)
                id = line.substr(p + 3, line.find(',', p) - p - 3);
            if (line.find("node.name = \"" + name + "\"") != std::string::npos) return id;
            if (end == std::string::npos) break;
            at = end + 1;
        }
        return {};
    }
    // How many links between nodes the daemon has now.
    int Links() {
        const std::string out = shelltest::RunShell("timeout 20 pw-cli ls Link 2>/dev/null");
        int n = 0;
        for (std::size_t at = out.find("type PipeWire:Interface:Link"); at != std::string::npos;
             at = out.find("type PipeWire:Interface:Link", at + 1))
            ++n;
        return n;
    }
    // Reads frames from the camera node named `name` as a second program, in these caps (those
    // the node already streams in, so that it need not change its format): true when `count`
    // frames arrived.
    bool Consume(const std::string& name, int count, const std::string& caps) {
        const std::string id = NodeId(name);
        if (id.empty()) return false;
        const std::string command = "timeout 60 gst-launch-1.0 -q pipewiresrc path=" + id +
                                    " num-buffers=" + std::to_string(count) + " ! " + caps +
                                    " ! fakesink >/dev/null 2>&1";
        return shelltest::RunShell(command).find("status=0") != std::string::npos;
    }
    // Ends a process this session started.
    void End(pid_t pid) {
        if (pid <= 0) return;
        ::kill(pid, SIGTERM);
        bool ended = WaitUntil([&] { return ::waitpid(pid, nullptr, WNOHANG) == pid; },
                               std::chrono::seconds(10));
        if (!ended) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        std::erase(m_children, pid);
    }
    const std::string& Dir() const { return m_dir; }

private:
    static void AppendWords(std::vector<std::string>& args, const std::string& text) {
        std::size_t at = 0;
        while (at < text.size()) {
            const std::size_t end = text.find(' ', at);
            const std::string word = text.substr(at, end - at);
            if (!word.empty()) args.push_back(word);
            if (end == std::string::npos) break;
            at = end + 1;
        }
    }
    pid_t Spawn(const std::vector<std::string>& args) {
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string log = m_dir + "/log";
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                         0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        pid_t pid = -1;
        if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        if (pid > 0) m_children.push_back(pid);
        return pid;
    }
    static bool WaitFor(const std::string& path) {
        return WaitUntil([&] { return std::filesystem::exists(path); }, std::chrono::seconds(20));
    }

    std::string m_dir, m_bus, m_state, m_config;
    std::vector<std::unique_ptr<ScopedEnv>> m_runtime;
    std::vector<pid_t> m_children;
    pid_t m_daemon = -1, m_manager = -1;
};

}  // namespace testing_support

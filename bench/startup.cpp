// The program's start against a Qt Widgets hello-world built the same way,
// both started as whole processes on a private Xvfb server: how late the
// first window is mapped (the server's MapNotify for it, received by a
// client that listens on the root window) and the resident size 2 s after
// the start. Runs alternate between the two; the figures are medians.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <xcb/xcb.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Each measured start passes through startOnce, which spawns a program, waits for its first window
// on the X connection, reads its resident size from /proc and kills it. XServer owns the display
// and the one connection that BM_StartUpAgainstHelloWorld hands to each start, so starts must run
// one after another. Failures travel up as empty optionals, and the benchmark turns them into a
// skip. The extern declaration gives currentEnvironment the process environment, from which the
// children's environments are built.
extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

// Odd, so that median picks a true middle value: with nine runs, index 4 of the sorted list.
constexpr int kRunsEach = 9;
constexpr auto kResidentAfter = std::chrono::seconds(2);
// Counted from the call of waitForMap, not from the spawn; it bounds a program that stays alive
// but maps no window.
constexpr auto kMapDeadline = std::chrono::seconds(60);

// Takes its list by value because sorting reorders it. The list must not be empty; with an even
// count the upper of the two middle values is returned.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Gives a descriptor that becomes readable when the process ends, so one poll can watch it
// together with the X connection. It is -1 when the kernel refuses, and waitForMap then does
// without it.
int pidFd(pid_t pid)
{
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

// Spawns a program with that environment and its output into a log file.
std::optional<pid_t> spawn(const std::vector<std::string> &argv, const std::vector<std::string> &env, const std::string &log)
{
    // The pointer arrays borrow the strings' storage, so argv and env must stay unchanged until
    // posix_spawnp returns. Both arrays need a closing null pointer.
    std::vector<char *> args;
    for (const std::string &arg : argv)
        args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);
    std::vector<char *> envp;
    for (const std::string &entry : env)
        envp.push_back(const_cast<char *>(entry.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Append mode lets successive starts share one log without overwriting each other.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // Must come after the open of descriptor 1, since file actions run in the order added and
    // stderr copies what stdout is at that point.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    // Returns an error number rather than setting errno, with zero for success. A name without a
    // slash, such as Xvfb, is looked up in PATH.
    const int failed = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed)
        return std::nullopt;
    return pid;
}

std::vector<std::string> currentEnvironment()
{
    std::vector<std::string> env;
    for (char **entry = environ; *entry; ++entry)
        env.emplace_back(*entry);
    return env;
}

// Waiting after the kill reaps the child, so no zombie remains and its process id stays reserved
// until this point.
void stop(pid_t pid)
{
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
}

// The environment of every started program: the private display and a home
// and runtime folders of its own, so that nothing lands in the real ones.
std::vector<std::string> childEnvironment(const std::string &display, const QString &root)
{
    const QString home = root + QStringLiteral("/home");
    const QString runtime = root + QStringLiteral("/runtime");
    QDir().mkpath(home);
    QDir().mkpath(runtime);
    // Owner-only access is what the XDG rules require of a runtime folder.
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const std::vector<std::pair<std::string, std::string>> set{
        {"DISPLAY", display},
        {"HOME", home.toStdString()},
        {"XDG_RUNTIME_DIR", runtime.toStdString()},
        {"XDG_CONFIG_HOME", (home + QStringLiteral("/.config")).toStdString()},
        {"XDG_CACHE_HOME", (home + QStringLiteral("/.cache")).toStdString()},
        {"XDG_DATA_HOME", (home + QStringLiteral("/.local/share")).toStdString()},
        {"TMPDIR", (root + QStringLiteral("/tmp")).toStdString()},
        {"QT_QPA_PLATFORM", "xcb"},
    };
    QDir().mkpath(root + QStringLiteral("/tmp"));
    std::vector<std::string> env;
    for (const std::string &text : currentEnvironment()) {
        const std::string name = text.substr(0, text.find('='));
        const bool replaced = std::any_of(set.begin(), set.end(), [&](const auto &pair) { return pair.first == name; });
        // Drops the inherited value of each name set above, plus every other XDG_ variable, so
        // nothing of the real session leaks in. The Wayland display and X authority file belong to
        // that session too. For example, XDG_SESSION_TYPE goes while PATH stays.
        if (!replaced && name != "WAYLAND_DISPLAY" && name != "XAUTHORITY" && name.rfind("XDG_", 0) != 0)
            env.push_back(text);
    }
    for (const auto &[name, value] : set)
        env.push_back(name + "=" + value);
    return env;
}

// A private X server and a connection that hears every top-level map.
class XServer {
public:
    // Each early return leaves _ok false; the destructor then releases whatever was already
    // acquired, so callers need to check ok() before using the server.
    explicit XServer(const QString &root)
    {
        int pipeFds[2];
        // Close-on-exec keeps the read end out of the server; the flag is cleared below for the
        // write end alone.
        if (pipe2(pipeFds, O_CLOEXEC) != 0)
            return;
        // Only the write end goes to the server, which writes the display
        // number there once it accepts clients.
        fcntl(pipeFds[1], F_SETFD, 0);
        const std::string log = (root + QStringLiteral("/xvfb.log")).toStdString();
        const auto pid = spawn({"Xvfb", "-displayfd", std::to_string(pipeFds[1]), "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
                                "-noreset"},
                               currentEnvironment(), log);
        // The parent's copy has to be closed before reading: while it is open, a server that dies
        // would never produce end of file and the read would block forever.
        close(pipeFds[1]);
        if (!pid) {
            close(pipeFds[0]);
            return;
        }
        _pid = *pid;
        std::string number;
        char c = 0;
        // A blocking read: it returns when the server is ready (or gone).
        while (read(pipeFds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(pipeFds[0]);
        if (number.empty())
            return;
        // The server picks the number itself; if it writes 5, the display is ":5".
        _display = ":" + number;
        _connection = xcb_connect(_display.c_str(), nullptr);
        if (xcb_connection_has_error(_connection))
            return;
        _root = xcb_setup_roots_iterator(xcb_get_setup(_connection)).data->root;
        // Substructure events on the root report maps of its direct children. No window manager is
        // started here, so top-level windows keep the root as their parent.
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_generic_error_t *error = xcb_request_check(_connection, xcb_change_window_attributes_checked(_connection, _root, XCB_CW_EVENT_MASK, &mask));
        if (error) {
            std::free(error);
            return;
        }
        const char name[] = "_NET_WM_PID";
        // The zero asks the server to create the atom if no client has used the name yet; the
        // length leaves out the closing NUL.
        xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(_connection, xcb_intern_atom(_connection, 0, sizeof(name) - 1, name), nullptr);
        if (!atom)
            return;
        _pidAtom = atom->atom;
        std::free(atom);
        _ok = true;
    }

    ~XServer()
    {
        // xcb_connect returns an object even when connecting fails, and it too has to be released.
        // Disconnecting comes before the server is killed.
        if (_connection)
            xcb_disconnect(_connection);
        if (_pid > 0)
            stop(_pid);
    }

    bool ok() const { return _ok; }
    const std::string &display() const { return _display; }

    // Throws away events left from the previous start, including those that arrived while
    // startOnce slept and nobody read the connection.
    void drain()
    {
        while (xcb_generic_event_t *event = xcb_poll_for_event(_connection))
            std::free(event);
    }

    // When a top-level window of that process was first mapped; none when
    // the process ended first or the deadline passed.
    std::optional<Clock::time_point> waitForMap(pid_t pid, int processFd)
    {
        const auto deadline = Clock::now() + kMapDeadline;
        for (;;) {
            // Empties xcb's own queue before sleeping. Events may already have been read from the
            // socket, for instance while ownerPid waited for its reply, and poll would not wake
            // for those.
            while (xcb_generic_event_t *event = xcb_poll_for_event(_connection)) {
                // Taken before the property request, so that its round trip is not counted in the
                // start time.
                const auto when = Clock::now();
                // The mask removes the top bit, which marks events sent by another client.
                const bool map = (event->response_type & 0x7f) == XCB_MAP_NOTIFY;
                std::optional<xcb_window_t> window;
                if (map) {
                    const auto *notify = reinterpret_cast<const xcb_map_notify_event_t *>(event);
                    // Override-redirect windows, the kind used for menus and tooltips, do not
                    // count as the first window.
                    if (!notify->override_redirect)
                        window = notify->window;
                }
                std::free(event);
                if (window && ownerPid(*window) == pid)
                    return when;
            }
            if (xcb_connection_has_error(_connection))
                return std::nullopt;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                return std::nullopt;
            pollfd fds[2] = {{xcb_get_file_descriptor(_connection), POLLIN, 0}, {processFd, POLLIN, 0}};
            // Sleeps until the server sends something or the process ends.
            poll(fds, processFd >= 0 ? 2 : 1, int(left));
            // When both are readable the loop goes round again, so that a map sent just before the
            // process ended is still seen.
            if (processFd >= 0 && (fds[1].revents & POLLIN) && !(fds[0].revents & POLLIN))
                return std::nullopt;
        }
    }

private:
    // Reads the process id the client itself stored on its window. Gives none if the window is
    // already gone or carries no such property.
    std::optional<pid_t> ownerPid(xcb_window_t window)
    {
        xcb_get_property_reply_t *reply =
            xcb_get_property_reply(_connection, xcb_get_property(_connection, 0, window, _pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
        if (!reply)
            return std::nullopt;
        std::optional<pid_t> pid;
        // A missing property comes back with format 0. The request asks for one 32-bit unit, hence
        // the four bytes.
        if (reply->format == 32 && xcb_get_property_value_length(reply) >= 4)
            pid = static_cast<pid_t>(*static_cast<const uint32_t *>(xcb_get_property_value(reply)));
        std::free(reply);
        return pid;
    }

    pid_t _pid = -1;
    std::string _display;
    xcb_connection_t *_connection = nullptr;
    xcb_window_t _root = 0;
    xcb_atom_t _pidAtom = 0;
    bool _ok = false;
};

// The resident set of a process in MiB (VmRSS); none when unreadable.
std::optional<double> residentMiB(pid_t pid)
{
    // A line "VmRSS:   51200 kB" gives 50: strtod skips the blanks after the six-character label
    // and stops at the unit.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    }
    return std::nullopt;
}

struct Run {
    double mapMs = 0;
    double residentMiB = 0;
};

std::optional<Run> startOnce(XServer &server, const std::string &program, const std::vector<std::string> &env, const std::string &log)
{
    // Draining comes before the clock is read, so that its cost stays out of the figure; the clock
    // is read before the spawn, so that process creation is included.
    server.drain();
    const auto start = Clock::now();
    const auto pid = spawn({program}, env, log);
    if (!pid)
        return std::nullopt;
    const int processFd = pidFd(*pid);
    const auto mapped = server.waitForMap(*pid, processFd);
    std::optional<double> resident;
    if (mapped) {
        // The figure is taken at a fixed time after the start.
        std::this_thread::sleep_until(start + kResidentAfter);
        // If the window took longer than the two seconds, the sleep returns at once and the size
        // is read right after the map. A process that has ended by now has no VmRSS line, and the
        // run fails.
        resident = residentMiB(*pid);
    }
    if (processFd >= 0)
        close(processFd);
    // Reached on success and failure alike, so no program outlives its run or disturbs the next
    // one.
    stop(*pid);
    if (!mapped || !resident)
        return std::nullopt;
    return Run{std::chrono::duration<double, std::milli>(*mapped - start).count(), *resident};
}

void BM_StartUpAgainstHelloWorld(benchmark::State &state)
{
    // Declared before the server so that it is destroyed after it: the folder goes once Xvfb,
    // which logs there, has been stopped.
    QTemporaryDir root;
    XServer server(root.path());
    if (!server.ok()) {
        state.SkipWithError("cannot start Xvfb (package xvfb)");
        return;
    }
    const std::vector<std::string> env = childEnvironment(server.display(), root.path());
    const std::string log = (root.path() + QStringLiteral("/programs.log")).toStdString();
    const std::string corvane = CORVANE_APP_PATH;
    const std::string hello = HELLO_WORLD_APP_PATH;

    std::vector<double> helloMap, helloResident, appMap, appResident;
    for (auto _ : state) {
        // One unmeasured start of each first: the first one makes the
        // program's folders and warms the file cache.
        for (int i = -1; i < kRunsEach; ++i) {
            // Taking turns spreads a change in machine load over both programs instead of charging
            // it to one.
            for (const std::string &program : {hello, corvane}) {
                const auto run = startOnce(server, program, env, log);
                if (!run) {
                    state.SkipWithError(("no window was mapped by " + program + " (see its log)").c_str());
                    return;
                }
                if (i < 0)
                    continue;
                (program == hello ? helloMap : appMap).push_back(run->mapMs);
                (program == hello ? helloResident : appResident).push_back(run->residentMiB);
            }
        }
        // The library expects seconds, while the medians are in milliseconds.
        state.SetIterationTime(median(appMap) / 1000);
    }
    const double helloMapMs = median(helloMap);
    const double appMapMs = median(appMap);
    const double helloMiB = median(helloResident);
    const double appMiB = median(appResident);
    state.counters["hello_map_ms"] = helloMapMs;
    state.counters["corvane_map_ms"] = appMapMs;
    state.counters["map_ratio"] = appMapMs / helloMapMs;
    state.counters["map_goal"] = 2.0;
    state.counters["hello_rss_mib"] = helloMiB;
    state.counters["corvane_rss_mib"] = appMiB;
    state.counters["rss_ratio"] = appMiB / helloMiB;
    state.counters["rss_goal"] = 1.5;
    // The limits 2.0 and 1.5 also stand in the goal counters above and in the label text below, so
    // all three places must change together. With maps of 50 and 90 ms the ratio is 1.8 and that
    // half is met.
    const bool met = appMapMs / helloMapMs <= 2.0 && appMiB / helloMiB <= 1.5;
    state.SetLabel(std::string("medians of ") + std::to_string(kRunsEach) + " alternated starts; goal: map <= 2x, RSS <= 1.5x: "
                   + (met ? "met" : "missed"));
}
// Manual time reports the median map time instead of the wall time, which includes the two-second
// waits. One iteration already makes ten starts of each program.
BENCHMARK(BM_StartUpAgainstHelloWorld)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

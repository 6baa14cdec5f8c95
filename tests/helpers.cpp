/*
 * Runs the tarvik binary as a child process and turns what it printed into text that stays the
 * same from run to run. A test describes a run in RunOptions; run_tarvik starts it, polls it,
 * sends signals or calls an action once /proc shows the child has come far enough, and collects
 * its output. The masking functions then replace clocks and progress redraws, and between() strips
 * the banner and summary that the tests can also build here. Tests that scan in their own process
 * share global state instead: they call reset_state first and attach a Capture after it, since the
 * reset clears the streams. The rest makes and removes the files that are scanned.
 */
#include "helpers.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <stdexcept>

#include "detect/kernels.h"
#include "detect/scanner.h"
#include "report/output.h"
#include "report/status.h"
#include "base/run_state.h"

// Handed out by reference through test_scan() and cleared in place by reset_state, so a reference
// a test holds stays good across resets. It is a different object from run_scan(), which the reset
// clears as well.
static scan_state_t the_test_scan;

scan_state_t &test_scan() { return the_test_scan; }

// Appends the Luhn check digit. The head must hold ASCII digits only; an empty one gives "0".
std::string luhn_complete(const std::string &head)
{
    int sum = 0;
    // Counted from the check digit to come: it stays, the next is doubled.
    for (size_t i = 0; i < head.size(); i++) {
        int v = head[head.size() - 1 - i] - '0';
        if (i % 2 == 0)
            v = v * 2 > 9 ? v * 2 - 9 : v * 2;
        sum += v;
    }
    // The outer % 10 turns a 10 into 0 when the sum is already a multiple of ten. For
    // 400005665566555 the sum is 44, so 10 - 4 = 6 is appended, which gives the number in visa
    // below.
    return head + (char)('0' + (10 - sum % 10) % 10);
}

// Puts name in place of path where a line begins with it; the same path further along a line
// stays. The test is a plain prefix, so /tmp/a also matches a line that starts with /tmp/ab.
std::string replace_path(const std::string &text, const std::string &path, const std::string &name)
{
    std::string out;
    for (size_t at = 0; at < text.size();) {
        size_t nl = text.find('\n', at);
        // The newline is kept as part of its line, so the text is joined again unchanged; a last
        // line without one runs to the end.
        nl = nl == std::string::npos ? text.size() : nl + 1;
        std::string line = text.substr(at, nl - at);
        out += line.compare(0, path.size(), path) == 0 ? name + line.substr(path.size()) : line;
        at = nl;
    }
    return out;
}

// Takes names separated by commas and wants them all. A name the table lacks counts as missing,
// and an empty list is true.
bool cpuinfo_has(const char *features)
{
    // The names the kernel lists give, as Linux shows them.
    static const char *const names[][2] = {
        {"sse2", "sse2"},     {"sse3", "pni"},   {"ssse3", "ssse3"}, {"sse4.1", "sse4_1"}, {"sse4.2", "sse4_2"},
        {"popcnt", "popcnt"}, {"avx", "avx"},    {"avx2", "avx2"},   {"bmi", "bmi1"},      {"bmi2", "bmi2"},
        {"lzcnt", "abm"}};
    std::string info = read_file("/proc/cpuinfo"), flags;
    size_t at = info.find("\nflags");
    // The flags are kept with a space on both sides of each, the first one's coming from after the
    // colon, so that looking for " avx " does not find avx2. With no flags line the string stays
    // empty and any name asked for fails.
    if (at != std::string::npos)
        flags = info.substr(info.find(':', at) + 1, info.find('\n', at + 1) - info.find(':', at) - 1) + " ";
    std::string list = features;
    for (size_t p = 0; p < list.size();) {
        size_t comma = list.find(',', p);
        std::string f = list.substr(p, comma == std::string::npos ? std::string::npos : comma - p);
        p = comma == std::string::npos ? list.size() : comma + 1;
        const char *flag = nullptr;
        for (const auto &n : names)
            if (f == n[0])
                flag = n[1];
        if (!flag || flags.find(" " + std::string(flag) + " ") == std::string::npos)
            return false;
    }
    return true;
}

// An empty TARVIK_KERNEL counts as unset.
const char *default_kernel()
{
    const char *k = getenv("TARVIK_KERNEL");
    return k && *k ? k : "best";
}

// Tests that scan in this process use the kernel the binary would.
static const bool env_kernel_chosen = [] {
    // This runs while the program's statics are set up, so a kernel that cannot be selected ends
    // the process with status 2 and not with failures in single tests.
    if (scanner_select(default_kernel()) == 0)
        return true;
    fprintf(stderr, "TARVIK_KERNEL=%s: not a kernel this processor runs\n", default_kernel());
    exit(2);
}();

// Puts the globals of an in-process scan back to their start. The order matters: out_init comes
// after streams is cleared, and result_limit is set after the memset that would wipe it.
void reset_state()
{
    static const run_state_t zero{};
    run_state = zero;
    static const streams_t none{};
    streams = none;
    memset(&the_test_scan, 0, sizeof the_test_scan);
    memset(&run_scan(), 0, sizeof(scan_state_t));
    status_line = status_memory{};
    the_test_scan.result_limit = INT_MAX;  // as a scan without -l begins
    stop_signal = 0;
    out_init();
}

// Gives an empty string for a file that cannot be opened as well as for an empty one. It reads
// until nothing more comes and never asks for the size, because files in /proc report a size of 0.
std::string read_file(const std::string &path)
{
    std::string out;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return out;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    fclose(f);
    return out;
}

void write_file(const std::string &path, const std::string &bytes)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        throw std::runtime_error("cannot write " + path);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

TempDir::TempDir()
{
    // An array and not a literal, since mkdtemp writes the chosen name over the X's.
    char tmpl[] = "/tmp/tarvik-test-XXXXXX";
    if (!mkdtemp(tmpl))
        throw std::runtime_error("mkdtemp");
    // mkdtemp makes the directory for its owner alone; a child run as nobody must be able to enter
    // it too.
    chmod(tmpl, 0755);
    path = tmpl;
}

// Deletes a tree, passing over errors. lstat keeps a symbolic link from being followed: the link
// goes, its target stays.
static void remove_tree(const std::string &path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return;
    if (S_ISDIR(st.st_mode)) {
        // A test may have taken the permissions away; without them the directory could not be
        // listed or emptied.
        chmod(path.c_str(), 0700);
        if (DIR *d = opendir(path.c_str())) {
            while (struct dirent *e = readdir(d))
                if (strcmp(e->d_name, ".") && strcmp(e->d_name, ".."))
                    remove_tree(path + "/" + e->d_name);
            closedir(d);
        }
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

TempDir::~TempDir() { remove_tree(path); }

// Reads a temporary file from its start to its end. The offset is shared with whoever writes
// through the same descriptor, and reading to the end leaves it there, so later writes append and
// the text can be fetched again.
static std::string stream_text(FILE *f)
{
    fflush(f);
    std::string out;
    rewind(f);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    return out;
}

Capture::Capture() : f(tmpfile()) {}

Capture::~Capture()
{
    // Lets go of the log only if it still points at this file; another Capture attached since then
    // keeps it.
    if (streams.log.fd == fileno(f))
        streams.log.fd = 0;
    fclose(f);
}

void Capture::attach() { out_attach(streams.log, fileno(f), "log"); }

std::string Capture::text()
{
    // Output still held in the stream's buffer belongs to this file only while the log is attached
    // to it.
    if (streams.log.fd == fileno(f))
        out_flush(streams.log);
    return stream_text(f);
}

StdoutCapture::StdoutCapture() : saved(dup(1)), f(tmpfile())
{
    // Both buffers are emptied before descriptor 1 is switched, or text written earlier would land
    // in the capture.
    out_flush(streams.out);
    fflush(stdout);
    dup2(fileno(f), 1);
}

StdoutCapture::~StdoutCapture()
{
    // The same in reverse: what was buffered during the capture must reach the file before the
    // real stdout comes back.
    out_flush(streams.out);
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    fclose(f);
}

std::string StdoutCapture::text()
{
    out_flush(streams.out);
    fflush(stdout);
    return stream_text(f);
}

// How far pid has read through its descriptor fd.
static long long fd_pos(pid_t pid, int fd)
{
    // When the process or descriptor is gone the text is empty, nothing is parsed and the result
    // is -1.
    std::string info = read_file("/proc/" + std::to_string(pid) + "/fdinfo/" + std::to_string(fd));
    long long pos = -1;
    sscanf(info.c_str(), "pos: %lld", &pos);
    return pos;
}

// The descriptor by which pid holds path open, from /proc; -1 when none.
// A scan may hold a second one to look for holes: the one that has come
// furthest is the one it reads.
static int open_fd(pid_t pid, const std::string &path)
{
    std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR *d = opendir(dir.c_str());
    if (!d)
        return -1;
    int fd = -1;
    char target[4096];
    while (struct dirent *e = readdir(d)) {
        // readlink adds no terminating null, so the target is built from the length it returns.
        // The entries . and .. are no links, fail here and drop out.
        ssize_t n = readlink((dir + "/" + e->d_name).c_str(), target, sizeof target - 1);
        // The first match is taken as it is; a later one replaces it only if its offset is
        // greater.
        if (n > 0 && std::string(target, (size_t)n) == path && (fd < 0 || fd_pos(pid, atoi(e->d_name)) > fd_pos(pid, fd)))
            fd = atoi(e->d_name);
    }
    closedir(d);
    return fd;
}

// Whether pid's first thread, the one that writes, sleeps in a write or
// in the wait for one: the other threads of a run may sleep while it works.
static bool asleep_on_output(pid_t pid)
{
    std::string proc = "/proc/" + std::to_string(pid);
    std::string stat = read_file(proc + "/stat");
    // The program name stands in parentheses and may itself hold spaces or a ')'. Only the last
    // ')' surely ends it, and the state letter follows one space later.
    size_t paren = stat.rfind(')');
    if (paren == std::string::npos || paren + 2 >= stat.size() || stat[paren + 2] != 'S')
        return false;
    long call = -1;
    // The file begins with the number of the system call the thread is blocked in. For a running
    // thread it holds a word, which leaves call at -1.
    sscanf(read_file(proc + "/syscall").c_str(), "%ld", &call);
    return call == SYS_write || call == SYS_writev || call == SYS_ppoll || call == SYS_poll;
}

std::vector<pid_t> decoders_of(const std::string &path)
{
    std::vector<pid_t> found;
    for (const std::string &pid : readdir_order("/proc")) {
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string cmdline = read_file("/proc/" + pid + "/cmdline");
        // Arguments in cmdline end in a null byte. Comparing it too means the whole first argument
        // has to match, not just its beginning.
        if (cmdline.compare(0, strlen("tarvik: decoder") + 1, std::string("tarvik: decoder") + '\0') != 0)
            continue;
        if (open_fd(atoi(pid.c_str()), path) >= 0)
            found.push_back(atoi(pid.c_str()));
    }
    return found;
}

// Whether pid has path open and has read beyond read_past (when that is
// set) through it.
static bool has_read(pid_t pid, const std::string &path, off_t read_past)
{
    // A negative read_past asks only that the file be open.
    int fd = open_fd(pid, path);
    return fd >= 0 && (read_past < 0 || fd_pos(pid, fd) > read_past);
}

// Tells whether the moment to signal has come: the file named is open and read far enough, and the
// writer is asleep if that was asked for. A condition that is not set counts as met.
static bool ready(pid_t pid, const RunOptions &opt)
{
    if (!opt.once_open.empty()) {
        // The searching thread seeks to a file's end to tell whether it
        // is a container, before a decoder reads it from its start.
        bool read = false;
        // decoders_of looks through all of /proc, not only the children of pid, so another run's
        // decoder with the same file open would count as well.
        for (pid_t reader : opt.by_decoder ? decoders_of(opt.once_open) : std::vector<pid_t>{pid})
            read = read || has_read(reader, opt.once_open, opt.read_past);
        if (!read)
            return false;
    }
    return !opt.once_asleep || asleep_on_output(pid);
}

static double now_seconds()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

// The child starts as from a shell: default signal effects, nothing blocked.
static void default_signals()
{
    // Ignored signals and the blocked mask survive exec, so they have to be undone here. The calls
    // for SIGKILL and SIGSTOP fail, which does no harm.
    for (int sig = 1; sig < NSIG; sig++)
        signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Above 0, run_tarvik passes it to the child as TARVIK_THREADS, unless the options' env sets that
// itself; 0 leaves the inherited environment alone.
int thread_mode = 0;

std::string thread_mode_name(const ::testing::TestParamInfo<int> &mode)
{
    return mode.param == 1 ? "OneThread" : "FourThreads";
}

// Runs check with one thread and then with four. A fatal assertion inside check only returns from
// it, so the second mode still runs, and the trace names the mode that failed.
void both_thread_modes(const std::function<void()> &check)
{
    int was = thread_mode;
    for (int mode : {1, 4}) {
        SCOPED_TRACE("TARVIK_THREADS=" + std::to_string(mode));
        thread_mode = mode;
        check();
    }
    thread_mode = was;
}

// Whether env sets TARVIK_THREADS.
static bool names_threads(const std::vector<std::string> &env)
{
    for (const std::string &e : env)
        if (e.compare(0, 15, "TARVIK_THREADS=") == 0)
            return true;
    return false;
}

// Starts the program and waits for it in a polling loop, so that one thread can watch its
// progress, signal it, drain its pipe and keep the timeout. Stdout goes to a temporary file, a
// pipe or stdout_path; stderr always goes to a temporary file.
RunResult run_tarvik(const std::vector<std::string> &args, const RunOptions &opt)
{
    FILE *out = opt.stdout_path.empty() && opt.pipe == NO_PIPE ? tmpfile() : nullptr;
    FILE *err = tmpfile();
    std::vector<std::string> argv;
    // The command is built from the outside in: setpriv, the wrapper, the memory meter, then the
    // program and its arguments. Dropping to nobody is only possible, and only done, as root.
    if (opt.as_nobody && geteuid() == 0)
        argv = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
    argv.insert(argv.end(), opt.wrapper.begin(), opt.wrapper.end());
    std::string rss_file;
    if (opt.measure_rss) {
        char name[] = "/tmp/tarvik-rss-XXXXXX";
        close(mkstemp(name));
        // The meter may run as nobody and must still be able to write its result here.
        chmod(name, 0666);
        rss_file = name;
        argv.insert(argv.end(), {TARVIK_PEAK_RSS, rss_file});
    }
    argv.push_back(opt.program.empty() ? TARVIK_BIN : opt.program);
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char *> cargv;
    // These pointers reach into the strings of argv, which must not change from here until the
    // exec.
    for (auto &a : argv)
        cargv.push_back(const_cast<char *>(a.c_str()));
    cargv.push_back(nullptr);

    int p[2] = {-1, -1};
    if (opt.pipe != NO_PIPE && pipe(p) != 0)
        throw std::runtime_error("pipe");
    if (opt.pipe == CLOSED_PIPE) {
        close(p[0]);  // before the fork, so no reader ever exists
        p[0] = -1;
    }

    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        default_signals();
        int o = out ? fileno(out) : p[1] >= 0 ? p[1] : open(opt.stdout_path.c_str(), O_WRONLY);
        dup2(o, 1);
        dup2(fileno(err), 2);
        if (p[1] >= 0)
            close(p[1]);
        if (p[0] >= 0)
            close(p[0]);
        // Reading stdin gives end of file at once and never waits for a terminal.
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        if (thread_mode > 0 && !names_threads(opt.env))
            putenv(strdup(("TARVIK_THREADS=" + std::to_string(thread_mode)).c_str()));
        // putenv keeps the pointer it is given, hence the copies. These come after TARVIK_THREADS,
        // and a later setting of the same name wins.
        for (const std::string &e : opt.env)
            putenv(strdup(e.c_str()));
        if (!opt.cwd.empty() && chdir(opt.cwd.c_str()) != 0)
            _exit(126);
        if (opt.file_size_limit >= 0) {
            struct rlimit rl = {(rlim_t)opt.file_size_limit, (rlim_t)opt.file_size_limit};
            setrlimit(RLIMIT_FSIZE, &rl);
        }
        // Done after the redirections, so a test can also start the program without stdin, stdout
        // or stderr.
        for (int fd : opt.closed)
            close(fd);
        // Nothing else open, as a shell starts it: the run's own
        // descriptors get the numbers they get in a user's run.
        close_range(3, ~0U, 0);
        execvp(cargv[0], cargv.data());
        _exit(127);
    }
    // While the parent holds a write end, the last read loop below would never see the end of the
    // pipe.
    if (p[1] >= 0)
        close(p[1]);
    // The polling loop must not hang in read while the child writes nothing.
    if (p[0] >= 0)
        fcntl(p[0], F_SETFL, O_NONBLOCK);

    RunResult res = {};
    // Stays -1 when neither a signal was sent nor an action called.
    res.after_signal = -1;
    char buf[4096];
    double start = now_seconds(), signalled_at = 0;
    // With nothing to send, the run counts as signalled from the start, so its pipe is drained at
    // once. Otherwise the pipe stays unread until the signal, which lets a child fill it and
    // block.
    bool signalled = opt.signal == 0 && !opt.action;
    int status = 0;
    struct rusage usage = {};
    for (;;) {
        pid_t r = wait4(pid, &status, WNOHANG, &usage);
        if (r == pid)
            break;
        double t = now_seconds() - start;
        if (!signalled && ready(pid, opt)) {
            if (opt.action)
                opt.action();
            // An action takes the place of the signals; it is not followed by them.
            for (int i = 0; !opt.action && i < opt.signals; i++)
                kill(pid, opt.signal);
            signalled = true;
            signalled_at = now_seconds();
        }
        // One small read per round: far slower than the child writes.
        if (p[0] >= 0 && signalled && opt.pipe != STUCK_PIPE) {
            ssize_t n = read(p[0], buf, sizeof buf);
            if (n > 0)
                res.out.append(buf, (size_t)n);
        }
        // A run that is killed here ends with SIGKILL, so its status becomes 128 + 9 = 137.
        if (t > opt.timeout) {
            kill(pid, SIGKILL);
            wait4(pid, &status, 0, &usage);
            break;
        }
        // With one read of at most 4096 bytes each 2 ms, a pipe is drained at no more than about 2
        // MB a second.
        usleep(2000);
    }

    if (signalled_at > 0)
        res.after_signal = now_seconds() - signalled_at;
    // A death by signal is given as a shell gives it: SIGTERM, 15, becomes 143.
    res.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    res.max_rss_kb = usage.ru_maxrss;
    if (opt.measure_rss) {
        res.max_rss_kb = atol(read_file(rss_file).c_str());
        unlink(rss_file.c_str());
    }
    if (p[0] >= 0) {
        // Blocking again, to take all that is left in the pipe. For STUCK_PIPE this is the first
        // read. The end comes once each process that inherited the write end has closed it.
        fcntl(p[0], F_SETFL, 0);
        ssize_t n;
        while ((n = read(p[0], buf, sizeof buf)) > 0)
            res.out.append(buf, (size_t)n);
        close(p[0]);
    }
    if (out) {
        res.out = stream_text(out);
        fclose(out);
    }
    res.err = stream_text(err);
    fclose(err);
    return res;
}

std::string mask_clock(const std::string &out)
{
    static const std::regex clock("(Local (start|end) time: )[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] "
                                  "[0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}");
    return std::regex_replace(out, clock, "$1<time>");
}

std::string mask_clock_and_seconds(const std::string &out)
{
    // The time becomes 0 because summary_text writes 0 there.
    static const std::regex seconds("Search time \\(seconds\\) ->\t[0-9]+");
    return std::regex_replace(mask_clock(out), seconds, "Search time (seconds) ->\t0");
}

std::string banner_text() { return "\ntarvik 1.0.9\n\nLocal start time: <time>\n\n"; }

// A negative track leaves the track line out; 0 prints it with a count of 0.
std::string summary_text(long files, long matches, int track)
{
    std::string s = "\n\nFiles searched ->\t\t" + std::to_string(files) +
                    "\nSearch time (seconds) ->\t0\nCredit card matches->\t\t" + std::to_string(matches) + "\n";
    if (track >= 0)
        s += "Track data pattern matches->\t" + std::to_string(track) + "\n\n";
    return s + "\nLocal end time: <time>\n\n\n";
}

std::string stopped_by(int sig)
{
    const char *name = sig == SIGHUP ? "SIGHUP" : sig == SIGINT ? "SIGINT" : sig == SIGQUIT ? "SIGQUIT"
                     : sig == SIGTERM ? "SIGTERM" : "?";
    return std::string("tarvik: search stopped by ") + name + " before it finished\n";
}

// Returns what stands between banner and summary, or a fixed marker that no expected text should
// equal. Summary must already be in masked form.
std::string between(const std::string &out, const std::string &summary)
{
    std::string text = mask_clock_and_seconds(out);
    std::string head = banner_text();
    // The length is checked first: in a shorter text the banner and summary could overlap, and the
    // subtraction below would wrap around.
    if (text.size() < head.size() + summary.size() || text.compare(0, head.size(), head) != 0 ||
        text.compare(text.size() - summary.size(), summary.size(), summary) != 0)
        return "<not framed>";
    return text.substr(head.size(), text.size() - head.size() - summary.size());
}

// Turns the status line's redraws into short marks: one that shows file a at 8MB becomes <a 8MB>.
// Redraws at 0MB and repeats of the last one leave no mark, since their number depends on timing.
std::string normal_status(const std::string &out)
{
    static const std::regex redraw("\\[[0-9]{2}:[0-9]{2}:[0-9]{2} File: (.*) - Processed: ([0-9]+)MB\\]");
    std::string text, last;
    size_t at = 0;
    // A redraw is " *\r[...]\r": spaces that blank the last one, then the line.
    for (size_t open; (open = out.find("\r[", at)) != std::string::npos;) {
        size_t close = out.find("]\r", open), blank = open;
        std::smatch m;
        std::string line = close == std::string::npos ? "" : out.substr(open + 1, close + 1 - (open + 1));
        // At the first "\r[" that is no whole redraw the loop ends, and the rest is copied as it
        // stands.
        if (!std::regex_match(line, m, redraw))
            break;
        // Drops the blanks that wiped the last redraw, but goes back no further than the text
        // already taken.
        while (blank > at && out[blank - 1] == ' ')
            blank--;
        text += out.substr(at, blank - at);
        at = close + 2;
        std::string seen = "<" + m[1].str() + " " + m[2].str() + "MB>";
        if (m[2].str() != "0" && seen != last)
            text += seen;
        last = seen;
    }
    text += out.substr(at);
    // The clocks stand in the banner and the summary only; a regex over
    // all the results would be slow.
    if (text.size() < 1000)
        return mask_clock_and_seconds(text);
    // The first 200 and last 400 characters are masked and the middle is copied. From 1000
    // characters on, the middle has at least 400, so the parts cannot overlap.
    return mask_clock_and_seconds(text.substr(0, 200)) + text.substr(200, text.size() - 600) +
           mask_clock_and_seconds(text.substr(text.size() - 400));
}

std::map<std::string, std::string> make_fixtures(const std::string &script, const std::string &dir)
{
    std::map<std::string, std::string> skipped;
    // Under a lock, since ctest runs every test in a process of its own;
    // made again when the script changes.
    mkdir(dir.c_str(), 0755);
    // The stamp is a hash of the script's text, so any edit to the script makes the fixtures anew.
    const std::string stamp = std::to_string(std::hash<std::string>()(read_file(script)));
    int lock = open((dir + "/.lock").c_str(), O_RDWR | O_CREAT, 0644);
    // Later processes wait here and then find the stamp already written. Closing the descriptor
    // gives the lock up.
    flock(lock, LOCK_EX);
    if (read_file(dir + "/stamp") != stamp) {
        std::string cmd = "/usr/bin/python3 " + script + " " + dir + " >" + dir + "/made 2>" + dir + "/errors";
        // The stamp is written only after success, so a failed attempt is made again by the next
        // caller. The caller of a failed one gets an empty map.
        if (system(cmd.c_str()) == 0)
            write_file(dir + "/stamp", stamp);
    }
    close(lock);
    if (read_file(dir + "/stamp") != stamp)
        return skipped;
    for (const std::string &line : sorted_lines(read_file(dir + "/made"))) {
        size_t tab = line.find('\t');
        if (tab != std::string::npos)
            skipped[line.substr(0, tab)] = line.substr(tab + 1);
    }
    return skipped;
}

// A newline ends a line, so a final one adds no empty entry, while blank lines inside are kept:
// "b\n\na\n" gives "", "a", "b".
std::vector<std::string> sorted_lines(const std::string &text)
{
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos)
            nl = text.size();
        lines.push_back(text.substr(at, nl - at));
        at = nl + 1;
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

RunOptions in_dir(const std::string &cwd)
{
    RunOptions opt;
    opt.cwd = cwd;
    return opt;
}

const std::string visa = "4000056655665556";
void write_card(const std::string &path) { write_file(path, visa + "\n"); }
std::string visa_line(const std::string &path) { return path + "\tVISA\t" + visa; }

// The file gets its full size by ftruncate and data at its start; the rest is a hole that reads as
// zeros and takes no disk space.
void make_sparse(const std::string &path, long long size, const std::string &data)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ftruncate(fd, size) != 0 ||
        pwrite(fd, data.data(), data.size(), 0) != (ssize_t)data.size())
        throw std::runtime_error("cannot make " + path);
    close(fd);
}

// Puts n card numbers, 17 bytes each with their space, at the start of a 64 GiB hole. The matches
// come early and the scan then goes on long enough to be interrupted.
void make_long_scan(const std::string &path, int n)
{
    std::string block;
    for (int i = 0; i < n; i++)
        block += visa + " ";
    make_sparse(path, 64LL << 30, block);
}

std::string visa_lines(const std::string &path, int n)
{
    std::string text;
    for (int i = 0; i < n; i++)
        text += visa_line(path) + "\n";
    return text;
}

// The signal waits until 8 MiB have been read. Ten cards from make_long_scan fill 170 bytes, so by
// then the reader is well past them.
RunOptions mid_scan(const std::string &path, int sig)
{
    RunOptions opt;
    opt.env = race_env();
    opt.signal = sig;
    opt.once_open = path;
    opt.read_past = 8 << 20;
    opt.timeout = 60;
    return opt;
}

std::vector<std::string> preload_env(const std::string &shim)
{
    // Options already set are kept, and the new one is added behind them.
    const char *asan = getenv("ASAN_OPTIONS");
    // The shim is loaded ahead of the sanitizer runtime.
    return {"LD_PRELOAD=" + shim, std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":verify_asan_link_order=0"};
}

std::vector<std::string> race_env() { return preload_env(TARVIK_RACE_SHIM); }

// Fills in the device and inode that run_scan() holds for the current file; if stat fails, the old
// values stay.
void stat_for_scan(const std::string &path)
{
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        run_scan().facts.currfile_dev = st.st_dev;
        run_scan().facts.currfile_ino = st.st_ino;
    }
}

// Names come unsorted and with . and .. among them, as the file system lists them. A directory
// that cannot be opened gives an empty list.
std::vector<std::string> readdir_order(const std::string &dir)
{
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    while (struct dirent *e = d ? readdir(d) : nullptr)
        names.push_back(e->d_name);
    if (d)
        closedir(d);
    return names;
}

// Adds cards c0, c1, ... until readdir lists one of them after every name in odd. With the order
// c0, odd it goes on; once c1 comes behind odd it returns c0 and c1.
std::vector<std::string> cards_after(const std::string &dir, const std::vector<std::string> &odd)
{
    std::vector<std::string> made;
    for (int i = 0; i < 100; i++) {
        made.push_back("c" + std::to_string(i));
        write_card(dir + "/" + made.back());
        std::vector<std::string> order = readdir_order(dir);
        size_t last_odd = 0;
        // A name that is not in the directory gets the index past the end, so no card can follow
        // it and the loop runs on to the throw.
        for (const std::string &o : odd)
            last_odd = std::max(last_odd, (size_t)(std::find(order.begin(), order.end(), o) - order.begin()));
        for (size_t j = last_odd + 1; j < order.size(); j++)
            if (order[j][0] == 'c')
                return made;
    }
    throw std::runtime_error("readdir never put a new file last in " + dir);
}

// 8 MiB for the process and 512 KiB for each worker: four workers give 8192 + 2048 = 10240.
long rss_bound_kb(int workers) { return 8 * 1024 + 512L * workers; }

bool sanitized()
{
#ifdef TARVIK_SANITIZED
    return true;
#else
    return false;
#endif
}

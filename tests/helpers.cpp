#include "helpers.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <regex>
#include <stdexcept>

#include "run/run_state.h"

void reset_state()
{
    static const run_state_t zero{};
    run_state = zero;
    stop_signal = 0;
}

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
    char tmpl[] = "/tmp/tarvik-test-XXXXXX";
    if (!mkdtemp(tmpl))
        throw std::runtime_error("mkdtemp");
    chmod(tmpl, 0755);
    path = tmpl;
}

static void remove_tree(const std::string &path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return;
    if (S_ISDIR(st.st_mode)) {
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
Capture::~Capture() { fclose(f); }
std::string Capture::text() { return stream_text(f); }

StdoutCapture::StdoutCapture() : saved(dup(1)), f(tmpfile())
{
    fflush(stdout);
    dup2(fileno(f), 1);
}

StdoutCapture::~StdoutCapture()
{
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    fclose(f);
}

std::string StdoutCapture::text()
{
    fflush(stdout);
    return stream_text(f);
}

// Whether pid holds path open, by its descriptors in /proc.
static bool has_open(pid_t pid, const std::string &path)
{
    std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR *d = opendir(dir.c_str());
    if (!d)
        return false;
    bool found = false;
    char target[4096];
    while (struct dirent *e = readdir(d)) {
        ssize_t n = readlink((dir + "/" + e->d_name).c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, (size_t)n) == path)
            found = true;
    }
    closedir(d);
    return found;
}

static double now_seconds()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

RunResult run_tarvik(const std::vector<std::string> &args, const RunOptions &opt)
{
    FILE *out = opt.stdout_path.empty() ? tmpfile() : nullptr;
    FILE *err = tmpfile();
    std::vector<std::string> argv;
    if (opt.as_nobody && geteuid() == 0)
        argv = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
    argv.push_back(TARVIK_BIN);
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char *> cargv;
    for (auto &a : argv)
        cargv.push_back(const_cast<char *>(a.c_str()));
    cargv.push_back(nullptr);

    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int o = out ? fileno(out) : open(opt.stdout_path.c_str(), O_WRONLY);
        dup2(o, 1);
        dup2(fileno(err), 2);
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        if (!opt.cwd.empty() && chdir(opt.cwd.c_str()) != 0)
            _exit(126);
        execvp(cargv[0], cargv.data());
        _exit(127);
    }

    double start = now_seconds();
    bool signalled = opt.signal == 0;
    int status = 0;
    for (;;) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            break;
        double t = now_seconds() - start;
        if (!signalled && (opt.once_open.empty() || has_open(pid, opt.once_open))) {
            kill(pid, opt.signal);
            signalled = true;
        }
        if (t > opt.timeout) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        usleep(2000);
    }

    RunResult res;
    res.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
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
    static const std::regex seconds("Search time \\(seconds\\) ->\t[0-9]+");
    return std::regex_replace(mask_clock(out), seconds, "Search time (seconds) ->\t0");
}

std::string banner_text() { return "\ntarvik 1.0.9\n\nLocal start time: <time>\n\n"; }

std::string summary_text(long files, long matches, int track)
{
    std::string s = "\n\nFiles searched ->\t\t" + std::to_string(files) +
                    "\nSearch time (seconds) ->\t0\nCredit card matches->\t\t" + std::to_string(matches) + "\n";
    if (track >= 0)
        s += "Track data pattern matches->\t" + std::to_string(track) + "\n\n";
    return s + "\nLocal end time: <time>\n\n\n";
}

// Decoders in a child process. Each thread that searches has a decoder
// process of its own, started on first need from this program's own file
// (argv[0] DECODER_ARGV0): it waits for files, and has each decoded by a
// fork of itself whose data is limited to DECODER_DATA_MAX, so that a
// crash, a bomb of metadata or a loop costs that file only. The fork
// reports the file's members over a socket of packets, whose records the
// thread scans and writes in their order (take). A fork goes on to the
// next file while its files are clean and small; after one that was not,
// the next gets a fresh fork. A stop kills them all at once.
//
// The records: the thread sends a JOB with the file's descriptor, later
// SKIP for a member whose search is over, both passed on to the fork; the
// fork sends MEMBER, DATA (at most half a block each), END, NOTE and DONE
// with the decoder's result, and tells the decoder process READY; the
// decoder process sends EXIT with the wait status of a fork that ended in
// the middle of a job.
#include "discovery/decoder.h"

#include <errno.h>
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "detect/scanner.h"
#include "discovery/walk.h"
#include "report/report.h"
#include "base/run_state.h"

extern char **environ;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SANITIZED_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define SANITIZED_BUILD 1
#endif
#endif

enum {
    DECODER_FD = 3,          // the socket, in the decoder process
    WAIT_MS = 50,            // how often a wait for records looks for a stop
    TEXT_MAX = 65536,        // a path or a note in one record
    // The bytes of one DATA record, half a block: a packet that the
    // system builds of small pieces of memory.
    DATA_MAX = BLOCK_SIZE / 2,
    EXTENSIONS_MAX = 4096,   // the -n list a job carries
};

enum : uint32_t { M_JOB = 1, M_SKIP, M_MEMBER, M_DATA, M_END, M_NOTE, M_DONE, M_EXIT, M_READY };

struct header {
    uint32_t kind;
    uint32_t job;            // the job it belongs to
    int64_t value;           // the member's number (NOTE: 0 for none); JOB: the file's size; DONE: the result;
                             // EXIT: the wait status
    int64_t extra;           // MEMBER: where the status line's name begins; JOB: the decoder's kind
};

// What a JOB carries after its header.
struct job_params {
    long long member_max;
    int has_exclude;
    char exclude[EXTENSIONS_MAX];
    char path[PATH_CAPACITY + 2];
};

static const decoder_t *decoders;
static int decoder_count;

void set_decoders(const decoder_t *table, int count)
{
    decoders = table;
    decoder_count = count;
}

// ---------------------------------------------------------------------------
// The thread's side: the records scanned as files, in order.

struct consumer {
    scan_state_t *scan;
    unsigned job;
    long long current;       // the member begun last
    long long scanning;      // the member being scanned, or 0 once -l ends it
    long long limited;       // the member whose search -l ended
    long long members;       // members begun
    bool done;
    int result;
    size_t fill;             // bytes of the block not yet scanned
    alignas(64) unsigned char block[BLOCK_SIZE + OVER_READ];
    unsigned char spill[BLOCK_SIZE];
    char text[2 * BLOCK_SIZE];
    char path[TEXT_MAX + 1];
};

// Scans the block's first n bytes; false once the member's search is over.
static bool scan_block(consumer &c, size_t n)
{
    memset(c.block + n, 0, OVER_READ);
    if (scan_stream_block(*c.scan, c.block, (int)n)) {
        c.limited = c.scanning;
        c.scanning = 0;
    }
    return c.scanning != 0;
}

// The payload of a record lies at c.block + c.fill and runs on into
// c.spill. Returns true when the search of a member ended (-l), so that
// the decoder is told.
static bool take(consumer &c, const header &h, size_t n)
{
    report_t &r = report_of(*c.scan);
    size_t room = BLOCK_SIZE - c.fill, first = n < room ? n : room;
    if (h.kind == M_DATA) {
        if (h.value != c.scanning || c.scanning == 0)
            return false;  // a member whose search is over
        c.fill += first;
        if (c.fill < BLOCK_SIZE)
            return false;
        c.fill = n - first;
        if (!scan_block(c, BLOCK_SIZE))
            return true;
        memcpy(c.block, c.spill, c.fill);
        return false;
    }
    // Text: gathered whole, after the bytes of a block still to scan.
    memcpy(c.text, c.block + c.fill, first);
    memcpy(c.text + first, c.spill, n - first);
    n = n < (size_t)TEXT_MAX ? n : (size_t)TEXT_MAX;
    switch (h.kind) {
    case M_MEMBER:
        if (h.extra < 0 || (size_t)h.extra > n || h.value <= 0)
            break;
        memcpy(c.path, c.text, n);
        c.path[n] = '\0';
        c.members++;
        c.fill = 0;
        scan_stream_begin(*c.scan, c.path, c.path + h.extra);
        c.current = c.scanning = h.value;
        break;
    case M_END:
        if (h.value != c.current)
            break;
        if (c.scanning && c.fill > 0)
            scan_block(c, c.fill);
        // As written, the numbers in a whole last block's end are judged now.
        if (c.scanning)
            scan_stream_end(*c.scan);
        c.fill = 0;
        c.current = c.scanning = 0;
        if (!stop_signal && run_state.print_file_hit_count && c.scan->file_hit_count > 0)
            r.hit_count(r, c.path, c.scan->file_hit_count);
        break;
    case M_NOTE:
        if (h.value == 0 || h.value != c.limited)
            r.message(r, -1, c.text, n);
        break;
    case M_DONE:
        c.done = true;
        c.result = (int)h.value;
        break;
    }
    return false;
}

static void begin(consumer &c, scan_state_t &s)
{
    c.scan = &s;
    c.current = c.scanning = c.limited = c.members = 0;
    c.done = false;
    c.result = DECODED_PLAIN;
    c.fill = 0;
}

static consumer *the_consumer()
{
    static thread_local std::unique_ptr<consumer> c(new (std::nothrow) consumer);
    return c.get();
}

// ---------------------------------------------------------------------------
// The decoder's side: records sent, or in this process taken at once.

struct emitter {
    bool in_process;
    int control;             // where SKIPs come from
    bool noted;              // a message was sent
    unsigned job;
    long long skip;          // the member whose search is over
    long long seq;           // the member whose bytes wait in data
    long long sent;          // DATA records sent straight
    size_t len;
    unsigned char data[DATA_MAX];
};

static emitter *em;
static bool in_process;

void decode_in_process() { in_process = true; }

static bool send_record(uint32_t kind, int64_t value, int64_t extra, const void *bytes, size_t n)
{
    header h = {kind, em->job, value, extra};
    if (em->in_process) {
        // As the socket would land it: at the block's unscanned end.
        consumer &c = *the_consumer();
        size_t room = BLOCK_SIZE - c.fill, first = n < room ? n : room;
        if (n > 0) {
            memcpy(c.block + c.fill, bytes, first);
            memcpy(c.spill, (const unsigned char *)bytes + first, n - first);
        }
        if (take(c, h, n))
            em->skip = h.value;
        return true;
    }
    struct iovec iov[2] = {{&h, sizeof h}, {const_cast<void *>(bytes), n}};
    struct msghdr m = {};
    m.msg_iov = iov;
    m.msg_iovlen = 2;
    for (;;) {
        ssize_t r = sendmsg(DECODER_FD, &m, MSG_NOSIGNAL);
        if (r >= 0)
            return true;
        // The system may lack the buffer for a moment.
        if (errno == ENOBUFS || errno == ENOMEM)
            usleep(1000);
        else if (errno != EINTR)
            _exit(1);  // nobody is listening
    }
}

// SKIPs that came meanwhile.
static void read_skips()
{
    if (em->in_process)
        return;
    header h;
    while (recv(em->control, &h, sizeof h, MSG_DONTWAIT) == (ssize_t)sizeof h)
        if (h.kind == M_SKIP && h.job == em->job)
            em->skip = h.value;
}

static void flush_data()
{
    if (em->len == 0)
        return;
    send_record(M_DATA, em->seq, 0, em->data, em->len);
    em->len = 0;
    read_skips();
}

// A DATA record of the member, straight from the decoder's bytes; SKIPs
// are looked for after every fourth.
static void send_data(long long seq, const unsigned char *p)
{
    send_record(M_DATA, seq, 0, p, DATA_MAX);
    if (++em->sent % 4 == 0)
        read_skips();
}

void decoded_member(long long seq, const char *path, size_t len, size_t name_at)
{
    flush_data();
    send_record(M_MEMBER, seq, (int64_t)name_at, path, len < (size_t)TEXT_MAX ? len : (size_t)TEXT_MAX);
}

bool decoded_skipped(long long seq) { return em->skip == seq; }

bool decoded_data(long long seq, const void *bytes, size_t n)
{
    const unsigned char *p = (const unsigned char *)bytes;
    if (em->seq != seq)
        flush_data();
    em->seq = seq;
    // Whole records straight from the decoder's bytes, the rest gathered.
    while (em->len == 0 && n >= DATA_MAX && em->skip != seq) {
        send_data(seq, p);
        p += DATA_MAX;
        n -= DATA_MAX;
    }
    while (n > 0 && em->skip != seq) {
        size_t k = DATA_MAX - em->len < n ? DATA_MAX - em->len : n;
        memcpy(em->data + em->len, p, k);
        em->len += k;
        p += k;
        n -= k;
        if (em->len == DATA_MAX)
            flush_data();
    }
    return em->skip != seq;
}

void decoded_end(long long seq)
{
    if (em->skip == seq)
        em->len = 0;
    flush_data();
    send_record(M_END, seq, 0, nullptr, 0);
}

void decoded_note(long long seq, const char *text, size_t len)
{
    em->noted = true;
    flush_data();
    send_record(M_NOTE, seq, 0, text, len < (size_t)TEXT_MAX ? len : (size_t)TEXT_MAX);
}

static int run_decoder(int kind, const decode_job &job, emitter &e)
{
    e.len = 0;
    e.seq = e.skip = 0;
    e.noted = false;
    em = &e;
    int r = kind >= 0 && kind < decoder_count ? decoders[kind].decode(job) : DECODED_PLAIN;
    flush_data();
    return r;
}

// ---------------------------------------------------------------------------
// The decoder process. It passes each JOB to its fork, which decodes file
// after file while they are clean and small: one that met damage (a
// message was sent) or took much memory retires after its file, and the
// next file gets a fresh fork. The decoder process tells the thread how a
// fork ended that died during a job; it hands a fork one job at a time.

enum {
    CONTROL_FD = 4,          // in a fork: its socket to the decoder process
    RETIRE_DATA = 32 << 20,  // a fork that holds more data after its file retires
};

// A JOB, a SKIP or a READY from fd; false at its end.
static bool receive(int fd, header &h, job_params &p, int &file)
{
    struct iovec iov[2] = {{&h, sizeof h}, {&p, sizeof p}};
    union {
        struct cmsghdr align;
        char buf[CMSG_SPACE(sizeof(int))];
    } control;
    struct msghdr m = {};
    m.msg_iov = iov;
    m.msg_iovlen = 2;
    m.msg_control = control.buf;
    m.msg_controllen = sizeof control.buf;
    file = -1;
    ssize_t r;
    do
        r = recvmsg(fd, &m, MSG_CMSG_CLOEXEC);
    while (r < 0 && errno == EINTR);
    if (r <= 0)
        return false;
    struct cmsghdr *c = CMSG_FIRSTHDR(&m);
    if (c && c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS)
        memcpy(&file, CMSG_DATA(c), sizeof file);
    if (r < (ssize_t)sizeof h || (h.kind == M_JOB && r != (ssize_t)(sizeof h + sizeof p)))
        h.kind = 0;
    if (h.kind != M_JOB && file >= 0) {
        close(file);
        file = -1;
    }
    return true;
}

static bool send_file(int sock, const header &h, const job_params &jp, int fd)
{
    struct iovec iov[2] = {{const_cast<header *>(&h), sizeof h}, {const_cast<job_params *>(&jp), sizeof jp}};
    union {
        struct cmsghdr align;
        char buf[CMSG_SPACE(sizeof(int))];
    } control;
    memset(&control, 0, sizeof control);
    struct msghdr m = {};
    m.msg_iov = iov;
    m.msg_iovlen = 2;
    m.msg_control = control.buf;
    m.msg_controllen = sizeof control.buf;
    struct cmsghdr *c = CMSG_FIRSTHDR(&m);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    memcpy(CMSG_DATA(c), &fd, sizeof fd);
    ssize_t r;
    do
        r = sendmsg(sock, &m, MSG_NOSIGNAL);
    while (r < 0 && errno == EINTR);
    return r >= 0;
}

// The data the fork holds once freed memory is given back.
static size_t data_held()
{
    malloc_trim(0);
    struct mallinfo2 mi = mallinfo2();
    return mi.arena + mi.hblkhd;
}

// A fork: its data limited, it decodes the jobs it is given until one
// says it should retire.
static void fork_main(pid_t decoder)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != decoder)
        _exit(1);
#ifndef SANITIZED_BUILD
    struct rlimit rl = {(rlim_t)DECODER_DATA_MAX, (rlim_t)DECODER_DATA_MAX};
    setrlimit(RLIMIT_DATA, &rl);
#endif
    static job_params p;
    static emitter e;
    e.control = CONTROL_FD;
    for (;;) {
        header h;
        int fd;
        if (!receive(CONTROL_FD, h, p, fd))
            _exit(0);
        if (h.kind != M_JOB)
            continue;  // a SKIP that came too late
        run_state.decompress = 1;
        run_state.member_max = p.member_max;
        p.exclude[EXTENSIONS_MAX - 1] = p.path[PATH_CAPACITY + 1] = '\0';
        run_state.exclude_extensions = p.has_exclude ? p.exclude : nullptr;
        e.job = h.job;
        decode_job job = {fd, p.path, h.value};
        int r = run_decoder((int)h.extra, job, e);
        close(fd);
        send_record(M_DONE, r, 0, nullptr, 0);
        bool retire = e.noted || data_held() > RETIRE_DATA;
        header ready = {M_READY, h.job, retire, 0};
        if (send(CONTROL_FD, &ready, sizeof ready, MSG_NOSIGNAL) < 0 || retire)
            _exit(0);
    }
}

// A fork with its socket, or false.
static bool start_fork(pid_t &pid, int &sock)
{
    int cv[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, cv) != 0)
        return false;
    pid_t self = getpid();
    pid = fork();
    if (pid == 0) {
        // Its socket, and nothing of the decoder process's but the thread's.
        if (dup2(cv[1], CONTROL_FD) < 0 || close_range(CONTROL_FD + 1, ~0U, 0) != 0)
            _exit(1);
        fork_main(self);
    }
    close(cv[1]);
    if (pid < 0) {
        close(cv[0]);
        return false;
    }
    sock = cv[0];
    return true;
}

// The fork's end, once its socket is closed: its wait status.
static int end_fork(pid_t &pid, int &sock)
{
    close(sock);
    sock = -1;
    int status = -1;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    pid = 0;
    return status;
}

// By the socket, not by argv[0], which valgrind, following children,
// replaces with the file's path.
bool started_as_decoder(int argc)
{
    int type;
    struct ucred peer;
    socklen_t len = sizeof type, peer_len = sizeof peer;
    return argc == 1 && getsockopt(DECODER_FD, SOL_SOCKET, SO_TYPE, &type, &len) == 0 && type == SOCK_SEQPACKET &&
           getsockopt(DECODER_FD, SOL_SOCKET, SO_PEERCRED, &peer, &peer_len) == 0 && peer.pid == getppid();
}

int decoder_main()
{
    if (close_range(DECODER_FD + 1, ~0U, 0) != 0)
        for (int fd = DECODER_FD + 1; fd < 1024; fd++)
            close(fd);
    // Only the thread that started it ends it, by closing the socket or
    // by SIGKILL; when it is gone, so is this.
    for (int sig : stop_signals)
        signal(sig, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
    pid_t parent = getppid();
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent)
        return 0;
    // As top and ps name it, and not after the descriptor it was started by.
    prctl(PR_SET_NAME, "tarvik-decoder");
    // A decoder that a hostile file crashes leaves no core: it holds what
    // it read of the file, card numbers among it.
    struct rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    for (int k = 0; k < decoder_count; k++)
        if (decoders[k].prepare)
            decoders[k].prepare();
    static job_params p, pending_p;
    pid_t child = 0;
    int cc = -1, pending_fd = -1;
    header pending = {};
    unsigned serving = 0;  // the job the fork has
    for (;;) {
        struct pollfd fds[2] = {{pending_fd < 0 ? DECODER_FD : -1, POLLIN, 0}, {cc, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 && errno != EINTR)
            _exit(1);
        if (cc >= 0 && fds[1].revents) {
            header h;
            ssize_t n = recv(cc, &h, sizeof h, 0);
            if (n == (ssize_t)sizeof h && h.kind == M_READY) {
                if (h.job == serving)
                    serving = 0;
            }
            if (n != (ssize_t)sizeof h || (h.kind == M_READY && h.value)) {
                // It retired, or died: in the middle of a job, that is told.
                int status = end_fork(child, cc);
                header e = {M_EXIT, serving, status, 0};
                if (serving && send(DECODER_FD, &e, sizeof e, MSG_NOSIGNAL) < 0)
                    _exit(0);
                serving = 0;
            }
        }
        if (fds[0].revents) {
            header h;
            int fd;
            if (!receive(DECODER_FD, h, p, fd))
                _exit(0);  // the thread that asked for us is gone
            if (h.kind == M_SKIP && cc >= 0 && h.job == serving)
                send(cc, &h, sizeof h, MSG_NOSIGNAL);
            if (h.kind == M_JOB) {
                pending = h;
                pending_p = p;
                pending_fd = fd;
            }
        }
        if (pending_fd >= 0 && serving == 0) {
            // To the fork, or to a new one when it has just gone.
            for (int tries = 0; tries < 2 && !serving; tries++) {
                if (cc < 0 && !start_fork(child, cc))
                    break;
                if (send_file(cc, pending, pending_p, pending_fd))
                    serving = pending.job;
                else
                    end_fork(child, cc);
            }
            header e = {M_EXIT, pending.job, -1, 0};
            if (!serving && send(DECODER_FD, &e, sizeof e, MSG_NOSIGNAL) < 0)
                _exit(0);
            close(pending_fd);
            pending_fd = -1;
        }
    }
}

// ---------------------------------------------------------------------------
// The thread's decoder process.

struct decoder_proc {
    pid_t pid = 0;
    int sock = -1;
    unsigned jobs = 0;

    void end()
    {
        if (pid <= 0)
            return;
        kill(-pid, SIGKILL);
        close(sock);
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        pid = 0;
        sock = -1;
    }
    ~decoder_proc() { end(); }
};

static thread_local decoder_proc proc;

// This program's own file, as it was started: an update that replaces it
// on disk does not change what the decoders run. Not closed on exec, so
// that valgrind, following children, finds it by its name; the decoder
// closes it. Above DECODER_FD, which the socket takes in the child before
// the file is run.
struct own_file_t {
    int fd = -1;
    char path[64];
    own_file_t()
    {
        int first = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
        if (first >= 0) {
            fd = fcntl(first, F_DUPFD, DECODER_FD + 1);
            close(first);
        }
        snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    }
};

static const char *own_file()
{
    static own_file_t f;
    return f.fd >= 0 ? f.path : nullptr;
}

// The decoder's environment: the run's, and every symbol bound as the
// decoder process starts, so that its forks need not bind them each. Under
// a sanitizer the data limit cannot hold, its shadow memory being data
// too: the sanitizer's own limit on one allocation stands in for it, so
// that decoders fail alike.
struct decoder_env_t {
    std::vector<std::string> text;
    std::vector<char *> env;
    decoder_env_t()
    {
        for (char **e = environ; *e; e++)
            if (strncmp(*e, "LD_BIND_NOW=", 12) != 0)
                text.push_back(*e);
        text.push_back("LD_BIND_NOW=1");
#ifdef SANITIZED_BUILD
        char limit[64];
        snprintf(limit, sizeof limit, "max_allocation_size_mb=%lld:allocator_may_return_null=1",
                 DECODER_DATA_MAX >> 20);
        for (std::string name : {"ASAN_OPTIONS=", "TSAN_OPTIONS="}) {
            size_t i = 0;
            while (i < text.size() && text[i].compare(0, name.size(), name) != 0)
                i++;
            if (i == text.size())
                text.push_back(name);
            text[i] += std::string(text[i].size() > name.size() ? ":" : "") + limit;
        }
#endif
        for (std::string &t : text)
            env.push_back(&t[0]);
        env.push_back(nullptr);
    }
};

static char **decoder_environ()
{
    static decoder_env_t e;
    return e.env.data();
}

static int start(decoder_proc &p)
{
    const char *file = own_file();
    if (!file)
        return errno ? errno : ENOENT;
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0)
        return errno;
    // Room for a few blocks at once, where the system allows it; the
    // thread's waits end to look for a stop.
    int room = 4 * (BLOCK_SIZE + (int)sizeof(header));
    setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    struct timeval wait = {0, WAIT_MS * 1000};
    setsockopt(sv[0], SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    if (sv[1] == DECODER_FD) {
        int moved = fcntl(sv[1], F_DUPFD_CLOEXEC, DECODER_FD + 1);
        close(sv[1]);
        sv[1] = moved;
    }
    posix_spawn_file_actions_t fa;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, sv[1], DECODER_FD);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    // A group of its own, so that one kill ends it with its fork.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
    char argv0[] = DECODER_ARGV0;
    char *argv[] = {argv0, nullptr};
    pid_t pid;
    int r = sv[1] >= 0 ? posix_spawn(&pid, file, &fa, &attr, argv, decoder_environ()) : errno;
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    close(sv[1]);
    if (r != 0) {
        close(sv[0]);
        return r;
    }
    p.pid = pid;
    p.sock = sv[0];
    return 0;
}

// Waits for the next record: 1, 0 at a stop, -1 when the socket failed.
// The next record into r and, its payload, c's block and spill: the
// record's length; 0 at a stop; -1 when the socket is closed or gives no
// record of ours. A wait ends every WAIT_MS to look for a stop.
static ssize_t receive_record(int sock, header &r, consumer &c)
{
    struct iovec iov[3] = {{&r, sizeof r}, {c.block + c.fill, BLOCK_SIZE - c.fill}, {c.spill, sizeof c.spill}};
    struct msghdr m = {};
    m.msg_iov = iov;
    m.msg_iovlen = 3;
    for (;;) {
        if (stop_signal)
            return 0;
        ssize_t n = recvmsg(sock, &m, 0);
        if (n > 0)
            return n < (ssize_t)sizeof r || (m.msg_flags & MSG_TRUNC) ? -1 : n;
        if (n == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK))
            return -1;
    }
}

// "tarvik: Error reading archive PATH; its decoder ...", and whether the
// file's own bytes are to be searched.
static int tell_end(const consumer &c, const char *path, int kind, const char *how)
{
    bool plain = c.members == 0 && !stop_signal;
    report_message(report_of(*c.scan), "tarvik: Error reading %s %s; its decoder %s%s\n",
                   kind >= 0 && kind < decoder_count ? decoders[kind].what : "file", path, how,
                   plain ? "; searched as a plain file" : "");
    return plain ? DECODED_PLAIN : DECODED_MEMBERS;
}

static int ended_how(const consumer &c, const char *path, int kind, int status)
{
    char how[64];
    if (status == -1)
        snprintf(how, sizeof how, "could not start");
    else if (WIFSIGNALED(status))
        snprintf(how, sizeof how, "was ended by signal %d", WTERMSIG(status));
    else
        snprintf(how, sizeof how, "ended with status %d", WEXITSTATUS(status));
    return tell_end(c, path, kind, how);
}

int decode_file(scan_state_t &s, const char *path, int fd, long long size, int kind)
{
    consumer *cp = the_consumer();
    if (!cp)
        return DECODED_PLAIN;
    consumer &c = *cp;
    begin(c, s);
    if (in_process) {
        static emitter e;
        e.in_process = true;
        decode_job job = {fd, path, size};
        return run_decoder(kind, job, e);
    }

    decoder_proc &p = proc;
    header h = {M_JOB, ++p.jobs, size, kind};
    job_params jp = {};
    jp.member_max = run_state.member_max;
    jp.has_exclude = run_state.exclude_extensions != nullptr;
    snprintf(jp.exclude, sizeof jp.exclude, "%s", jp.has_exclude ? run_state.exclude_extensions : "");
    snprintf(jp.path, sizeof jp.path, "%s", path);
    bool sent = false;
    for (int tries = 0; tries < 2 && !sent; tries++) {
        if (!p.pid) {
            int err = start(p);
            if (err) {
                char how[64];
                snprintf(how, sizeof how, "could not start; errno=%d", err);
                return tell_end(c, path, kind, how);
            }
        }
        sent = send_file(p.sock, h, jp, fd);
        if (!sent)
            p.end();  // it was gone: once more with a new one
    }
    if (!sent)
        return tell_end(c, path, kind, "could not start");
    c.job = h.job;

    for (;;) {
        header r = {};
        ssize_t n = receive_record(p.sock, r, c);
        if (n == 0) {
            p.end();
            return DECODED_MEMBERS;
        }
        if (n < 0) {
            // The decoder process is gone, or talks nonsense.
            kill(-p.pid, SIGKILL);
            int status = -1;
            while (waitpid(p.pid, &status, 0) < 0 && errno == EINTR) {
            }
            close(p.sock);
            p.pid = 0;
            p.sock = -1;
            return c.done ? c.result : ended_how(c, path, kind, status);
        }
        if (r.job != c.job)
            continue;
        if (r.kind == M_EXIT)
            return ended_how(c, path, kind, (int)r.value);
        if (take(c, r, (size_t)n - sizeof r)) {
            header skip = {M_SKIP, c.job, r.value, 0};
            send(p.sock, &skip, sizeof skip, MSG_NOSIGNAL);
        }
        // The fork has nothing more to say: its end, reported next, is
        // passed over with the next file's records.
        if (c.done)
            return c.result;
    }
}

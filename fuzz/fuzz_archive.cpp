// --decompress over arbitrary bytes: whatever libarchive and the
// compressors' libraries make of them, the search must neither crash nor
// leak, and what it writes must hold its form. The decoders run in this
// process, where the sanitizers see them. The first byte chooses the
// options, and whether the rest is searched as it is or compressed with
// gzip first and then cut short by as many bytes as the second byte says:
// so damaged archives are met inside a compressed stream too, and
// compressed streams that end too soon.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <zlib.h>

#include "detect/scanner.h"
#include "discovery/archive.h"
#include "drain.h"
#include "report/output.h"
#include "report/status.h"
#include "base/run_state.h"

static char path[64];
static int log_fd;
static int err_fd;    // where the messages go while the search runs
static int fuzzer_fd;  // standard error as libFuzzer has it

static const decoder_t decoders[] = {{decode_archive, "archive", prepare_archive_decoder}};

// A decoder's memory is limited (decoder.h); here, where the decoders run
// in the fuzzer's process, the sanitizer's limit on one allocation stands
// in for that, so that a header claiming gigabytes fails as it does there.
extern "C" const char *__asan_default_options() { return "max_allocation_size_mb=256:allocator_may_return_null=1"; }

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The decoders run here, where the sanitizers see them.
    set_decoders(decoders, 1);
    decode_in_process();
    // The input lives in memory, so nothing is left behind.
    snprintf(path, sizeof path, "/proc/self/fd/%d", memfd_create("input", 0));
    log_fd = memfd_create("log", 0);
    err_fd = memfd_create("stderr", 0);
    fuzzer_fd = dup(2);
    return 0;
}

// Every line begins with the input's path, the member parts in braces after it.
static void check_lines(const std::string &text, const char *what)
{
    std::string head = std::string(path) + "{";
    for (size_t at = 0; at < text.size();) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos || (text.compare(at, head.size(), head) != 0 &&
                                        text.compare(at, strlen(path) + 1, std::string(path) + "\t") != 0)) {
            fprintf(stdout, "malformed %s:\n%s\n", what, text.c_str());
            abort();
        }
        at = nl + 1;
    }
}

// Whether the line of err at at is a message of ours, or the sanitizer's
// word of an allocation refused.
static bool ours(const std::string &err, size_t at)
{
    if (err.compare(at, 8, "tarvik: ") == 0)
        return true;
    std::string line = err.substr(at, err.find('\n', at) - at);
    return line.compare(0, 2, "==") == 0 && line.find("Sanitizer failed to allocate 0x") != std::string::npos;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t *body = data + 1;
    size_t len = size - 1;
    std::vector<uint8_t> packed;
    if (data[0] & 0x20 && len > 0) {
        // gzip's wrapping, deflate's bytes, cut short by body[0].
        z_stream z = {};
        if (deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            abort();
        packed.resize(deflateBound(&z, (uLong)len - 1));
        z.next_in = const_cast<Bytef *>(body + 1);
        z.avail_in = (uInt)len - 1;
        z.next_out = packed.data();
        z.avail_out = (uInt)packed.size();
        if (deflate(&z, Z_FINISH) != Z_STREAM_END)
            abort();
        packed.resize(z.total_out - (data[0] & 0x40 && body[0] < z.total_out ? body[0] : 0));
        deflateEnd(&z);
        body = packed.data();
        len = packed.size();
    }
    FILE *f = fopen(path, "wb");
    if (!f)
        abort();
    fwrite(body, 1, len, f);
    fclose(f);

    static const run_state_t zero{};
    run_state = zero;
    static const streams_t none{};
    streams = none;
    status_line = status_memory{};
    out_init();
    out_attach(streams.log, log_fd, "log");
    run_state.decompress = 1;
    run_state.print_byte_offset = data[0] & 1;
    run_state.tracksrch = run_state.tracktype1 = run_state.tracktype2 = data[0] >> 1 & 1;
    run_state.limit_file_results = data[0] >> 2 & 3;
    // Small limits, so that cuts happen too.
    run_state.member_max = data[0] & 0x10 ? 1000 : 0;
    static char exclude[] = ".txt";
    run_state.exclude_extensions = data[0] & 0x80 ? exclude : nullptr;
    run_state.logfilename = "log";
    struct stat st;
    if (stat(path, &st) != 0)
        abort();
    // The file's identity, its times and hit count as at process start.
    run_scan().facts = {};
    run_scan().facts.currfile_dev = st.st_dev;
    run_scan().facts.currfile_ino = st.st_ino;
    run_scan().file_hit_count = 0;

    fflush(stderr);
    dup2(err_fd, 2);
    search_file(path);
    out_flush(streams.log);
    dup2(fuzzer_fd, 2);
    std::string lines = drain(log_fd);
    check_lines(lines, "result lines");
    long n = 0;
    for (char c : lines)
        n += c == '\n';
    if (n != run_state.total_count)
        abort();
    std::string err = drain(err_fd);
    for (size_t at = 0; at < err.size(); at = err.find('\n', at) + 1)
        if (!ours(err, at) || err.find('\n', at) == std::string::npos)
            abort();
    return 0;
}

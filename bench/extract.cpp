// Times one document extractor alone over files:
//
//     bench_extract [-p] pdf|office|mail FILE...
//
// and prints the files, members, bytes of text and messages they gave, and
// the seconds taken. PDFs are mapped (poppler reads them from memory);
// Office parts and mail are read through the extractors' read function.
// -p prints every event instead, to see what an extractor makes of a file.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "discovery/mail_parts.h"
#include "discovery/office_text.h"
#include "discovery/pdf_text.h"

struct tally {
    bool print;
    long long members, bytes, messages;
};

static int count(void *ctx, int event, const char *bytes, size_t len)
{
    tally &t = *(tally *)ctx;
    if (t.print) {
        static const char *const names[] = {"BEGIN", "DATA", "END", "MESSAGE"};
        printf("%s %zu\t", names[event], len);
        fwrite(bytes, 1, len, stdout);
        putchar('\n');
    }
    t.members += event == EXTRACT_BEGIN;
    t.bytes += event == EXTRACT_DATA ? (long long)len : 0;
    t.messages += event == EXTRACT_MESSAGE;
    return EXTRACT_GO_ON;
}

static long read_fd(void *ctx, unsigned char *buf, size_t cap)
{
    ssize_t n = read(*(int *)ctx, buf, cap);
    return n < 0 ? -1 : (long)n;
}

int main(int argc, char **argv)
{
    tally t{};
    int first = 1;
    if (argc > 1 && strcmp(argv[1], "-p") == 0) {
        t.print = true;
        first++;
    }
    if (argc < first + 2) {
        fprintf(stderr, "usage: bench_extract [-p] pdf|office|mail FILE...\n");
        return 2;
    }
    const char *kind = argv[first];
    timespec t0, t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    for (int i = first + 1; i < argc; i++) {
        int fd = open(argv[i], O_RDONLY);
        struct stat st;
        if (fd < 0 || fstat(fd, &st) != 0) {
            perror(argv[i]);
            return 1;
        }
        if (strcmp(kind, "pdf") == 0) {
            size_t len = (size_t)st.st_size;
            void *p = len ? mmap(nullptr, len, PROT_READ, MAP_PRIVATE, fd, 0) : nullptr;
            if (p == MAP_FAILED) {
                perror(argv[i]);
                return 1;
            }
            pdf_text((const char *)p, len, count, &t);
            if (p)
                munmap(p, len);
        } else if (strcmp(kind, "office") == 0) {
            office_text(read_fd, &fd, count, &t);
        } else if (strcmp(kind, "mail") == 0) {
            unsigned char head[64 << 10];
            ssize_t n = pread(fd, head, sizeof head, 0);
            int mk = mail_kind(head, n > 0 ? (size_t)n : 0);
            if (mk == MAIL_NONE) {
                fprintf(stderr, "%s: not mail\n", argv[i]);
            } else {
                mail_parts(mk, 3, read_fd, &fd, count, &t);
            }
        } else {
            fprintf(stderr, "bench_extract: %s: no such extractor\n", kind);
            return 2;
        }
        close(fd);
    }
    clock_gettime(CLOCK_MONOTONIC, &t1);
    double s = (double)(t1.tv_sec - t0.tv_sec) + (double)(t1.tv_nsec - t0.tv_nsec) / 1e9;
    if (!t.print)
        printf("files %d members %lld bytes %lld messages %lld seconds %.3f\n", argc - first - 1, t.members,
               t.bytes, t.messages, s);
    return 0;
}

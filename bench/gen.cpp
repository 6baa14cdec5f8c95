// Writes one benchmark corpus and prints how many card numbers it planted.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "corpus.h"

// Chooses a generator from the argument count and the first word, runs it and prints the count it
// returns. The tree generators create their own directory; the others share one signature and
// write to a file opened here. The exit status is 2 for a bad command line and 1 for a failed run.
static int usage()
{
    fprintf(stderr,
            "usage: bench_gen --version\n"
            "       bench_gen mixed|digits|noise|applog|log|paylog FILE MIB SEED\n"
            "       bench_gen tree DIR DIRS FILES SEED\n"
            "       bench_gen paytree DIR FILES KIB SEED\n");
    return 2;
}

int main(int argc, char **argv)
{
    if (argc == 2 && strcmp(argv[1], "--version") == 0) {
        printf("%d rules %08x\n", CORPUS_VERSION, rules_hash());
        return 0;
    }
    // Stays -1 if fopen fails, which leads to the perror below.
    long long planted = -1;
    if (argc == 6 && strcmp(argv[1], "tree") == 0) {
        planted = gen_tree(argv[2], atoi(argv[3]), atoi(argv[4]), strtoull(argv[5], nullptr, 10));
    } else if (argc == 6 && strcmp(argv[1], "paytree") == 0) {
        planted = gen_paytree(argv[2], atoi(argv[3]), atoi(argv[4]), strtoull(argv[5], nullptr, 10));
    } else if (argc == 5) {
        // MiB to bytes: 32 becomes 33554432.
        long long bytes = atoll(argv[3]) << 20;
        uint64_t seed = strtoull(argv[4], nullptr, 10);
        long long (*gen)(FILE *, long long, uint64_t) = nullptr;
        if (strcmp(argv[1], "mixed") == 0)
            gen = gen_mixed;
        else if (strcmp(argv[1], "digits") == 0)
            gen = gen_digits;
        else if (strcmp(argv[1], "noise") == 0)
            gen = gen_noise;
        else if (strcmp(argv[1], "applog") == 0)
            gen = gen_applog;
        else if (strcmp(argv[1], "log") == 0)
            gen = gen_log;
        else if (strcmp(argv[1], "paylog") == 0)
            gen = gen_paylog;
        // Tested before fopen, since "wb" would truncate an existing file even for an unknown
        // kind.
        if (!gen)
            return usage();
        FILE *f = fopen(argv[2], "wb");
        if (f) {
            planted = gen(f, bytes, seed);
            // Buffered bytes may reach the disk only here, so a failed close voids the count.
            if (fclose(f) != 0)
                planted = -1;
        }
    } else {
        return usage();
    }
    if (planted < 0) {
        perror(argv[2]);
        return 1;
    }
    printf("%lld\n", planted);
    return 0;
}
